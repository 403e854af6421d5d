// The PSP's parts parsed as DOS parses them: FCB names from arguments, and
// the environment block.
#include "psp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nybble::dosrun {
namespace {

struct Fcb {
    const char* text;
    std::string fcb; // drive byte as a digit, then name and extension
    std::uint8_t al;
    const char* rest; // where parsing stopped
};

const Fcb fcbs[] = {
    {"", "0           ", 0, ""},
    {"hello.txt", "0HELLO   TXT", 0, ""},
    {"c:readme", "3README     ", 0, ""},
    {"A:x.y", "1X       Y  ", 0xFF, ""},
    {"*.*", "0???????????", 1, ""},
    {"a?c.b*", "0A?C     B??", 1, ""},
    {"toolongname.text", "0TOOLONGNTEX", 0, ""},
    {"  ,;=file", "0FILE       ", 0, ""},
    {"\\dir\\f.txt", "0           ", 0, "\\dir\\f.txt"},
    {"one+two", "0ONE        ", 0, "+two"},
    {"x.abc.d", "0X       ABC", 0, ".d"},
    {"/x", "0           ", 0, "/x"},
};

TEST(Fcb, ParsedAsFunction29hParses)
{
    for (const Fcb& f : fcbs) {
        std::uint8_t fcb[12];
        const char* end = nullptr;
        EXPECT_EQ(f.al, parse_fcb(f.text, fcb, &end)) << f.text;
        std::string got(reinterpret_cast<const char*>(fcb), 12);
        got[0] = static_cast<char>('0' + fcb[0]);
        EXPECT_EQ(f.fcb, got) << f.text;
        EXPECT_STREQ(f.rest, end) << f.text;
    }
}

std::string block(std::initializer_list<const char*> vars, const char* program, std::size_t room = environment_room)
{
    std::vector<const char*> v(vars);
    std::uint8_t to[environment_room];
    const std::size_t n = environment(v.data(), v.size(), program, to, room);
    return std::string(reinterpret_cast<const char*>(to), n);
}

TEST(Environment, AsDosHandsItOn)
{
    using namespace std::string_literals;
    EXPECT_EQ("PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0\0\1\0C:\\TAIL.COM\0"s, block({}, "C:\\TAIL.COM"));
    // Added, then one replaced by name in any case, its name made uppercase.
    EXPECT_EQ("COMSPEC=C:\\COMMAND.COM\0TEMP=c:\\\0PATH=\0MIXED=Case\0\0\1\0C:\\P.EXE\0"s,
        block({"temp=c:\\", "path=", "Mixed=Case"}, "C:\\P.EXE"));
    EXPECT_EQ("PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0A=2\0\0\1\0C:\\P.COM\0"s, block({"A=1", "a=2"}, "C:\\P.COM"));
    EXPECT_EQ("", block({}, "C:\\TAIL.COM", 46)); // one byte short
    EXPECT_EQ(47u, block({}, "C:\\TAIL.COM", 47).size());
    EXPECT_STREQ("not NAME=VALUE", environment_entry_error("PATH"));
    EXPECT_STREQ("an empty name", environment_entry_error("=x"));
    EXPECT_EQ(nullptr, environment_entry_error("X="));
}

TEST(Tail, LongestIs126Bytes)
{
    const std::string a(61, 'a'), b(63, 'b');
    const char* fits[] = {a.c_str(), b.c_str()};
    std::uint8_t tail[128];
    ASSERT_TRUE(command_tail(fits, 2, tail));
    EXPECT_EQ(126, tail[0]);
    EXPECT_EQ(0x0D, tail[127]);
    const std::string c(64, 'c');
    const char* over[] = {a.c_str(), c.c_str()};
    EXPECT_FALSE(command_tail(over, 2, tail));
}

} // namespace
} // namespace nybble::dosrun
