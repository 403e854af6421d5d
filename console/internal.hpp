// What the parts of the console layer share among themselves.
#pragma once

#include "console.hpp"

namespace nybble::detail {

// Cursors over the empty buffers, before the first byte.
Cursors start_cursors();

// The name that signs every message; set once at start.
extern const char* program_name;

// Writes "name: what: why" as one line to standard error.
void say(const char* what, const char* why);

// Puts standard input into key-at-a-time mode when it is a terminal, and
// keeps it so across stops until terminal_leave. Returns whether it is one.
bool terminal_enter();

// Puts the terminal back exactly as it was; does nothing when untouched.
void terminal_leave();

} // namespace nybble::detail
