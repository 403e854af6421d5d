// dosrun --gdb ENDPOINT: the program run under gdb, on the engine.
#pragma once

#include "gdb_endpoint.hpp"
#include "machine.hpp"
#include "video.hpp"

#include <cstdint>

namespace nybble::dosrun {

// Waits for gdb at endpoint, parsed from the option's text given, and
// serves it the program on the machine, with history steps to go back
// over and screen for monitor screen; ends dosrun as the run ends.
[[noreturn]] void run_under_gdb(
    Machine& machine, Screen& screen, gdb::Endpoint& endpoint, const char* given, std::uint64_t history);

} // namespace nybble::dosrun
