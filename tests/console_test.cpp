// The console layer's own interfaces, as dosrun and the programs use them:
// the command-line scanner, and a Console that cannot be copied.
#include "console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace nybble::test {
namespace {

static_assert(!std::is_copy_constructible_v<Console> && !std::is_copy_assignable_v<Console>,
    "two copies would share the buffers with cursors of their own");
static_assert(
    std::is_trivially_copyable_v<Console>, "returned from start() in a way that keeps its cursors in registers");

constexpr Option options[] = {{"--bx", "WORD"}, {"--at", "PLACE"}};
constexpr Program tool{"tool", Operands::none, "[--bx WORD] FILE", "A tool.", options, 2, 125};

// What the scanner steps to: the option's name or "" for an operand, then
// the value.
using Steps = std::vector<std::pair<std::string, std::string>>;

Steps scan(std::vector<const char*> args)
{
    args.insert(args.begin(), "tool");
    Steps steps;
    for (Scanner s(static_cast<int>(args.size()), const_cast<char* const*>(args.data()), tool); s.next();)
        steps.emplace_back(s.option() ? s.option()->name : "", s.value());
    return steps;
}

TEST(Scanner, StepsToOperandsAndOptionsWithTheirValues)
{
    const std::pair<std::vector<const char*>, Steps> cases[] = {
        {{}, {}},
        {{"file"}, {{"", "file"}}},
        {{"--bx", "1", "file"}, {{"--bx", "1"}, {"", "file"}}},
        {{"--bx=0x10", "--at=", "--at", "--bx"}, {{"--bx", "0x10"}, {"--at", ""}, {"--at", "--bx"}}},
        {{"-", "a", "--", "--bx", "--help", "-x"}, {{"", "-"}, {"", "a"}, {"", "--bx"}, {"", "--help"}, {"", "-x"}}},
        {{"a", "--bx", "2", "b"}, {{"", "a"}, {"--bx", "2"}, {"", "b"}}},
    };
    for (const auto& [args, steps] : cases)
        EXPECT_EQ(steps, scan(args)) << (args.empty() ? "(none)" : args[0]);
}

TEST(Scanner, BadOptionsAreUsageErrorsWithTheProgramsStatus)
{
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"--bx"}, "^tool: option '--bx': needs a WORD \\(usage: tool \\[--bx WORD\\] FILE\\)\n$"},
        {{"f", "--at"}, "^tool: option '--at': needs a PLACE "},
        {{"--bxx=1"}, "^tool: option '--bxx=1': unknown "},
        {{"--bogus", "--bx"}, "^tool: option '--bogus': unknown "},
        {{"-b"}, "^tool: option '-b': unknown "},
        {{"--help=1"}, "^tool: option '--help=1': unknown "},
    };
    for (const auto& [args, message] : cases)
        EXPECT_EXIT(scan(args), testing::ExitedWithCode(125), message) << args[0];
}

TEST(Scanner, HelpAndVersionAnswerAndEnd)
{
    EXPECT_EXIT(scan({"file", "--help", "--bogus"}), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(scan({"--version"}), testing::ExitedWithCode(0), "^$");
}

} // namespace
} // namespace nybble::test
