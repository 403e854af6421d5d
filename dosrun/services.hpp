// The DOS and BIOS console services dosrun serves a program: INT 20h,
// INT 21h, the CP/M-style call 5 and INT 10h, on the program's
// processor and through the same console as the native programs.
#pragma once

#include "console.hpp"
#include "cpu.hpp"
#include "display.hpp"
#include "served.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace nybble::dosrun {

class Keyboard;
class Machine;

class Services {
public:
    // Registers its rows with the machine, to be served on it; keys are
    // read from keyboard.
    Services(Machine& machine, Keyboard& keyboard);
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // Its rows of the table of what dosrun serves.
    static std::span<const Service> rows();

    // Each serves its call, from the HLT of dosrun's handler, whose IRET
    // (or for call 5, dosrun) then returns to the program.
    void end_0(Call& c);
    void end_status(Call& c);
    void read_echo(Call& c);
    void write_dl(Call& c);
    void direct(Call& c);
    void read_quiet(Call& c);
    void write_string(Call& c);
    void read_line(Call& c);
    void status(Call& c);
    void discard_then(Call& c);
    void set_vector(Call& c);
    void date(Call& c);
    void time(Call& c);
    void version(Call& c);
    void get_vector(Call& c);
    // 3Fh and 40h on a handle to the console, for the file services:
    // standard input, output, or with error standard error.
    void read_console(Call& c);
    void write_console(Call& c, bool error);

    // Where the console's output goes besides, or instead of, the stream.
    void set_display(Display* d) { display_ = d; }

private:
    // What DOS writes to the console: standard output, or standard error.
    void out(const std::uint8_t* bytes, std::size_t n, bool error = false);
    void out(std::uint8_t byte)
    {
        if (!display_ || display_->put(byte))
            con_.con_out(byte);
    }

    std::uint8_t reg8(cpu::Reg r, bool high) const
    {
        const std::uint16_t v = cpu_.get(r);
        return static_cast<std::uint8_t>(high ? v >> 8 : v);
    }
    void set_al(std::uint8_t al)
    {
        cpu_.set(cpu::Reg::ax, static_cast<std::uint16_t>((cpu_.get(cpu::Reg::ax) & 0xFF00) | al));
    }
    // ZF or CF as the program gets them back from call c.
    void set_flag(const Call& c, std::uint16_t flag, bool on);
    // DOS's console input, a byte at a time; keys decoded on a terminal.
    bool byte_ready();
    std::uint8_t read_byte();
    // What the text of a call says, formatted.
    [[gnu::format(printf, 2, 3)]] const char* say(const char* format, ...);
    // One line typed and edited as function 0Ah does, into to with room
    // bytes, its CR counted; returns how many bytes before the CR, which it
    // stores after them. With ends, the end of input ends the line, and
    // ended says so; else it ends the program.
    std::size_t edit(std::uint8_t* to, std::size_t room, bool ends, bool& ended);

    Machine& machine_;
    cpu::Cpu& cpu_;
    Console& con_;
    Keyboard& keyboard_;
    Display* display_ = nullptr;
    char text_[96] = {};
    // A string or block on its way in or out; not on the stack, for its size.
    static inline std::uint8_t block_[0x10000];
    // What edit() read, the first bytes and how many in all, and the BELs
    // it wrote for bytes with no room.
    std::uint8_t typed_[64] = {};
    std::size_t typed_n_ = 0;
    std::size_t bels_ = 0;
    // Function 3Fh on a terminal: the line typed, and how much of it the
    // program has read.
    std::uint8_t line_[129] = {};
    std::size_t line_size_ = 0;
    std::size_t line_read_ = 0;
};

} // namespace nybble::dosrun
