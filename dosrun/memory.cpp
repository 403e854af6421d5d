// DOS's memory calls on the chain of MCBs. As DOS 2.1 to 6 do, a freed
// block is only marked free: neighbours are joined as the chain is walked
// to allocate or resize, and a chain found broken on the way is error 7.
#include "memory.hpp"

#include <cstring>

namespace nybble::dosrun {

namespace {

constexpr std::uint32_t paragraph(std::uint16_t segment)
{
    return static_cast<std::uint32_t>(segment) << 4;
}

} // namespace

Mcb Arena::at(std::uint16_t mcb) const
{
    const std::uint8_t* p = memory_ + paragraph(mcb);
    return {p[0], static_cast<std::uint16_t>(p[1] | p[2] << 8), static_cast<std::uint16_t>(p[3] | p[4] << 8)};
}

void Arena::byte(std::uint32_t at, std::uint8_t value)
{
    if (write_)
        write_(owner_, at, value);
    else
        memory_[at] = value;
}

void Arena::put(std::uint16_t mcb, Mcb m)
{
    const std::uint32_t at = paragraph(mcb);
    byte(at, m.kind);
    byte(at + 1, static_cast<std::uint8_t>(m.owner));
    byte(at + 2, static_cast<std::uint8_t>(m.owner >> 8));
    byte(at + 3, static_cast<std::uint8_t>(m.size));
    byte(at + 4, static_cast<std::uint8_t>(m.size >> 8));
}

void Arena::clear()
{
    for (std::uint32_t i = 0; i < 16; ++i)
        byte(paragraph(first_) + i, 0);
    put(first_, {'Z', 0, static_cast<std::uint16_t>(end_ - first_ - 1)});
}

void Arena::name(std::uint16_t block, const char* name)
{
    const std::uint32_t at = paragraph(static_cast<std::uint16_t>(block - 1)) + 8;
    for (std::uint32_t i = 0, end = 0; i < 8; ++i) {
        end = end || name[i] == '\0';
        byte(at + i, end ? 0 : static_cast<std::uint8_t>(name[i]));
    }
}

bool Arena::signed_mcb(std::uint16_t mcb) const
{
    const std::uint8_t kind = memory_[paragraph(mcb)];
    return kind == 'M' || kind == 'Z';
}

bool Arena::next(std::uint16_t mcb, std::uint16_t& after) const
{
    const Mcb m = at(mcb);
    const std::uint32_t beyond = mcb + 1u + m.size;
    if (m.kind == 'Z') {
        after = 0;
        return beyond == end_;
    }
    if (m.kind != 'M' || beyond >= end_)
        return false;
    after = static_cast<std::uint16_t>(beyond);
    return true;
}

bool Arena::merge_free(std::uint16_t mcb)
{
    for (;;) {
        std::uint16_t after;
        if (!next(mcb, after))
            return false;
        if (after == 0)
            return true;
        const Mcb m = at(mcb), n = at(after);
        if (n.kind != 'M' && n.kind != 'Z')
            return false;
        if (n.owner != 0)
            return true;
        // The two and the MCB between them become one block.
        put(mcb, {n.kind, m.owner, static_cast<std::uint16_t>(m.size + 1 + n.size)});
    }
}

void Arena::split(std::uint16_t mcb, std::uint16_t paragraphs)
{
    const Mcb m = at(mcb);
    if (m.size == paragraphs)
        return;
    const auto rest = static_cast<std::uint16_t>(mcb + 1 + paragraphs);
    for (std::uint32_t i = 0; i < 16; ++i)
        byte(paragraph(rest) + i, 0);
    put(rest, {m.kind, 0, static_cast<std::uint16_t>(m.size - paragraphs - 1)});
    put(mcb, {'M', m.owner, paragraphs});
}

std::uint8_t Arena::allocate(
    std::uint16_t paragraphs, std::uint16_t owner, std::uint16_t& block, std::uint16_t& largest)
{
    largest = 0;
    for (std::uint16_t mcb = first_; mcb != 0;) {
        if (at(mcb).owner == 0) {
            if (!merge_free(mcb))
                return mcbs_destroyed;
            const Mcb m = at(mcb);
            if (m.size >= paragraphs) {
                split(mcb, paragraphs); // the rest, if any, stays free
                put(mcb, {at(mcb).kind, owner, paragraphs});
                block = static_cast<std::uint16_t>(mcb + 1);
                return 0;
            }
            if (m.size > largest)
                largest = m.size;
        }
        if (!next(mcb, mcb))
            return mcbs_destroyed;
    }
    return not_enough_memory;
}

std::uint8_t Arena::free(std::uint16_t block)
{
    const auto mcb = static_cast<std::uint16_t>(block - 1);
    if (!signed_mcb(mcb))
        return bad_block;
    const Mcb m = at(mcb);
    put(mcb, {m.kind, 0, m.size});
    return 0;
}

std::uint8_t Arena::resize(std::uint16_t block, std::uint16_t paragraphs, std::uint16_t& largest)
{
    const auto mcb = static_cast<std::uint16_t>(block - 1);
    if (!signed_mcb(mcb))
        return bad_block;
    if (!merge_free(mcb))
        return mcbs_destroyed;
    const Mcb m = at(mcb);
    if (paragraphs <= m.size) {
        // A shorter block leaves a free one behind it, when there is room
        // for its MCB.
        if (paragraphs < m.size)
            split(mcb, paragraphs);
        return 0;
    }
    largest = m.size; // it keeps all it could join
    return not_enough_memory;
}

} // namespace nybble::dosrun
