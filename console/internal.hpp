// What the parts of the console layer share among themselves.
#pragma once

#include "console.hpp"

namespace nybble::detail {

// Cursors over the empty buffers, before the first byte.
Cursors start_cursors();

// The name that signs every message; set once at start.
extern const char* program_name;

// Writes "name: what: why" as one line to standard error, with ": more"
// after why when there is more.
void say(const char* what, const char* why, const char* more = nullptr);

// Installs handler for sig, with every other signal blocked while it runs
// but for SIGCONT when open_continue, unless sig is ignored: an ignored
// signal stays so.
void catch_signal(int sig, void (*handler)(int), bool open_continue = false);

// Puts standard input into key-at-a-time mode when it is a terminal, and
// keeps it so across stops until terminal_leave. Returns whether it is one.
bool terminal_enter();

// Puts the terminal back exactly as it was for good; does nothing when
// untouched. terminal_restore is the same for a signal handler.
void terminal_leave();
void terminal_restore();

} // namespace nybble::detail
