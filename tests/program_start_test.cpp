// Programs as DOS starts them, run by dosrun the way a user runs them: the
// command tail and FCBs from the arguments, the environment, the calls
// about the program itself, memory, and .EXE files, good and hostile.
#include "harness.hpp"

#include <vector>

namespace nybble::test {
namespace {

using namespace std::string_literals;

std::string fixture(const char* name)
{
    return std::string(FIXTURE_DIR "/") + name;
}

Outcome dosrun(std::vector<std::string> args, const Bytes& input = "")
{
    return run({DOSRUN, std::move(args), input});
}

// An FCB's drive, name and extension as the PSP holds them.
Bytes fcb(char drive, const char* name_ext)
{
    return Bytes(1, drive) + name_ext;
}

struct Tail {
    const char* name;
    std::vector<std::string> args; // after the program
    Bytes tail; // from 80h: the count, the text, the CR
    Bytes fcb1, fcb2; // 12 bytes each
    Bytes ax; // at entry, low byte first
};

const Tail tails[] = {
    {"none", {}, "\x00\r"s, fcb(0, "           "), fcb(0, "           "), "\0\0"s},
    {"one", {"a"}, "\x02 a\r"s, fcb(0, "A          "), fcb(0, "           "), "\0\0"s},
    {"two_files", {"foo.txt", "A:bar.*"}, "\x10 foo.txt A:bar.*\r"s, fcb(0, "FOO     TXT"), fcb(1, "BAR     ???"),
        "\0\xFF"s},
    {"drive_c", {"c:readme.1st"}, "\x0D c:readme.1st\r"s, fcb(3, "README  1ST"), fcb(0, "           "), "\0\0"s},
    {"bad_first_drive", {"d:x"}, "\x04 d:x\r"s, fcb(4, "X          "), fcb(0, "           "), "\xFF\0"s},
    {"comma_splits_fcbs", {"a,b"}, "\x04 a,b\r"s, fcb(0, "A          "), fcb(0, "B          "), "\0\0"s},
    {"space_inside", {"x  y"}, "\x05 x  y\r"s, fcb(0, "X          "), fcb(0, "Y          "), "\0\0"s},
    {"wild", {"*.c", "?"}, "\x06 *.c ?\r"s, fcb(0, "????????C  "), fcb(0, "?          "), "\0\0"s},
    {"empty_argument", {""}, "\x01 \r"s, fcb(0, "           "), fcb(0, "           "), "\0\0"s},
    // After the program all is the program's, but for a -- straight after it.
    {"dashes_after", {"--", "--help"}, "\x07 --help\r"s, fcb(0, "--HELP     "), fcb(0, "           "), "\0\0"s},
    {"dashes_later", {"a", "--", "b"}, "\x07 a -- b\r"s, fcb(0, "A          "), fcb(0, "--         "), "\0\0"s},
    {"options_after", {"--bx", "1", "--trace=x"}, "\x11 --bx 1 --trace=x\r"s, fcb(0, "--BX       "),
        fcb(0, "1          "), "\0\0"s},
    {"longest", {std::string(125, 'x')}, "\x7E " + std::string(125, 'x') + "\r", fcb(0, "XXXXXXXX   "),
        fcb(0, "           "), "\0\0"s},
};

void PrintTo(const Tail& t, std::ostream* os)
{
    *os << t.name;
}

class Tails : public testing::TestWithParam<Tail> { };

// psp.com writes AX at entry, then its PSP from 5Ch on, then its environment.
TEST_P(Tails, GiveThePspBytes)
{
    const Tail& t = GetParam();
    std::vector<std::string> args = {fixture("psp.com")};
    args.insert(args.end(), t.args.begin(), t.args.end());
    const Outcome o = dosrun(args);
    ASSERT_EQ(0, o.status) << o.err;
    ASSERT_GE(o.out.size(), 2u + 0xA4);
    EXPECT_BYTES(t.ax, o.out.substr(0, 2));
    const Bytes psp = o.out.substr(2, 0xA4); // from 5Ch
    EXPECT_BYTES(t.fcb1, psp.substr(0, 12));
    EXPECT_BYTES(t.fcb2, psp.substr(0x10, 12));
    EXPECT_BYTES(t.tail, psp.substr(0x80 - 0x5C, t.tail.size()));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Tails, testing::ValuesIn(tails), [](const testing::TestParamInfo<Tail>& i) { return i.param.name; });

TEST(Tail, AProgramPrintsItsOwn)
{
    const Outcome o = dosrun({fixture("tail.com"), "hello,", "world", "--help"}, "AB");
    EXPECT_EQ(0, o.status);
    EXPECT_BYTES(" hello, world --help\r", o.out);
    EXPECT_EQ("", o.err);
    EXPECT_BYTES("AB", o.unread);
    // One byte too many is a usage error, before anything runs.
    const Outcome over = dosrun({fixture("tail.com"), std::string(63, 'a'), std::string(62, 'b')}, "AB");
    EXPECT_EQ(125, over.status);
    EXPECT_EQ("", over.out);
    EXPECT_TRUE(one_line_message("dosrun", over.err));
    EXPECT_NE(std::string::npos, over.err.find("longer than DOS's command tail of 126 bytes")) << over.err;
    EXPECT_BYTES("AB", over.unread);
}

TEST(Environment, AsDosHandsItToTheProgram)
{
    const auto environment = [](const Outcome& o) { return o.out.size() > 0xA6 ? o.out.substr(0xA6) : ""; };
    EXPECT_BYTES("PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0\0\1\0C:\\PSP.COM\0"s, environment(dosrun({fixture("psp.com")})));
    EXPECT_BYTES("COMSPEC=C:\\COMMAND.COM\0TEMP=C:\\TMP\0PATH=C:\\BIN\0EMPTY=\0\0\1\0C:\\PSP.COM\0"s,
        environment(dosrun({"--env", "temp=C:\\TMP", "--env=Path=C:\\BIN", "--env", "EMPTY=", fixture("psp.com")})));
    // A block of 32 KiB at most.
    const std::string big = "BIG=" + std::string(32700, 'x');
    const Outcome fits = dosrun({"--env", big, fixture("psp.com")});
    EXPECT_EQ(0, fits.status);
    const Outcome over = dosrun({"--env", big, "--env", "MORE=" + std::string(100, 'y'), fixture("psp.com")});
    EXPECT_EQ(125, over.status);
    EXPECT_TRUE(one_line_message("dosrun", over.err));
}

// process.com: 62h, 51h, 19h, 0Eh, 47h for drive 0 and for D:, 2Fh, then
// 2Fh again after 1Ah.
TEST(Process, CallsAboutTheProgram)
{
    const Outcome o = dosrun({fixture("process.com")});
    EXPECT_EQ(0, o.status);
    EXPECT_EQ("1000 1000 02 05 n00 c0F 1000 0080 1000 0200 ", o.out);
}

// memory.com: 4Ah shrinks its own block; 48h asks for FFFFh (8, the
// largest), takes it, 49h frees it twice (no error, as DOS), frees its
// PSP's segment + 1 (9), 4Ah grows its block to the end (8, and the most
// it can be), then the chain from its MCB.
TEST(Memory, AsDosHandsItOut)
{
    const Outcome o = dosrun({fixture("memory.com")});
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ("n4A00 1000 c0008 7FFF n2001 7FFF n4901 7FFF n4901 7FFF c0009 7FFF c0008 9000 Z1000 9000 ", o.out);
}

// A memory call's MCBs are written as the program's own bytes are: the
// debugger takes them back with the step.
TEST(Memory, ASteppedBackCallLeavesNoMcb)
{
    const TempFile commands("p 3\nd 2000:0 l 5\nb\nd 2000:0 l 5\nq\n");
    const Outcome o = dosrun({"--debug", "--commands", commands.path(), fixture("memory.com")});
    const std::size_t made = o.err.find("2000:0000  5A 00 00 FF 7F"); // the debugger's, on standard error
    EXPECT_NE(std::string::npos, made) << o.err;
    EXPECT_NE(std::string::npos, o.err.find("2000:0000  00 00 00 00 00", made)) << o.err;
}

TEST(Exe, WithRelocationsPrintsThrough09h)
{
    const Outcome o = dosrun({fixture("hello.exe")}, "AB");
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_BYTES("Hello from an .EXE\r\nand from its far routine\r\n", o.out);
    EXPECT_EQ("", o.err);
    EXPECT_BYTES("AB", o.unread);
}

// An MZ header of these fields, each a word from offset 2, and the file
// size bytes long.
Bytes mz(std::vector<std::uint16_t> fields, std::size_t size)
{
    Bytes f(size, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    for (std::size_t i = 0; i < fields.size(); ++i) {
        f[2 + 2 * i] = static_cast<char>(fields[i]);
        f[3 + 2 * i] = static_cast<char>(fields[i] >> 8);
    }
    return f;
}

TEST(Exe, HostileHeadersAre126WithWhatIsWrong)
{
    // last page, pages, relocations, header paragraphs, min, max, SS, SP, sum, IP, CS, table;
    // then the relocations
    struct Hostile {
        const char* name;
        Bytes file;
        const char* why;
    };
    const Hostile hostile[] = {
        {"cut_short", mz({}, 20), "an MZ header cut short: under 28 bytes"},
        {"pages_past_the_file", mz({0, 200, 0, 2}, 512), "an MZ header that gives 102400 bytes, but the file has 512"},
        {"last_page_too_full", mz({600, 1, 0, 2}, 512), "an MZ header whose last page holds 600 bytes, over 512"},
        {"header_past_the_image", mz({0, 1, 0, 0xFFFF}, 512),
            "an MZ header of 65535 paragraphs, which does not fit the 512 bytes it gives"},
        {"relocations_past_the_header", mz({0, 1, 0x4000, 2, 0, 0, 0, 0, 0, 0, 0, 0x1C}, 512),
            "an MZ header whose 16384 relocations at 001Ch run past its end at 0020h"},
        {"relocation_outside_the_image", mz({0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0, 0xFFF0, 0xFFFF}, 512),
            "an MZ relocation at FFFF:FFF0, outside the image of 480 bytes"},
        {"beyond_conventional_memory", mz({0, 1, 0, 2, 0xF000, 0xFFFF}, 512),
            "an MZ program that needs 961 KiB, more than the 576 KiB of memory there is"},
    };
    for (const Hostile& h : hostile) {
        const TempFile exe(h.file, ".exe");
        const Outcome o = dosrun({exe.path()}, "AB");
        EXPECT_EQ(126, o.status) << h.name;
        EXPECT_EQ("dosrun: " + exe.path() + ": " + h.why + "\n", o.err) << h.name;
        EXPECT_EQ("", o.out) << h.name;
        EXPECT_BYTES("AB", o.unread);
    }
}

} // namespace
} // namespace nybble::test
