// Conventional memory as DOS hands it out: a chain of Memory Control
// Blocks, each a paragraph before the block it heads, on the machine's RAM.
#pragma once

#include <cstdint>

namespace nybble::dosrun {

// DOS's error codes for memory calls.
inline constexpr std::uint8_t mcbs_destroyed = 7;
inline constexpr std::uint8_t not_enough_memory = 8;
inline constexpr std::uint8_t bad_block = 9;

// An MCB's fields, as DOS lays them out: 'M' (more follow) or 'Z' (the
// last), the owning PSP's segment (0 for free), the size in paragraphs
// after it, and from DOS 4 on the owner's name in its last 8 bytes.
struct Mcb {
    std::uint8_t kind;
    std::uint16_t owner;
    std::uint16_t size;
};

class Arena {
public:
    // The chain starts with the MCB at segment first and ends where
    // conventional memory does, at segment end.
    Arena(std::uint8_t* memory, std::uint16_t first, std::uint16_t end) : memory_(memory), first_(first), end_(end) { }

    // Where the MCBs are written while the program runs: through write on
    // owner, so that a front end is told of each byte; memory itself without.
    using Write = void (*)(void* owner, std::uint32_t at, std::uint8_t byte);
    void write_through(Write write, void* owner)
    {
        write_ = write;
        owner_ = owner;
    }

    // Makes it one free block.
    void clear();
    // The MCB at segment mcb, as it stands in memory.
    Mcb at(std::uint16_t mcb) const;

    // INT 21h 48h, 49h and 4Ah. Each returns 0, or DOS's error code; where
    // memory is short, largest is the most there was.
    // Allocates paragraphs for owner at the first block that fits; block is
    // the segment after its MCB.
    std::uint8_t allocate(std::uint16_t paragraphs, std::uint16_t owner, std::uint16_t& block, std::uint16_t& largest);
    std::uint8_t free(std::uint16_t block);
    // Makes the block paragraphs long, or as long as it can be when there
    // is not that much.
    std::uint8_t resize(std::uint16_t block, std::uint16_t paragraphs, std::uint16_t& largest);

    std::uint8_t* memory() const { return memory_; }
    // Names the block, as DOS does the program's own.
    void name(std::uint16_t block, const char* name);

private:
    void put(std::uint16_t mcb, Mcb m);
    void byte(std::uint32_t at, std::uint8_t value);
    bool signed_mcb(std::uint16_t mcb) const;
    // The MCB after mcb, or 0 for the last; false if the chain is broken.
    bool next(std::uint16_t mcb, std::uint16_t& after) const;
    // Joins the free blocks straight after mcb to it; false if the chain
    // is broken.
    bool merge_free(std::uint16_t mcb);
    // Cuts mcb's block at paragraphs, the rest a free block of its own.
    void split(std::uint16_t mcb, std::uint16_t paragraphs);

    std::uint8_t* memory_;
    std::uint16_t first_;
    std::uint16_t end_;
    Write write_ = nullptr;
    void* owner_ = nullptr;
};

} // namespace nybble::dosrun
