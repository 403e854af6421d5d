// DOS's file calls on one folder: names as DOS spells them, every way out
// of the folder refused with DOS's code, the handles, and find first/next.
#include "files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nybble::dosrun {
namespace {

struct Name {
    const char* path;
    bool wild;
    std::uint8_t error;
    const char* name;
};

TEST(DosName, AsDosReadsAPath)
{
    const Name names[] = {
        {"hello.txt", false, 0, "HELLO.TXT"},
        {"C:\\Hello.Txt", false, 0, "HELLO.TXT"},
        {"c:hello", false, 0, "HELLO"},
        {"\\A.B", false, 0, "A.B"},
        {"/a.b", false, 0, "A.B"},
        {"verylongname.text", false, 0, "VERYLONG.TEX"},
        {"x.", false, 0, "X"},
        {"{a}~!#$%.&'(", false, 0, "{A}~!#$%.&'("},
        {"*.*", true, 0, "*.*"},
        {"a?c", true, 0, "A?C"},
        {"*.*", false, bad_name, ""},
        {"D:x.txt", false, path_not_found, ""},
        {"1:x.txt", false, path_not_found, ""},
        {"..\\x.txt", false, path_not_found, ""},
        {"C:\\..\\x.txt", false, path_not_found, ""},
        {"..", false, path_not_found, ""},
        {"sub\\x.txt", false, path_not_found, ""},
        {"\\\\x", false, path_not_found, ""},
        {"", false, file_not_found, ""},
        {"C:\\", false, file_not_found, ""},
        {".txt", false, bad_name, ""},
        {"a b", false, bad_name, ""},
        {"a+b", false, bad_name, ""},
        {"a.b.c", false, bad_name, ""},
        {"a\x01", false, bad_name, ""},
        {"caf\xC3\xA9", false, bad_name, ""},
    };
    for (const Name& n : names) {
        char name[13] = "";
        EXPECT_EQ(n.error, dos_name(n.path, n.wild, name)) << n.path;
        if (n.error == 0) {
            EXPECT_STREQ(n.name, name) << n.path;
        }
    }
}

TEST(DosName, PatternsMatchAsDosMatches)
{
    const auto match = [](const char* wanted, const char* name) {
        char p[11];
        pattern_of(wanted, p);
        return matches(p, name);
    };
    EXPECT_TRUE(match("*.*", "A.TXT"));
    EXPECT_TRUE(match("*.*", "NOEXT"));
    EXPECT_TRUE(match("*", "NOEXT"));
    EXPECT_FALSE(match("*", "A.TXT")); // * is the name alone: no extension
    EXPECT_TRUE(match("A?", "A")); // ? matches the blank padding
    EXPECT_TRUE(match("A?.T?T", "AB.TXT"));
    EXPECT_FALSE(match("A?", "ABC"));
    EXPECT_TRUE(match("AB*X.T", "ABQQ.T")); // after * nothing counts
    EXPECT_FALSE(match("*.T", "A.TX"));
}

// A folder of the test's own, inside another that holds what must not be
// reached.
class Folder : public testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/nybble-files-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(t));
        outer_ = t;
        dir_ = outer_ + "/c";
        ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
        put(outer_ + "/SECRET.TXT", "secret");
        ASSERT_EQ(nullptr, files_.use_folder(dir_.c_str()));
    }
    void TearDown() override { std::system(("rm -rf '" + outer_ + "'").c_str()); }
    static void put(const std::string& path, const std::string& bytes) { std::ofstream(path) << bytes; }
    std::string get(const std::string& name)
    {
        std::ifstream in(dir_ + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string outer_, dir_;
    Files files_;
};

TEST_F(Folder, NoWayOut)
{
    ASSERT_EQ(0, symlink("../SECRET.TXT", (dir_ + "/LINK.TXT").c_str()));
    ASSERT_EQ(0, symlink("..", (dir_ + "/UP").c_str()));
    ASSERT_EQ(0, mkdir((dir_ + "/SUB").c_str(), 0755));
    ASSERT_EQ(0, mkfifo((dir_ + "/FIFO").c_str(), 0644));
    put(dir_ + "/SUB/IN.TXT", "in");
    struct Way {
        const char* path;
        std::uint8_t open, create, remove, rename_from, rename_to;
    };
    const Way ways[] = {
        {"..\\SECRET.TXT", 3, 3, 3, 3, 3},
        {"C:\\..\\SECRET.TXT", 3, 3, 3, 3, 3},
        {"../SECRET.TXT", 3, 3, 3, 3, 3},
        {"D:SECRET.TXT", 3, 3, 3, 3, 3},
        {"A:\\SECRET.TXT", 3, 3, 3, 3, 3},
        {"UP\\SECRET.TXT", 3, 3, 3, 3, 3},
        {"SUB\\IN.TXT", 3, 3, 3, 3, 3},
        {"\\SUB\\IN.TXT", 3, 3, 3, 3, 3},
        {"LINK.TXT", 2, 5, 2, 2, 5}, // a link is not seen, and not replaced
        {"UP", 2, 5, 2, 2, 5},
        {"FIFO", 2, 5, 2, 2, 5},
        {"SUB", 5, 5, 5, 5, 5},
        {"/etc/passwd", 3, 3, 3, 3, 3},
        {"SE*.TXT", 2, 3, 2, 2, 3},
        {"SE|RET.TXT", 2, 3, 2, 2, 3},
    };
    put(dir_ + "/MINE.TXT", "mine");
    for (const Way& w : ways) {
        std::uint16_t handle = 0;
        EXPECT_EQ(w.open, files_.open(w.path, 2, handle)) << w.path;
        EXPECT_EQ(w.create, files_.create(w.path, 0, handle)) << w.path;
        EXPECT_EQ(w.remove, files_.remove(w.path)) << w.path;
        EXPECT_EQ(w.rename_from, files_.rename(w.path, "NEW.TXT")) << w.path;
        EXPECT_EQ(w.rename_to, files_.rename("MINE.TXT", w.path)) << w.path;
        std::uint16_t attributes;
        EXPECT_EQ(w.open == 5 ? 0 : w.open, files_.attributes(w.path, attributes)) << w.path;
    }
    std::ifstream secret(outer_ + "/SECRET.TXT");
    EXPECT_EQ("secret", std::string(std::istreambuf_iterator<char>(secret), {}));
    EXPECT_EQ("mine", get("MINE.TXT"));
    EXPECT_EQ("in", get("SUB/IN.TXT"));
    struct stat st;
    EXPECT_EQ(0, lstat((dir_ + "/LINK.TXT").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Folder, NamesInAnyCaseAndOnlyThoseDosCanSpell)
{
    put(dir_ + "/lower.txt", "1");
    put(dir_ + "/Mixed.Txt", "2");
    put(dir_ + "/longfilename.txt", "3");
    put(dir_ + "/two.dots.txt", "4");
    put(dir_ + "/sp ace.txt", "5");
    put(dir_ + "/.hidden", "6");
    std::uint16_t h, got;
    std::uint8_t byte;
    ASSERT_EQ(0, files_.open("LOWER.TXT", 0, h));
    EXPECT_EQ(5, h); // after the five devices, as on DOS
    EXPECT_EQ(0, files_.read(h, &byte, 1, got));
    EXPECT_EQ('1', byte);
    ASSERT_EQ(0, files_.open("c:\\mixed.TXT", 0, h));
    EXPECT_EQ(0, files_.read(h, &byte, 1, got));
    EXPECT_EQ('2', byte);
    EXPECT_EQ(2, files_.open("LONGFILENAME.TXT", 0, h)); // cut to LONGFILE.TXT, which is not there
    EXPECT_EQ(2, files_.open("LONGFILE.TXT", 0, h));
    std::uint8_t dta[43];
    EXPECT_EQ(0, files_.find_first("*.*", 0, dta));
    EXPECT_STREQ("LOWER.TXT", reinterpret_cast<char*>(dta + 0x1E));
    EXPECT_EQ(0, files_.find_next(dta));
    EXPECT_STREQ("MIXED.TXT", reinterpret_cast<char*>(dta + 0x1E));
    EXPECT_EQ(no_more_files, files_.find_next(dta));
}

TEST_F(Folder, FindFirstAndNextOverTenNames)
{
    const char* names[] = {"a.txt", "B.TXT", "c.dat", "DATA", "d1.txt", "d2.txt", "e.c", "F.H", "g", "hello.asm"};
    for (const char* n : names)
        put(dir_ + "/" + n, n);
    ASSERT_EQ(0, mkdir((dir_ + "/FOLDER").c_str(), 0755));
    ASSERT_EQ(0, chmod((dir_ + "/F.H").c_str(), 0444));
    struct Search {
        const char* wanted;
        std::uint16_t attributes;
        const char* found;
    };
    const Search searches[] = {
        {"*.*", 0, "A.TXT B.TXT C.DAT D1.TXT D2.TXT DATA E.C F.H G HELLO.ASM"},
        {"*.*", directory, "A.TXT B.TXT C.DAT D1.TXT D2.TXT DATA E.C F.H FOLDER G HELLO.ASM"},
        {"*.TXT", 0, "A.TXT B.TXT D1.TXT D2.TXT"},
        {"d?.*", 0, "D1.TXT D2.TXT"},
        {"D?", 0, ""},
        {"*", 0, "DATA G"},
        {"????", 0, "DATA G"},
        {"c:\\?.*", 0, "A.TXT B.TXT C.DAT E.C F.H G"},
        {"hello.asm", 0, "HELLO.ASM"},
        {"nothing.*", 0, ""},
        {"*.*", volume, ""},
    };
    for (const Search& s : searches) {
        std::uint8_t dta[43];
        std::string found;
        for (std::uint8_t e = files_.find_first(s.wanted, s.attributes, dta); e == 0; e = files_.find_next(dta)) {
            if (!found.empty())
                found.push_back(' ');
            found.append(reinterpret_cast<char*>(dta + 0x1E));
        }
        EXPECT_EQ(s.found, found) << s.wanted;
    }
    std::uint8_t dta[43];
    ASSERT_EQ(0, files_.find_first("F.H", 0, dta));
    EXPECT_EQ(archive | read_only, dta[0x15]);
    EXPECT_EQ(3, dta[0x1A]);
    EXPECT_EQ(no_more_files, files_.find_first("NONE", 0, dta));
    EXPECT_EQ(path_not_found, files_.find_first("SUB\\*.*", 0, dta));
}

TEST_F(Folder, FindGoesOnPastTheFirst256)
{
    for (int i = 0; i < 300; ++i)
        put(dir_ + "/F" + std::to_string(i), "");
    std::uint8_t dta[43];
    int found = 0;
    for (std::uint8_t e = files_.find_first("*", 0, dta); e == 0 && found < 1000; e = files_.find_next(dta))
        ++found;
    EXPECT_EQ(300, found); // and not round again
}

TEST_F(Folder, TwentyHandles)
{
    put(dir_ + "/ONE", "1");
    std::uint16_t h;
    for (std::uint16_t i = 5; i < 20; ++i) {
        ASSERT_EQ(0, files_.open("ONE", 0, h));
        EXPECT_EQ(i, h);
    }
    EXPECT_EQ(too_many_open, files_.open("ONE", 0, h));
    EXPECT_EQ(too_many_open, files_.create("TWO", 0, h));
    EXPECT_EQ(0, files_.close(7));
    EXPECT_EQ(invalid_handle, files_.close(7));
    ASSERT_EQ(0, files_.create("TWO", 0, h));
    EXPECT_EQ(7, h);
    // Standard output closed gives its number to the next file, as on DOS.
    EXPECT_EQ(0, files_.close(1));
    ASSERT_EQ(0, files_.open("TWO", 1, h));
    EXPECT_EQ(1, h);
    EXPECT_EQ(Device::file, files_.device(1));
    EXPECT_EQ(invalid_handle, files_.close(20));
}

TEST_F(Folder, ReadWriteSeekAsDos)
{
    std::uint16_t h, n;
    ASSERT_EQ(0, files_.create("OUT.TXT", 0, h));
    const std::uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(0, files_.write(h, bytes, 5, n));
    EXPECT_EQ(5, n);
    EXPECT_EQ("abcde", get("OUT.TXT")); // written through, before any close
    std::uint32_t at;
    EXPECT_EQ(0, files_.seek(h, 0, 2, at));
    EXPECT_EQ(0, files_.write(h, bytes, 0, n)); // 0 bytes: the file ends here
    EXPECT_EQ("ab", get("OUT.TXT"));
    EXPECT_EQ(0, files_.seek(h, 2, 0xFFFFFFFF, at)); // one back from the end
    EXPECT_EQ(1u, at);
    std::uint8_t back[4] = {};
    EXPECT_EQ(0, files_.read(h, back, 4, n));
    EXPECT_EQ(1, n);
    EXPECT_EQ('b', back[0]);
    EXPECT_EQ(0, files_.read(h, back, 4, n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(bad_function, files_.seek(h, 3, 0, at));
    EXPECT_EQ(invalid_handle, files_.seek(9, 0, 0, at));
    ASSERT_EQ(0, files_.close(h));
    // Access as opened.
    ASSERT_EQ(0, files_.open("OUT.TXT", 0, h));
    EXPECT_EQ(access_denied, files_.write(h, bytes, 1, n));
    ASSERT_EQ(0, files_.open("OUT.TXT", 1, h));
    EXPECT_EQ(access_denied, files_.read(h, back, 1, n));
    EXPECT_EQ(bad_access_code, files_.open("OUT.TXT", 3, h));
    // Read-only: opened to read only, never replaced or deleted.
    ASSERT_EQ(0, files_.create("RO.TXT", read_only, h));
    EXPECT_EQ(0, files_.write(h, bytes, 2, n));
    std::uint16_t attributes;
    EXPECT_EQ(0, files_.attributes("ro.txt", attributes));
    EXPECT_EQ(archive | read_only, attributes);
    EXPECT_EQ(access_denied, files_.open("RO.TXT", 2, h));
    EXPECT_EQ(access_denied, files_.create("RO.TXT", 0, h));
    EXPECT_EQ(access_denied, files_.remove("RO.TXT"));
    EXPECT_EQ("ab", get("RO.TXT"));
    // Rename and delete.
    EXPECT_EQ(access_denied, files_.rename("OUT.TXT", "RO.TXT"));
    EXPECT_EQ(0, files_.rename("out.txt", "c:\\new.txt"));
    EXPECT_EQ("ab", get("NEW.TXT"));
    EXPECT_EQ(file_not_found, files_.rename("OUT.TXT", "X.TXT"));
    EXPECT_EQ(0, files_.remove("NEW.TXT"));
    EXPECT_EQ(file_not_found, files_.remove("NEW.TXT"));
}

TEST(DosStamp, PackedAsDosPacksIt)
{
    std::uint16_t time, date;
    setenv("TZ", "UTC", 1);
    tzset();
    dos_stamp(1'000'000'000, time, date); // 2001-09-09 01:46:40
    EXPECT_EQ(1 << 11 | 46 << 5 | 20, time);
    EXPECT_EQ(21 << 9 | 9 << 5 | 9, date);
    dos_stamp(0, time, date); // before 1980: its first day
    EXPECT_EQ(0, time);
    EXPECT_EQ(1 << 5 | 1, date);
}

} // namespace
} // namespace nybble::dosrun
