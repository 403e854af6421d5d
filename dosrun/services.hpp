// The DOS and BIOS console services dosrun serves a program: INT 21h, the
// CP/M-style call 5, INT 10h and INT 16h, on the program's processor and
// through the same console as the native programs.
#pragma once

#include "console.hpp"
#include "cpu.hpp"
#include "dos.hpp"

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

// What a call came to, for the machine to act on and the trace to tell.
struct Served {
    enum class Kind : std::uint8_t {
        text, // done: text says what it did
        byte, // done: it read or wrote byte
        bytes, // done: it read or wrote bytes
        ends, // the program ends with status byte; text says so
        stop, // not served: text says why, for the line that stops the run
    };
    Kind kind = Kind::text;
    const char* call = nullptr; // "INT 21h 09h", "call 5 02h"
    const char* verb = nullptr; // "read" or "wrote"
    std::uint8_t byte = 0;
    const std::uint8_t* bytes = nullptr;
    std::size_t n = 0;
    const char* text = nullptr;

    void done(const char* read_or_wrote, std::uint8_t one)
    {
        kind = Kind::byte;
        verb = read_or_wrote;
        byte = one;
    }
    void done(const char* read_or_wrote, const std::uint8_t* these, std::size_t count)
    {
        kind = Kind::bytes;
        verb = read_or_wrote;
        bytes = these;
        n = count;
    }
};

class Services {
public:
    // rom: where the ROM starts, whose bytes no call writes.
    Services(cpu::Cpu& cpu, Console& con, std::uint32_t rom) : cpu_(cpu), con_(con), rom_(rom) { }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;
    // The calls of the program, its memory and its files, served by dos.
    void serve_with(Dos& dos) { dos_ = &dos; }

    // Each serves the call the registers ask for, from the HLT of dosrun's
    // handler, whose IRET then returns to the program.
    Served int_20h();
    Served int_21h()
    {
        // 01h and 02h carry every byte of the nybble programs: served here,
        // in line in the machine's loop; the rest through the table.
        const std::uint8_t function = reg8(cpu::Reg::ax, true);
        Served s;
        if (function == 0x01) {
            s.call = "INT 21h 01h";
            read_echo(s);
        } else if (function == 0x02) {
            s.call = "INT 21h 02h";
            write_dl(s);
        } else {
            s = dos(function);
        }
        return s;
    }
    Served int_10h();
    Served int_16h();
    // A call 5 with its function in CL: its flags are the ones it returns with.
    Served call_5();

private:
    // The services, as the README's table lists them.
    void end_0(Served& s);
    void read_echo(Served& s)
    {
        const std::uint8_t byte = con_.con_in_echo();
        set_al(byte);
        s.done("read", byte);
    }
    void write_dl(Served& s)
    {
        const std::uint8_t dl = reg8(cpu::Reg::dx, false);
        con_.con_out(dl);
        set_al(dl); // as DOS leaves it
        s.done("wrote", dl);
    }
    void direct(Served& s);
    void read_quiet(Served& s);
    void write_string(Served& s);
    void read_line(Served& s);
    void status(Served& s);
    void discard_then(Served& s);
    void set_vector(Served& s);
    void date(Served& s);
    void time(Served& s);
    void version(Served& s);
    void get_vector(Served& s);
    void read_handle(Served& s);
    void write_handle(Served& s);
    void end_status(Served& s);
    Device device(std::uint16_t handle) const;
    void bad_handle(Served& s, std::uint16_t handle, Device device);
    void teletype(Served& s);
    void video_mode(Served& s);
    void read_key(Served& s);
    void key_ready(Served& s);
    void shift_keys(Served& s);

    // Starts serving a call: its name and how it returns, for what follows.
    void enter(const char* call, bool frame);
    // INT 21h's function, as call names it.
    Served dos_function(std::uint8_t function, const char* call);
    void not_served(Served& s, std::uint8_t function);

    // INT 21h's table, for function AH.
    Served dos(std::uint8_t function);

    std::uint8_t reg8(cpu::Reg r, bool high) const
    {
        const std::uint16_t v = cpu_.get(r);
        return static_cast<std::uint8_t>(high ? v >> 8 : v);
    }
    void set_al(std::uint8_t al)
    {
        cpu_.set(cpu::Reg::ax, static_cast<std::uint16_t>((cpu_.get(cpu::Reg::ax) & 0xFF00) | al));
    }
    void set_ah(std::uint8_t ah);
    std::uint8_t peek(std::uint16_t seg, std::uint16_t offset) const;
    void poke(std::uint16_t seg, std::uint16_t offset, std::uint8_t byte);
    // ZF or CF as the program gets them back.
    void set_flag(std::uint16_t flag, bool on);
    // What the text of a call says, formatted.
    [[gnu::format(printf, 2, 3)]] const char* say(const char* format, ...);
    // One line typed and edited as function 0Ah does, into to with room
    // bytes, its CR counted; returns how many bytes before the CR, which it
    // stores after them. With ends, the end of input ends the line, and
    // ended says so; else it ends the program.
    std::size_t edit(std::uint8_t* to, std::size_t room, bool ends, bool& ended);

    cpu::Cpu& cpu_;
    Console& con_;
    std::uint32_t rom_;
    Dos* dos_ = nullptr;
    const char* call_ = "INT 21h"; // the call being served, for its messages
    bool frame_ = true; // called by an interrupt: its flags are in the frame it returns by
    char text_[96] = {};
    // A string or block on its way in or out; not on the stack, for its size.
    static inline std::uint8_t block_[0x10000];
    // Function 3Fh on a terminal: the line typed, and how much of it the
    // program has read.
    std::uint8_t line_[129] = {};
    std::size_t line_size_ = 0;
    std::size_t line_read_ = 0;
};

} // namespace nybble::dosrun
