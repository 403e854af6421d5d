// dosrun --debug: the DEBUG-style commands, on the engine.
#pragma once

#include "engine.hpp"
#include "listing.hpp"

#include <cstdint>

namespace nybble::dosrun {

// What the session needs of dosrun around it.
class Surroundings {
public:
    // Writes out what the program wrote so far, before the session's own lines.
    virtual void flush_output() = 0;
    // The terminal for the prompt, then for the program again.
    virtual void to_prompt() = 0;
    virtual void to_program() = 0;
    // The processor, for the trace's lines.
    virtual cpu::Cpu& cpu() = 0;

protected:
    ~Surroundings() = default;
};

struct Session {
    int in = -1; // the commands
    int out = -1; // the session's lines
    bool echo = false; // commands from a file: each is written after its prompt
    const Listing* listing = nullptr; // or none
    const char* program = ""; // the file, for a stop's line
};

// Reads and runs commands until q or the end of them; returns the status
// dosrun ends with: the program's, if it ended, else 125.
int debug(Engine& engine, Surroundings& around, const Session& session);

class Machine;

// dosrun --debug on the machine loaded: the commands from the terminal, or
// from the file commands; the listing, if given, beside the program;
// history steps kept to go back over. Ends dosrun.
[[noreturn]] void debug(
    Machine& machine, const char* program, const char* commands, const char* listing, std::uint64_t history);

} // namespace nybble::dosrun
