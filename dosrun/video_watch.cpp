// The watch's fault handler comes before the console's, which it hands
// every fault that is not its own, so a crash still ends as the console
// ends it.
#include "video_watch.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace nybble::dosrun {

namespace {

// What the handler needs, in statics: a signal handler has no object.
struct Watched {
    std::uint8_t* at = nullptr;
    std::size_t n = 0;
    const std::uint8_t* copy = nullptr;
    std::uint8_t* pages = nullptr; // the host pages around at
    std::size_t span = 0;
    volatile std::sig_atomic_t armed = 0;
    struct sigaction before { }; // the handler the watch's came in front of
    bool installed = false;
};
Watched w;

void pass_on(int sig, siginfo_t* info, void* context)
{
    const struct sigaction& b = w.before;
    if ((b.sa_flags & SA_SIGINFO) && b.sa_sigaction) {
        b.sa_sigaction(sig, info, context);
        return;
    }
    if (b.sa_handler != SIG_DFL && b.sa_handler != SIG_IGN) {
        b.sa_handler(sig);
        return;
    }
    // No handler before: the default's, as the fault comes again on return.
    signal(sig, SIG_DFL);
}

} // namespace

void on_watch_fault(int sig, siginfo_t* info, void* context)
{
    auto* const a = static_cast<std::uint8_t*>(info->si_addr);
    if (!w.armed || info->si_code <= 0 || a < w.pages || a >= w.pages + w.span) {
        pass_on(sig, info, context);
        return;
    }
    const int err = errno;
    mprotect(w.pages, w.span, PROT_READ | PROT_WRITE);
    std::memcpy(w.at, w.copy, w.n);
    w.armed = 0;
    VideoWatch::touched_ = 1;
    errno = err;
}

bool VideoWatch::arm(std::uint8_t* at, std::size_t n, const std::uint8_t* copy)
{
    disarm();
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return false;
    const auto p = static_cast<std::uintptr_t>(page);
    const auto first = reinterpret_cast<std::uintptr_t>(at) & ~(p - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(at) + n + p - 1) & ~(p - 1);
    // In front again where another handler took SIGSEGV since, as the
    // console does when it first takes the ending signals.
    struct sigaction now { };
    sigaction(SIGSEGV, nullptr, &now);
    if (!w.installed || !(now.sa_flags & SA_SIGINFO) || now.sa_sigaction != on_watch_fault) {
        struct sigaction sa { };
        sa.sa_sigaction = on_watch_fault;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGSEGV, &sa, &w.before) != 0)
            return false;
        w.installed = true;
    }
    w.at = at;
    w.n = n;
    w.copy = copy;
    w.pages = reinterpret_cast<std::uint8_t*>(first);
    w.span = end - first;
    touched_ = 0;
    if (mprotect(w.pages, w.span, PROT_NONE) != 0)
        return false;
    w.armed = 1;
    return true;
}

void VideoWatch::disarm()
{
    if (!w.armed)
        return;
    w.armed = 0;
    mprotect(w.pages, w.span, PROT_READ | PROT_WRITE);
    std::memcpy(w.at, w.copy, w.n);
}

bool VideoWatch::armed() const
{
    return w.armed != 0;
}

} // namespace nybble::dosrun
