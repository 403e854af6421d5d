// dosrun's own behaviour: how it loads, what it serves, and every way it
// refuses a file or stops a program, on small .COM files made here.
#include "harness.hpp"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace nybble::test {
namespace {

// A .COM file with these bytes, removed again at the end of the test.
class ComFile : public TempFile {
public:
    // tag goes into the name, just before .com.
    explicit ComFile(const Bytes& bytes, const std::string& tag = "") : TempFile(bytes, tag + ".com") { }
};

struct Case {
    const char* name;
    Bytes code; // loaded at 100h
    Bytes input;
    Bytes out;
    int status;
    const char* message; // within dosrun's one line, or nullptr for none
    Bytes unread;
};

const Case cases[] = {
    // How a program may end.
    {"ret_to_int_20h", "\xC3", "", "", 0, nullptr, ""},
    {"int_20h", "\xCD\x20", "", "", 0, nullptr, ""},
    {"int_21h_4ch", "\xB8\x2A\x4C\xCD\x21", "", "", 42, nullptr, ""}, // mov ax,4C2Ah
    {"registers_at_entry", // writes SP's high byte, then AX's
        "\x89\xE0\x88\xE2\xB4\x02\xCD\x21\x8C\xC8\x8C\xDA\x39\xD0\x75\x04\x31\xC0\xEB\x02\xB0\x01\x88\xC2\xB4"
        "\x02\xCD\x21\xCD\x20",
        "", Bytes("\xFF\x00", 2), 0, nullptr, ""},
    // What a call leaves: AL = DL after 02h, here the status.
    {"int_21h_02h_leaves_al", "\xB2\x41\xB4\x02\xCD\x21\xB4\x4C\xCD\x21", "", "A", 0x41, nullptr, ""},
    // 09h whose $ is the segment's last byte: mov byte [0FFFFh], '$';
    // mov byte [0FFFEh], 'A'; mov dx, 0FFFEh; mov ah, 9; int 21h; int 20h.
    {"int_21h_09h_dollar_at_ffffh", "\xC6\x06\xFF\xFF\x24\xC6\x06\xFE\xFF\x41\xBA\xFE\xFF\xB4\x09\xCD\x21\xCD\x20", "",
        "A", 0, nullptr, ""},
    // Call 5 0Ch: nothing typed ahead to drop, then 01h in AL reads with
    // echo: mov al, 1; mov cl, 0Ch; call 5; ret.
    {"call_5_0ch", "\xB0\x01\xB1\x0C\xE8\xFE\xFE\xC3", "xy", "x", 0, nullptr, "y"},
    // Each call served starts the runaway's count again: 40 times 65535
    // calls of 35h, 13 million instructions in all.
    {"calls_restart_the_runaway_count",
        Bytes("\xBA\x28\x00\xB9\xFF\xFF\xB8\x00\x35\xCD\x21\xE2\xF9\x4A\x75\xF3\xCD\x20", 18), "", "", 0, nullptr, ""},
    // An 8086 has no invalid opcode: FF FF is a PUSH DI.
    {"ff_ff_runs", "\xFF\xFF\xCD\x20", "", "", 0, nullptr, ""},
    // What stops a run, with what it wrote and read until then.
    {"int_10h_1bh", "\xB4\x1B\xCD\x10", "", "", 125, "INT 10h function 1Bh, which is not served at 1000:0102", ""},
    {"int_13h", "\xCD\x13", "", "", 125, "INT 13h, which is not served at 1000:0100", ""},
    {"int_13h_prefixed", "\xF0\x2E\xCD\x13", "", "", 125, "INT 13h, which is not served at 1000:0100", ""},
    // The vectors under the CP/M-style entry's far jump.
    {"int_30h", "\xCD\x30", "", "", 125, "INT 30h, which is not served at 1000:0100", ""},
    {"int_31h", "\xCD\x31", "", "", 125, "INT 31h, which is not served at 1000:0100", ""},
    {"int_3", "\xCC", "", "", 125, "INT 3, which is not served at 1000:0100", ""},
    {"into", "\xB0\x7F\x04\x01\xCE", "", "", 125, "INTO, which is not served at 1000:0104", ""},
    {"int_16h_03h", "\xB4\x03\xCD\x16", "", "", 125, "INT 16h function 03h, which is not served at 1000:0102", ""},
    {"call_5_09h_no_dollar", "\xBA\xFF\xFF\xB1\x09\xE8\xFD\xFE", "", "", 125, // mov dx,0FFFFh; mov cl,9; call 5
        "call 5 function 09h in CL, with no $ from 1000:FFFF to the end of its segment, returning to 1000:0108", ""},
    {"int_21h_4bh", "\xB4\x4B\xCD\x21", "", "", 125, "INT 21h function 4Bh, which is not served at 1000:0102", ""},
    {"divide_error", "\x31\xC0\xF6\xF0", "", "", 125, "divide error in div al at 1000:0102", ""},
    {"port_in", "\xEC", "", "", 125, "I/O port 0000h accessed by in al, dx at 1000:0100", ""},
    {"port_out", "\xB0\x01\xE6\x80", "", "", 125, "I/O port 0080h accessed by out 80h, al at 1000:0102", ""},
    {"halt", "\xF4", "", "", 125, "HLT, with nothing to wake it at 1000:0100", ""},
    {"single_step", "\x9C\x58\x80\xCC\x01\x50\x9D\x90\x90\xCD\x20", "", "", 125, // TF set by POPF
        "single-step trap, which is not served at 1000:010", ""},
    // The trap after an INT 3 comes first, and is the one named.
    {"single_step_int_3", "\x9C\x58\x80\xCC\x01\x50\x9D\xCC", "", "", 125,
        "single-step trap, which is not served at 1000:0107", ""},
    {"int_0_behind_20_prefixes",
        "\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\x26\xCD"
        "\x00",
        "", "", 125, "INT 00h, which is not served at 1000:0100", ""},
    {"jump_into_the_rom", Bytes("\xEA\x00\x00\x00\xF0", 5), "", "", 125, // its zeros run up to INT 0's HLT
        "HLT of dosrun's handler of INT 00h, reached without that interrupt, at F000:000A", ""},
    {"jump_into_a_handler", Bytes("\xEA\x30\x00\x00\xF0", 5), "", "", 125, // jmp F000:0030, INT 13h's
        "HLT of dosrun's handler of INT 13h, reached without that interrupt, at F000:0030", ""},
    // INT 3 through a handler of its own (an IRET at 116h), then a jump to dosrun's
    {"jump_into_a_handler_after_its_interrupt",
        Bytes("\x31\xC0\x8E\xC0\x26\xC7\x06\x0C\x00\x16\x01\x26\x8C\x0E\x0E\x00\xCC\xEA\x10\x00\x00\xF0\xCF", 23), "",
        "", 125, "HLT of dosrun's handler of INT 03h, reached without that interrupt, at F000:0010", ""},
    {"endless_loop", "\x40\xEB\xFD", "", "", 125,
        "a runaway: 10000000 instructions, prefixes and REP repetitions in all, with no console call; stopped in inc "
        "ax at 1000:0100",
        ""},
    // Into a served handler with no call that leads there: a jump, or a
    // slide from an INT 21h vector of 0000:0000 through the vector table
    // into call 5's far jump.
    {"jump_into_a_served_handler", Bytes("\xEA\x4C\x00\x00\xF0", 5), "", "", 125,
        "HLT of dosrun's handler of INT 21h, reached without that interrupt, at F000:004C", ""},
    {"slide_into_call_5", Bytes("\x31\xC0\x8E\xC0\x26\xC7\x06\x84\x00\x00\x00\x26\xC7\x06\x86\x00\x00\x00\xCD\x21", 20),
        "", "", 125, "HLT of dosrun's handler of call 5, reached without a call 5, at FCEF:080F", ""},
    // What leads to a served handler is named: pushf and a far call
    // through the vector, as a handler chains; INT 60h pointed at INT 21h's.
    {"far_call_through_the_vector", Bytes("\x31\xC0\x8E\xD8\xB4\x0D\x9C\xFF\x1E\x84\x00", 11), "", "", 125,
        "INT 21h function 0Dh, which is not served at 1000:0107", ""},
    {"another_vector_to_int_21h", Bytes("\xBB\x00\xF0\x8E\xDB\xBA\x4C\x00\xB8\x60\x25\xCD\x21\xB4\x0D\xCD\x60", 17), "",
        "", 125, "INT 21h function 0Dh, which is not served at 1000:010F", ""},
    {"output_before_a_fault", "\xB2\x41\xB4\x02\xCD\x21\x31\xC0\xF6\xF0", "", "A", 125,
        "divide error in div al at 1000:0108", ""},
    {"input_before_a_fault", "\xB4\x01\xCD\x21\x31\xC0\xF6\xF0", "AXYZ", "A", 125,
        "divide error in div al at 1000:0106", "XYZ"},
    // End of input inside a DOS program is the console's, as natively.
    {"end_of_input", "\xB4\x01\xCD\x21\xCD\x20", "", "", 1, nullptr, ""},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class Dosrun : public testing::TestWithParam<std::tuple<Case, Feed>> { };

TEST_P(Dosrun, RunsOrStopsWithOneLine)
{
    const auto& [c, feed] = GetParam();
    const ComFile com(c.code);
    const Outcome o = run({DOSRUN, {com.path()}, c.input, feed});
    EXPECT_EQ(0, o.signal);
    EXPECT_BYTES(c.out, o.out);
    EXPECT_EQ(c.status, o.status);
    EXPECT_BYTES(c.unread, o.unread);
    if (c.message) {
        EXPECT_TRUE(one_line_message("dosrun", o.err));
        EXPECT_NE(std::string::npos, o.err.find(com.path() + ": " + c.message)) << o.err;
    } else if (c.status == 1) {
        EXPECT_TRUE(one_line_message(com.path().substr(5, com.path().size() - 9), o.err));
    } else {
        EXPECT_EQ("", o.err);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Dosrun,
    testing::Combine(testing::ValuesIn(cases), testing::Values(Feed::pipe, Feed::file)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

// The hostile ones, each from its .asm in tests/dos: every one ends in
// bounded time with its status and line, never by a signal.
struct Fixture {
    const char* name;
    Bytes input;
    Bytes out;
    int status;
    const char* message; // the start of what follows "dosrun: FILE: ", or nullptr for none
    Bytes unread;
};

#define RUNAWAY                                                                                                        \
    "a runaway: 10000000 instructions, prefixes and REP repetitions in all, with no console call; stopped in "

const Fixture fixtures[] = {
    {"prefixes", "", "P", 0, nullptr, ""},
    {"aam_zero", "AXYZ", "A", 125, "divide error in aam 00h at 1000:0104", "XYZ"},
    {"idiv_overflow", "", "", 125, "divide error in idiv bx at 1000:0107", ""},
    {"int_0_handler", "", "ZK", 0, nullptr, ""},
    {"own_int_21h", "", "B", 0, nullptr, ""},
    {"int_10h_again", "", "H", 125, "INT 10h function 1Bh, which is not served at 1000:011C", ""},
    {"int_10h_chained", "", "C", 125, "INT 10h function 1Bh, which is not served at 1000:011B", ""},
    {"prefix_segment", "", "", 125, RUNAWAY "cs at 2000:0000", ""},
    {"jump_to_itself", "", "", 125, RUNAWAY "jmp short 0100h at 1000:0100", ""},
    {"rep_budget", "", "", 125, RUNAWAY "rep lodsb at 1000:0106", ""},
    {"prefix_budget", "", "", 125, RUNAWAY "loop 0105h at 1000:0131", ""},
    {"word_at_ffff", "", "ABAB", 0, nullptr, ""},
    {"call_5", "xyz", "Cxx", 0, nullptr, "yz"},
    {"call_5_unserved", "", "", 125, "call 5 function 03h in CL, which is not served, returning to 1000:0105", ""},
    {"rom_write", "", "R\xF4", 0, nullptr, ""},
    {"memory_beyond", "", "ME\xA0", 0, nullptr, ""}, // conventional memory ends at A000h
    {"wrap_1mib", "", "W", 0, nullptr, ""},
    // A learner's program with no end runs on into the zeros after it.
    {"no_exit", "", "Hello, World!\r\n", 125,
        "ran into memory that holds no program at 1000:0119 (the program's 25 bytes end at 1000:0118; a .COM ends "
        "with INT 21h function 4Ch)",
        ""},
    {"no_exit_data", "", "Hi\r\n", 125,
        "ran into memory that holds no program at 1000:0117 (the program's 12 bytes end at 1000:010B; a .COM ends "
        "with INT 21h function 4Ch)",
        ""},
    {"own_code", "", "W", 0, nullptr, ""}, // code it copied into those zeros
    // Without org 100h, its pointer is inside the PSP.
    {"no_org", "", "", 125,
        "INT 3, which is not served at 1000:010D (DS:DX = 000Eh is inside the PSP: was the program assembled "
        "without org 100h?)",
        ""},
};

void PrintTo(const Fixture& f, std::ostream* os)
{
    *os << f.name;
}

class Hostile : public testing::TestWithParam<std::tuple<Fixture, Feed>> { };

TEST_P(Hostile, EndsWithItsStatusAndLine)
{
    const auto& [f, feed] = GetParam();
    const std::string com = std::string(FIXTURE_DIR "/") + f.name + ".com";
    const Outcome o = run({DOSRUN, {com}, f.input, feed});
    EXPECT_EQ(0, o.signal);
    EXPECT_EQ(f.status, o.status);
    EXPECT_BYTES(f.out, o.out);
    EXPECT_BYTES(f.unread, o.unread);
    if (f.message) {
        EXPECT_TRUE(one_line_message("dosrun", o.err));
        EXPECT_EQ(0u, o.err.find("dosrun: " + com + ": " + f.message)) << o.err;
    } else {
        EXPECT_EQ("", o.err);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Hostile,
    testing::Combine(testing::ValuesIn(fixtures), testing::Values(Feed::pipe, Feed::file)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

// On a terminal each byte shows as it is written, though the program
// computes on between its writes and never ends by itself.
TEST(DosrunTerminal, EachByteShowsAtOnce)
{
    Pty t({DOSRUN, {FIXTURE_DIR "/slow_writer.com"}, ""});
    EXPECT_BYTES("A", t.screen(1));
}

TEST(DosrunFiles, LargestComRuns)
{
    // 65280 bytes fill the segment from 100h; the run wraps round to the
    // INT 20h at 0.
    const ComFile com(Bytes(65280, '\x90'));
    const Outcome o = run({DOSRUN, {com.path()}, ""});
    EXPECT_EQ(0, o.status);
    EXPECT_EQ("", o.err);
}

struct Refusal {
    const char* name;
    Bytes bytes;
    const char* why;
};

TEST(DosrunFiles, CannotRunIs126)
{
    const Refusal refusals[] = {
        {"empty", "", "empty, not a .COM program"},
        {"too_big", Bytes(65281, '\x90'), "over 65280 bytes, too big for a .COM program"},
        {"exe", "MZ\x90\x00", "an MZ header cut short: under 28 bytes"},
        {"exe_zm", "ZM\x90\x00", "an MZ header cut short: under 28 bytes"},
    };
    for (const Refusal& r : refusals) {
        const ComFile com(r.bytes);
        const Outcome o = run({DOSRUN, {com.path()}, "AB"});
        EXPECT_EQ(126, o.status) << r.name;
        EXPECT_EQ("dosrun: " + com.path() + ": " + r.why + "\n", o.err) << r.name;
        EXPECT_EQ("AB", o.unread) << r.name;
    }
    const Outcome dir = run({DOSRUN, {"/tmp"}, ""});
    EXPECT_EQ(126, dir.status);
    EXPECT_EQ("dosrun: /tmp: Is a directory\n", dir.err);
    // A file that cannot be opened for a reason other than not being there.
    const ComFile com("\xC3");
    const Outcome unopenable = run({DOSRUN, {com.path() + "/x.com"}, ""});
    EXPECT_EQ(126, unopenable.status);
    EXPECT_EQ("dosrun: " + com.path() + "/x.com: Not a directory\n", unopenable.err);
    // A device, and a FIFO with no writer, which must not block the open.
    const Outcome device = run({DOSRUN, {"/dev/null"}, ""});
    EXPECT_EQ(126, device.status);
    EXPECT_EQ("dosrun: /dev/null: not a regular file\n", device.err);
    const std::string fifo = com.path() + ".fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const Outcome reader = run({DOSRUN, {fifo}, ""});
    unlink(fifo.c_str());
    EXPECT_EQ(126, reader.status);
    EXPECT_EQ("dosrun: " + fifo + ": not a regular file\n", reader.err);
}

// The line of a stopped run shows its file's control bytes escaped too.
TEST(DosrunMessages, AStopShowsItsFileEscaped)
{
    const ComFile stops("\xCD\x13", "\n\x1B[2J");
    const Outcome o = run({DOSRUN, {stops.path()}, ""});
    EXPECT_EQ(125, o.status);
    EXPECT_TRUE(one_line_message("dosrun", o.err)) << o.err;
    EXPECT_NE(std::string::npos, o.err.find("\\x0A\\x1B[2J.com: INT 13h, which is not served at 1000:0100")) << o.err;
}

TEST(DosrunFiles, NotFoundIs127)
{
    const Outcome o = run({DOSRUN, {"/nonexistent/keyhex.com"}, ""});
    EXPECT_EQ(127, o.status);
    EXPECT_EQ("dosrun: /nonexistent/keyhex.com: No such file or directory\n", o.err);
}

TEST(DosrunFiles, UsageErrorsAre125)
{
    const std::vector<std::string> lines[] = {
        {},
        {"--bx"},
        {"--bx", "65536", DOS_DIR "/wordhex.com"},
        {"--bx=-1", DOS_DIR "/wordhex.com"},
        {"--frob", DOS_DIR "/wordhex.com"},
        {"--env", "PATH", DOS_DIR "/wordhex.com"},
        {"--env=", DOS_DIR "/wordhex.com"},
        {DOS_DIR "/wordhex.com", std::string(126, 'x')}, // a tail of 127 bytes
        {"--dir", "/nonexistent", DOS_DIR "/wordhex.com"},
    };
    for (const auto& args : lines) {
        const Outcome o = run({DOSRUN, args, ""});
        EXPECT_EQ(125, o.status) << testing::PrintToString(args);
        EXPECT_EQ("", o.out);
        EXPECT_TRUE(one_line_message("dosrun", o.err));
    }
}

TEST(DosrunFiles, BxIsParsedAsWordhexParsesItsWord)
{
    for (const char* bx : {"--bx=0xBEEF", "--bx=48879"}) {
        const Outcome o = run({DOSRUN, {bx, DOS_DIR "/wordhex.com"}, ""});
        EXPECT_EQ("BEEF", o.out);
        EXPECT_EQ('F', o.status);
    }
    const Outcome zero = run({DOSRUN, {DOS_DIR "/wordhex.com"}, ""});
    EXPECT_EQ("0000", zero.out); // BX is 0 when no word is given
}

TEST(DosrunFiles, HelpAndVersion)
{
    const Outcome help = run({DOSRUN, {"--help"}, ""});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.rfind("usage: dosrun [OPTION]... FILE [ARG]...\n", 0)) << help.out;
    const std::string end = "127 for a file not found.\n";
    EXPECT_EQ(help.out.size() - end.size(), help.out.rfind(end)) << "cut short: " << help.out;
    EXPECT_NE(help.out.find("  --screenshot PNG"), std::string::npos) << help.out;
    const Outcome version = run({DOSRUN, {"--version"}, ""});
    EXPECT_EQ("dosrun (nybble) " NYBBLE_VERSION "\n", version.out);
}

TEST(DosComFiles, AreSmall)
{
    // Genuine .COM files: no header, code from the first byte.
    for (const char* name : {"keyhex", "hexbits", "wordhex"}) {
        struct stat st;
        ASSERT_EQ(0, stat((std::string(DOS_DIR "/") + name + ".com").c_str(), &st)) << name;
        EXPECT_GT(st.st_size, 0) << name;
        EXPECT_LT(st.st_size, 128) << name;
    }
}

// Messages through the console: a name is shown with its control bytes
// escaped, on one line, whether it is the subject or signs the message.
TEST(DosrunMessages, NamesWithControlBytesStayOnOneLine)
{
    const Outcome missing = run({DOSRUN, {"/nonexistent/a\nb.com"}, ""});
    EXPECT_EQ(127, missing.status);
    EXPECT_EQ("dosrun: /nonexistent/a\\x0Ab.com: No such file or directory\n", missing.err);

    char dir[] = "/tmp/nybble-dosrun-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/a\nb.com";
    const Bytes read_one = "\xB4\x01\xCD\x21\xCD\x20"; // mov ah,1; int 21h; int 20h
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(read_one.data(), 1, read_one.size(), f);
    std::fclose(f);
    const Outcome ended = run({DOSRUN, {path}, ""});
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_EQ(1, ended.status);
    EXPECT_EQ("a\\x0Ab: standard input: unexpected end of input\n", ended.err);
}

// A long name is cut in the middle; the reason stays.
TEST(DosrunMessages, LongNameKeepsTheReason)
{
    const std::string name = "/" + std::string(3000, 'n') + ".com";
    const Outcome o = run({DOSRUN, {name}, ""});
    EXPECT_EQ(126, o.status);
    EXPECT_TRUE(one_line_message("dosrun", o.err));
    EXPECT_LT(o.err.size(), 1024u);
    EXPECT_NE(std::string::npos, o.err.find("nnn...nnn")) << o.err;
    EXPECT_NE(std::string::npos, o.err.find("n.com: File name too long\n")) << o.err;
}

// A stop whose output cannot be written: the line names the stop.
TEST(DosrunMessages, AStopWithAWriteErrorNamesTheStop)
{
    const ComFile com("\xB2\x41\xB4\x02\xCD\x21\xCD\x13"); // writes A, then INT 13h
    Job j{DOSRUN, {com.path()}, ""};
    j.sink = Sink::full;
    const Outcome o = run(j);
    EXPECT_EQ(125, o.status);
    EXPECT_TRUE(one_line_message("dosrun", o.err));
    EXPECT_NE(std::string::npos, o.err.find(com.path() + ": INT 13h")) << o.err;
}

} // namespace
} // namespace nybble::test
