// Key-at-a-time mode for a terminal on standard input, and getting the
// terminal back as it was on every way out: a normal end, an error, a
// signal that ends the program, and a stop (the mode comes back on continue).
#include "internal.hpp"

#include <cerrno>
#include <csignal>

#include <termios.h>
#include <unistd.h>

namespace nybble::detail {
namespace {

constinit termios saved{};
constinit termios raw{};
volatile sig_atomic_t wanted = 0; // the program wants the mode
volatile sig_atomic_t active = 0; // the terminal is in it now

// Signals whose default ends the program; the terminal is put back first.
constexpr int ending_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
    SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
};
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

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

void block(int how, const sigset_t& set, sigset_t* old = nullptr) { sigprocmask(how, &set, old); }

sigset_t handled_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    for (int sig : stop_signals)
        sigaddset(&set, sig);
    sigaddset(&set, SIGCONT);
    return set;
}

bool foreground() { return tcgetpgrp(0) == getpgrp(); }

// Enters the mode. SIGTTOU is left open, so a program in the background
// is stopped by it rather than changing the terminal under the shell.
void enter()
{
    sigset_t others = handled_signals(), old;
    sigdelset(&others, SIGTTOU);
    block(SIG_BLOCK, others, &old);
    int r;
    while ((r = tcsetattr(0, TCSANOW, &raw)) == -1 && errno == EINTR) {
        // A stop in between: unblocked, the handlers run, then try again.
        block(SIG_SETMASK, old);
        block(SIG_BLOCK, others);
    }
    if (r == 0)
        active = 1;
    block(SIG_SETMASK, old);
}

// Leaves the mode. Every caller has SIGTTOU blocked (the handlers by their
// mask, terminal_leave by its own), so that from the background the change
// is made instead of stopping the program.
void leave()
{
    if (!active)
        return;
    while (tcsetattr(0, TCSANOW, &saved) == -1 && errno == EINTR) {
    }
    active = 0;
}

void handle(int sig, void (*handler)(int))
{
    struct sigaction sa{};
    sa.sa_handler = handler;
    sa.sa_mask = handled_signals();
    sigaction(sig, &sa, nullptr);
}

// Acts on sig as if it had no handler: the program ends or stops here.
void as_default(int sig)
{
    handle(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    raise(sig);
    block(SIG_UNBLOCK, one);
}

extern "C" void on_ending(int sig)
{
    leave();
    as_default(sig); // does not come back
}

extern "C" void on_stop(int sig)
{
    const int err = errno;
    leave();
    as_default(sig);
    handle(sig, on_stop); // continued: on_continue puts the mode back
    errno = err;
}

extern "C" void on_continue(int)
{
    const int err = errno;
    if (wanted && !active && foreground())
        enter();
    errno = err;
}

// Installs handler unless sig is ignored: an ignored signal stays so.
void catch_signal(int sig, void (*handler)(int))
{
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        handle(sig, handler);
}

} // namespace

bool terminal_enter()
{
    if (tcgetattr(0, &saved) == -1)
        return false;
    raw = make_raw(saved);
    for (int sig : ending_signals)
        catch_signal(sig, on_ending);
    for (int sig : stop_signals)
        catch_signal(sig, on_stop);
    handle(SIGCONT, on_continue);
    wanted = 1;
    enter();
    return true;
}

void terminal_leave()
{
    if (!wanted)
        return;
    const sigset_t all = handled_signals();
    block(SIG_BLOCK, all);
    wanted = 0;
    leave();
}

} // namespace nybble::detail
