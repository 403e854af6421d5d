// The listing nasm writes with -l, read for the debugger: each line of
// source beside the offset of its bytes, and the labels as offsets.
#pragma once

#include "list.hpp"

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

class Listing {
public:
    // Reads the listing in file, of a program loaded at origin (100h for a
    // .COM file) in memory at base; its bytes must be the program's.
    // Returns nullptr, or the one line that says why it is refused.
    const char* read(const char* file, const std::uint8_t* base, std::uint16_t origin);

    bool loaded() const { return !lines_.empty(); }
    // The label at offset, or nullptr.
    const char* label_at(std::uint16_t offset) const;
    // The source of the instruction at offset, without its comment, or nullptr.
    const char* source_at(std::uint16_t offset) const;
    // The label called name (case as written, or any case where only one
    // matches); false where there is none.
    bool find(const char* name, std::uint16_t& offset) const;

    static constexpr std::size_t name_size = 64;
    static constexpr std::size_t text_size = 96;

private:
    struct Line {
        std::uint16_t offset;
        char text[text_size];
    };
    struct Label {
        std::uint16_t offset;
        char name[name_size];
    };
    List<Line> lines_;
    List<Label> labels_;
    char why_[384] = {};
};

} // namespace nybble::dosrun
