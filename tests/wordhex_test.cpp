// wordhex's word as four hex digits, and the parser that hands it over.
#include "console.hpp"
#include "harness.hpp"

#include <cstdint>
#include <cstdio>

namespace nybble::test {
namespace {

struct Case {
    const char* word;
    Bytes out;
    int status; // the code of the last digit
};

const Case cases[] = {
    {"0", "0000", 48},
    {"0xABCD", "ABCD", 68},
    {"43981", "ABCD", 68},
    {"9", "0009", 57},
    {"0xA", "000A", 65},
    {"0XFFFF", "FFFF", 70},
    {"65535", "FFFF", 70},
    {"0x1a2f", "1A2F", 70},
    {"4096", "1000", 48},
    {"00012", "000C", 67},
    {"0x0000beef", "BEEF", 70},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.word;
}

class Wordhex : public testing::TestWithParam<std::tuple<Case, Build>> { };

TEST_P(Wordhex, WritesFourHexDigits)
{
    const auto& [c, build] = GetParam();
    Job j = job(build, "wordhex", c.word);
    j.input = "left alone";
    const Outcome o = run(j);
    EXPECT_BYTES(c.out, o.out) << "word " << c.word;
    EXPECT_EQ(c.status, o.status);
    EXPECT_EQ("", o.err);
    EXPECT_EQ("left alone", o.unread);
}

INSTANTIATE_TEST_SUITE_P(
    Words, Wordhex, testing::Combine(testing::ValuesIn(cases), testing::ValuesIn(builds())), [](const auto& info) {
        return std::string("word_") + std::get<0>(info.param).word + "_" + name(std::get<1>(info.param));
    });

// Words across the whole range, each as four capital hex digits.
TEST(WordhexRange, EveryBuildAgreesAcrossTheRange)
{
    for (unsigned word = 0; word <= 0xFFFF; word += word < 0x120 || word > 0xFEE0 ? 1 : 251) {
        char expected[5];
        std::snprintf(expected, sizeof expected, "%04X", word);
        const std::string text = std::to_string(word);
        for (const Build build : builds()) {
            const Outcome o = run(job(build, "wordhex", text.c_str()));
            EXPECT_EQ(expected, o.out) << name(build) << " word " << word;
            EXPECT_EQ(static_cast<unsigned char>(expected[3]), o.status) << name(build) << " word " << word;
        }
    }
}

TEST(ParseWord, AcceptsDecimalAndHexAfter0x)
{
    const std::pair<const char*, std::uint16_t> good[] = {
        {"0", 0},
        {"65535", 65535},
        {"000065535", 65535},
        {"0x0", 0},
        {"0xffff", 0xFFFF},
        {"0XaBc", 0xABC},
        {"10", 10},
        {"0x10", 16},
    };
    for (const auto& [text, value] : good) {
        std::uint16_t word = 1;
        EXPECT_EQ(nullptr, parse_word(text, word)) << text;
        EXPECT_EQ(value, word) << text;
    }
}

TEST(ParseWord, RefusesAnythingElse)
{
    const char* bad[] = {
        "",
        "-1",
        "+1",
        " 1",
        "1 ",
        "0x",
        "0X",
        "65536",
        "0x10000",
        "99999999999999999999",
        "12a",
        "0xg",
        "x10",
        "0b101",
        "1e3",
        "0x-1",
        "0x 1",
        "١",
    };
    for (const char* text : bad) {
        std::uint16_t word = 7;
        EXPECT_NE(nullptr, parse_word(text, word)) << "'" << text << "'";
        EXPECT_EQ(7, word) << text;
    }
}

// Bad command lines: a usage message, status 2, nothing on standard output.
struct Usage {
    const char* program;
    std::vector<std::string> args;
};

const Usage usage_errors[] = {
    {WORDHEX, {}},
    {WORDHEX, {""}},
    {WORDHEX, {"-1"}},
    {WORDHEX, {"+1"}},
    {WORDHEX, {" 1"}},
    {WORDHEX, {"0x"}},
    {WORDHEX, {"12junk"}},
    {WORDHEX, {"65536"}},
    {WORDHEX, {"1", "2"}},
    {WORDHEX, {"--", "-1"}},
    {WORDHEX, {"--bogus"}},
    {KEYHEX, {"x"}},
    {KEYHEX, {"-x"}},
    {KEYHEX, {"--", "x"}},
    {HEXBITS, {"1A2F"}},
    {HEXBITS, {"-"}},
};

void PrintTo(const Usage& u, std::ostream* os)
{
    const std::string path = u.program;
    *os << path.substr(path.rfind('/') + 1);
    for (const auto& arg : u.args)
        *os << " '" << arg << "'";
}

class UsageError : public testing::TestWithParam<Usage> { };

TEST_P(UsageError, ExitsTwoWithOneLine)
{
    const Usage& u = GetParam();
    const Outcome o = run({u.program, u.args, "AB\r1A2F"});
    EXPECT_EQ(2, o.status);
    EXPECT_EQ("", o.out);
    const std::string name = std::string(u.program).substr(std::string(u.program).rfind('/') + 1);
    EXPECT_TRUE(one_line_message(name, o.err));
    EXPECT_NE(std::string::npos, o.err.find("usage: " + name)) << o.err;
    EXPECT_EQ("AB\r1A2F", o.unread); // nothing was read
}

INSTANTIATE_TEST_SUITE_P(CommandLines, UsageError, testing::ValuesIn(usage_errors));

// A sign is refused as a sign, not as an unknown option.
TEST(UsageErrorSign, SaysAWordHasNoSign)
{
    const std::vector<std::string> lines[] = {{"-1"}, {"+1"}, {"--", "-1"}, {"-0x10"}};
    for (const auto& args : lines) {
        const Outcome o = run({WORDHEX, args, ""});
        EXPECT_EQ(2, o.status);
        EXPECT_EQ(
            "wordhex: word '" + args.back() + "': a word has no sign, it is from 0 to 65535 (usage: wordhex WORD)\n",
            o.err);
    }
}

// A long operand is cut in the middle, and the reason and usage stay.
TEST(UsageErrorLong, KeepsItsReason)
{
    const std::string word = "0x" + std::string(3000, '1') + "\x1b";
    const Outcome o = run({WORDHEX, {word}, ""});
    EXPECT_EQ(2, o.status);
    EXPECT_TRUE(one_line_message("wordhex", o.err));
    EXPECT_LT(o.err.size(), 1024u);
    EXPECT_EQ(0u, o.err.rfind("wordhex: word '0x111", 0)) << o.err;
    EXPECT_NE(std::string::npos, o.err.find("111...111")) << o.err;
    EXPECT_NE(std::string::npos, o.err.find("111\\x1B': over 65535 (usage: wordhex WORD)\n")) << o.err;
}

TEST(HelpAndVersion, AnsweredOnStandardOutput)
{
    for (const char* program : {KEYHEX, HEXBITS, WORDHEX}) {
        const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        const Outcome help = run({program, {"--help"}, "AB\r"});
        EXPECT_EQ(0, help.status);
        EXPECT_EQ(0u, help.out.rfind("usage: " + name, 0)) << help.out;
        EXPECT_EQ("", help.err);
        EXPECT_EQ("AB\r", help.unread);

        const Outcome version = run({program, {"--version"}, ""});
        EXPECT_EQ(0, version.status);
        EXPECT_EQ(name + " (nybble) " NYBBLE_VERSION "\n", version.out);

        const Outcome full = run({program, {"--help"}, "", Feed::pipe, Sink::full});
        EXPECT_EQ(1, full.status);
        EXPECT_TRUE(one_line_message(name, full.err));
    }
}

} // namespace
} // namespace nybble::test
