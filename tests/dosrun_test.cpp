// dosrun's own behaviour: how it loads, what it serves, and every way it
// refuses a file or stops a program, on small .COM files made here.
#include "harness.hpp"

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace nybble::test {
namespace {

// A .COM file with these bytes, removed again at the end of the test.
class ComFile {
public:
    explicit ComFile(const Bytes& bytes)
    {
        char path[] = "/tmp/nybble-dosrun-XXXXXX.com";
        const int fd = mkstemps(path, 4);
        path_ = path;
        if (fd >= 0) {
            if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                ADD_FAILURE() << "cannot write " << path_;
            close(fd);
        }
    }
    ~ComFile() { unlink(path_.c_str()); }
    ComFile(const ComFile&) = delete;
    ComFile& operator=(const ComFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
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
    // What stops a run, with what it wrote and read until then.
    {"int_10h", "\xCD\x10", "", "", 125, "INT 10h, which is not served at 1000:0100", ""},
    {"int_21h_09h", "\xB4\x09\xCD\x21", "", "", 125, "INT 21h function 09h, which is not served at 1000:0102", ""},
    {"divide_error", "\x31\xC0\xF6\xF0", "", "", 125, "divide error at 1000:0102", ""},
    {"invalid_opcode", "\xFF\xFF", "", "", 125, "invalid opcode at 1000:0100", ""},
    {"memory_outside", Bytes("\xB8\x00\x20\x8E\xD8\xA0\x00\x00", 8), "", "", 125,
        "memory at 20000h accessed, outside its 64 KiB at 1000:0105", ""},
    {"port_in", "\xEC", "", "", 125, "I/O port 0000h accessed at 1000:0100", ""},
    {"port_out", "\xB0\x01\xE6\x80", "", "", 125, "I/O port 0080h accessed at 1000:0102", ""},
    {"halt", "\xF4", "", "", 125, "HLT, with nothing to wake it at 1000:0100", ""},
    {"jump_to_itself", "\xEB\xFE", "", "", 125, "a runaway", ""},
    {"endless_loop", "\x40\xEB\xFD", "", "", 125, "a runaway: over 10000000 instructions without a console call", ""},
    {"output_before_a_fault", "\xB2\x41\xB4\x02\xCD\x21\xFF\xFF", "", "A", 125, "invalid opcode at 1000:0106", ""},
    {"input_before_a_fault", "\xB4\x01\xCD\x21\xFF\xFF", "AXYZ", "A", 125, "invalid opcode at 1000:0104", "XYZ"},
    // End of input inside a DOS program is the console's, as natively.
    {"end_of_input", "\xB4\x01\xCD\x21\xCD\x20", "", "", 1, nullptr, ""},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Dosrun : public testing::TestWithParam<std::tuple<Case, Feed>> {};

TEST_P(Dosrun, RunsOrStopsWithOneLine)
{
    const auto& [c, feed] = GetParam();
    const ComFile com(c.code);
    const Outcome o = run({DOSRUN, {com.path()}, c.input, feed});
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

INSTANTIATE_TEST_SUITE_P(Programs, Dosrun, testing::Combine(testing::ValuesIn(cases), testing::Values(Feed::pipe, Feed::file)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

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
        {"exe", "MZ\x90\x00", "an MZ executable, not a .COM program"},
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
        {DOS_DIR "/wordhex.com", DOS_DIR "/keyhex.com"},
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
    EXPECT_EQ(0u, help.out.rfind("usage: dosrun [--bx WORD] FILE.COM\n", 0)) << help.out;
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
    const ComFile com("\xB2\x41\xB4\x02\xCD\x21\xCD\x10"); // writes A, then INT 10h
    Job j{DOSRUN, {com.path()}, ""};
    j.sink = Sink::full;
    const Outcome o = run(j);
    EXPECT_EQ(125, o.status);
    EXPECT_TRUE(one_line_message("dosrun", o.err));
    EXPECT_NE(std::string::npos, o.err.find(com.path() + ": INT 10h")) << o.err;
}

} // namespace
} // namespace nybble::test
