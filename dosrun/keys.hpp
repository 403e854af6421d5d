// Keys as a PC's keyboard gives them, and INT 16h, the BIOS's keyboard. On
// a terminal, the escape sequence of a key that types no byte (an arrow,
// F1, Home...) is one key, with the PC's scan code; elsewhere every byte is
// a key of its own.
#pragma once

#include "console.hpp"
#include "served.hpp"

#include <span>

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

// A key as the keyboard BIOS keeps it: the byte it types and its scan
// code. A key that types no byte has byte 0, or E0h for the grey keys of
// the enhanced keyboard (the arrows and the six above them).
struct Key {
    std::uint8_t byte = 0;
    std::uint8_t scan = 0;

    // Whether only the enhanced keyboard has it (F11, F12, Alt with an
    // arrow...): INT 16h 00h and 01h drop these, as the BIOS does.
    constexpr bool enhanced_only() const { return scan >= 0x85; }
    // AX as INT 16h gives it: 10h and 11h keep E0h, 00h and 01h give 00h.
    constexpr std::uint16_t ax(bool enhanced) const
    {
        const std::uint8_t al = byte == 0xE0 && scan != 0 && !enhanced ? 0 : byte;
        return static_cast<std::uint16_t>(scan << 8 | al);
    }
    constexpr bool operator==(const Key&) const = default;
};

// The PC keyboard's scan code of the key that types byte on a US layout;
// 0 for a byte no key types by itself.
std::uint8_t scan_code(std::uint8_t byte);

// What bytes from a terminal that begin with Esc come to.
struct Decoded {
    enum class Is : std::uint8_t {
        key, // key, from the first length bytes
        nothing, // a whole sequence of a key the PC has not (F13, a keypad 5)
        more, // too few bytes to tell yet
    };
    Is is = Is::more;
    std::size_t length = 0;
    Key key;
};

// Decodes the key at bytes[0], which is Esc, from the n bytes that have
// come. With complete, no more will come at once, so the answer is never
// more: an unfinished sequence is Esc alone, and Esc with a letter or digit
// is Alt with it, as terminals send Alt.
Decoded decode(const std::uint8_t* bytes, std::size_t n, bool complete);

class Machine;

// The keyboard as the program's calls see it, on the machine's console.
class Keyboard {
public:
    // Registers INT 16h's rows with the machine, to be served on it.
    explicit Keyboard(Machine& machine);
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // Its rows of the table of what dosrun serves.
    static std::span<const Service> rows();
    // INT 16h's functions.
    void read_key(Call& c);
    void key_ready(Call& c);
    void shift_keys(Call& c);

    // Whether keys are decoded: input is a terminal.
    bool decoding() const
    {
        if (decoding_ < 0) // what the input is never changes once known
            decoding_ = con_.con_terminal();
        return decoding_ > 0;
    }

    // INT 16h 00h and 10h: waits for the next key and takes it; without
    // enhanced, keys only the enhanced keyboard has are dropped.
    Key read(bool enhanced);
    // INT 16h 01h and 11h: the next key, left for the next read; false
    // when none is there now.
    bool peek(bool enhanced, Key& key);

    // DOS's console input, a byte at a time: for a key that types no byte,
    // 00h, then its scan code at the next call.
    std::uint8_t read_byte();
    // Whether a byte is there now; one on the terminal is not taken.
    bool byte_ready();
    // As read_byte where a key is there now, else false.
    bool read_byte_now(std::uint8_t& byte);
    // DOS's line input: the next key's byte, waiting for one; keys that type
    // none are dropped. With ends, false at the end of input.
    bool read_typed(std::uint8_t& byte, bool ends);

    // Drops what was typed ahead, held here or not.
    void discard();

private:
    enum class Got : std::uint8_t { key, none, ended };
    // Makes the next key the one held: with wait, waits for it; else none
    // when no byte is there now. With ends, the end of input is ended;
    // else it ends the program.
    Got fetch(bool wait, bool ends = false);
    // Takes the next byte from the terminal into bytes_.
    Got take(bool wait, bool ends);
    // Whether another byte comes at once, as one of the same sequence would.
    bool follows();

    Machine& machine_;
    Console& con_;
    mutable signed char decoding_ = -1; // not yet known
    // The next key, taken from the terminal and not yet by the program.
    Key held_;
    bool holding_ = false;
    // Bytes taken from the terminal and not yet decoded into keys.
    std::uint8_t bytes_[16];
    std::size_t byte_count_ = 0;
    // The scan code DOS gives at the next call, after the 00h of a key.
    std::uint8_t scan_next_ = 0;
    char text_[32] = {}; // what a call did, for the trace
};

} // namespace nybble::dosrun
