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
    // first when it is, or spill() it where only the last lines are kept.
    bool full() const { return room() < longest_line; }

    // --last n: only the last n lines are kept, and written out as the
    // whole trace at each flush (into a file of the trace's own) or at
    // finish() (where it shares a descriptor, or is not a file).
    void keep_last(std::uint64_t n);
    bool keeps_last() const { return last_ != 0; }
    // Moves the lines so far into the last n kept, writing nothing.
    void spill();
    // At the end of the run or a stop: the last lines out, wherever they go.
    const char* finish();

    // --trace-only program: no line for an instruction at from or above
    // (dosrun's ROM); the notes of the calls stay.
    void leave_out_from(std::uint32_t from) { leave_out_ = from; }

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
    // Then ", " and then, where it is given.
    void note_bytes(
        const char* call, const char* verb, const std::uint8_t* bytes, std::size_t n, const char* then = nullptr);

    // Writes out the lines so far; returns nullptr, or why the trace
    // cannot be written, after which nothing more is. An ending signal may
    // come while it waits, so the console must hold its place in the input
    // first.
    const char* flush();
    bool failed() const { return error_ != 0; }
    // In a signal's handler, as the run ends by sig: the lines so far out,
    // then "; ended by SIGPIPE" (or the signal's number).
    void end_by_signal(int sig);
    // Why the trace cannot be written, or nullptr while it can.
    const char* failure() const;

private:
    static constexpr std::size_t size = 512 * 1024;
    static constexpr unsigned most_bytes = 16; // of an instruction's, shown
    static constexpr std::size_t most_text = 64; // of a call's bytes, shown
    static constexpr std::size_t most_what = 256; // of a note's text
    static constexpr std::size_t most_then = 64; // of what follows a note's bytes

    static char buffer[size];

    char* at_ = buffer;
    int fd_ = -1;
    int error_ = 0;
    bool own_file_ = false; // a regular file of the trace's own, which can be written over
    std::uint32_t leave_out_ = cpu::memory_size;

    // The last lines: their bytes in a ring, and where each begins.
    std::uint64_t last_ = 0;
    char* ring_ = nullptr;
    std::uint64_t ring_size_ = 0;
    std::uint64_t* starts_ = nullptr; // last_ of them, in a ring
    std::uint64_t lines_ = 0, first_ = 0; // kept, and the oldest's slot
    std::uint64_t begin_ = 0, end_ = 0; // of the bytes kept, counted from the start
    void keep(const char* line, std::uint64_t n);
    int write_ring();

    const char* take(int fd, const struct stat& program);
    int write_out(const char* bytes, std::size_t n);
    std::size_t room() const { return static_cast<std::size_t>(buffer + size - at_); }
    char* start_note();
};

} // namespace nybble::dosrun
