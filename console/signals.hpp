// What the rest of the console layer asks of its signal code (signals.cpp):
// where the program stands, so that a handler knows whether it may act.
#pragma once

#include "detail.hpp"

namespace nybble::detail {

// Catches every signal whose default ends the program, but for those
// that are ignored; once, when standard input is first looked at.
void catch_ending_signals();

// Around a call that may block: an ending signal there ends the program at
// once, and one that came before is acted on in enter_wait.
void enter_wait();
void leave_wait();

// The way out: settling before the give back and the terminal, settled
// after them. An ending signal that came between ends the program in
// settled, by the first of them.
void settling();
void settled();

// Ends the program by sig, as if it had no handler.
[[noreturn]] void die_by(int sig);

// Puts standard input into key-at-a-time mode when it is a terminal, and
// keeps it so across stops until terminal_leave. Returns whether it is one.
bool terminal_enter();
// Catches the stop signals and SIGCONT, as terminal_enter does, for a
// display on a terminal that input may not be.
void catch_stops();
// Puts the terminal back exactly as it was, for good; does nothing when
// untouched.
void terminal_leave();

// For a debugger: SIGINT calls handler instead of ending the program; the
// terminal put back while its prompt reads a line, then the mode again.
void take_interrupts(void (*handler)());
void terminal_pause();
void terminal_resume();

// Waiting for a key, a stop is held rather than handled: SIGTSTP stays
// pending, blocked and at its default, so that a SIGCONT that comes before
// it is taken cancels it in the kernel, as it would with no handler at all.
// stop_hold returns a descriptor that polls readable while one is pending,
// or -1 where stops cannot be held. stop_take puts the terminal back, lets
// the stop happen, and enters the mode again; stop_release ends the hold.
int stop_hold();
void stop_take();
void stop_release();

} // namespace nybble::detail
