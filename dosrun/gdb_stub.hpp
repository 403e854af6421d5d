// dosrun as a gdb remote target: serves gdb's remote protocol on one
// connection, on the engine under every front end, until the run ends.
#pragma once

#include "engine.hpp"

#include <cstdint>

namespace nybble::gdb {

// How serving gdb came to an end.
struct Ending {
    enum class Kind : std::uint8_t {
        ended, // the program ended with status (gdb was told)
        stopped, // dosrun stopped the run: line says why (gdb was told)
        killed, // gdb killed the program
        detached, // gdb let go; the program is to run on to its end
        gone, // the connection broke: why says how
    };
    Kind kind = Kind::ended;
    std::uint8_t status = 0;
    const char* line = nullptr; // stopped
    const char* why = nullptr; // gone
};

// What the stub needs of dosrun beyond the engine.
struct Front {
    // The trace's line for the instruction at CS:IP, with the registers;
    // good until the next call. For monitor regs; nullptr for none.
    const char* (*line)() = nullptr;
    // The screen as text, or nullptr where there is none: monitor screen.
    const char* (*screen)() = nullptr;
    // Stops the program as soon as it can, a wait for input too; called
    // from another thread.
    void (*interrupt)() = dosrun::Engine::request_stop;
    // Before the program goes on: an interrupt that came while it stood,
    // which gdb has had its stop for, is forgotten.
    void (*resume)() = dosrun::Engine::clear_stop;
};

// Serves gdb on the connected socket fd, which it closes at the end.
Ending serve(dosrun::Engine& engine, int fd, const Front& front);

// For the console's last act on a way out that the stub did not see
// coming (the end of input, an I/O error): tells gdb the status.
void tell_exit(int status);

// The target description gdb reads with qXfer:features:read.
extern const char target_xml[];

} // namespace nybble::gdb
