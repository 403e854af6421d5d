// Loaded with LD_PRELOAD: makes the calls named in NYBBLE_FAIL fail, as a
// sandbox or a strange file system would, for the tests of what the
// programs do then. NYBBLE_FAIL="tee=38,lseek=5" makes tee fail with errno
// 38 and lseek with 5; any other call goes through.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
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
template <class R, class... A>
R fail_or_call(const char* name, A... args)
{
    if (const int err = failure(name)) {
        errno = err;
        return -1;
    }
    return reinterpret_cast<R (*)(A...)>(dlsym(RTLD_NEXT, name))(args...);
}

} // namespace

extern "C" {

ssize_t tee(int in, int out, size_t len, unsigned flags) { return fail_or_call<ssize_t>("tee", in, out, len, flags); }

ssize_t splice(int in, loff_t* in_off, int out, loff_t* out_off, size_t len, unsigned flags)
{
    return fail_or_call<ssize_t>("splice", in, in_off, out, out_off, len, flags);
}

off_t lseek(int fd, off_t offset, int whence) { return fail_or_call<off_t>("lseek", fd, offset, whence); }

} // extern "C"
