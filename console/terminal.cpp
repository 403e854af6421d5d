// The terminal's settings: key-at-a-time mode on standard input, and the
// settings it had before, to put back. When each is done, around stops,
// continues and signals that end the program, is for signals.cpp.
#include "internal.hpp"

#include <cerrno>

#include <termios.h>
#include <unistd.h>

namespace nybble::detail {
namespace {

constinit termios saved{};

termios make_raw(termios t)
{
    // Bytes as they come: no CR/NL mapping, no stripping, no flow control,
    // no parity marks that would double a 255.
    t.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | ISTRIP | IXON | IXANY | PARMRK | INPCK);
#ifdef IUCLC
    t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // No line editing, no echo of the terminal's own, no literal-next or
    // discard; ISIG stays, so Ctrl-C, Ctrl-\ and Ctrl-Z keep their signals.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

} // namespace

bool terminal_probe()
{
    termios probe;
    return tcgetattr(0, &probe) == 0;
}

bool terminal_save()
{
    return tcgetattr(0, &saved) == 0;
}

bool terminal_set_mode()
{
    const termios raw = make_raw(saved);
    return tcsetattr(0, TCSANOW, &raw) == 0;
}

void terminal_put_back()
{
    while (tcsetattr(0, TCSANOW, &saved) == -1 && errno == EINTR) { }
}

bool terminal_foreground()
{
    // The program may set the terminal in the foreground, or where it is
    // not its controlling one, as no job control applies there.
    const pid_t group = tcgetpgrp(0);
    return group == -1 ? errno == ENOTTY : group == getpgrp();
}

void terminal_discard()
{
    // From the background SIGTTOU stops the program first, as for any change.
    while (tcflush(0, TCIFLUSH) == -1 && errno == EINTR) { }
}

} // namespace nybble::detail
