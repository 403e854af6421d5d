// Where what DOS writes to the console goes besides the stream of bytes: a
// screen, as on a PC. The commonest case, one byte that is no control and
// does not wrap, onto the screen before the program has used it, is taken
// here in line, for the programs that make a call a byte; the screen does
// the rest.
#pragma once

#include "cpu.hpp"

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

class Display {
public:
    // Puts bytes onto the screen; returns whether they go into the stream
    // as well, as they do until the program has used the screen.
    bool put(const std::uint8_t* bytes, std::size_t n)
    {
        if (n == 1 && quick(bytes[0]))
            return true;
        return put_slowly(bytes, n);
    }
    // One byte, as put() does; the byte's address taken only off the quick way.
    bool put(std::uint8_t byte) { return quick(byte) || put_byte_slowly(byte); }
    // Whether what the program writes still goes into the stream.
    bool streams() { return (quiet_ && *quiet_ && !cpu_->noted_write()) || streams_slowly(); }

protected:
    ~Display() = default;
    virtual bool put_slowly(const std::uint8_t* bytes, std::size_t n) = 0;
    virtual bool streams_slowly() = 0;

    // For the quick way, set by the screen: the BIOS data area, at
    // 0040:0000; page 0's cells of mode 3, and whether the screen is unused,
    // watched and shows them; the processor, whose note of a write into the
    // screen since the last check sends a byte the slow way.
    std::uint8_t* bda_ = nullptr;
    std::uint8_t* quick_cells_ = nullptr;
    const bool* quiet_ = nullptr;
    const cpu::Cpu* cpu_ = nullptr;

private:
    [[gnu::noinline]] bool put_byte_slowly(std::uint8_t byte) { return put_slowly(&byte, 1); }
    bool quick(std::uint8_t byte)
    {
        if (!quiet_ || !*quiet_ || cpu_->noted_write() || byte < 0x20)
            return false;
        std::uint8_t* const bda = bda_;
        const unsigned column = bda[0x50], row = bda[0x51];
        if (bda[0x62] != 0 || column + 1 >= 80 || row >= 25)
            return false;
        bda[0x50] = static_cast<std::uint8_t>(column + 1); // the adapter's cursor follows at its next look
        quick_cells_[(row * 80 + column) * 2] = byte;
        return true;
    }
};

} // namespace nybble::dosrun
