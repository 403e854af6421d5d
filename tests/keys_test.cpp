// The terminal's escape sequences, decoded into the PC's keys: a table of
// what terminals send and the key each must give.
#include "keys.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace nybble::dosrun {
namespace {

struct Case {
    const char* bytes; // what the terminal sent, all of it come at once
    Decoded::Is is;
    std::size_t length; // bytes it takes
    Key key = {};
};

using Is = Decoded::Is;
constexpr std::uint8_t grey = 0xE0;

const Case cases[] = {
    // Arrows, xterm's two forms, with Shift, Ctrl and Alt.
    {"\x1b[A", Is::key, 3, {grey, 0x48}},
    {"\x1b[B", Is::key, 3, {grey, 0x50}},
    {"\x1b[C", Is::key, 3, {grey, 0x4D}},
    {"\x1b[D", Is::key, 3, {grey, 0x4B}},
    {"\x1bOA", Is::key, 3, {grey, 0x48}},
    {"\x1bOD", Is::key, 3, {grey, 0x4B}},
    {"\x1b[1;2A", Is::key, 6, {grey, 0x48}},
    {"\x1b[1;5A", Is::key, 6, {grey, 0x8D}},
    {"\x1b[1;5D", Is::key, 6, {grey, 0x73}},
    {"\x1b[1;5C", Is::key, 6, {grey, 0x74}},
    {"\x1b[1;3B", Is::key, 6, {0, 0xA0}},
    {"\x1b[1;7B", Is::key, 6, {0, 0xA0}}, // Ctrl-Alt: Alt first
    {"\x1b[1;9A", Is::key, 6, {0, 0x98}}, // Meta, as Alt
    // Home and End in all their forms, the six keys above the arrows.
    {"\x1b[H", Is::key, 3, {grey, 0x47}},
    {"\x1b[F", Is::key, 3, {grey, 0x4F}},
    {"\x1bOH", Is::key, 3, {grey, 0x47}},
    {"\x1bOF", Is::key, 3, {grey, 0x4F}},
    {"\x1b[1~", Is::key, 4, {grey, 0x47}},
    {"\x1b[7~", Is::key, 4, {grey, 0x47}},
    {"\x1b[4~", Is::key, 4, {grey, 0x4F}},
    {"\x1b[8~", Is::key, 4, {grey, 0x4F}},
    {"\x1b[1;5H", Is::key, 6, {grey, 0x77}},
    {"\x1b[2~", Is::key, 4, {grey, 0x52}},
    {"\x1b[3~", Is::key, 4, {grey, 0x53}},
    {"\x1b[5~", Is::key, 4, {grey, 0x49}},
    {"\x1b[6~", Is::key, 4, {grey, 0x51}},
    {"\x1b[3;5~", Is::key, 6, {grey, 0x93}},
    {"\x1b[5;5~", Is::key, 6, {grey, 0x84}},
    {"\x1b[6;3~", Is::key, 6, {0, 0xA1}},
    // F1 to F12: xterm's, rxvt's and the Linux console's, and modified.
    {"\x1bOP", Is::key, 3, {0, 0x3B}},
    {"\x1bOQ", Is::key, 3, {0, 0x3C}},
    {"\x1bOR", Is::key, 3, {0, 0x3D}},
    {"\x1bOS", Is::key, 3, {0, 0x3E}},
    {"\x1b[11~", Is::key, 5, {0, 0x3B}},
    {"\x1b[14~", Is::key, 5, {0, 0x3E}},
    {"\x1b[15~", Is::key, 5, {0, 0x3F}},
    {"\x1b[17~", Is::key, 5, {0, 0x40}},
    {"\x1b[21~", Is::key, 5, {0, 0x44}},
    {"\x1b[23~", Is::key, 5, {0, 0x85}},
    {"\x1b[24~", Is::key, 5, {0, 0x86}},
    {"\x1b[[A", Is::key, 4, {0, 0x3B}},
    {"\x1b[[E", Is::key, 4, {0, 0x3F}},
    {"\x1b[1;2P", Is::key, 6, {0, 0x54}},
    {"\x1bO2P", Is::key, 4, {0, 0x54}},
    {"\x1b[1;5S", Is::key, 6, {0, 0x61}},
    {"\x1b[15;2~", Is::key, 7, {0, 0x58}},
    {"\x1b[21;5~", Is::key, 7, {0, 0x67}},
    {"\x1b[21;3~", Is::key, 7, {0, 0x71}},
    {"\x1b[24;2~", Is::key, 7, {0, 0x88}},
    {"\x1b[23;5~", Is::key, 7, {0, 0x89}},
    {"\x1b[24;3~", Is::key, 7, {0, 0x8C}},
    {"\x1b[Z", Is::key, 3, {0, 0x0F}}, // Shift-Tab
    // Alt with a letter or digit; Esc alone, and before what is no sequence.
    {"\x1b"
     "a",
        Is::key, 2, {0, 0x1E}},
    {"\x1bX", Is::key, 2, {0, 0x2D}},
    {"\x1b"
     "1",
        Is::key, 2, {0, 0x78}},
    {"\x1b=", Is::key, 2, {0, 0x83}},
    {"\x1bO", Is::key, 2, {0, 0x18}}, // Alt-O, nothing behind it
    {"\x1b", Is::key, 1, {0x1B, 0x01}},
    {"\x1b\x1b", Is::key, 1, {0x1B, 0x01}},
    {"\x1b\r", Is::key, 1, {0x1B, 0x01}},
    {"\x1b[", Is::key, 1, {0x1B, 0x01}},
    {"\x1b[1;5", Is::key, 1, {0x1B, 0x01}},
    {"\x1b[\x1b[A", Is::key, 1, {0x1B, 0x01}},
    // Whole sequences of keys the PC has not: taken, and nothing given.
    {"\x1b[25~", Is::nothing, 5},
    {"\x1b[E", Is::nothing, 3}, // the keypad's 5
    {"\x1b[200~", Is::nothing, 6},
    {"\x1b[?1;2c", Is::nothing, 7},
    {"\x1b[[Z", Is::nothing, 4},
    // What follows a sequence is left.
    {"\x1b[Axyz", Is::key, 3, {grey, 0x48}},
    {"\x1bOPq", Is::key, 3, {0, 0x3B}},
};

std::string show(const char* bytes)
{
    std::string s;
    for (const char* p = bytes; *p; ++p) {
        char hex[8];
        std::snprintf(hex, sizeof hex, *p >= 0x21 && *p < 0x7F ? "%c" : "\\x%02x", *p);
        s += hex;
    }
    return s;
}

TEST(Keys, SequencesComplete)
{
    for (const Case& c : cases) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(c.bytes);
        const Decoded d = decode(b, std::strlen(c.bytes), true);
        EXPECT_EQ(static_cast<int>(d.is), static_cast<int>(c.is)) << show(c.bytes);
        EXPECT_EQ(d.length, c.length) << show(c.bytes);
        if (c.is == Is::key) {
            EXPECT_EQ(d.key.byte, c.key.byte) << show(c.bytes);
            EXPECT_EQ(d.key.scan, c.key.scan) << show(c.bytes);
        }
    }
}

// Each prefix of a sequence still coming asks for more; the whole gives
// the same key as it does at once.
TEST(Keys, SequencesByteByByte)
{
    for (const Case& c : cases) {
        const std::size_t n = std::strlen(c.bytes);
        if (c.length < 2 || c.length != n)
            continue;
        const auto* b = reinterpret_cast<const std::uint8_t*>(c.bytes);
        for (std::size_t i = 1; i < n; ++i)
            EXPECT_EQ(static_cast<int>(decode(b, i, false).is), static_cast<int>(Is::more))
                << show(c.bytes) << " " << i;
        const Decoded d = decode(b, n, false);
        if (c.bytes[n - 1] == 'O' || n == 2)
            continue; // Esc O and Alt keys wait for what may follow
        EXPECT_EQ(d.length, c.length) << show(c.bytes);
        EXPECT_TRUE(d.key == c.key) << show(c.bytes);
    }
}

TEST(Keys, AxAsEachFunctionGivesIt)
{
    const Key up{grey, 0x48}, f1{0, 0x3B}, a{'a', 0x1E}, e0{0xE0, 0};
    EXPECT_EQ(up.ax(true), 0x48E0);
    EXPECT_EQ(up.ax(false), 0x4800);
    EXPECT_EQ(f1.ax(true), 0x3B00);
    EXPECT_EQ(a.ax(false), 0x1E61);
    EXPECT_EQ(e0.ax(false), 0x00E0); // a byte E0h typed is itself
    EXPECT_TRUE(Key({0, 0x85}).enhanced_only());
    EXPECT_FALSE(Key({0, 0x84}).enhanced_only()); // Ctrl-PgUp, on the 84-key keyboard too
}

} // namespace
} // namespace nybble::dosrun
