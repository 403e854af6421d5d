// What the parts of the console layer share among themselves.
//
// Errors: a call that can fail returns why as -errno, with a count
// (ssize_t, n >= 0) or without one (int, 0 for done), up to the one place
// that ends the program with its message (die in io.cpp), or to the program
// through retry and write_all. Words for a person are only in messages,
// and in parse_word's reason for a usage error.
#pragma once

#include "detail.hpp"

namespace nybble::detail {

// Cursors over the empty buffers, before the first byte.
Cursors start_cursors();

// The name that signs every message; set once at start.
extern const char* program_name;

// Writes "name: what: why" as one line to standard error, with ": more"
// after why when there is more; on a fresh line where mid_line says so.
void say(const char* what, const char* why, const char* more = nullptr);

// Whether standard error is a terminal whose last byte written, by the
// program through standard output or standard error, was not a line end.
bool mid_line();

// Moves fd above the standard three, so that a closed standard output is
// never replaced by one of ours.
int private_fd(int fd);

// Leaves standard input just after the last byte the program read, as the
// last hold_input recorded it. Returns 0 or -errno.
int give_back();
// Says that the give back failed with -errno err.
void report_give_back(int err);

// The terminal's settings (terminal.cpp); when to change them is for
// signals.cpp. Whether standard input is a terminal; saves its settings;
// sets key-at-a-time mode from them (false with errno set); puts them back.
bool terminal_probe();
bool terminal_save();
bool terminal_set_mode();
void terminal_put_back();
// Whether the program may set the terminal now.
bool terminal_foreground();
// Drops what was typed on the terminal and not yet read.
void terminal_discard();

// The display of set_display, where there is one: left for good, or for
// a stop (once until it is taken again); taken again after a stop, in the
// foreground (with always, even where it was never left, as after a
// SIGSTOP, which no handler sees); and drawn again, out of any handler, as
// the display sees fit.
bool display_shown();
void display_leave(bool stop);
void display_enter(bool always = false);
void display_redraw();

// tell_end's, or nullptr.
using TellEnd = void (*)(int status, int sig, const char* what, const char* why);
extern TellEnd tell_end;

} // namespace nybble::detail
