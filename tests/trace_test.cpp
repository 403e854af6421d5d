// dosrun --trace: the trace's lines, and a run that is the same byte for
// byte with a trace as without, to any kind of file, on every way out.
#include "harness.hpp"
#include "trace.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nybble::test {
namespace {

const std::string dos = DOS_DIR "/";
const std::string fixtures = FIXTURE_DIR "/";

// Makes the temporary file a FIFO.
int make_fifo(const TempFile& file)
{
    unlink(file.path().c_str());
    return mkfifo(file.path().c_str(), 0600);
}

Bytes contents(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const Bytes& text)
{
    std::vector<std::string> all;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        all.push_back(text.substr(at, nl - at));
    if (at < text.size())
        all.push_back(text.substr(at) + " (no newline)");
    return all;
}

// The lines that begin with "; ".
std::vector<std::string> notes(const Bytes& trace)
{
    std::vector<std::string> all;
    for (const std::string& l : lines(trace))
        if (l.rfind("; ", 0) == 0)
            all.push_back(l);
    return all;
}

// The trace's line of the instruction at where ("1000:0100"), the first
// one there.
std::string line_at(const Bytes& trace, const std::string& where)
{
    for (const std::string& l : lines(trace))
        if (l.rfind(where + "  ", 0) == 0)
            return l;
    return "(no line at " + where + ")";
}

bool ends_with(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The same job, with --trace file before its other arguments.
Job traced(Job j, const std::string& file)
{
    j.args.insert(j.args.begin(), {"--trace", file});
    return j;
}

// keyhex.com reading A and Enter, as a learner reads it.
const char keyhex_trace[] =
    R"(1000:0100  B310            mov bl, 10h                   AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0102  B401            mov ah, 01h                   AX=0000 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0104  CD21            int 21h                       AX=0100 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
F000:004C  F4              hlt                           AX=0100 BX=0010 CX=0000 DX=0000 SP=FFF8 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP DI PL NZ NA PO NC
; INT 21h 01h read 41h 'A'
F000:004D  CF              iret                          AX=0141 BX=0010 CX=0000 DX=0000 SP=FFF8 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP DI PL NZ NA PO NC
1000:0106  3C0D            cmp al, 0Dh                   AX=0141 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0108  7409            jz 0113h                      AX=0141 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:010A  B400            mov ah, 00h                   AX=0141 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:010C  F6F3            div bl                        AX=0041 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:010E  E80600          call 0117h                    AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:0117  9C              pushf                         AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFC BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:0118  50              push ax                       AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFA BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:0119  52              push dx                       AX=0104 BX=0010 CX=0000 DX=0000 SP=FFF8 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:011A  88E6            mov dh, ah                    AX=0104 BX=0010 CX=0000 DX=0000 SP=FFF6 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:011C  E80900          call 0128h                    AX=0104 BX=0010 CX=0000 DX=0100 SP=FFF6 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:0128  3C0A            cmp al, 0Ah                   AX=0104 BX=0010 CX=0000 DX=0100 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:012A  7204            jb 0130h                      AX=0104 BX=0010 CX=0000 DX=0100 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI NG NZ AC PE CY
1000:0130  0430            add al, 30h                   AX=0104 BX=0010 CX=0000 DX=0100 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI NG NZ AC PE CY
1000:0132  88C2            mov dl, al                    AX=0134 BX=0010 CX=0000 DX=0100 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0134  B402            mov ah, 02h                   AX=0134 BX=0010 CX=0000 DX=0134 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0136  CD21            int 21h                       AX=0234 BX=0010 CX=0000 DX=0134 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
F000:004C  F4              hlt                           AX=0234 BX=0010 CX=0000 DX=0134 SP=FFEE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP DI PL NZ NA PO NC
; INT 21h 02h wrote 34h '4'
F000:004D  CF              iret                          AX=0234 BX=0010 CX=0000 DX=0134 SP=FFEE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP DI PL NZ NA PO NC
1000:0138  C3              ret                           AX=0234 BX=0010 CX=0000 DX=0134 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:011F  88F0            mov al, dh                    AX=0234 BX=0010 CX=0000 DX=0134 SP=FFF6 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0121  E80400          call 0128h                    AX=0201 BX=0010 CX=0000 DX=0134 SP=FFF6 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0128  3C0A            cmp al, 0Ah                   AX=0201 BX=0010 CX=0000 DX=0134 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:012A  7204            jb 0130h                      AX=0201 BX=0010 CX=0000 DX=0134 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI NG NZ AC PO CY
1000:0130  0430            add al, 30h                   AX=0201 BX=0010 CX=0000 DX=0134 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI NG NZ AC PO CY
1000:0132  88C2            mov dl, al                    AX=0231 BX=0010 CX=0000 DX=0134 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0134  B402            mov ah, 02h                   AX=0231 BX=0010 CX=0000 DX=0131 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0136  CD21            int 21h                       AX=0231 BX=0010 CX=0000 DX=0131 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
F000:004C  F4              hlt                           AX=0231 BX=0010 CX=0000 DX=0131 SP=FFEE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP DI PL NZ NA PO NC
; INT 21h 02h wrote 31h '1'
F000:004D  CF              iret                          AX=0231 BX=0010 CX=0000 DX=0131 SP=FFEE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP DI PL NZ NA PO NC
1000:0138  C3              ret                           AX=0231 BX=0010 CX=0000 DX=0131 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0124  5A              pop dx                        AX=0231 BX=0010 CX=0000 DX=0131 SP=FFF6 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0125  58              pop ax                        AX=0231 BX=0010 CX=0000 DX=0000 SP=FFF8 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0126  9D              popf                          AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFA BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0127  C3              ret                           AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFC BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:0111  EBED            jmp short 0100h               AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:0100  B310            mov bl, 10h                   AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:0102  B401            mov ah, 01h                   AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:0104  CD21            int 21h                       AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
F000:004C  F4              hlt                           AX=0104 BX=0010 CX=0000 DX=0000 SP=FFF8 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP DI PL NZ AC PO NC
; INT 21h 01h read 0Dh
F000:004D  CF              iret                          AX=010D BX=0010 CX=0000 DX=0000 SP=FFF8 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP DI PL NZ AC PO NC
1000:0106  3C0D            cmp al, 0Dh                   AX=010D BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:0108  7409            jz 0113h                      AX=010D BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL ZR NA PE NC
1000:0113  B44C            mov ah, 4Ch                   AX=010D BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL ZR NA PE NC
1000:0115  CD21            int 21h                       AX=4C0D BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL ZR NA PE NC
F000:004C  F4              hlt                           AX=4C0D BX=0010 CX=0000 DX=0000 SP=FFF8 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP DI PL ZR NA PE NC
; INT 21h 4Ch ended with status 13
)";

TEST(TraceLines, KeyhexReadingAAndEnter)
{
    const TempFile file("", ".trace");
    const Outcome o = run(traced({DOSRUN, {dos + "keyhex.com"}, "A\rXYZ"}, file.path()));
    EXPECT_EQ(13, o.status);
    EXPECT_BYTES("A41\r", o.out);
    EXPECT_EQ("", o.err);
    EXPECT_EQ("XYZ", o.unread);
    EXPECT_BYTES(keyhex_trace, contents(file.path()));
}

struct Same {
    const char* name;
    std::string com; // a file, or "" for code
    std::vector<std::string> args; // before the file
    Bytes input;
    Bytes code = ""; // where com is ""
};

void PrintTo(const Same& s, std::ostream* os)
{
    *os << s.name;
}

const Same runs[] = {
    {"keyhex", dos + "keyhex.com", {}, "AB\x00\xFF\rXYZ"},
    {"keyhex_end_of_input", dos + "keyhex.com", {}, "AB"},
    {"hexbits", dos + "hexbits.com", {}, "1A2FXYZ"},
    {"wordhex", dos + "wordhex.com", {"--bx", "0xABCD"}, "XYZ"},
    {"prefixes", fixtures + "prefixes.com", {}, ""},
    {"aam_zero", fixtures + "aam_zero.com", {}, "AXYZ"},
    {"idiv_overflow", fixtures + "idiv_overflow.com", {}, ""},
    {"int_0_handler", fixtures + "int_0_handler.com", {}, ""},
    {"own_int_21h", fixtures + "own_int_21h.com", {}, ""},
    {"prefix_segment", fixtures + "prefix_segment.com", {}, "XYZ"},
    {"rep_budget", fixtures + "rep_budget.com", {}, "XYZ"},
    {"prefix_budget", fixtures + "prefix_budget.com", {}, "XYZ"},
    {"word_at_ffff", fixtures + "word_at_ffff.com", {}, ""},
    {"call_5", fixtures + "call_5.com", {}, "xyz"},
    {"call_5_unserved", fixtures + "call_5_unserved.com", {}, "xyz"},
    {"rom_write", fixtures + "rom_write.com", {}, ""},
    {"memory_beyond", fixtures + "memory_beyond.com", {}, ""},
    {"wrap_1mib", fixtures + "wrap_1mib.com", {}, ""},
    {"operands", fixtures + "operands.com", {}, "XYZ"},
    // Stops of each kind, with what the program read and wrote until then.
    {"port_out", "", {}, "AXYZ", "\xB4\x01\xCD\x21\xB0\x01\xE6\x80"},
    {"port_in_prefixed", "", {}, "", "\x2E\xF0\xEC"},
    {"single_step", "", {}, "", "\x9C\x58\x80\xCC\x01\x50\x9D\x90\x90\xCD\x20"},
    {"divide_error", "", {}, "", "\xB2\x41\xB4\x02\xCD\x21\x31\xC0\xF6\xF0"},
    {"int_3", "", {}, "", "\xCC"},
    {"halt", "", {}, "", "\xF4"},
    {"into_the_rom", "", {}, "", Bytes("\xEA\x2A\x00\x00\xF0", 5)},
    {"int_21h_4ch", "", {}, "", "\xB8\x2A\x4C\xCD\x21"},
};

class SameWithTrace : public testing::TestWithParam<std::tuple<Same, Feed>> { };

// Output, status, message and the input left are the same byte for byte
// with a trace, to /dev/null or to a regular file, as without one.
TEST_P(SameWithTrace, AsWithout)
{
    const auto& [s, feed] = GetParam();
    const TempFile code(s.code, ".com");
    const std::string com = s.com.empty() ? code.path() : s.com;
    Job plain{DOSRUN, s.args, s.input, feed};
    plain.args.push_back(com);
    const Outcome expected = run(plain);
    const TempFile file("", ".trace");
    for (const std::string& to : {std::string("/dev/null"), file.path()}) {
        const Outcome o = run(traced(plain, to));
        EXPECT_EQ(0, o.signal) << to;
        EXPECT_EQ(expected.status, o.status) << to;
        EXPECT_BYTES(expected.out, o.out) << to;
        EXPECT_BYTES(expected.err, o.err) << to;
        EXPECT_BYTES(expected.unread, o.unread) << to;
    }
    // The trace ends with how the run ended, where dosrun saw it.
    const auto last = notes(contents(file.path()));
    ASSERT_FALSE(last.empty());
    if (expected.status == 125) {
        EXPECT_EQ("; stopped: " + expected.err.substr(expected.err.find(com) + com.size() + 2), last.back() + "\n");
    } else if (expected.status != 1) {
        EXPECT_TRUE(ends_with(last.back(), " ended with status " + std::to_string(expected.status))) << last.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SameWithTrace,
    testing::Combine(testing::ValuesIn(runs), testing::Values(Feed::pipe, Feed::file)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

// A runaway of the run loop's own instructions, which it runs without the
// full interpreter, stops at the same instruction traced: 10,000,000 lines.
TEST(SameWithTrace, RunawayOfTheRunLoop)
{
    const TempFile com("\x40\xEB\xFD", ".com"); // inc ax; jmp short 0100h
    const Job plain{DOSRUN, {com.path()}, "XYZ"};
    const Outcome expected = run(plain);
    const Outcome o = run(traced(plain, "/dev/null"));
    EXPECT_EQ(125, o.status);
    EXPECT_BYTES(expected.err, o.err);
    EXPECT_EQ("XYZ", o.unread);
}

// A runaway whose budget runs out just as an instruction ends: the next
// one never begins, so it has no line, and the stop names it.
TEST(TraceLines, NoneForAnInstructionNotBegun)
{
    // 1000 times round: mov cx, 9996; rep lodsb; jmp short 0100h, 10,000 of
    // the budget each.
    const TempFile com("\xB9\x0C\x27\xF3\xAC\xEB\xF9", ".com");
    const TempFile file("", ".trace");
    const Outcome o = run(traced({DOSRUN, {com.path()}, ""}, file.path()));
    EXPECT_EQ(125, o.status);
    const std::string stop = "stopped in mov cx, 270Ch at 1000:0100";
    EXPECT_TRUE(ends_with(o.err, stop + "\n")) << o.err;
    const auto all = lines(contents(file.path()));
    ASSERT_EQ(3001u, all.size());
    EXPECT_EQ("1000:0105  EBF9", all[all.size() - 2].substr(0, 15));
    EXPECT_TRUE(ends_with(all.back(), stop)) << all.back();
}

// Each console call served has a line of its own after it: what it read
// or wrote, the character where it is a printable one.
TEST(TraceNotes, SayWhatEachCallDid)
{
    const TempFile file("", ".trace");
    const Bytes keys = Bytes("A' ~\x00\x7F\x9F\xA0\xFF", 9);
    const Outcome o = run(traced({DOSRUN, {dos + "keyhex.com"}, keys + "\rXYZ"}, file.path()));
    EXPECT_EQ(13, o.status);
    EXPECT_EQ("XYZ", o.unread);
    // As NASM writes a number: a leading 0 before a letter.
    const auto number = [](unsigned b) {
        char text[8];
        std::snprintf(text, sizeof text, "%s%02Xh", b >= 0xA0 ? "0" : "", b);
        return std::string(text);
    };
    const char* shown[] = {" 'A'", " \"'\"", " ' '", " '~'", "", "", "", "", ""};
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const unsigned b = static_cast<unsigned char>(keys[i]);
        expected.push_back("; INT 21h 01h read " + number(b) + shown[i]);
        for (const unsigned digit : {b >> 4u, b & 15u}) {
            const char c = "0123456789ABCDEF"[digit];
            expected.push_back("; INT 21h 02h wrote " + number(static_cast<unsigned char>(c)) + " '" + c + "'");
        }
    }
    expected.push_back("; INT 21h 01h read 0Dh");
    expected.push_back("; INT 21h 4Ch ended with status 13");
    EXPECT_EQ(expected, notes(contents(file.path())));

    // The CP/M-style entry, and the end by INT 20h.
    const Outcome cpm = run(traced({DOSRUN, {fixtures + "call_5.com"}, "xyz"}, file.path()));
    EXPECT_EQ(0, cpm.status);
    const std::vector<std::string> calls = {"; call 5 02h wrote 43h 'C'", "; call 5 01h read 78h 'x'",
        "; call 5 02h wrote 78h 'x'", "; INT 20h ended with status 0"};
    EXPECT_EQ(calls, notes(contents(file.path())));
}

// 0Ah's line says what was typed, edits and all, what was stored and the
// BELs for what had no room; 0Ch's, on a pipe, drops nothing.
TEST(TraceNotes, WhatALineReadTookAndStored)
{
    const TempFile file("", ".trace");
    const struct {
        const char* program;
        Bytes input;
        std::string note;
    } cases[] = {
        {"read_line", Bytes("ab\x7F\x01\"\\\tz\xFF\r", 10),
            "; INT 21h 0Ah read 10 bytes \"ab\\x7F\\x01\\\"\\\\\\tz\\xFF\\r\", stored 4 and the CR, 3 BELs written"},
        {"read_line", "abc\r", "; INT 21h 0Ah read 4 bytes \"abc\\r\", stored 3 and the CR"},
        {"discard", "abcd", "; INT 21h 0Ch function 05h in AL is none to call"},
    };
    for (const auto& c : cases) {
        run(traced({DOSRUN, {fixtures + c.program + ".com"}, c.input}, file.path()));
        const auto all = notes(contents(file.path()));
        EXPECT_NE(all.end(), std::find(all.begin(), all.end(), c.note)) << c.note << "\n  in\n"
                                                                        << contents(file.path());
    }
}

// The form of a string's line, as the README and dosrun.1 show it, is
// the one greeting.com's 09h is traced with.
TEST(TraceNotes, AStringAsTheDocumentsShowIt)
{
    const TempFile file("", ".trace");
    const Outcome o = run(traced({DOSRUN, {fixtures + "greeting.com"}, ""}, file.path()));
    EXPECT_EQ(0, o.status);
    const std::string line = notes(contents(file.path())).at(0);
    EXPECT_EQ("; INT 21h 09h wrote 15 bytes \"Hello, world!\\r\\n\"", line);
    EXPECT_NE(std::string::npos, contents(SOURCE_DIR "/README.md").find("`" + line + "`"));
    std::string roff; // as the manual's source writes it
    for (const char c : line)
        roff += c == '"' ? "\\(dq" : c == '\\' ? "\\e" : std::string(1, c);
    EXPECT_NE(std::string::npos, contents(SOURCE_DIR "/dosrun/dosrun.1.in").find(".Ql " + roff + " .")) << roff;
}

// An instruction's bytes: all of them up to 16; of a longer one, 43 LOCK
// prefixes and an INT, the first 15 and "...".
TEST(TraceLines, LongInstructionsBytesAreCut)
{
    std::string fifteen;
    for (int n = 0; n < 15; ++n)
        fifteen += "F0";
    const TempFile sixteen(std::string(14, '\xF0') + "\xCD\x20", ".com"); // lock int 20h
    const struct {
        std::string com, at, bytes, text;
    } cases[] = {
        {fixtures + "prefixes.com", "1000:0104", fifteen + "...", "lock int 21h"},
        {sixteen.path(), "1000:0100", fifteen.substr(2) + "CD20", "lock int 20h"},
    };
    const TempFile file("", ".trace");
    for (const auto& c : cases) {
        const Outcome o = run(traced({DOSRUN, {c.com}, ""}, file.path()));
        EXPECT_EQ(0, o.status) << c.com;
        const std::string line = line_at(contents(file.path()), c.at);
        const std::string start = c.at + "  " + c.bytes + "  " + c.text + "  ";
        EXPECT_EQ(start, line.substr(0, start.size())) << line;
    }
}

// A call's many bytes: their count, and the first 64 in double quotes,
// with C's escapes for the unprintable ones and for the quote itself.
TEST(TraceNotes, ManyBytesAreCountedQuotedAndCut)
{
    const TempFile file("", ".trace");
    const struct stat none {
    };
    dosrun::Trace t;
    ASSERT_EQ(nullptr, t.open(file.path().c_str(), none));
    const auto note = [&](const Bytes& bytes) {
        t.note_bytes("INT 21h 40h", "wrote", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    note("Hello!\r\n");
    note(Bytes("\"\\\t\x00\x1B\x7F\x80\xFF'", 9));
    note("A");
    note("");
    note(std::string(64, 'a'));
    note(std::string(65, 'a'));
    t.note("INT 21h 30h", "gave 5.00");
    ASSERT_EQ(nullptr, t.flush());
    const Bytes expected = "; INT 21h 40h wrote 8 bytes \"Hello!\\r\\n\"\n"
                           "; INT 21h 40h wrote 9 bytes \"\\\"\\\\\\t\\x00\\x1B\\x7F\\x80\\xFF'\"\n"
                           "; INT 21h 40h wrote 1 byte \"A\"\n"
                           "; INT 21h 40h wrote 0 bytes \"\"\n"
                           "; INT 21h 40h wrote 64 bytes \"" +
        std::string(64, 'a') +
        "\"\n"
        "; INT 21h 40h wrote 65 bytes \"" +
        std::string(64, 'a') +
        "\"...\n"
        "; INT 21h 30h gave 5.00\n";
    EXPECT_BYTES(expected, contents(file.path()));
}

// A memory operand's value before the instruction, at the end of its line:
// a byte, a word, a far pointer, in each segment, wrapping at FFFFh.
TEST(TraceLines, ShowMemoryOperandsAndFlags)
{
    const TempFile file("", ".trace");
    const Outcome o = run(traced({DOSRUN, {fixtures + "operands.com"}, ""}, file.path()));
    EXPECT_EQ(0, o.status);
    const Bytes trace = contents(file.path());
    const struct {
        const char* at;
        const char* end;
    } expected[] = {
        {"1000:0100", "  NV UP EI PL NZ NA PO NC  DS:0200=00"},
        {"1000:0105", "  DS:0200=5A"},
        {"1000:0108", "  DS:0300=0000"},
        {"1000:010E", "  NV UP EI PL NZ NA PO NC"}, // none
        {"1000:0111", "  DS:0300=1234"},
        {"1000:0116", "  SS:0300=1234"},
        {"1000:011C", "  ES:0300=1234"},
        {"1000:011F", "  DS:FFFF=CD00"},
        {"1000:012C", "  DS:0400=1000:0130"},
        {"1000:0135", "  OV DN EI NG ZR AC PE CY"},
        {"1000:013A", "  NV UP DI PL NZ NA PO NC"},
    };
    for (const auto& e : expected)
        EXPECT_TRUE(ends_with(line_at(trace, e.at), e.end)) << line_at(trace, e.at) << "\n  should end " << e.end;
    EXPECT_NE(std::string::npos,
        line_at(trace, "1000:0111")
            .find("  AX=005A BX=0300 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  "))
        << line_at(trace, "1000:0111");
}

// A trace read through a pipe is the trace written to a file.
TEST(TraceFiles, ToAPipe)
{
    const TempFile file("", ".trace"), fifo("", ".fifo");
    ASSERT_EQ(0, make_fifo(fifo));
    // Its reader is there before dosrun, which does not wait for one; a
    // writer of the test's own holds off the end until dosrun is done.
    const int fd = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int hold = open(fifo.path().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, fcntl(fd, F_SETFL, 0));
    Bytes piped;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            piped.append(buf, static_cast<std::size_t>(n));
    });
    const Job j{DOSRUN, {dos + "keyhex.com"}, "AB\rXYZ"};
    const Outcome through_pipe = run(traced(j, fifo.path()));
    close(hold);
    reader.join();
    close(fd);
    const Outcome to_file = run(traced(j, file.path()));
    EXPECT_EQ(13, through_pipe.status);
    EXPECT_EQ("XYZ", through_pipe.unread);
    EXPECT_BYTES(contents(file.path()), piped);
    EXPECT_GT(piped.size(), 0u);
}

// The trace is out before dosrun waits for input, so that a learner who
// watches it sees the line of the call that waits.
TEST(TraceFiles, OutBeforeAWaitForInput)
{
    const TempFile file("", ".trace");
    Session s(traced({DOSRUN, {dos + "keyhex.com"}, ""}, file.path()));
    Bytes trace;
    for (int tries = 0; tries < 500 && trace.find("F000:004C  F4") == std::string::npos; ++tries) {
        usleep(10000);
        trace = contents(file.path());
    }
    EXPECT_EQ("F000:004C  F4", lines(trace).back().substr(0, 13)) << trace;
    s.send("\r");
    EXPECT_EQ(13, s.finish().status);
    EXPECT_EQ("; INT 21h 4Ch ended with status 13", lines(contents(file.path())).back());
}

// A signal that ends a traced run while the trace is written, to a pipe
// that no one reads any more, gives back just the input not read.
TEST(TraceFiles, ASignalLeavesTheUnreadInput)
{
    const TempFile fifo("", ".fifo");
    ASSERT_EQ(0, make_fifo(fifo));
    const int reader = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, reader);
    const TempFile com("\xB4\x01\xCD\x21\xEB\xFE", ".com"); // reads a byte, then a runaway
    Session s(traced({DOSRUN, {com.path()}, ""}, fifo.path()));
    s.send("ABC");
    Bytes trace;
    while (trace.find("; INT 21h 01h read 41h") == std::string::npos) {
        const Bytes more = read_upto(reader, 4096, 5000);
        if (more.empty())
            break;
        trace += more;
    }
    EXPECT_NE(std::string::npos, trace.find("; INT 21h 01h read 41h"));
    s.kill(SIGTERM);
    const Outcome o = s.finish();
    close(reader);
    EXPECT_EQ(SIGTERM, o.signal);
    EXPECT_EQ("BC", o.unread);
}

// Where standard output cannot be written, the console ends the run, and
// the trace is out up to the call whose write failed (the one that found
// the console's buffer full), then its end.
TEST(TraceFiles, OutWhenStandardOutputFails)
{
    // 300,000 bytes written, more than the console buffers, then INT 20h.
    const TempFile com(Bytes("\xBB\x06\x00\x31\xC9\xB2\x41\xB4\x02\xCD\x21\xE2\xFA\x4B\x75\xF3\xCD\x20", 18), ".com");
    const TempFile file("", ".trace");
    Job j = traced({DOSRUN, {com.path()}, "XYZ"}, file.path());
    j.sink = Sink::full;
    const Outcome o = run(j);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("XYZ", o.unread);
    const Bytes trace = contents(file.path());
    // Each byte that went into the buffer, and the end.
    EXPECT_EQ(std::size_t{256 * 1024 + 1}, notes(trace).size());
    const auto all = lines(trace);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ("1000:0109  CD21", all[all.size() - 3].substr(0, 15));
    EXPECT_EQ("F000:004C  F4", all[all.size() - 2].substr(0, 13));
    EXPECT_EQ("; ended with status 1: write error: No space left on device", all.back());
}

// A pipe whose reader has gone is a write error like any other: one line
// and 125, not death by SIGPIPE.
TEST(TraceFiles, PipeWithNoReaderIsAWriteError)
{
    const TempFile fifo("", ".fifo");
    ASSERT_EQ(0, make_fifo(fifo));
    // The reader is there when dosrun opens the FIFO, and goes at the
    // trace's first bytes.
    const int fd = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, fd);
    std::thread reader([fd] {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 10000);
        close(fd);
    });
    const Outcome o = run(traced({DOSRUN, {fixtures + "prefix_budget.com"}, "XYZ"}, fifo.path()));
    reader.join();
    EXPECT_EQ(0, o.signal);
    EXPECT_EQ(125, o.status);
    EXPECT_EQ("dosrun: " + fifo.path() + ": cannot write the trace: Broken pipe\n", o.err);
    EXPECT_EQ("XYZ", o.unread);
}

struct Full {
    const char* name;
    Job job;
    Bytes out;
    Bytes unread;
};

// A trace that cannot be written stops the run with one line and 125,
// and the input left is as on any other stop.
TEST(TraceFiles, WriteErrorStopsTheRun)
{
    const Full cases[] = {
        // The trace is written before the first read waits, which then
        // takes nothing: by a byte, and by a block with 3Fh.
        {"keyhex", {DOSRUN, {dos + "keyhex.com"}, "AB\rXYZ"}, "", "AB\rXYZ"},
        {"cat", {DOSRUN, {fixtures + "cat.com"}, "hello"}, "", "hello"},
        // What the program wrote before the wait goes out, once.
        {"prompt", {DOSRUN, {fixtures + "call_5_line.com"}, "xy\rZ"}, "> ", "xy\rZ"},
        // At the end, which would otherwise be a success.
        {"wordhex", {DOSRUN, {"--bx", "0xABCD", dos + "wordhex.com"}, "XYZ"}, "ABCD", "XYZ"},
        // In the midst of a long run, when the buffer fills.
        {"long_run", {DOSRUN, {fixtures + "prefix_budget.com"}, "XYZ"}, "", "XYZ"},
    };
    for (const Full& c : cases) {
        for (const Feed feed : {Feed::pipe, Feed::file}) {
            Job j = traced(c.job, "/dev/full");
            j.feed = feed;
            const Outcome o = run(j);
            EXPECT_EQ(0, o.signal) << c.name;
            EXPECT_EQ(125, o.status) << c.name;
            EXPECT_EQ("dosrun: /dev/full: cannot write the trace: No space left on device\n", o.err) << c.name;
            EXPECT_BYTES(c.out, o.out) << c.name;
            EXPECT_BYTES(c.unread, o.unread) << c.name << " " << name(feed);
        }
    }
}

Bytes last_lines(const Bytes& text, std::size_t n);

// The trace's last line says how the run really ended, whichever way out
// it took: a write error after the program's own end, a signal, the end of
// input.
TEST(TraceEnds, LastLineSaysHowTheRunEnded)
{
    const struct {
        const char* name;
        Bytes input;
        Sink sink;
        int status;
        int signal;
        std::string last;
    } cases[] = {
        {"full", "A\r", Sink::full, 1, 0, "; ended with status 1: write error: No space left on device"},
        {"closed_pipe", "A\r", Sink::broken, -1, SIGPIPE, "; ended by SIGPIPE"},
        {"end_of_input", "A", Sink::pipe, 1, 0, "; ended: standard input: unexpected end of input"},
        {"its_own_end", "A\r", Sink::pipe, 13, 0, "; INT 21h 4Ch ended with status 13"},
    };
    for (const auto& c : cases) {
        const TempFile file("");
        Job j = traced({DOSRUN, {dos + "keyhex.com"}, c.input}, file.path());
        j.sink = c.sink;
        const Outcome o = run(j);
        EXPECT_EQ(c.status, o.status) << c.name << " " << o.err;
        EXPECT_EQ(c.signal, o.signal) << c.name;
        const Bytes trace = contents(file.path());
        EXPECT_TRUE(ends_with(trace, "\n" + c.last + "\n")) << c.name << ": " << last_lines(trace, 2);
    }
    // Input that cannot be given back changes the status the program ended with.
    {
        const TempFile file("");
        Job j = traced({DOSRUN, {dos + "keyhex.com"}, "A\rXYZ"}, file.path());
        j.feed = Feed::file;
        j.env = failing("lseek=5");
        const Outcome o = run(j);
        EXPECT_EQ(1, o.status) << o.err;
        const Bytes trace = contents(file.path());
        EXPECT_TRUE(ends_with(trace, "\n; ended with status 1\n")) << last_lines(trace, 2);
    }
    // A signal while the program waits for its next key.
    const TempFile file("");
    Session s(traced({DOSRUN, {dos + "keyhex.com"}, ""}, file.path()));
    s.send("A");
    EXPECT_BYTES("A41", s.read(3));
    s.kill(SIGTERM);
    const Outcome o = s.finish();
    EXPECT_EQ(SIGTERM, o.signal);
    const Bytes trace = contents(file.path());
    EXPECT_TRUE(ends_with(trace, "\n; ended by SIGTERM\n")) << last_lines(trace, 2);
}

// A trace that cannot be opened: one line, 125, nothing run, nothing read.
TEST(TraceFiles, CannotOpenIs125AndReadsNothing)
{
    const TempFile com("\xB4\x01\xCD\x21\xCD\x20", ".com"); // reads a byte
    const std::string com_before = contents(com.path());
    const TempFile fifo("", ".fifo");
    ASSERT_EQ(0, make_fifo(fifo));
    const struct {
        std::string file;
        Feed feed;
        std::string why;
    } cases[] = {
        {"/nonexistent/trace", Feed::pipe, "cannot open the trace: No such file or directory"},
        {"/tmp", Feed::file, "cannot open the trace: Is a directory"},
        {com.path(), Feed::pipe, "the program itself, not a file for its trace"},
        {"/dev/stdin", Feed::file, "standard input, not a file for the trace"},
        {"/dev/stdin", Feed::pipe, "standard input, not a file for the trace"}, // its write end
        {"/dev/stdin", Feed::socket, "cannot open the trace: No such device or address"}, // a socket is not opened
        {fifo.path(), Feed::pipe, "cannot open the trace: a FIFO that no one reads"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(traced({DOSRUN, {com.path()}, "AB", c.feed}, c.file));
        EXPECT_EQ(125, o.status) << c.file;
        EXPECT_EQ("dosrun: " + c.file + ": " + c.why + "\n", o.err);
        EXPECT_EQ("", o.out) << c.file;
        EXPECT_EQ("AB", o.unread) << c.file;
    }
    EXPECT_BYTES(com_before, contents(com.path()));
}

// A closed standard input is no file: the run goes on as without a trace.
TEST(TraceFiles, WithStandardInputClosed)
{
    const TempFile file("", ".trace");
    const std::string script = "exec \"$0\" --trace \"$1\" \"$2\" <&-";
    const Outcome o = run({"/bin/sh", {"-c", script, DOSRUN, file.path(), fixtures + "greeting.com"}, ""});
    EXPECT_EQ(0, o.status);
    EXPECT_EQ("", o.err);
    EXPECT_BYTES("Hello, world!\r\n$", o.out);
    EXPECT_EQ("; INT 21h 4Ch ended with status 0", lines(contents(file.path())).back());
}

// To standard error the trace comes first and the stop's line last; where
// standard error is a file, neither overwrites the other, appended or not.
TEST(TraceFiles, ToStandardError)
{
    const TempFile com("\xB2\x41\xB4\x02\xCD\x21\xCD\x13", ".com"); // writes A, then INT 13h
    const std::string stop = "dosrun: " + com.path() + ": INT 13h, which is not served at 1000:0106";
    const Outcome o = run(traced({DOSRUN, {com.path()}, ""}, "/dev/stderr"));
    EXPECT_EQ(125, o.status);
    EXPECT_EQ("A", o.out);
    auto all = lines(o.err);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(stop, all.back());
    EXPECT_EQ("; stopped: " + stop.substr(stop.find("INT 13h")), all[all.size() - 2]);
    EXPECT_EQ("1000:0100  ", all.front().substr(0, 11));

    const TempFile file("", ".err");
    for (const char* redirect : {">", ">>"}) {
        {
            std::ofstream old(file.path());
            old << "before\n";
        }
        const std::string script = std::string("exec \"$0\" --trace /dev/stderr \"$1\" 2") + redirect + "\"$2\"";
        const Outcome sh = run({"/bin/sh", {"-c", script, DOSRUN, com.path(), file.path()}, ""});
        EXPECT_EQ(125, sh.status);
        all = lines(contents(file.path()));
        const bool append = redirect[1] == '>';
        ASSERT_GE(all.size(), 3u) << redirect;
        if (append) {
            EXPECT_EQ("before", all.front());
        }
        EXPECT_EQ("1000:0100  ", all[append].substr(0, 11)) << redirect;
        EXPECT_EQ(stop, all.back()) << redirect;
    }
}

// The last n lines of text, whole.
Bytes last_lines(const Bytes& text, std::size_t n)
{
    const std::vector<std::string> all = lines(text);
    Bytes tail;
    for (std::size_t k = all.size() > n ? all.size() - n : 0; k < all.size(); ++k)
        tail += all[k] + "\n";
    return tail;
}

// --last N: the last N lines and no others, into a file of the trace's own
// (written over at each flush) and onto standard error (written at the end
// or the stop); --trace-only program: no line inside dosrun's handlers.
TEST(TraceLast, OnlyTheLastLinesOrOnlyTheProgramsOwn)
{
    for (const std::string n : {"1", "5", "70", "1000"}) {
        SCOPED_TRACE("--last " + n);
        const TempFile file("", ".trace");
        Job j = traced({DOSRUN, {"--last", n, dos + "keyhex.com"}, "A\rXYZ"}, file.path());
        const Outcome o = run(j);
        EXPECT_EQ(13, o.status);
        EXPECT_EQ("XYZ", o.unread);
        EXPECT_BYTES(last_lines(keyhex_trace, std::stoul(n)), contents(file.path()));
        j.args[1] = "/dev/stderr";
        EXPECT_BYTES(last_lines(keyhex_trace, std::stoul(n)), run(j).err);
    }
    // A runaway: the last lines before its stop, not ten million.
    const TempFile file("", ".trace");
    const Outcome o = run(traced({DOSRUN, {"--last", "3", fixtures + "jump_to_itself.com"}, ""}, file.path()));
    EXPECT_EQ(125, o.status);
    const std::vector<std::string> got = lines(contents(file.path()));
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("1000:0100  EBFE ", got[0].substr(0, 16));
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ("; stopped: a runaway", got[2].substr(0, 20));

    Bytes own;
    for (const std::string& l : lines(keyhex_trace))
        if (l.rfind("F000:", 0) != 0)
            own += l + "\n";
    const Outcome only = run(traced({DOSRUN, {"--trace-only", "program", dos + "keyhex.com"}, "A\r"}, file.path()));
    EXPECT_EQ(13, only.status);
    EXPECT_BYTES(own, contents(file.path()));
}

} // namespace
} // namespace nybble::test
