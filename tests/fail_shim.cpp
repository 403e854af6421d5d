// Loaded with LD_PRELOAD: makes the calls named in NYBBLE_FAIL fail, as a
// sandbox or a strange file system would, for the tests of what the
// programs do then. NYBBLE_FAIL="tee=38,lseek=5" makes tee fail with errno
// 38 and lseek with 5; any other call goes through.
//
// NYBBLE_SIGNAL signals the program just after its first read of standard
// input that brings bytes, where it holds them and waits for nothing:
// "kill=N" sends signal N by kill ("kill=N+M" sends N, then M), "queue=N"
// by sigqueue, "default=N" sends none, and "fault" makes a real fault of
// its own, a SIGSEGV raised by the kernel. "continue-first" sends none,
// but makes each stop that the program sends itself follow a SIGCONT
// that it sends first, as when a continue comes just before a stop is
// queued again. "lseek-kill=N" sends N from within the program's first
// lseek of standard input, its give back on the way out. Signal N
// starts at its default, as a shell's fork and exec leave it (the C
// library's posix_spawn leaves the child its signal 32 ignored), or
// ignored, as by the program's parent, after "ignored-": "ignored-kill=N".
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The errno that name is to fail with, or 0 to let it through.
int failure(const char* name)
{
    const char* list = std::getenv("NYBBLE_FAIL");
    const std::size_t n = std::strlen(name);
    for (const char* p = list; p && *p;) {
        if (std::strncmp(p, name, n) == 0 && p[n] == '=')
            return std::atoi(p + n + 1);
        p = std::strchr(p, ',');
        if (p)
            ++p;
    }
    return 0;
}

// Fails as NYBBLE_FAIL says for name, or else makes the real call. A is
// deduced from the arguments, which the callers give in the call's own types.
template<class R, class... A> R fail_or_call(const char* name, A... args)
{
    if (const int err = failure(name)) {
        errno = err;
        return -1;
    }
    return reinterpret_cast<R (*)(A...)>(dlsym(RTLD_NEXT, name))(args...);
}

// The signal NYBBLE_SIGNAL names, or 0; how it is to come in how, after
// any "ignored-".
int signal_named(const char*& how)
{
    how = std::getenv("NYBBLE_SIGNAL");
    if (how && std::strncmp(how, "ignored-", 8) == 0)
        how += 8;
    const char* eq = how ? std::strchr(how, '=') : nullptr;
    return eq ? std::atoi(eq + 1) : 0;
}

// Signal N starts at its default, or ignored after "ignored-". The C
// library's sigaction refuses signal 32, so the kernel's is called; its
// record of an action is copied whole from one the library made, or all
// zeros for SIG_DFL, as its layout differs from one machine to another.
[[gnu::constructor]] void signal_at_start()
{
    const char* how;
    const int sig = signal_named(how);
    if (!sig)
        return;
    unsigned long action[16] = {};
    if (how != std::getenv("NYBBLE_SIGNAL")) {
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGUSR2, &ignore, &old);
        syscall(SYS_rt_sigaction, SIGUSR2, nullptr, action, _NSIG / 8);
        sigaction(SIGUSR2, &old, nullptr);
    }
    syscall(SYS_rt_sigaction, sig, action, nullptr, _NSIG / 8);
}

// kill is called from signal handlers: found before any of them runs.
int (*real_kill)(pid_t, int) = nullptr;

[[gnu::constructor]] void find_kill()
{
    real_kill = reinterpret_cast<int (*)(pid_t, int)>(dlsym(RTLD_NEXT, "kill"));
}

void signal_after_read()
{
    const char* how;
    const int sig = signal_named(how);
    if (!how)
        return;
    if (std::strncmp(how, "kill=", 5) == 0) {
        for (const char* n = how + 5; n; n = std::strchr(n, '+'))
            kill(getpid(), std::atoi(*n == '+' ? ++n : n));
    } else if (std::strncmp(how, "queue=", 6) == 0) {
        sigqueue(getpid(), sig, sigval{});
    } else if (std::strcmp(how, "fault") == 0) {
        // A page it may not touch, touched.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile char*>(page) = 1;
    }
}

} // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t n)
{
    static bool signalled = false;
    const ssize_t r = fail_or_call<ssize_t>("read", fd, buf, n);
    if (fd == 0 && r > 0 && !signalled) {
        signalled = true;
        signal_after_read();
    }
    return r;
}

int kill(pid_t pid, int sig)
{
    const char* how = std::getenv("NYBBLE_SIGNAL");
    const bool stop = sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
    if (how && std::strcmp(how, "continue-first") == 0 && stop && pid == getpid())
        real_kill(pid, SIGCONT);
    return real_kill(pid, sig);
}

ssize_t tee(int in, int out, size_t len, unsigned flags)
{
    return fail_or_call<ssize_t>("tee", in, out, len, flags);
}

ssize_t splice(int in, loff_t* in_off, int out, loff_t* out_off, size_t len, unsigned flags)
{
    return fail_or_call<ssize_t>("splice", in, in_off, out, out_off, len, flags);
}

off_t lseek(int fd, off_t offset, int whence)
{
    const off_t r = fail_or_call<off_t>("lseek", fd, offset, whence);
    const char* how;
    const int sig = signal_named(how);
    if (fd == 0 && how && std::strncmp(how, "lseek-kill=", 11) == 0)
        kill(getpid(), sig);
    return r;
}

ssize_t vmsplice(int fd, const struct iovec* iov, size_t count, unsigned flags)
{
    return fail_or_call<ssize_t>("vmsplice", fd, iov, count, flags);
}

} // extern "C"
