// dosrun's --cpu: the processor the program runs on, its stop lines and
// its trace; and the word an 8086 run says when it ran code for a later
// processor, on small .COM files made here.
#include "harness.hpp"

#include <fstream>
#include <sstream>

namespace nybble::test {
namespace {

struct Case {
    const char* name;
    std::vector<std::string> options; // before the program
    Bytes code; // loaded at 100h
    int status;
    const char* line_ends; // how dosrun's one line ends, or nullptr for none
};

// Bytes of a literal, its NULs included.
template<std::size_t N> Bytes B(const char (&s)[N])
{
    return Bytes(s, N - 1);
}

constexpr const char* cpu_8086_tip = "; try --cpu 286, or assemble with \"cpu 8086\" to catch it)";

const Case cases[] = {
    // On the 8086, a newer byte and then a stop: the line names the first, once.
    {"pusha_then_int_13h", {}, B("\x60\x90\xCD\x13"), 125,
        "at 1000:0102 (at 1000:0100 the program ran 60h, which an 80186 or later runs as pusha and this 8086 runs "
        "as jo; try --cpu 286, or assemble with \"cpu 8086\" to catch it)"},
    {"push_imm8_then_into", {}, B("\x6A\x05\xB0\x7F\x04\x01\xCE"), 125, // push 5; mov al, 7Fh; add al, 1; into
        "INTO, which is not served at 1000:0106 (at 1000:0100 the program ran 6Ah, which an 80186 or later runs as "
        "push and this 8086 runs as jp; try --cpu 286, or assemble with \"cpu 8086\" to catch it)"},
    {"shl_by_imm_as_ret", {}, B("\xB8\x34\x12\x50\xC1\xE0\x03"),
        125, // push 1234h; C1h: ret to 1234h, its zeros run away
        "the program ran C1h, which an 80186 or later runs as shl and this 8086 runs as ret; try --cpu 286, or "
        "assemble with \"cpu 8086\" to catch it)"},
    {"enter_as_retf", {}, B("\x0E\xB8\x08\x01\x50\xC8\x00\x00\xCD\x13"), 125, // push cs; push 108h; C8h: retf 0
        "INT 13h, which is not served at 1000:0108 (at 1000:0105 the program ran C8h, which an 80186 or later runs "
        "as enter and this 8086 runs as retf; try --cpu 286, or assemble with \"cpu 8086\" to catch it)"},
    {"smsw_as_pop_cs", {}, B("\xB8\x00\x10\x50\x0F\x01\xE0"), 125, // push 1000h; 0Fh: pop cs, on into zeros
        "(at 1000:0104 the program ran 0Fh, which an 80286 or later runs as smsw and this 8086 runs as pop cs; try "
        "--cpu 286, or assemble with \"cpu 8086\" to catch it)"},
    // The first of two is the one named.
    {"two_newer_bytes", {}, B("\x60\x00\x61\x00\xCD\x13"), 125,
        "(at 1000:0100 the program ran 60h, which an 80186 or later runs as pusha and this 8086 runs as jo; try "
        "--cpu 286, or assemble with \"cpu 8086\" to catch it)"},
    // A byte the 80286 does not run either: no --cpu 286 to try.
    {"fs_prefix", {}, B("\x64\x90\xCD\x13"), 125,
        "(at 1000:0100 the program ran 64h, which an 80386 or later runs as the prefix fs and this 8086 runs as jz; "
        "assemble with \"cpu 8086\" to catch it)"},
    {"lock_f1", {}, B("\xF1\x90\xCD\x13"), 125,
        "(at 1000:0100 the program ran F1h, which an 80386 or later runs as int1 and this 8086 runs as lock; "
        "assemble with \"cpu 8086\" to catch it)"},
    // Newer bytes, and a good end: no word.
    {"pusha_popa_ends_well", {}, B("\x60\x00\x61\x00\xCD\x20"), 0, nullptr},
    // Nothing newer, and a stop: no word.
    {"plain_stop", {}, B("\xCD\x13"), 125, "INT 13h, which is not served at 1000:0100"},
    // The same programs on the 80286.
    {"pusha_on_286", {"--cpu", "286"}, B("\x60\x61\xCD\x20"), 0, nullptr},
    {"pusha_then_int_13h_on_286", {"--cpu", "286"}, B("\x60\x90\xCD\x13"), 125,
        "INT 13h, which is not served at 1000:0102"},
    {"push_imm_exit_on_286", {"--cpu", "286"}, B("\x6A\x2A\x58\xB4\x4C\xCD\x21"), 42, nullptr}, // push 42; pop ax; exit
    {"enter_leave_on_286", {"--cpu", "286"}, B("\xC8\x04\x00\x00\xC9\xCD\x20"), 0, nullptr},
    {"smsw_on_286", {"--cpu", "286"}, B("\x0F\x01\xE0\x88\xE0\xB4\x4C\xCD\x21"), 0xFF,
        nullptr}, // smsw ax; exit with AH
    {"invalid_on_286", {"--cpu", "286"}, B("\x90\x63\xC0"), 125, "INT 06h (an invalid opcode) in db 63h at 1000:0101"},
    {"word_at_ffff_on_286", {"--cpu", "286"}, B("\xBB\xFF\xFF\x8B\x07"), 125,
        "INT 0Dh (a word at offset FFFFh, or code past its segment) in mov ax, [bx] at 1000:0103"},
    {"divide_error_on_286", {"--cpu", "286"}, B("\x31\xC0\xF6\xF0"), 125, "divide error in div al at 1000:0102"},
    {"shutdown_on_286", {"--cpu", "286"}, B("\xBC\x01\x00\x50"), 125,
        "a shutdown of the processor, a fault while it took a fault, in push ax at 1000:0103"},
    {"protected_mode_on_286", {"--cpu", "286"}, B("\xB8\x01\x00\x0F\x01\xF0"), 125,
        "lmsw ax, which enters protected mode, which dosrun does not run at 1000:0103"},
    // A20 is off, as a PC's BIOS leaves it: call 5's far call wraps at 1 MiB.
    {"call_5_on_286", {"--cpu", "286"}, B("\xB1\x02\xB2\x41\xE8\xF9\xFE\xCD\x20"), 0, nullptr},
    {"cpu_8086_as_default", {"--cpu", "8086"}, B("\x60\x90\xCD\x13"), 125, cpu_8086_tip},
    {"no_such_cpu", {"--cpu", "386"}, B("\xCD\x20"), 125,
        "--cpu '386': not a processor dosrun runs: 8086 or 286 (usage: dosrun [OPTION]... FILE [ARG]...)"},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class DosrunCpu : public testing::TestWithParam<Case> { };

TEST_P(DosrunCpu, RunsOnTheChosenProcessorAndSaysWhatTheLineSays)
{
    const Case& c = GetParam();
    const TempFile com(c.code, ".com");
    std::vector<std::string> args = c.options;
    args.push_back(com.path());
    const Outcome o = run({DOSRUN, args, "", Feed::pipe});
    EXPECT_EQ(c.status, o.status) << o.err;
    const std::string err(o.err.begin(), o.err.end());
    if (c.line_ends) {
        EXPECT_TRUE(one_line_message("dosrun", o.err)) << err;
        const std::string want = std::string(c.line_ends) + "\n";
        EXPECT_TRUE(err.size() >= want.size() && err.ends_with(want)) << err;
    } else if (c.status == 0 || c.status == 42 || c.status == 0xFF) {
        EXPECT_EQ("", err);
    }
    if (c.status == 0 || (c.options.size() == 2 && c.options[1] == "286")) {
        EXPECT_EQ(std::string::npos, err.find("cpu 8086")) << "no word of later processors: " << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DosrunCpu, testing::ValuesIn(cases), [](const auto& info) { return std::string(info.param.name); });

// The trace shows the 80286's instructions under --cpu 286, and notes the
// 8086's first newer byte at its line.
TEST(DosrunCpuTrace, FollowsTheProcessorAndNotesTheNewerByte)
{
    const TempFile com(Bytes("\x60\x6A\x05\xCD\x20", 5), ".com");
    const TempFile trace(Bytes(), ".trace");
    for (const bool on_286 : {false, true}) {
        std::vector<std::string> args;
        if (on_286)
            args = {"--cpu", "286"};
        args.insert(args.end(), {"--trace", trace.path(), com.path()});
        run({DOSRUN, args, "", Feed::pipe});
        std::ifstream in(trace.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string t = text.str();
        if (on_286) {
            EXPECT_NE(std::string::npos, t.find("60              pusha")) << t;
            EXPECT_NE(std::string::npos, t.find("6A05            push 0005h")) << t;
            EXPECT_EQ(std::string::npos, t.find("; the program ran")) << t;
        } else {
            const std::string first = t.substr(0, t.find('\n', t.find('\n') + 1));
            EXPECT_NE(std::string::npos, first.find("606A            jo 016Ch")) << t;
            EXPECT_NE(std::string::npos,
                first.find("\n; the program ran 60h, which an 80186 or later runs as pusha and this 8086 runs as jo"))
                << t;
        }
    }
}

} // namespace
} // namespace nybble::test
