// hexbits through a pipe and from a regular file: output, status, unread rest.
#include "harness.hpp"

#include <cstdint>

namespace nybble::test {
namespace {

// The sixteen bit digits of word, bit 15 first.
Bytes bits(std::uint16_t word)
{
    Bytes s;
    for (int bit = 15; bit >= 0; --bit)
        s += (word >> bit & 1) ? '1' : '0';
    return s;
}

struct Case {
    Bytes input; // four bytes and perhaps more
    std::uint16_t word;
};

const Case cases[] = {
    {"1A2F", 0x1A2F},
    {"FFFF", 0xFFFF},
    {"0000", 0x0000},
    {"ffff", 0x111F}, // each f is 47: the carries out of the low byte are dropped
    {"000a", 0x002A},
    {"000 ", 0x00F0},
    {"00:@", 0x0039},
    {"\r\r\r\r", 0xAAAD},
    {"ABCDE", 0xABCD},
    {"1A2FXYZ", 0x1A2F},
    {"9999\r\n", 0x9999},
    // Each kind of byte in each position, the others 0.
    {"7000", 0x7000},
    {"0700", 0x0700},
    {"0070", 0x0070},
    {"0007", 0x0007},
    {"C000", 0xC000},
    {"0C00", 0x0C00},
    {"00C0", 0x00C0},
    {"000C", 0x000C},
    {"c000", 0xC000},
    {"0c00", 0x2C00},
    {"00c0", 0x02C0},
    {"000c", 0x002C},
    {" 000", 0x0000},
    {"0 00", 0xF000},
    {"00 0", 0x0F00}, // and "000 " above
    {":000", 0x3000},
    {"0:00", 0x0300},
    {"00:0", 0x0030},
    {"000:", 0x0003},
    {"\r000", 0xD000},
    {"0\r00", 0xDD00},
    {"00\r0", 0x0DD0},
    {"000\r", 0x00DD},
    {Bytes("\0"
           "000",
         4),
        0x0000},
    {Bytes("0\0"
           "00",
         4),
        0xD000},
    {Bytes("00\0"
           "0",
         4),
        0x0D00},
    {Bytes("000\0", 4), 0x00D0},
    {"\xff"
     "000",
        0x8000},
    {"0\xff"
     "00",
        0xC800},
    {"00\xff"
     "0",
        0x0C80},
    {"000\xff", 0x00C8},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << hex(c.input);
}

class Hexbits : public testing::TestWithParam<std::tuple<Case, Feed, Build>> { };

TEST_P(Hexbits, WritesTheBitsOfFourDigits)
{
    const auto& [c, feed, build] = GetParam();
    const Outcome o = run(build, "hexbits", c.input, feed);
    EXPECT_BYTES(c.input.substr(0, 4) + bits(c.word), o.out) << "input " << hex(c.input);
    EXPECT_EQ(0, o.status);
    EXPECT_BYTES(c.input.substr(4), o.unread);
    EXPECT_EQ("", o.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hexbits,
    testing::Combine(
        testing::ValuesIn(cases), testing::Values(Feed::pipe, Feed::file, Feed::socket), testing::ValuesIn(builds())),
    [](const auto& info) {
        std::string id = hex(std::get<0>(info.param).input);
        std::erase(id, ' ');
        return id + "_" + name(std::get<1>(info.param)) + "_" + name(std::get<2>(info.param));
    });

// Input that ends before the fourth byte: its echoes, no bits, status 1.
class HexbitsShort : public testing::TestWithParam<std::tuple<int, Feed, Build>> { };

TEST_P(HexbitsShort, EndsWithoutBits)
{
    const auto& [length, feed, build] = GetParam();
    const Bytes input = Bytes("1A2").substr(0, static_cast<std::size_t>(length));
    const Outcome o = run(build, "hexbits", input, feed);
    EXPECT_BYTES(input, o.out);
    EXPECT_EQ(1, o.status);
    EXPECT_TRUE(one_line_message("hexbits", o.err));
}

INSTANTIATE_TEST_SUITE_P(Lengths, HexbitsShort,
    testing::Combine(
        testing::Range(0, 4), testing::Values(Feed::pipe, Feed::file, Feed::socket), testing::ValuesIn(builds())),
    [](const auto& info) {
        return std::to_string(std::get<0>(info.param)) + "_bytes_" + name(std::get<1>(info.param)) + "_" +
            name(std::get<2>(info.param));
    });

} // namespace
} // namespace nybble::test
