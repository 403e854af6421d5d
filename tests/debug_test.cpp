// dosrun --debug as a learner drives it: scripted sessions with
// --commands, each transcript compared whole, the program's own output
// and unread input beside it; and on a pseudo-terminal, Ctrl-C while the
// program runs and while it waits for a key.
#include "harness.hpp"

#include <csignal>

#include <unistd.h>

namespace nybble::test {
namespace {

struct Script {
    const char* name;
    const char* program; // in the DOS build, or a fixture
    std::vector<std::string> args; // before the program
    Bytes input;
    std::vector<std::string> commands;
    std::string transcript; // {fixtures} and {dos} stand for their folders
    Bytes out;
    int status;
    Bytes unread = "";
};

void PrintTo(const Script& s, std::ostream* os)
{
    *os << s.name;
}

std::string with_folders(std::string s)
{
    for (const auto& [name, dir] : {std::pair<std::string, std::string>{"{fixtures}", FIXTURE_DIR},
             std::pair<std::string, std::string>{"{dos}", DOS_DIR}})
        for (std::size_t at; (at = s.find(name)) != std::string::npos;)
            s.replace(at, name.size(), dir);
    return s;
}

std::string program_file(const std::string& program)
{
    for (const char* built : {"keyhex", "hexbits", "wordhex"})
        if (program == built)
            return std::string(DOS_DIR "/") + built + ".com";
    return std::string(FIXTURE_DIR "/") + program + ".com";
}

const Script scripts[] = {
    {"keyhex_breakpoint_step_over_and_back", "keyhex", {"--listing", "{fixtures}/keyhex.lst"}, "AB\rXYZ",
        {"bp write_hex_pair", "g", "k", "p 2", "b 3", "r", "bc 1", "g", "b 8", "g", "q"},
        R"(AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
key_loop:
1000:0100  B310            mov bl, 10h                  ; mov bl, 16
-bp write_hex_pair
breakpoint 1 at 1000:0117
-g
breakpoint 1 at 1000:0117
1000:0117  9C              pushf                         AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFC BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC  ; write_hex_pair:
-k
1000:010E  call write_hex_pair          returns to 1000:0111
-p 2
1000:0118  50              push ax                       AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFA BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:0119  52              push dx                       AX=0104 BX=0010 CX=0000 DX=0000 SP=FFF8 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
-b 3
1000:010E  E80600          call write_hex_pair           AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
-r
AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=010E  NV UP EI PL NZ AC PO NC
1000:010E  E80600          call write_hex_pair
-bc 1
-g
the program ended with status 13
-b 8
1000:0111  EBED            jmp short key_loop            AX=0204 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PE NC  ; jmp key_loop
-g
the program ended with status 13
-q
)",
        "A41B42\r", 13, "XYZ"},
    {"keyhex_over_a_read_and_a_call", "keyhex", {}, "A\r", {"t 2", "p", "r", "t 4", "p", "r", "g"},
        R"(AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
1000:0100  B310            mov bl, 10h
-t 2
1000:0102  B401            mov ah, 01h                   AX=0000 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
1000:0104  CD21            int 21h                       AX=0100 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
-p
1000:0106  3C0D            cmp al, 0Dh                   AX=0141 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
-r
AX=0141 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0106  NV UP EI PL NZ NA PO NC
1000:0106  3C0D            cmp al, 0Dh
-t 4
1000:0108  7409            jz 0113h                      AX=0141 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:010A  B400            mov ah, 00h                   AX=0141 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:010C  F6F3            div bl                        AX=0041 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
1000:010E  E80600          call 0117h                    AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
-p
1000:0111  EBED            jmp short 0100h               AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC
-r
AX=0104 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0111  NV UP EI PL NZ AC PO NC
1000:0111  EBED            jmp short 0100h
-g
the program ended with status 13
-
)",
        "A41\r", 13},
    {"hexbits_watch_the_stack", "hexbits", {}, "1A2FXYZ", {"bw ss:fffc l 2", "g", "g", "bl", "bc *", "gb", "g"},
        R"(AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
1000:0100  31DB            xor bx, bx
-bw ss:fffc l 2
watchpoint 1 on 1000:FFFC l 2, writes
-g
watchpoint 1: 1000:FFFC written, 0000h to F246h
1000:0108  3C39            cmp al, 39h                   AX=0131 BX=0000 CX=0400 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL ZR NA PE NC
-g
watchpoint 1: 1000:FFFC written, F246h to F206h
1000:0108  3C39            cmp al, 39h                   AX=0141 BX=0001 CX=0304 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PE NC
-bl
1  watchpoint  1000:FFFC l 2  writes
-bc *
-gb
at the start of the program: nothing before it to go back to
1000:0100  31DB            xor bx, bx                    AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
-g
the program ended with status 0
-
)",
        "1A2F0001101000101111", 0, "XYZ"},
    {"wordhex_set_a_register", "wordhex", {}, "", {"r bx abcd", "r zf 1", "r", "g", "q"},
        R"(AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
1000:0100  B90400          mov cx, 0004h
-r bx abcd
-r zf 1
-r
AX=0000 BX=ABCD CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL ZR NA PO NC
1000:0100  B90400          mov cx, 0004h
-g
the program ended with status 68
-q
)",
        "ABCD", 68},
    {"greeting_changed_then_run", "greeting", {}, "",
        {"d 117 l 10", "e 117 \"Bye!\" 0d 0a \"$\"", "s 100 l 30 \"$\"", "g", "q"},
        R"(AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
1000:0100  BA1201          mov dx, 0112h
-d 117 l 10
1000:0117                       2C-20 77 6F 72 6C 64 21 0D         , world!.
1000:0120  0A 24 00 00 00 00 00                             .$.....         
-e 117 "Bye!" 0d 0a "$"
-s 100 l 30 "$"
1000:011D
1000:0121
-g
the program ended with status 0
-q
)",
        "HelloBye!\r\n$", 0},
    {"read_line_watch_a_call", "read_line", {}, "abc\rXYZ", {"bw 133 l 7", "g", "g", "g", "q"},
        R"(AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
1000:0100  BA3101          mov dx, 0131h
-bw 133 l 7
watchpoint 1 on 1000:0133 l 7, writes
-g
watchpoint 1: 1000:0134 written, 0000h to 6103h
1000:010E  8A163401        mov dl, [0134h]               AX=0A00 BX=0000 CX=0000 DX=0133 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC  DS:0134=03
-g
the program ended with status 3
-g
the program ended with status 3
-q
)",
        "abc\r3abc\r", 3, "XYZ"},
    {"stop_is_said_and_stays", "int_10h_again", {}, "", {"g", "t", "b", "q"},
        R"(AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
1000:0100  31C0            xor ax, ax
-g
dosrun: {fixtures}/int_10h_again.com: INT 10h function 1Bh, which is not served at 1000:011C
-t
dosrun: {fixtures}/int_10h_again.com: INT 10h function 1Bh, which is not served at 1000:011C
-b
1000:011C  CD10            int 10h                       AX=1B00 BX=0000 CX=0002 DX=0048 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=0000 SS=1000  NV UP EI PL ZR NA PE NC
-q
)",
        "H", 125},
    {"labels", "keyhex", {"--listing", "{fixtures}/keyhex.lst"}, "A\r",
        {"u write_hex_pair l 11", "bp done", "g write_hex_digit", "g", "q"},
        R"(AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
key_loop:
1000:0100  B310            mov bl, 10h                  ; mov bl, 16
-u write_hex_pair l 11
write_hex_pair:
1000:0117  9C              pushf
1000:0118  50              push ax
1000:0119  52              push dx
1000:011A  88E6            mov dh, ah
1000:011C  E80900          call write_hex_digit
1000:011F  88F0            mov al, dh
1000:0121  E80400          call write_hex_digit
1000:0124  5A              pop dx
1000:0125  58              pop ax
1000:0126  9D              popf
1000:0127  C3              ret
-bp done
breakpoint 1 at 1000:0113
-g write_hex_digit
1000:0128  3C0A            cmp al, 0Ah                   AX=0104 BX=0010 CX=0000 DX=0100 SP=FFF4 BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ AC PO NC  ; write_hex_digit: cmp al, 10
-g
breakpoint 1 at 1000:0113
1000:0113  B44C            mov ah, 4Ch                   AX=010D BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL ZR NA PE NC  ; done:
-q
)",
        "A41\r", 125},
    {"another_programs_listing", "keyhex", {"--listing", "{fixtures}/hexbits.lst"}, "A\r", {"u 100 l 4", "q"},
        R"(dosrun: --listing {fixtures}/hexbits.lst: line 41: 31h at offset 0100h, where the program has B3h: not this program's listing: the session goes on without it
AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
1000:0100  B310            mov bl, 10h
-u 100 l 4
1000:0100  B310            mov bl, 10h
1000:0102  B401            mov ah, 01h
-q
)",
        "", 125, "A\r"},
    {"bad_input", "keyhex", {}, "A\r",
        {"x", "r ax", "r ax 12345", "r qq 1", "r zf 2", "r ax 1 2", "t 0", "t zz", "t 100000000", "t 1 2",
            "u ffff:fff0 l 100", "u 10000", "d zz:0", "d 100 l", "d 100 l 0", "d 100 l 10001", "e", "e 100",
            "e 100 1ff", "e f000:0 90", "e 100 \"ab", "s 100 90", "s 100 l 10", "bp", "bp 1 2", "bw 100 l 2 x", "bc",
            "bc 7", "bc 1 2", "k 1", "b zz", "gb 1", "q 1", "g 100 1", "d ffff:10"},
        R"(AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
1000:0100  B310            mov bl, 10h
-x
x: not a command; ? lists them
-r ax
r: ax: the value is missing
-r ax 12345
r: 12345: more than FFFF
-r qq 1
r: qq: not a register (ax bx cx dx sp bp si di cs ds es ss ip fl) nor a flag (cf pf af zf sf tf if df of)
-r zf 2
r: 2: a flag is 0 or 1
-r ax 1 2
r: 2: one operand too many
-t 0
t: 0: at least 1
-t zz
t: zz: not a hex number
-t 100000000
t: 100000000: too big
-t 1 2
t: 2: one operand too many
-u ffff:fff0 l 100
u: ffff:fff0 is 10FFE0h, past the 1 MiB of memory (FFFFFh at most)
-u 10000
u: 10000: more than FFFF
-d zz:0
d: zz:0: segment not a hex number
-d 100 l
d: l: the length is missing
-d 100 l 0
d: l 0: a length from 1 to 10000
-d 100 l 10001
d: l 10001: a length from 1 to 10000
-e
e: the address is missing
-e 100
e: the bytes are missing
-e 100 1ff
e: 1ff: more than FF, not a byte
-e f000:0 90
e: f000:0: the ROM from F0000h drops writes, as it would the program's
-e 100 "ab
e: "ab: the string has no closing "
-s 100 90
s: the length is missing: s ADDRESS l LENGTH BYTES
-s 100 l 10
s: the bytes are missing
-bp
bp: the address is missing
-bp 1 2
bp: 2: one operand too many
-bw 100 l 2 x
bw: x: r (reads), w (writes) or rw
-bc
bc: which is missing: a number from bl, or *
-bc 7
bc: 7: no breakpoint or watchpoint has that number
-bc 1 2
bc: 2: one operand too many
-k 1
k: 1: one operand too many
-b zz
b: zz: not a hex number
-gb 1
gb: 1: one operand too many
-q 1
q: 1: one operand too many
-g 100 1
g: 1: one operand too many
-d ffff:10
d: ffff:10 is 100000h, past the 1 MiB of memory (FFFFFh at most)
-
)",
        "", 125, "A\r"},
    {"end_of_commands_before_the_end", "keyhex", {}, "A\r", {"t"},
        R"(AX=0000 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000 CS=1000 IP=0100  NV UP EI PL NZ NA PO NC
1000:0100  B310            mov bl, 10h
-t
1000:0102  B401            mov ah, 01h                   AX=0000 BX=0010 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC
-
)",
        "", 125, "A\r"},
};

class Sessions : public testing::TestWithParam<Script> { };

TEST_P(Sessions, TranscriptOutputAndStatusAsExpected)
{
    const Script& s = GetParam();
    std::string commands;
    for (const std::string& c : s.commands)
        commands += c + "\n";
    const TempFile file(commands, ".txt");
    Job j;
    j.program = DOSRUN;
    j.args = {"--debug", "--commands", file.path()};
    for (const std::string& a : s.args)
        j.args.push_back(with_folders(a));
    j.args.push_back(program_file(s.program));
    j.input = s.input;
    const Outcome o = run(j);
    EXPECT_EQ(o.err, with_folders(s.transcript));
    EXPECT_BYTES(s.out, o.out);
    EXPECT_EQ(o.status, s.status);
    EXPECT_BYTES(s.unread, o.unread);
}

INSTANTIATE_TEST_SUITE_P(Debug, Sessions, testing::ValuesIn(scripts), [](const auto& info) { return info.param.name; });

// The options of the debugger and the trace, wrong: one line each, 125,
// and nothing run.
TEST(DebugOptions, WrongOnesAreOneLineEach)
{
    const std::string com = program_file("keyhex");
    const std::vector<std::vector<std::string>> wrong = {
        {"--commands", "x", com},
        {"--listing", "x", com},
        {"--history", "10", com},
        {"--debug", "--history", "ten", com},
        {"--debug", "--history", "", com},
        {"--debug=yes", com},
        {"--last", "5", com},
        {"--trace", "/dev/null", "--last", "0", com},
        {"--trace", "/dev/null", "--last", "5x", com},
        {"--trace-only", "program", com},
        {"--trace", "/dev/null", "--trace-only", "all", com},
        {"--debug", "--commands", "/nonexistent/commands", com},
    };
    for (const auto& args : wrong) {
        std::string shown;
        for (const std::string& a : args)
            shown += " " + a;
        SCOPED_TRACE(shown);
        Job j;
        j.program = DOSRUN;
        j.args = args;
        j.input = "A\r";
        const Outcome o = run(j);
        EXPECT_EQ(o.status, 125);
        EXPECT_TRUE(one_line_message("dosrun", o.err));
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.unread, "A\r");
    }
}

// What the terminal shows until it shows text; empty if it never does.
Bytes until(Pty& pty, const std::string& text)
{
    Bytes seen;
    for (int tries = 0; tries < 500 && seen.find(text) == Bytes::npos; ++tries)
        seen += pty.screen(1, 10);
    return seen.find(text) == Bytes::npos ? Bytes{} : seen;
}

Job on_terminal(const std::string& program)
{
    Job j;
    j.program = DOSRUN;
    j.args = {"--debug", program_file(program)};
    return j;
}

// Ctrl-C while the program runs on (asking whether a key is ready) comes
// back to the prompt, where the session goes on; dosrun never ends by it.
TEST(DebugTerminal, CtrlCWhileItRunsComesBackToThePrompt)
{
    Pty pty(on_terminal("spin"));
    ASSERT_NE(until(pty, "-"), "");
    pty.type("g\r");
    // Running: it has asked for a key, and the terminal is in its mode.
    ASSERT_TRUE(pty.wait_mode(true)) << "the program never took the terminal";
    pty.type("\x03");
    const Bytes shown = until(pty, "interrupted at 1000:01");
    ASSERT_NE(shown, "") << "no interrupt shown";
    ASSERT_NE(until(pty, "\r\n-"), "");
    pty.type("r\r");
    ASSERT_NE(until(pty, "CS=1000"), "");
    // Ctrl-C at the prompt: a new prompt, and the session goes on.
    pty.type("\x03");
    pty.type("q\r");
    const Outcome o = pty.finish();
    EXPECT_EQ(o.status, 125);
    EXPECT_EQ(o.signal, 0);
    EXPECT_TRUE(pty.restored());
}

// Ctrl-C while the program waits for a key: the waiting call is undone,
// and made again when it goes on, taking the key typed then.
TEST(DebugTerminal, CtrlCWhileItWaitsForAKeyUndoesTheCall)
{
    Pty pty(on_terminal("keyhex"));
    ASSERT_NE(until(pty, "-"), "");
    pty.type("g\r");
    ASSERT_TRUE(pty.wait_mode(true)) << "the program never took the terminal";
    pty.type("\x03");
    ASSERT_NE(until(pty, "interrupted at 1000:0104"), "") << "not back at the INT 21h";
    ASSERT_TRUE(pty.wait_mode(false)) << "the prompt has the program's mode";
    pty.type("t\r");
    ASSERT_TRUE(pty.wait_mode(true));
    pty.type("A");
    ASSERT_NE(until(pty, "1000:0106"), "");
    pty.type("g\r");
    ASSERT_TRUE(pty.wait_mode(true));
    pty.type("\r");
    ASSERT_NE(until(pty, "ended with status 13"), "");
    pty.type("q\r");
    const Outcome o = pty.finish();
    EXPECT_EQ(o.status, 13);
    EXPECT_TRUE(pty.restored());
}

} // namespace
} // namespace nybble::test
