// DOS programs' files under dosrun, in a folder of the test's own given
// with --dir: a copy exact at every size, every way out of the folder
// refused with DOS's code, find first and next, and a run killed mid-copy
// that keeps every byte it reported written.
#include "harness.hpp"

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace nybble::test {
namespace {

std::string fixture(const char* name)
{
    return std::string(FIXTURE_DIR "/") + name;
}

Job in(const TempDir& dir, const char* program, std::vector<std::string> args = {})
{
    Job j{DOSRUN, {"--dir", dir.path(), fixture(program)}, "AB"};
    j.args.insert(j.args.end(), args.begin(), args.end());
    return j;
}

// copy.com copies SOURCE.DAT to COPY.DAT, 60000 bytes a read.
TEST(Files, ACopyIsExactAtEverySize)
{
    for (const std::size_t size : {0u, 1u, 59999u, 60000u, 65535u, 1000000u}) {
        const TempDir dir;
        const Bytes bytes = noise(size, static_cast<unsigned>(size));
        dir.put("source.dat", bytes); // found by its DOS name in any case
        const Outcome o = run(in(dir, "copy.com"));
        EXPECT_EQ(0, o.status) << size << ": " << o.out << o.err;
        EXPECT_EQ("", o.out) << size;
        EXPECT_EQ(bytes, dir.get("COPY.DAT")) << size; // created in capitals
        EXPECT_BYTES("AB", o.unread);
    }
    // With no source: E and the code as a letter, B for 2, file not found.
    const TempDir empty;
    const Outcome o = run(in(empty, "copy.com"));
    EXPECT_EQ(2, o.status);
    EXPECT_EQ("EB", o.out);
}

// ways_out.com tries each name with 3Dh, 3Ch, 41h, 43h and 56h (to
// OUT.TXT), each code as a letter: @ for none, B for 2, C for 3, E for 5.
TEST(Files, NoWayOutOfTheFolder)
{
    const TempDir outer;
    outer.put("SECRET.TXT", "secret");
    const std::string inner = outer.path() + "/C";
    ASSERT_EQ(0, mkdir(inner.c_str(), 0755));
    ASSERT_EQ(0, symlink("../SECRET.TXT", (inner + "/LINK.TXT").c_str()));
    ASSERT_EQ(0, symlink("..", (inner + "/UP").c_str()));
    const Outcome o = run({DOSRUN, {"--dir", inner, fixture("ways_out.com")}, ""});
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ("CCCCC " // ..\SECRET.TXT
              "CCCCC " // C:\..\SECRET.TXT
              "CCCCC " // ../SECRET.TXT
              "CCCCC " // D:\SECRET.TXT
              "CCCCC " // UP\SECRET.TXT
              "BEBBB " // LINK.TXT: not seen, and not made over the link
              "CCCCC " // /etc/passwd
              "BCBBB " // S*.TXT
              "BCBBB ", // SEC<>.TXT
        o.out);
    EXPECT_EQ("secret", outer.get("SECRET.TXT"));
    struct stat st;
    EXPECT_EQ(0, lstat((inner + "/LINK.TXT").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(0, access((inner + "/OUT.TXT").c_str(), F_OK));
    EXPECT_NE(0, access((outer.path() + "/OUT.TXT").c_str(), F_OK));
}

// find.com lists what 4Eh and 4Fh find for the pattern in its tail, then
// the code that ended the search in hex.
TEST(Files, FindFirstAndNextOverTenNames)
{
    const TempDir dir;
    for (const char* name : {"a.txt", "B.TXT", "c.dat", "DATA", "d1.txt", "d2.txt", "e.c", "F.H", "g", "hello.asm"})
        dir.put(name, name);
    // Names DOS cannot spell are not there for it.
    for (const char* name : {"longfilename.txt", "two.dots.txt", "sp ace", ".profile", "x.html"})
        dir.put(name, name);
    ASSERT_EQ(0, mkdir((dir.path() + "/SUB").c_str(), 0755));
    const std::pair<const char*, const char*> searches[] = {
        {"*.*", "A.TXT B.TXT C.DAT D1.TXT D2.TXT DATA E.C F.H G HELLO.ASM 12"},
        {"*.txt", "A.TXT B.TXT D1.TXT D2.TXT 12"},
        {"C:\\D?.*", "D1.TXT D2.TXT 12"},
        {"?", "G 12"},
        {"*", "DATA G 12"},
        {"nothing.*", "12"},
        {"SUB\\*.*", "03"},
        {"E:*.*", "03"},
    };
    for (const auto& [pattern, found] : searches) {
        const Outcome o = run(in(dir, "find.com", {pattern}));
        EXPECT_EQ(0, o.status) << pattern;
        EXPECT_EQ(found, o.out) << pattern;
    }
}

TEST(Files, HandlesAsDosGivesThem)
{
    const TempDir dir;
    const Outcome o = run(in(dir, "devices.com"));
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ("EE@F@1@", o.out); // through 02h, which is the console's whatever handle 1 is
    EXPECT_EQ("via 1", dir.get("OUT.TXT"));
}

// record.com writes each read of standard input to RECORD.DAT, then a +.
TEST(Files, KilledMidCopyKeepsWhatWasReportedWritten)
{
    const TempDir dir;
    Session s(in(dir, "record.com"));
    Bytes reported;
    for (unsigned i = 0; i < 20; ++i) {
        const Bytes chunk = noise(100 + 37 * i, i);
        s.send(chunk);
        ASSERT_EQ("+", s.read(1)) << i;
        reported += chunk;
        EXPECT_EQ(reported, dir.get("RECORD.DAT")) << i; // before any close, and while it runs
    }
    const Bytes last = noise(3000, 99);
    s.send(last);
    s.kill(SIGTERM);
    const Outcome o = s.finish();
    EXPECT_EQ(SIGTERM, o.signal);
    const Bytes file = dir.get("RECORD.DAT");
    ASSERT_GE(file.size(), reported.size());
    EXPECT_EQ(reported, file.substr(0, reported.size()));
    EXPECT_EQ((reported + last).substr(0, file.size()), file); // and nothing else
}

} // namespace
} // namespace nybble::test
