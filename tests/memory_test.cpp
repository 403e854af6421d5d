// DOS's memory calls on a chain of MCBs: each case a run of 48h, 49h and
// 4Ah calls, the code and BX each leaves, and the chain as it ends.
#include "memory.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace nybble::dosrun {
namespace {

constexpr std::uint16_t first = 0x1000, end = 0x1100, owner = 0x0ABC;

struct Call {
    char what; // 'a' allocate, 'f' free, 'r' resize, 'p' poke a byte at the segment, '!' its MCB's kind
    std::uint16_t segment; // for free, resize and poke
    std::uint16_t paragraphs; // for allocate and resize; the byte for poke
    std::uint8_t error; // what the call returns
    std::uint16_t ax_or_bx; // the block allocated, or the largest on error 8
};

struct Case {
    const char* name;
    std::vector<Call> calls;
    const char* chain; // each MCB as kind:owner:size, or "broken"
};

// The chain as it stands, walked as a program walks it.
std::string walk(const std::uint8_t* memory)
{
    std::string s;
    for (std::uint32_t mcb = first; mcb < end;) {
        const std::uint8_t* p = memory + mcb * 16;
        char one[32];
        const unsigned size = p[3] | p[4] << 8;
        std::snprintf(one, sizeof one, "%s%c:%04X:%04X", s.empty() ? "" : " ", p[0], p[1] | p[2] << 8, size);
        s.append(one);
        if (p[0] == 'Z' && mcb + 1 + size == end)
            return s;
        if (p[0] != 'M')
            break;
        mcb += 1 + size;
    }
    s.append(" broken");
    return s;
}

const Case cases[] = {
    {"fresh", {}, "Z:0000:00FF"},
    {"allocate", {{'a', 0, 0x10, 0, 0x1001}}, "M:0ABC:0010 Z:0000:00EE"},
    {"allocate_all", {{'a', 0, 0xFF, 0, 0x1001}}, "Z:0ABC:00FF"},
    {"allocate_zero", {{'a', 0, 0, 0, 0x1001}}, "M:0ABC:0000 Z:0000:00FE"},
    {"too_much_tells_largest", {{'a', 0, 0x100, 8, 0xFF}}, "Z:0000:00FF"},
    {"ask_everything", {{'a', 0, 0x10, 0, 0x1001}, {'a', 0, 0xFFFF, 8, 0xEE}}, "M:0ABC:0010 Z:0000:00EE"},
    {"first_fit",
        {{'a', 0, 0x10, 0, 0x1001}, {'a', 0, 0x10, 0, 0x1012}, {'a', 0, 0x10, 0, 0x1023}, {'f', 0x1001, 0, 0, 0},
            {'a', 0, 0x08, 0, 0x1001}},
        "M:0ABC:0008 M:0000:0007 M:0ABC:0010 M:0ABC:0010 Z:0000:00CC"},
    // Freeing only marks a block free; the walk of the next call joins it.
    {"free_marks_only",
        {{'a', 0, 0x10, 0, 0x1001}, {'a', 0, 0x10, 0, 0x1012}, {'f', 0x1001, 0, 0, 0}, {'f', 0x1012, 0, 0, 0}},
        "M:0000:0010 M:0000:0010 Z:0000:00DD"},
    {"joined_on_allocate",
        {{'a', 0, 0x10, 0, 0x1001}, {'a', 0, 0x10, 0, 0x1012}, {'f', 0x1001, 0, 0, 0}, {'f', 0x1012, 0, 0, 0},
            {'a', 0, 0x30, 0, 0x1001}},
        "M:0ABC:0030 Z:0000:00CE"},
    {"largest_of_several",
        {{'a', 0, 0x20, 0, 0x1001}, {'a', 0, 0x10, 0, 0x1022}, {'f', 0x1001, 0, 0, 0}, {'a', 0, 0xE0, 8, 0xCD}},
        "M:0000:0020 M:0ABC:0010 Z:0000:00CD"},
    {"free_not_a_block", {{'f', 0x1005, 0, 9, 0}}, "Z:0000:00FF"},
    // DOS checks only the MCB's letter: a second free of a block is no error.
    {"free_twice", {{'a', 0, 0x10, 0, 0x1001}, {'f', 0x1001, 0, 0, 0}, {'f', 0x1001, 0, 0, 0}},
        "M:0000:0010 Z:0000:00EE"},
    {"shrink", {{'a', 0, 0xFF, 0, 0x1001}, {'r', 0x1001, 0x40, 0, 0}}, "M:0ABC:0040 Z:0000:00BE"},
    {"grow_into_free", {{'a', 0, 0x10, 0, 0x1001}, {'r', 0x1001, 0x80, 0, 0}}, "M:0ABC:0080 Z:0000:007E"},
    {"grow_to_the_end", {{'a', 0, 0x10, 0, 0x1001}, {'r', 0x1001, 0xFF, 0, 0}}, "Z:0ABC:00FF"},
    // Too much: the block takes all it can, and BX says how much that is.
    {"grow_too_far",
        {{'a', 0, 0x10, 0, 0x1001}, {'a', 0, 0x10, 0, 0x1012}, {'f', 0x1012, 0, 0, 0}, {'a', 0, 0x10, 0, 0x1012},
            {'f', 0x1001, 0, 0, 0}, {'a', 0, 0x5, 0, 0x1001}, {'r', 0x1001, 0x20, 8, 0x10}},
        "M:0ABC:0010 M:0ABC:0010 Z:0000:00DD"},
    {"grow_blocked", {{'a', 0, 0x10, 0, 0x1001}, {'a', 0, 0x10, 0, 0x1012}, {'r', 0x1001, 0x11, 8, 0x10}},
        "M:0ABC:0010 M:0ABC:0010 Z:0000:00DD"},
    {"resize_not_a_block", {{'r', 0x1050, 0x10, 9, 0}}, "Z:0000:00FF"},
    // A chain the program broke: error 7 from a call that walks it, no crash.
    {"broken_then_allocate",
        {{'a', 0, 0x10, 0, 0x1001}, {'p', 0x1011, 'X', 0, 0}, {'a', 0, 0x20, 7, 0}, {'r', 0x1001, 0x20, 7, 0}},
        "M:0ABC:0010 X:0000:00EE broken"},
    {"size_past_the_end", {{'a', 0, 0x10, 0, 0x1001}, {'!', 0x1000, 0xFF, 0, 0}, {'a', 0, 0x20, 7, 0}},
        "M:0ABC:00FF broken"},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class Memory : public testing::TestWithParam<Case> { };

TEST_P(Memory, CallsLeaveTheChain)
{
    const Case& c = GetParam();
    auto memory = std::make_unique<std::uint8_t[]>(end * 16 + 16);
    Arena arena(memory.get(), first, end);
    arena.clear();
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
        const Call& call = c.calls[i];
        std::uint16_t block = 0, largest = 0;
        std::uint8_t e = 0;
        switch (call.what) {
        case 'a': e = arena.allocate(call.paragraphs, owner, block, largest); break;
        case 'f': e = arena.free(call.segment); break;
        case 'r': e = arena.resize(call.segment, call.paragraphs, largest); break;
        case 'p': memory[call.segment * 16u] = static_cast<std::uint8_t>(call.paragraphs); break;
        case '!': memory[call.segment * 16u + 3] = static_cast<std::uint8_t>(call.paragraphs); break;
        }
        EXPECT_EQ(call.error, e) << "call " << i;
        if (call.what == 'a' && e == 0) {
            EXPECT_EQ(call.ax_or_bx, block) << "call " << i;
        }
        if (e == not_enough_memory) {
            EXPECT_EQ(call.ax_or_bx, largest) << "call " << i;
        }
    }
    EXPECT_EQ(c.chain, walk(memory.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Memory, testing::ValuesIn(cases), [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

} // namespace
} // namespace nybble::dosrun
