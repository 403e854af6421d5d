// A display that a program draws on the terminal of standard output (as
// dosrun draws the PC's screen), put back wherever the console puts the
// terminal back, and taken again after a stop.
#include "console.hpp"
#include "internal.hpp"
#include "signals.hpp"

#include <csignal>

namespace nybble::detail {
namespace {

// The display shown, or null; a handler may read it at any time.
const DisplayHooks* volatile shown = nullptr;
// Left for a stop and not yet taken again.
volatile sig_atomic_t away = 0;

} // namespace

bool display_shown()
{
    return shown != nullptr;
}

void display_leave(bool stop)
{
    const DisplayHooks* d = shown;
    if (!d)
        return;
    if (!stop) {
        shown = nullptr;
        d->leave(false);
    } else if (!away) {
        away = 1;
        d->leave(true);
    }
}

void display_enter(bool always)
{
    const DisplayHooks* d = shown;
    if (d && (away || always) && terminal_foreground()) {
        away = 0;
        d->enter();
    }
}

void display_redraw()
{
    if (const DisplayHooks* d = shown)
        d->redraw();
}

} // namespace nybble::detail

void nybble::set_display(const DisplayHooks* display)
{
    using namespace detail;
    if (display) {
        // Signals caught and a terminal of input in its mode, as at the first read.
        input_is_terminal();
        catch_stops();
    }
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    away = 0;
    shown = display;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
