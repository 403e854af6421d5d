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

// What the monitor commands show that the stub cannot work out itself.
struct Views {
    // The trace's line for the instruction at CS:IP, with the registers;
    // good until the next call.
    const char* (*line)(const dosrun::Engine& engine) = nullptr;
    // The screen as text, or nullptr where there is none.
    const char* (*screen)() = nullptr;
};

// Serves gdb on the connected socket fd, which it closes at the end.
Ending serve(dosrun::Engine& engine, int fd, const Views& views);

// The target description gdb reads with qXfer:features:read.
extern const char target_xml[];

} // namespace nybble::gdb
