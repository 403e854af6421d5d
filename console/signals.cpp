// Signals, and what each does in each state the program can be in. A
// handler only records a signal where the code will come to it soon, as
// OpenBSD's readpassphrase does: the code then gives back the input, puts
// the terminal back and dies by it. It acts itself only where the state
// requires it: in a call that may block, which a signal already taken
// would not cut short, and where the program may compute for long.
//
//   state       ending, crash sent      fault                stop                   continue
//   running     recorded, the first     terminal back, dies  terminal back, stops;  the mode set again
//               kept; the next wait or  by it, nothing       once continued, the    in the foreground,
//               way out acts on it      given back           mode again             as a stop unseen
//   waiting     acts: gives back,       as running           as running; SIGTSTP    as running
//               terminal back, dies                          at a key is held, and
//               by the first                                 the wait takes it
//   computing   as waiting              as running           as running             as running
//   stopping    held till the stop is   held                 held                   recorded: the stop
//               over                                                                is dropped
//   settling    recorded, the first     as running           as running             as running
//               kept; settled acts
//   settled     dies by the first       as running           as running             as running
//
// running: the program's own work between console calls, its place in the
// input in registers. waiting: in poll, or in a call that may block (a
// write, a peek, a read from a terminal), its place held. computing:
// dosrun's processor at work, its place where computing_at points, for the
// handler to hold (Console::begin_computing). stopping: in the handler of
// a stop. settling: on the way out, giving back and putting the terminal
// back. settled: all done but a message and the exit.
//
// An ending signal is any whose default ends the program, the C library's
// own 32 and 33 included, and a crash signal (SIGSEGV, SIGABRT...) that
// another process sent; a fault is a crash signal that the kernel raised
// for what the program did, after which its buffers are not trusted. A stop
// is SIGTSTP, SIGTTIN or SIGTTOU; one that the parent ignored stays
// ignored, as does an ending signal. SIGSTOP no handler sees: the continue
// after it sets the mode again.
#include "signals.hpp"
#include "internal.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/signalfd.h>
#endif

namespace nybble::detail {

constinit volatile sig_atomic_t pending_signal = 0;
constinit const Cursors* volatile computing_at = nullptr;

namespace {

// computing is running with computing_at set.
enum class Stage : sig_atomic_t { running, waiting, settling, settled };
volatile Stage stage = Stage::running;
volatile sig_atomic_t& pending = pending_signal;

// The terminal's mode, as stops and continues see it.
volatile sig_atomic_t wanted = 0; // the program wants the mode
volatile sig_atomic_t active = 0; // the terminal is in it now
volatile sig_atomic_t entering = 0; // enter() is under way, and sees it through
volatile sig_atomic_t stopping = 0; // on_stop is under way, and enters again itself
volatile sig_atomic_t continued_in_stop = 0; // a SIGCONT came while on_stop ran
volatile sig_atomic_t continued_in_enter = 0; // a SIGCONT came while enter() ran

constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
int stop_fd = -1; // polls readable while a SIGTSTP is pending

void fence()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The set of sig alone.
sigset_t only(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

sigset_t all_signals()
{
    sigset_t set;
    sigfillset(&set);
    return set;
}

void block(int how, const sigset_t& set, sigset_t* old = nullptr)
{
    sigprocmask(how, &set, old);
}

#if defined(__linux__) && !defined(__sparc__) && !defined(__alpha__)
// The signals from the kernel's first real-time one to the C library's
// first, which the library keeps for its threads: its sigaction, sigaddset
// and raise refuse them. The programs have no threads, so these are ending
// signals like any other, handled through the system calls themselves.
namespace reserved {

constexpr int first = 32;
constexpr std::size_t set_bytes = _NSIG / 8; // the kernel's sigset_t

// The kernel's record of an action. Its layout differs from one machine to
// another, so it is never looked into, only copied whole; exec leaves a
// signal that is not ignored at its default, all zeros.
struct Action {
    alignas(16) unsigned char bytes[128]{};
    bool operator==(const Action&) const = default;
};

bool is(int sig)
{
    return sig >= first && sig < SIGRTMIN;
}

long action(int sig, const Action* now, Action* old)
{
    return syscall(SYS_rt_sigaction, sig, now, old, set_bytes);
}

// Gives each of them the action the C library made for model, restorer
// and all, unless it is ignored.
void catch_as(int model)
{
    Action ours, old;
    if (action(model, nullptr, &ours) != 0)
        return;
    for (int sig = first; is(sig); ++sig)
        if (action(sig, nullptr, &old) == 0 && old == Action{})
            action(sig, &ours, nullptr);
}

[[noreturn]] void die_by(int sig)
{
    const Action default_action;
    action(sig, &default_action, nullptr);
    unsigned long set[set_bytes / sizeof(unsigned long)]{};
    constexpr unsigned bits = 8 * sizeof(unsigned long);
    set[static_cast<unsigned>(sig - 1) / bits] = 1UL << (static_cast<unsigned>(sig - 1) % bits);
    kill(getpid(), sig);
    syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, set, nullptr, set_bytes);
    _exit(128 + sig);
}

} // namespace reserved
#else
namespace reserved {
bool is(int)
{
    return false;
}
void catch_as(int)
{
}
[[noreturn]] void die_by(int sig)
{
    _exit(128 + sig);
}
} // namespace reserved
#endif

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
    while (wanted && terminal_save()) {
        if (terminal_set_mode()) {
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
        terminal_set_mode();
    block(SIG_SETMASK, old);
}

// Leaves the mode. Every caller has SIGTTOU blocked (the handlers by their
// mask, terminal_leave by its own), so that from the background the change
// is made instead of stopping the program.
void leave()
{
    if (!active)
        return;
    terminal_put_back();
    active = 0;
}

// Puts the terminal back for good, from a handler or with every signal
// blocked.
void restore()
{
    wanted = 0;
    leave();
    display_leave(false);
}

void reenter()
{
    if (wanted && !active && !entering && !stopping && terminal_foreground())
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
        } else if (wanted && active && terminal_foreground()) {
            // Stopped by a signal that no handler sees (SIGSTOP), the mode
            // still set as far as the program knew, the shell may have put
            // its own back meanwhile: set it again, whatever the terminal
            // holds. The mode saved stays, as what the terminal holds may be
            // the program's.
            terminal_set_mode();
        }
        // The same for a display, which the shell may have written over.
        display_enter(true);
    }
    reenter();
    errno = err;
}

// Installs sa for sig unless sig is ignored.
void catch_unless_ignored(int sig, const struct sigaction& sa, bool open_continue)
{
    struct sigaction old { };
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        install(sig, sa, open_continue);
}

void catch_signal(int sig, void (*handler)(int), bool open_continue)
{
    struct sigaction sa { };
    sa.sa_handler = handler;
    catch_unless_ignored(sig, sa, open_continue);
}

void catch_signal(int sig, void (*handler)(int, siginfo_t*, void*), bool open_continue = false)
{
    struct sigaction sa { };
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO;
    catch_unless_ignored(sig, sa, open_continue);
}

// Signals whose default is to end the program by a fault of its own; out
// of a wait a fault is not waited for, as the program cannot go on.
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

// Whether sig is a fault of the program's own, after which nothing it
// holds is to be trusted: one the kernel raised for what it did. One that
// was sent (kill, sigqueue, tgkill: si_code <= 0) finds it sound.
bool fault(int sig, const siginfo_t* info)
{
    if (info->si_code <= 0)
        return false;
    for (const int s : crash_signals)
        if (s == sig)
            return true;
    return false;
}

// An ending signal, acted on where the program holds still: give back,
// put the terminal back, then die by the first that came.
[[noreturn]] void end_by(int sig)
{
    stage = Stage::settling;
    const int err = give_back();
    terminal_leave();
    stage = Stage::settled;
    fence();
    if (err)
        report_give_back(err);
    die_by(pending ? pending : sig);
}

extern "C" void on_ending(int sig, siginfo_t* info, void*)
{
    const int err = errno;
    if (!pending && !fault(sig, info))
        pending = sig;
    switch (stage) {
    case Stage::waiting: end_by(pending ? pending : sig);
    case Stage::settled: die_by(pending ? pending : sig);
    case Stage::running:
        if (const Cursors* c = computing_at; c && !fault(sig, info)) {
            hold_input(*c);
            end_by(pending ? pending : sig);
        }
        break;
    case Stage::settling: break;
    }
    if (fault(sig, info)) {
        restore();
        die_by(sig);
    }
    errno = err;
}

} // namespace

// A debugger's own handling of SIGINT, which then ends nothing.
void (*interrupt_handler)() = nullptr;
volatile sig_atomic_t paused = 0; // the terminal put back for a debugger's prompt

extern "C" void on_interrupt(int, siginfo_t*, void*)
{
    const int err = errno;
    interrupt_handler();
    errno = err;
}

// Every signal whose default ends the program, but for those that are
// ignored: they stay so, as a SIGPIPE ignored by the parent must.
void catch_ending_signals()
{
    static constexpr int others[] = {
        SIGHUP,
        SIGINT,
        SIGQUIT,
        SIGPIPE,
        SIGALRM,
        SIGTERM,
        SIGUSR1,
        SIGUSR2,
        SIGXCPU,
        SIGXFSZ,
        SIGVTALRM,
        SIGPROF,
        SIGIO,
#ifdef SIGPWR
        SIGPWR,
#endif
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
    };
    for (const int sig : others)
        catch_signal(sig, sig == SIGINT && interrupt_handler ? on_interrupt : on_ending);
    for (const int sig : crash_signals)
        catch_signal(sig, on_ending);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        catch_signal(sig, on_ending);
#endif
    // Those the C library refuses get the action it made for one of these.
    for (const int sig : others) {
        struct sigaction sa { };
        if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_sigaction == on_ending) {
            reserved::catch_as(sig);
            break;
        }
    }
}

void enter_wait()
{
    if (stage != Stage::running)
        return; // on the way out, the wait changes nothing
    stage = Stage::waiting;
    fence();
    if (const int sig = pending)
        end_by(sig);
}

void leave_wait()
{
    fence();
    if (stage == Stage::waiting)
        stage = Stage::running;
}

void end_by_pending(Cursors c)
{
    hold_input(c);
    end_by(pending);
}

void settling()
{
    stage = Stage::settling;
    fence();
}

void settled()
{
    stage = Stage::settled;
    fence();
    if (const int sig = pending)
        die_by(sig);
}

void die_by(int sig)
{
    if (tell_end)
        tell_end(-1, sig, nullptr, nullptr);
    if (reserved::is(sig))
        reserved::die_by(sig);
    struct sigaction sa { };
    sa.sa_handler = SIG_DFL;
    sigaction(sig, &sa, nullptr);
    raise(sig);
    const sigset_t set = only(sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr); // in its handler it was blocked
    _exit(128 + sig); // not reached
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
    if (!terminal_probe())
        return false;
    catch_stops();
    wanted = 1;
    enter();
    return true;
}

void take_interrupts(void (*handler)())
{
    interrupt_handler = handler;
    catch_signal(SIGINT, on_interrupt);
}

void terminal_pause()
{
    sigset_t old;
    block(SIG_BLOCK, all_signals(), &old);
    if (wanted) {
        paused = 1;
        restore();
    }
    block(SIG_SETMASK, old);
}

void terminal_resume()
{
    if (!paused)
        return;
    paused = 0;
    wanted = 1;
    enter();
}

void terminal_leave()
{
    if (!wanted && !active && !display_shown())
        return;
    sigset_t old;
    block(SIG_BLOCK, all_signals(), &old);
    restore();
    block(SIG_SETMASK, old);
}

} // namespace nybble::detail
