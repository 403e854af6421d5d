// A file given to dosrun that looks like assembly source is run as DOS
// would run it; when the run stops, the one line says to assemble it first.
#include "harness.hpp"

namespace nybble::test {
namespace {

const std::string hint = " (this looks like assembly source: assemble it with nasm -f bin first)\n";

// A source file of the repository, as a newcomer hands it to dosrun.
TEST(AssemblySource, FromTheRepositoryGetsTheHint)
{
    const std::string file = SOURCE_DIR "/keyhex/keyhex.asm";
    const Outcome o = run({DOSRUN, {file}, "AB\r"});
    EXPECT_EQ(125, o.status);
    EXPECT_TRUE(one_line_message("dosrun", o.err));
    EXPECT_EQ(0u, o.err.rfind("dosrun: " + file + ": ", 0)) << o.err;
    ASSERT_GE(o.err.size(), hint.size()) << o.err;
    EXPECT_EQ(hint, o.err.substr(o.err.size() - hint.size())) << o.err;
}

struct Case {
    const char* name;
    Bytes bytes;
    const char* suffix;
    bool hint;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Run as code, this text (xor ax, 5A33h; push ax; pop cx) leaves CL = 33h,
// and the run reaches the CP/M-style entry through the PSP, where function
// 33h is not served; so every case below stops, whatever follows it.
const Bytes code = "53ZPY";

const Case cases[] = {
    {"text_with_a_line_end", code + "\n", ".com", true},
    {"text_with_crlf_and_tab", "\t" + code + "\r\n", ".com", true},
    {"text_with_tilde_named_asm", code + "~", ".asm", true},
    {"text_named_asm_in_capitals", code, ".ASM", true},
    // A .COM file of printable bytes, as some test programs are, has no
    // line end.
    {"text_without_a_line_end", code, ".com", false},
    {"text_with_a_bare_cr", code + "\r", ".com", false},
    // Machine code with a few line ends is not text, whatever its name.
    {"binary_with_line_ends", Bytes("\xB2\x0A\xB4\x02\xCD\x21\x0A\x0A\xCD\x10", 10), ".com", false},
    {"binary_named_asm", Bytes("\xB2\x0A\xB4\x02\xCD\x21\xB4\x1B\xCD\x10", 10), ".asm", false},
    {"text_with_delete", code + "\n\x7F", ".asm", false},
    {"text_with_a_high_byte", code + "\n\x80", ".asm", false},
    {"text_with_a_zero_byte", code + "\n" + Bytes(1, '\0') + "\n", ".asm", false},
    {"text_with_a_control_byte", code + "\n\x01", ".asm", false},
};

class Stops : public testing::TestWithParam<Case> { };

TEST_P(Stops, WithTheHintOnlyForSource)
{
    const Case& c = GetParam();
    const TempFile file(c.bytes, c.suffix);
    const Outcome o = run({DOSRUN, {file.path()}, ""});
    EXPECT_EQ(125, o.status);
    EXPECT_TRUE(one_line_message("dosrun", o.err));
    const bool has_hint = o.err.size() >= hint.size() && o.err.substr(o.err.size() - hint.size()) == hint;
    EXPECT_EQ(c.hint, has_hint) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Stops, testing::ValuesIn(cases), [](const auto& info) { return std::string(info.param.name); });

// Source whose run ends as a program's does says nothing more.
TEST(AssemblySource, ThatRunsIntoTheZerosSaysSo)
{
    const TempFile file("hello\n", ".asm"); // runs on into the zeros after its 6 bytes
    const Outcome o = run({DOSRUN, {file.path()}, ""});
    EXPECT_EQ(125, o.status);
    EXPECT_EQ("dosrun: " + file.path() +
            ": ran into memory that holds no program at 1000:0110 (the program's 6 bytes end at 1000:0105; a .COM "
            "ends with INT 21h function 4Ch) (this looks like assembly source: assemble it with nasm -f bin first)\n",
        o.err);
}

} // namespace
} // namespace nybble::test
