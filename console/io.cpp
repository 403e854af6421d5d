// Buffered standard input and output that never take a byte of input the
// program did not ask for: what was fetched ahead is given back or left in
// place, by a way that depends on what standard input is.
#include "console.hpp"
#include "internal.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nybble::detail {

alignas(4096) std::uint8_t out_buf[out_size];

namespace {

constexpr std::size_t in_size = 64 * 1024; // a pipe's default capacity
// A pipe is peeked half a default pipe at a time: what the program has read
// is consumed sooner, so the writer can refill the pipe while it works.
constexpr std::size_t peek_size = in_size / 2;
// Room for keyhex's three bytes per input byte, so a block goes out in one write.
static_assert(out_size >= 3 * in_size);

alignas(4096) std::uint8_t in_buf[in_size];

enum class Source : std::uint8_t {
    unknown, // not looked at yet: wordhex never does
    byte,    // one byte a read: terminals, devices, anything unknown
    file,    // read ahead in blocks, give back the rest with lseek
    pipe,    // peek with tee, consume what the program read
    socket,  // peek with MSG_PEEK, consume what the program read
};

struct Input {
    Source source = Source::unknown;
    int peek_r = -1; // the private pipe that standard input is teed into
    int peek_w = -1;
    int sink = -1; // /dev/null, where consumed pipe bytes go; -1 to read them
};
constinit Input input;

// Moves fd above the standard three, so that a closed standard output is
// never replaced by one of ours.
int private_fd(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Waits until a non-blocking descriptor is ready.
void await(int fd, short events)
{
    pollfd p{fd, events, 0};
    while (poll(&p, 1, -1) == -1 && errno == EINTR) {
    }
}

bool again(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Reads up to n bytes; returns how many, 0 at end of input, or -errno.
ssize_t read_some(int fd, void* buf, std::size_t n)
{
    for (;;) {
        const ssize_t r = read(fd, buf, n);
        if (r >= 0)
            return r;
        if (errno == EINTR)
            continue;
        if (!again(errno))
            return -errno;
        await(fd, POLLIN);
    }
}

// Drops n bytes from standard input that the program has already read.
// Returns 0 or an errno.
int consume(std::size_t n)
{
    while (n > 0) {
        ssize_t r;
        if (input.source == Source::socket)
            r = recv(0, in_buf, n < in_size ? n : in_size, 0);
#ifdef __linux__
        else if (input.sink >= 0)
            r = splice(0, nullptr, input.sink, nullptr, n, 0);
#endif
        else
            r = read(0, in_buf, n < in_size ? n : in_size);
        if (r > 0) {
            n -= static_cast<std::size_t>(r);
        } else if (r == 0) {
            return EIO; // the peeked bytes have gone
        } else if (errno == EINVAL && input.sink >= 0) {
            close(input.sink); // /dev/null that cannot splice: read instead
            input.sink = -1;
        } else if (again(errno)) {
            await(0, POLLIN);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Copies what standard input holds into the private pipe without taking
// it, then into in_buf. Returns as read_some does.
ssize_t peek_pipe()
{
#ifndef __linux__
    return -ENOSYS; // no tee: pipes are read a byte at a time
#else
    for (;;) {
        const ssize_t n = tee(0, input.peek_w, peek_size, 0);
        if (n == 0)
            return 0;
        if (n > 0) {
            for (ssize_t got = 0; got < n;) {
                const ssize_t r = read_some(input.peek_r, in_buf + got, static_cast<std::size_t>(n - got));
                if (r <= 0)
                    return r < 0 ? r : -EIO;
                got += r;
            }
            return n;
        }
        if (errno == EINTR)
            continue;
        if (!again(errno))
            return -errno;
        await(0, POLLIN);
    }
#endif
}

ssize_t peek_socket()
{
    for (;;) {
        const ssize_t n = recv(0, in_buf, in_size, MSG_PEEK);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (!again(errno))
            return -errno;
        await(0, POLLIN);
    }
}

#ifdef __linux__
// Sets up peeking for a pipe; false where there is no pipe to tee into.
bool open_peek_pipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == -1)
        return false;
    input.peek_r = private_fd(fds[0]);
    input.peek_w = private_fd(fds[1]);
    // tee blocks on a full destination, and ours is always drained, but
    // keep it from ever blocking there rather than on standard input.
    fcntl(input.peek_w, F_SETFL, O_NONBLOCK);
    if (input.peek_r < 0 || input.peek_w < 0) {
        close(input.peek_r);
        close(input.peek_w);
        return false;
    }
    input.sink = private_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
    return true;
}
#endif

bool stream_socket()
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

Source classify()
{
    if (terminal_enter())
        return Source::byte; // type-ahead stays with the terminal
    struct stat st;
    if (fstat(0, &st) == -1)
        return Source::byte; // the read reports why
    if (S_ISREG(st.st_mode))
        return Source::file;
#ifdef __linux__
    if (S_ISFIFO(st.st_mode) && open_peek_pipe())
        return Source::pipe;
#endif
    if (S_ISSOCK(st.st_mode) && stream_socket())
        return Source::socket;
    return Source::byte;
}

// Fetches the next bytes into in_buf once the program has read all `used`
// bytes fetched before. Returns as read_some does.
ssize_t fetch(std::size_t used)
{
    switch (input.source) {
    case Source::unknown:
        input.source = classify();
        return fetch(used);
    case Source::file:
        return read_some(0, in_buf, in_size);
    case Source::pipe:
    case Source::socket:
        if (const int err = consume(used))
            return -err;
        return input.source == Source::pipe ? peek_pipe() : peek_socket();
    case Source::byte:
        break;
    }
    return read_some(0, in_buf, 1);
}

// Leaves standard input just after the last byte the program read.
void give_back(Cursors c)
{
    switch (input.source) {
    case Source::file:
        if (c.in != c.in_end)
            lseek(0, -static_cast<off_t>(c.in_end - c.in), SEEK_CUR);
        break;
    case Source::pipe:
    case Source::socket:
        consume(static_cast<std::size_t>(c.in - in_buf));
        break;
    case Source::unknown:
    case Source::byte:
        break;
    }
}

// Every way out: nothing fetched ahead is kept, the terminal is as it was,
// and then the message, if any, on a terminal that can show it.
[[noreturn]] void leave(Cursors c, int status, const char* what = nullptr, const char* why = nullptr)
{
    give_back(c);
    terminal_leave();
    if (what)
        say(what, why);
    _exit(status);
}

[[noreturn]] void die(Cursors c, const char* what, const char* why) { leave(c, 1, what, why); }

} // namespace

Cursors start_cursors()
{
    return {in_buf, in_buf, out_buf};
}

Cursors flush(Cursors c)
{
    for (const std::uint8_t* p = out_buf; p != c.out;) {
        const ssize_t n = write(1, p, static_cast<std::size_t>(c.out - p));
        if (n > 0) {
            p += n;
        } else if (n == 0) {
            die(c, "write error", std::strerror(EIO));
        } else if (again(errno)) {
            await(1, POLLOUT);
        } else if (errno != EINTR) {
            die(c, "write error", std::strerror(errno));
        }
    }
    c.out = out_buf;
    return c;
}

Cursors refill(Cursors c)
{
    // Everything written so far is out before a read that may wait.
    c = flush(c);
    const ssize_t n = fetch(static_cast<std::size_t>(c.in_end - in_buf));
    c.in = c.in_end = in_buf;
    if (n < 0)
        die(c, "read error", std::strerror(static_cast<int>(-n)));
    if (n == 0)
        die(c, "standard input", "unexpected end of input");
    c.in_end = in_buf + n;
    return c;
}

void finish(Cursors c, std::uint8_t status)
{
    leave(flush(c), status);
}

void fail(Cursors c, int status, const char* signer, const char* what, const char* why)
{
    c = flush(c);
    program_name = signer;
    leave(c, status, what, why);
}

} // namespace nybble::detail
