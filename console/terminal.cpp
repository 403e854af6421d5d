// Key-at-a-time mode for a terminal on standard input, and getting the
// terminal back as it was on every way out: a normal end, an error, a
// signal that ends the program (io.cpp handles those), and a stop, after
// which the mode comes back.
#include "internal.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/signalfd.h>
#endif

namespace nybble::detail {
namespace {

constinit termios saved{};
volatile sig_atomic_t wanted = 0; // the program wants the mode
volatile sig_atomic_t active = 0; // the terminal is in it now
volatile sig_atomic_t entering = 0; // enter() is under way, and sees it through
volatile sig_atomic_t stopping = 0; // on_stop is under way, and enters again itself
volatile sig_atomic_t continued_in_stop = 0; // a SIGCONT came while on_stop ran
volatile sig_atomic_t continued_in_enter = 0; // a SIGCONT came while enter() ran

constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
int stop_fd = -1; // polls readable while a SIGTSTP is pending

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

// Sets the mode made from saved; true once it is set.
bool set_mode()
{
    const termios raw = make_raw(saved);
    return tcsetattr(0, TCSANOW, &raw) == 0;
}

void block(int how, const sigset_t& set, sigset_t* old = nullptr)
{
    sigprocmask(how, &set, old);
}

sigset_t all_signals()
{
    sigset_t set;
    sigfillset(&set);
    return set;
}

// Whether the program may set the terminal: it is in the foreground, or
// the terminal is not its controlling one, where no job control applies.
bool foreground()
{
    const pid_t group = tcgetpgrp(0);
    return group == -1 ? errno == ENOTTY : group == getpgrp();
}

// Saves the terminal as it is and enters the mode. SIGTTOU is left open, so
// that a program in the background is stopped by it rather than change the
// terminal under the shell; once continued it saves again, since the mode
// to put back is the one it had when the program got the foreground.
// SIGCONT is left open, so that no continue is lost in a stop.
void enter()
{
    // One at a time: a handler that runs before entering is set does it
    // all, and then this one finds the mode active.
    if (entering)
        return;
    entering = 1;
    if (active || !wanted) {
        entering = 0;
        return;
    }
    sigset_t others = all_signals(), old;
    sigdelset(&others, SIGTTOU);
    sigdelset(&others, SIGCONT);
    block(SIG_BLOCK, others, &old);
    continued_in_enter = 0;
    while (wanted && tcgetattr(0, &saved) == 0) {
        if (set_mode()) {
            active = 1;
            break;
        }
        if (errno != EINTR)
            break;
        // A stop in between: unblocked, the handlers run, then try again.
        block(SIG_SETMASK, old);
        block(SIG_BLOCK, others);
    }
    entering = 0;
    // A stop that no handler saw, and a continue, while the mode was being
    // set: the shell may have put its own mode back in between.
    if (continued_in_enter && active)
        set_mode();
    block(SIG_SETMASK, old);
}

// Leaves the mode. Every caller has SIGTTOU blocked (the handlers by their
// mask, terminal_leave by its own), so that from the background the change
// is made instead of stopping the program.
void leave()
{
    if (!active)
        return;
    while (tcsetattr(0, TCSANOW, &saved) == -1 && errno == EINTR) { }
    active = 0;
}

void reenter()
{
    if (wanted && !active && !entering && !stopping && foreground())
        enter();
}

// Installs sa for sig, with every other signal blocked while it runs but
// for SIGCONT when open_continue.
void install(int sig, struct sigaction sa, bool open_continue)
{
    sa.sa_mask = all_signals();
    if (open_continue)
        sigdelset(&sa.sa_mask, SIGCONT);
    sigaction(sig, &sa, nullptr); // no SA_RESTART: a wait sees the signal
}

void handle(int sig, void (*handler)(int), bool open_continue)
{
    struct sigaction sa { };
    sa.sa_handler = handler;
    install(sig, sa, open_continue);
}

// Whether a handler interrupted on_stop, at its start included: only
// there is SIGTTOU blocked and SIGCONT open.
bool in_stop(const void* context)
{
    const sigset_t& mask = static_cast<const ucontext_t*>(context)->uc_sigmask;
    return sigismember(&mask, SIGTTOU) == 1 && sigismember(&mask, SIGCONT) == 0;
}

extern "C" void on_stop(int sig)
{
    const int err = errno;
    // Stop as if there were no handler, but put the terminal back first.
    // sig, blocked here, is queued again at once: from then on a SIGCONT
    // cancels it, as the kernel drops a pending stop on a continue. One
    // that came before that is seen by on_continue, which the kernel may
    // run even before this handler's first instruction. kill, not raise:
    // raise blocks every signal around its tgkill.
    kill(getpid(), sig);
    stopping = 1;
    leave();
    display_leave(true);
    struct sigaction sa { };
    sa.sa_handler = continued_in_stop ? SIG_IGN : SIG_DFL; // SIG_IGN drops it
    sigaction(sig, &sa, nullptr);
    block(SIG_UNBLOCK, only(sig)); // stops here, unless a continue cancelled it or
    block(SIG_BLOCK, only(sig)); // the kernel drops the stop of an orphaned group
    handle(sig, on_stop, true);
    continued_in_stop = 0;
    stopping = 0;
    // Continued, or never stopped: no SIGCONT comes to an orphaned group.
    reenter();
    display_enter();
    errno = err;
}

extern "C" void on_continue(int, siginfo_t*, void* context)
{
    const int err = errno;
    if (in_stop(context)) {
        continued_in_stop = 1;
    } else {
        if (entering) {
            continued_in_enter = 1;
        } else if (wanted && active && foreground()) {
            // Stopped by a signal that no handler sees (SIGSTOP), the mode
            // still set as far as the program knew, the shell may have put its
            // own back meanwhile: set it again, whatever the terminal holds. The
            // mode saved stays, as what the terminal holds may be the program's.
            set_mode();
        }
        // The same for a display, which the shell may have written over.
        display_enter();
    }
    reenter();
    errno = err;
}

} // namespace

bool terminal_foreground()
{
    return foreground();
}

void terminal_discard()
{
    // From the background SIGTTOU stops the program first, as for any change.
    while (tcflush(0, TCIFLUSH) == -1 && errno == EINTR) { }
}

int stop_hold()
{
    if (stop_fd < 0)
        return -1;
    block(SIG_BLOCK, only(SIGTSTP));
    struct sigaction dfl { };
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &dfl, nullptr);
    return stop_fd;
}

void stop_release()
{
    if (stop_fd < 0)
        return;
    handle(SIGTSTP, on_stop, true); // a stop still pending goes to it
    block(SIG_UNBLOCK, only(SIGTSTP));
}

void stop_take()
{
    // The terminal back, with every handler held off, then the stop itself:
    // the kernel lets it through unless a SIGCONT has cancelled it, or
    // drops it for an orphaned process group.
    sigset_t old, all_but_stop = all_signals();
    block(SIG_BLOCK, all_but_stop, &old);
    leave();
    display_leave(true);
    sigdelset(&all_but_stop, SIGTSTP);
    block(SIG_SETMASK, all_but_stop);
    block(SIG_SETMASK, old);
    reenter();
    display_enter();
}

namespace {

// Installs sa for sig unless sig is ignored.
void catch_unless_ignored(int sig, const struct sigaction& sa, bool open_continue)
{
    struct sigaction old { };
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        install(sig, sa, open_continue);
}

} // namespace

void catch_signal(int sig, void (*handler)(int), bool open_continue)
{
    struct sigaction sa { };
    sa.sa_handler = handler;
    catch_unless_ignored(sig, sa, open_continue);
}

void catch_signal(int sig, void (*handler)(int, siginfo_t*, void*), bool open_continue)
{
    struct sigaction sa { };
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO;
    catch_unless_ignored(sig, sa, open_continue);
}

void catch_stops()
{
    for (int sig : stop_signals)
        catch_signal(sig, on_stop, true);
#ifdef __linux__
    // Where SIGTSTP was not ignored, it is ours to take, and to hold.
    struct sigaction tstp { };
    if (stop_fd < 0 && sigaction(SIGTSTP, nullptr, &tstp) == 0 && tstp.sa_handler == on_stop) {
        const sigset_t tstp_only = only(SIGTSTP);
        stop_fd = private_fd(signalfd(-1, &tstp_only, SFD_NONBLOCK | SFD_CLOEXEC));
    }
#endif
    struct sigaction cont { };
    cont.sa_sigaction = on_continue;
    cont.sa_flags = SA_SIGINFO;
    install(SIGCONT, cont, false);
}

bool terminal_enter()
{
    termios probe;
    if (tcgetattr(0, &probe) == -1)
        return false;
    catch_stops();
    wanted = 1;
    enter();
    return true;
}

void terminal_leave()
{
    if (!wanted && !active && !display_shown())
        return;
    sigset_t old;
    block(SIG_BLOCK, all_signals(), &old);
    terminal_restore();
    block(SIG_SETMASK, old);
}

void terminal_restore()
{
    wanted = 0;
    leave();
    display_leave(false);
}

} // namespace nybble::detail
