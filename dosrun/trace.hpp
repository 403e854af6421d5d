// dosrun's trace: a line for each instruction before it runs, and one for
// each console call served after it, written through a buffer of its own.
#pragma once

#include "cpu.hpp"
#include "disasm.hpp"

#include <cstddef>
#include <cstdint>

#include <sys/stat.h>

namespace nybble::dosrun {

class Trace {
public:
    // Where the trace goes, for messages; nullptr for none.
    const char* file = nullptr;

    // Opens the file called name for the trace; it may not be program,
    // the file just loaded, nor standard input, which it would cut to
    // nothing. Returns nullptr, or why not.
    const char* open(const char* name, const struct stat& program);

    // Each line goes into the buffer, which must not be full: flush() it
    // first when it is.
    bool full() const { return room() < longest_line; }

    // The line of the instruction at CS:IP, before it runs: CS:IP, its
    // bytes, its text, the registers, the flags, and its memory operand's
    // address and value where it has one.
    void instruction(cpu::Cpu& cpu);
    // The same line, less its line end, at at, which has room for
    // longest_line; returns its end.
    static char* line(char* at, cpu::Cpu& cpu);
    static constexpr std::size_t longest_line = 512; // any line, most_text escaped included

    // Lines of their own, after a console call: "; " call " " what.
    void note(const char* call, const char* what);
    // "; INT 21h 01h read 41h 'A'": the byte as NASM writes a number, and
    // as a character where it is a printable one.
    void note_byte(const char* call, const char* verb, std::uint8_t byte);
    // "; INT 21h 09h wrote 6 bytes "Hello!"": the count, and the bytes in
    // double quotes with C's escapes, the first most_text of them only.
    void note_bytes(const char* call, const char* verb, const std::uint8_t* bytes, std::size_t n);

    // Writes out the lines so far; returns nullptr, or why the trace
    // cannot be written, after which nothing more is. An ending signal may
    // come while it waits, so the console must hold its place in the input
    // first.
    const char* flush();
    bool failed() const { return error_ != 0; }
    // Why the trace cannot be written, or nullptr while it can.
    const char* failure() const;

private:
    static constexpr std::size_t size = 512 * 1024;
    static constexpr unsigned most_bytes = 16; // of an instruction's, shown
    static constexpr std::size_t most_text = 64; // of a call's bytes, shown
    static constexpr std::size_t most_what = 256; // of a note's text

    static char buffer[size];

    char* at_ = buffer;
    int fd_ = -1;
    int error_ = 0;

    const char* take(int fd, const struct stat& program);
    std::size_t room() const { return static_cast<std::size_t>(buffer + size - at_); }
    char* start_note();
};

} // namespace nybble::dosrun
