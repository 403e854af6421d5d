// What the parts of the console layer share among themselves.
#pragma once

#include "console.hpp"

#include <csignal>

namespace nybble::detail {

// Cursors over the empty buffers, before the first byte.
Cursors start_cursors();

// The name that signs every message; set once at start.
extern const char* program_name;

// Writes "name: what: why" as one line to standard error, with ": more"
// after why when there is more.
void say(const char* what, const char* why, const char* more = nullptr);

// The set of sig alone.
inline sigset_t only(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

// Installs handler for sig, with every other signal blocked while it runs
// but for SIGCONT when open_continue, unless sig is ignored: an ignored
// signal stays so.
void catch_signal(int sig, void (*handler)(int), bool open_continue = false);
// The same for a handler that is told who sent the signal.
void catch_signal(int sig, void (*handler)(int, siginfo_t*, void*), bool open_continue = false);

// Moves fd above the standard three, so that a closed standard output is
// never replaced by one of ours.
int private_fd(int fd);

// Puts standard input into key-at-a-time mode when it is a terminal, and
// keeps it so across stops until terminal_leave. Returns whether it is one.
bool terminal_enter();

// Puts the terminal back exactly as it was for good; does nothing when
// untouched. terminal_restore is the same for a signal handler.
void terminal_leave();
void terminal_restore();

// Waiting for a key, a stop is held rather than handled: SIGTSTP stays
// pending, blocked and at its default, so that a SIGCONT that comes before
// it is taken cancels it in the kernel, as it would with no handler at all.
// stop_hold returns a descriptor that polls readable while one is pending,
// or -1 where stops cannot be held. stop_take puts the terminal back, lets
// the stop happen, and enters the mode again; stop_release ends the hold.
int stop_hold();
void stop_take();
void stop_release();

// Whether the program may set the terminal now.
bool terminal_foreground();

// Drops what was typed on the terminal and not yet read.
void terminal_discard();

// Catches the stop signals and SIGCONT, as terminal_enter does, for a
// display on a terminal that input may not be.
void catch_stops();

// The display of set_display, where there is one: left for good, or for
// a stop (once until it is taken again); taken again after a stop, in the
// foreground; and drawn again, out of any handler, as the display sees fit.
bool display_shown();
void display_leave(bool stop);
void display_enter();
void display_redraw();

} // namespace nybble::detail
