// Buffered standard input and output that never take a byte of input the
// program did not ask for: what was fetched ahead is given back or left in
// place, by a way that depends on what standard input is.
//
// The ways out, and what each does, in order from left to right:
//
//   way out                      flush            give back  terminal  message
//   terminate                    yes              yes        back      -
//   end of input, read error     yes              yes        back      the cause, status 1
//   write error                  failed           yes        back      the error, status 1
//   fail() (dosrun stops a run)  tried, ignored   yes        back      the caller's, its status
//   ending signal, in a wait     no               yes        back      -, dies by the signal
//   ending signal, computing     as in a wait (dosrun's processor at work)
//   ending signal, elsewhere     recorded; the next wait, or the way out, acts as above
//   fault                        no               no         back      -, dies by the signal
//   stop                         no               no         back      -, the mode comes back after
//   SIGSTOP, then continued      -                -          its mode set again in the foreground
//
// signals.cpp tells which signal is which, and what each does where.
//
// A give back that fails adds "standard input: cannot seek back: why" and
// status 1 where there is no other message. An ending signal that comes on
// the way out ends the program by the first that came, once the input is
// given back and the terminal back, without a message after that.
#include "console.hpp"
#include "internal.hpp"
#include "signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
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
    terminal, // one byte a read, after a wait that also takes stops
    byte, // one byte a read: devices, anything unknown
    fifo, // a pipe that cannot be peeked: one byte a read, taken exactly
    file, // read ahead in blocks, give back the rest with lseek
    pipe, // peek with tee, consume what the program read
    socket, // a stream: peek with MSG_PEEK, consume what the program read
    message, // datagrams, seqpackets: a whole message a read
};

// What standard input is, and what giving back would have to undo if the
// program ended now. held is set before every wait, so that a signal that
// ends the program there finds it right.
struct Input {
    Source source = Source::unknown;
    bool peeked = false; // a tee has worked: a failure now is no reason to fall back
    std::size_t held = 0; // file: bytes fetched ahead; pipe, socket: bytes read, not consumed
};
constinit Input input;

// The program's own output besides standard output, flushed before a wait
// for input and on the way out; or nullptr.
using Flush = void (*)();
constinit Flush also = nullptr;
// While also runs: whether all must be out now, before a wait or on the way
// out; and whether a wait comes next.
bool due = false;
bool before_wait = false;
// Told the status last on the way out, or nullptr.
using Tell = void (*)(int status);
constinit Tell tell = nullptr;
} // namespace

constinit TellEnd tell_end = nullptr;

namespace {

bool again(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK;
}

// Whether a call failed for want of the call itself, as under a sandbox,
// rather than of input.
bool refused(int err)
{
    return err == EINVAL || err == ENOSYS || err == EPERM;
}

#ifdef __linux__
// Pipes, on Linux: standard input is peeked with tee(2) into a private pipe
// and read from there; what the program has read is dropped with splice(2)
// into /dev/null, or taken where /dev/null cannot splice or cannot be
// opened. Elsewhere, where tee fails at once (as under some sandboxes), and
// where there is no descriptor to spare for the private pipe, a pipe is
// taken a byte at a time.
//
// Taken, not read: a writer in packet mode (O_DIRECT, which the reading end
// does not show) makes each write a packet, and a read shorter than a
// packet throws the rest of it away. vmsplice(2) from the reading end
// copies just the bytes asked for, as splice does, and leaves the rest of
// a packet to the next reader. Where it is refused, or standard input is
// open for writing too (vmsplice would then write to the pipe), a read is
// the one way left: exact on a pipe of bytes, the common kind, and as near
// as can be on one of packets, which no call but those of the splice family
// can take in part.
namespace pipes {

int peek_r = -1;
int peek_w = -1;
int sink = -1; // /dev/null; -1 to take the bytes instead
bool exact = false; // vmsplice reads standard input, and has not been refused

// Takes up to n bytes of standard input into in_buf, as one read would,
// but never more of a packet than it returns.
ssize_t take(std::size_t n)
{
    if (n > in_size)
        n = in_size;
    if (exact) {
        iovec to{in_buf, n};
        const ssize_t r = vmsplice(0, &to, 1, 0);
        if (r >= 0 || !refused(errno))
            return r;
        exact = false;
    }
    return read(0, in_buf, n);
}

void close_all()
{
    for (int* fd : {&peek_r, &peek_w, &sink}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Sets up peeking; false where there is no pipe to tee into.
bool open()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == -1)
        return false;
    peek_r = private_fd(fds[0]);
    peek_w = private_fd(fds[1]);
    if (peek_r < 0 || peek_w < 0) {
        close_all();
        return false;
    }
    // O_NONBLOCK on either end makes tee non-blocking at both: on an empty
    // standard input it fails with EAGAIN, and the wait is in poll. Our end
    // never fills, as it is drained after every tee.
    fcntl(peek_w, F_SETFL, O_NONBLOCK);
    sink = private_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    return true;
}

// Copies what standard input holds into in_buf without taking it. Returns
// how many bytes, 0 at end of input, or -errno.
ssize_t peek()
{
    const ssize_t n = retry(0, POLLIN, Wait::in_call, [] { return tee(0, peek_w, peek_size, 0); });
    for (ssize_t got = 0; got < n;) {
        const ssize_t r = retry(peek_r, POLLIN, Wait::in_call,
            [got, n] { return read(peek_r, in_buf + got, static_cast<std::size_t>(n - got)); });
        if (r <= 0)
            return r < 0 ? r : -EIO;
        got += r;
    }
    return n;
}

// Drops up to n bytes of standard input, as one read would, but without
// blocking: the bytes were peeked, so they are there.
ssize_t drop(std::size_t n)
{
    if (sink >= 0) {
        const ssize_t r = splice(0, nullptr, sink, nullptr, n, SPLICE_F_NONBLOCK);
        if (r >= 0 || errno != EINVAL)
            return r;
        // A /dev/null that cannot splice: take instead, once poll has
        // said the bytes are there, as a read of the pipe could block.
        close(sink);
        sink = -1;
        errno = EAGAIN;
        return -1;
    }
    return take(n);
}

} // namespace pipes
#else
namespace pipes {
constexpr int sink = -1;
void close_all()
{
}
bool open()
{
    return false;
}
ssize_t peek()
{
    return -ENOSYS;
}
ssize_t drop(std::size_t)
{
    return -1;
}
ssize_t take(std::size_t n)
{
    return read(0, in_buf, n);
}
} // namespace pipes
#endif

// Sockets of messages, datagrams and seqpackets: each is read whole, so
// the rest of the one that holds the last byte the program reads is lost
// with it. One longer than in_buf is read into room of its own and handed
// out in_buf at a time; its length is peeked first, as the kernel tells it
// (or, where it does not, by peeking into ever more room). A message of no
// bytes carries nothing and ends nothing: the end of input is the peer's
// hang-up, once no byte is left queued.
namespace messages {

std::uint8_t* spill = nullptr; // room for a long message, mapped
std::size_t spill_room = 0;
std::size_t spill_at = 0; // what of it is handed out
std::size_t spill_end = 0; // its length
// The message handed out was peeked by a poll, and is still queued: taken
// once the program reads a byte of it, left for the next reader if not.
bool peeked = false;

// Takes the peeked message, its bytes already handed out. Returns 0 or -errno.
int take_peeked()
{
    if (!peeked)
        return 0;
    peeked = false;
    std::uint8_t byte;
    const ssize_t r = retry(0, POLLIN, Wait::none, [&byte] { return recv(0, &byte, 1, MSG_DONTWAIT | MSG_TRUNC); });
    return r < 0 ? static_cast<int>(r) : 0;
}

// Room for n bytes in spill. Returns false where there is none.
bool make_room(std::size_t n)
{
    if (n <= spill_room)
        return true;
    if (spill)
        munmap(spill, spill_room);
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    spill = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    spill_room = spill ? n : 0;
    return spill != nullptr;
}

// The next part of the long message into in_buf.
ssize_t hand_out()
{
    const std::size_t n = spill_end - spill_at < in_size ? spill_end - spill_at : in_size;
    std::memcpy(in_buf, spill + spill_at, n);
    spill_at += n;
    return static_cast<ssize_t>(n);
}

// The length of the next message, once there is one. Returns it, or -errno.
ssize_t peek_length()
{
    std::uint8_t* to = in_buf;
    std::size_t room = in_size;
    for (;;) {
        iovec v{to, room};
        msghdr m{};
        m.msg_iov = &v;
        m.msg_iovlen = 1;
        const ssize_t r = retry(0, POLLIN, Wait::in_call, [&m] { return recvmsg(0, &m, MSG_PEEK | MSG_TRUNC); });
        if (r < 0 || !(m.msg_flags & MSG_TRUNC) || static_cast<std::size_t>(r) > room)
            return r;
        if (!make_room(2 * room)) // cut short, its length not told
            return -ENOMEM;
        to = spill;
        room = spill_room;
    }
}

bool readable_now()
{
    pollfd p{0, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// After a read of no bytes: whether that was the end, or a message of no
// bytes with nothing after it and the peer gone.
bool ended()
{
#ifdef POLLRDHUP
    constexpr short hung_up = POLLHUP | POLLRDHUP;
#else
    constexpr short hung_up = POLLHUP;
#endif
    pollfd p{0, static_cast<short>(POLLIN | hung_up), 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & hung_up))
        return false;
    int queued = 0;
    return ioctl(0, FIONREAD, &queued) == -1 || queued == 0;
}

// Fetches the next bytes of the messages into in_buf. Returns how many,
// 0 at the end of input, or -errno; -EAGAIN when told not to wait and no
// byte is there now. Told not to wait, it is a poll, which the program may
// answer without reading: the message is peeked, and stays queued.
ssize_t fetch(bool wait)
{
    if (const int err = take_peeked()) // all of it was read
        return err;
    if (spill_at < spill_end)
        return hand_out();
    for (;;) {
        if (!wait && !readable_now())
            return -EAGAIN;
        const ssize_t length = peek_length();
        if (length < 0)
            return length;
        const bool fits = static_cast<std::size_t>(length) <= in_size;
        if (!fits && !make_room(static_cast<std::size_t>(length)))
            return -ENOMEM;
        std::uint8_t* const to = fits ? in_buf : spill;
        const std::size_t room = fits ? in_size : spill_room;
        const int flags = wait || length == 0 ? MSG_DONTWAIT : MSG_DONTWAIT | MSG_PEEK;
        const ssize_t n = retry(0, POLLIN, Wait::none, [to, room, flags] { return recv(0, to, room, flags); });
        if (n < 0)
            return n;
        peeked = n > 0 && !wait;
        if (n > 0 && fits)
            return n;
        if (n > 0) {
            spill_at = 0;
            spill_end = static_cast<std::size_t>(n);
            return hand_out();
        }
        if (ended())
            return 0;
    }
}

} // namespace messages

// Drops the held bytes that the program has read. Returns 0 or -errno.
int consume()
{
    while (input.held > 0) {
        const std::size_t n = input.held < in_size ? input.held : in_size;
        const bool socket = input.source == Source::socket;
        const ssize_t r = retry(0, POLLIN, socket || pipes::sink >= 0 ? Wait::none : Wait::before,
            [n, socket] { return socket ? recv(0, in_buf, n, MSG_DONTWAIT) : pipes::drop(n); });
        if (r <= 0)
            return r < 0 ? static_cast<int>(r) : -EIO; // the peeked bytes have gone
        input.held -= static_cast<std::size_t>(r);
    }
    return 0;
}

} // namespace

int give_back()
{
    switch (input.source) {
    case Source::file:
        if (input.held > 0 && lseek(0, -static_cast<off_t>(input.held), SEEK_CUR) == -1)
            return -errno;
        input.held = 0;
        return 0;
    case Source::pipe:
    case Source::socket: return consume();
    case Source::message:
        if (input.held == 0)
            return 0;
        input.held = 0;
        return messages::take_peeked();
    case Source::unknown:
    case Source::terminal:
    case Source::byte:
    case Source::fifo: break;
    }
    return 0;
}

void report_give_back(int err)
{
    say("standard input", "cannot seek back", std::strerror(-err));
}

namespace {

// What giving back would undo if the program ended with cursors c.
void hold(Cursors c)
{
    switch (input.source) {
    case Source::file: input.held = static_cast<std::size_t>(c.in_end - c.in); break;
    case Source::pipe:
    case Source::socket: input.held = static_cast<std::size_t>(c.in - in_buf); break;
    // A peeked message the program has read a byte of is its own.
    case Source::message: input.held = messages::peeked ? static_cast<std::size_t>(c.in - in_buf) : 0; break;
    case Source::unknown:
    case Source::terminal:
    case Source::byte:
    case Source::fifo: input.held = 0; break;
    }
}

// A debugger's, asked before each wait for input and after a signal cut
// one short, where no input has been taken: it may leave the console by
// siglongjmp.
void (*interrupt_check)() = nullptr;

void check_interrupt(int fd, short events)
{
    if (interrupt_check && fd == 0 && (events & POLLIN))
        interrupt_check();
}

// Waits until fd is ready for events; false when a signal cut it short.
bool await(int fd, short events)
{
    pollfd p{fd, events, 0};
    check_interrupt(fd, events);
    enter_wait();
    const int r = poll(&p, 1, -1);
    leave_wait();
    if (r < 0 && errno == EINTR)
        check_interrupt(fd, events);
    return r >= 0 || errno != EINTR; // another failure: the call reports it
}

Source socket_source()
{
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &len) == -1)
        return Source::byte;
    if (type == SOCK_STREAM)
        return Source::socket;
    if (type == SOCK_DGRAM || type == SOCK_SEQPACKET)
        return Source::message;
    return Source::byte;
}

Source classify()
{
    catch_ending_signals();
    if (terminal_enter())
        return Source::terminal; // type-ahead stays with the terminal
    struct stat st;
    if (fstat(0, &st) == -1)
        return Source::byte; // the read reports why
    if (S_ISREG(st.st_mode))
        return Source::file;
    if (S_ISFIFO(st.st_mode)) {
        pipes::exact = (fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY;
        return pipes::open() ? Source::pipe : Source::fifo;
    }
    if (S_ISSOCK(st.st_mode))
        return socket_source();
    // /dev/null is at its end at once, with nothing to take for good.
    struct stat null;
    if (S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev)
        return Source::file;
    return Source::byte;
}

// Waits until the terminal has a key, taking any stop that comes first.
// Leaves the read that follows to wait on, from the background, where only
// a read stops the program by SIGTTIN.
void wait_for_key()
{
    check_interrupt(0, POLLIN);
    const int stop = stop_hold();
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {stop, POLLIN, 0}};
        enter_wait();
        const int r = poll(p, stop >= 0 ? 2 : 1, -1);
        leave_wait();
        if (r < 0 && errno == EINTR && interrupt_check) { // the stop let go, for a jump out
            stop_release();
            check_interrupt(0, POLLIN);
            stop_hold();
        }
        if (r > 0 && (p[1].revents & POLLIN)) {
            stop_take();
        } else if (r >= 0 || errno != EINTR || !terminal_foreground()) {
            break;
        }
        display_redraw(); // after a stop, a resize...
    }
    stop_release();
}

// Fetches the next bytes into in_buf once the program has read all that
// was fetched before. Returns how many, 0 at end of input, or -errno;
// -EAGAIN only where told not to wait, and found nothing after all.
ssize_t fetch(bool wait = true)
{
    switch (input.source) {
    case Source::unknown: input.source = classify(); return fetch(wait);
    case Source::file: return retry(0, POLLIN, Wait::none, [] { return read(0, in_buf, in_size); });
    case Source::pipe: {
        if (const int err = consume())
            return err;
        const ssize_t n = pipes::peek();
        if (!input.peeked && n < 0 && refused(static_cast<int>(-n))) {
            pipes::close_all(); // nothing is taken yet, so bytes one at a time are exact
            input.source = Source::fifo;
            return fetch();
        }
        input.peeked = true;
        return n;
    }
    case Source::socket:
        if (const int err = consume())
            return err;
        return retry(0, POLLIN, Wait::in_call, [] { return recv(0, in_buf, in_size, MSG_PEEK); });
    case Source::message: return messages::fetch(wait);
    case Source::terminal: wait_for_key(); break;
    case Source::byte:
    case Source::fifo: break;
    }
    // Waited for in the read itself, as a terminal must be: a read from the
    // background stops the program by SIGTTIN, which puts the terminal back.
    // What it takes is never given back, so a signal just after it is as
    // one just after the program read the byte.
    return retry(
        0, POLLIN, Wait::in_call, [] { return input.source == Source::fifo ? pipes::take(1) : read(0, in_buf, 1); });
}

// Every way out but a signal: nothing fetched ahead is kept, the terminal
// is as it was, and then the message, if any, on a terminal that can show it.
[[noreturn]] void leave(Cursors c, int status, const char* what = nullptr, const char* why = nullptr)
{
    settling();
    due = true;
    before_wait = false;
    if (also)
        also();
    hold(c);
    const int err = give_back();
    terminal_leave();
    settled();
    if (what) {
        say(what, why);
    } else if (err) {
        report_give_back(err);
        status = 1;
    }
    if (tell_end)
        tell_end(status, 0, what, why);
    if (tell)
        tell(status);
    _exit(status);
}

[[noreturn]] void die(Cursors c, const char* what, const char* why)
{
    leave(c, 1, what, why);
}

// The last byte written to standard output or standard error, whichever
// came last, and where: for a message to begin on a fresh line.
struct LastByte {
    int fd = -1;
    std::uint8_t byte = 0;
};
constinit LastByte last;

void wrote(int fd, const std::uint8_t* bytes, std::size_t n)
{
    if (n > 0)
        last = {fd, bytes[n - 1]};
}

// Writes out the whole output buffer. Returns 0 or -errno.
int write_out(Cursors c)
{
    hold(c);
    const auto n = static_cast<std::size_t>(c.out - out_buf);
    const int err = write_all(1, out_buf, n);
    if (!err)
        wrote(1, out_buf, n);
    return err;
}

} // namespace

bool mid_line()
{
    if (last.fd < 0 || last.byte == '\n' || isatty(2) != 1)
        return false;
    struct stat out, err;
    return last.fd == 2 ||
        (fstat(1, &out) == 0 && fstat(2, &err) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == err.st_rdev);
}

int private_fd(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

ssize_t retry(int fd, short events, Wait wait, ssize_t (*call)(void*), void* context)
{
    for (;;) {
        if (wait == Wait::before) {
            if (!await(fd, events))
                continue;
        } else {
            enter_wait();
            if (wait == Wait::none)
                leave_wait();
        }
        const ssize_t r = call(context);
        const int err = errno;
        leave_wait();
        if (r >= 0)
            return r;
        if (err == EINTR)
            check_interrupt(fd, events);
        if (again(err)) {
            if (wait != Wait::before)
                await(fd, events);
        } else if (err != EINTR) {
            return -err;
        }
    }
}

} // namespace nybble::detail

int nybble::write_all(int fd, const void* bytes, std::size_t n)
{
    const auto* const end = static_cast<const std::uint8_t*>(bytes) + n;
    for (const auto* p = static_cast<const std::uint8_t*>(bytes); p != end;) {
        const ssize_t w =
            retry(fd, POLLOUT, Wait::in_call, [p, end, fd] { return write(fd, p, static_cast<std::size_t>(end - p)); });
        if (w <= 0)
            return w < 0 ? static_cast<int>(w) : -EIO;
        p += w;
    }
    return 0;
}

namespace nybble::detail {

Cursors start_cursors()
{
    return {in_buf, in_buf, out_buf};
}

Cursors flush(Cursors c)
{
    if (const int err = write_out(c))
        die(c, "write error", std::strerror(-err));
    c.out = out_buf;
    return c;
}

Cursors refill(Cursors c)
{
    Ahead ahead;
    c = fetch_more(c, More::wait, ahead);
    if (ahead == Ahead::ended)
        end_of_input(c);
    return c;
}

void hold_input(Cursors c)
{
    hold(c);
}

void finish(Cursors c, std::uint8_t status)
{
    leave(flush(c), status);
}

void fail(Cursors c, int status, const char* signer, const char* what, const char* why)
{
    // The caller's cause stands, even when its output cannot go out.
    write_out(c);
    program_name = signer;
    leave(c, status, what, why);
}

} // namespace nybble::detail

// For the DOS services beyond a byte with echo.
namespace nybble::detail {

Cursors fetch_more(Cursors c, More how, Ahead& ahead)
{
    // Everything written so far is out before a read that may wait.
    c = flush(c);
    hold(c);
    due = how == More::wait;
    before_wait = due;
    if (also)
        also();
    before_wait = false;
    if (how != More::wait) {
        if (input.source == Source::unknown)
            input.source = classify();
        // What was peeked and read goes first, or the poll would find it.
        if (input.source == Source::pipe || input.source == Source::socket)
            if (const int err = consume())
                die(c, "read error", std::strerror(-err));
        c.in = c.in_end = in_buf; // all of it read, and given up
        pollfd p{0, POLLIN, 0};
        const ssize_t r = retry(0, POLLIN, Wait::in_call, [&p] { return static_cast<ssize_t>(poll(&p, 1, 0)); });
        if (r < 0)
            die(c, "read error", std::strerror(static_cast<int>(-r)));
        ahead = Ahead::none;
        if (r == 0)
            return c;
        // A read would take the byte for good: it is left for the program.
        const bool kept = input.source == Source::terminal || input.source == Source::byte;
        if (how == More::look && kept && (p.revents & POLLIN)) {
            ahead = Ahead::ready;
            return c;
        }
    }
    const ssize_t n = fetch(how == More::wait);
    c.in = c.in_end = in_buf;
    if (n == -EAGAIN) // a message of no bytes, and nothing after it yet
        return c;
    if (n < 0)
        die(c, "read error", std::strerror(static_cast<int>(-n)));
    c.in_end = in_buf + n;
    ahead = n == 0 ? Ahead::ended : Ahead::fetched;
    return c;
}

void end_of_input(Cursors c)
{
    die(c, "standard input", "unexpected end of input");
}

bool input_is_terminal()
{
    if (input.source == Source::unknown)
        input.source = classify();
    return input.source == Source::terminal;
}

Cursors discard(Cursors c)
{
    if (input_is_terminal()) {
        terminal_discard();
        c.in = c.in_end;
    }
    return c;
}

Cursors write_bytes(Cursors c, const std::uint8_t* bytes, std::size_t n)
{
    while (n > 0) {
        if (c.out == out_buf + out_size)
            c = flush(c);
        const std::size_t room = static_cast<std::size_t>(out_buf + out_size - c.out);
        const std::size_t part = n < room ? n : room;
        std::memcpy(c.out, bytes, part);
        c.out += part;
        bytes += part;
        n -= part;
    }
    return c;
}

Cursors write_error(Cursors c, const std::uint8_t* bytes, std::size_t n)
{
    c = flush(c);
    if (const int err = write_all(2, bytes, n))
        die(c, "write error on standard error", std::strerror(-err));
    wrote(2, bytes, n);
    return c;
}

} // namespace nybble::detail
bool nybble::flush_is_due()
{
    return detail::due;
}

bool nybble::flush_before_wait()
{
    return detail::before_wait;
}

void nybble::also_flush(void (*flush)())
{
    detail::also = flush;
}

void nybble::interrupt_waits(void (*handler)(), void (*check)())
{
    detail::interrupt_check = check;
    detail::take_interrupts(handler);
}

void nybble::pause_terminal()
{
    detail::terminal_pause();
}

void nybble::resume_terminal()
{
    detail::terminal_resume();
}

void nybble::tell_end(detail::TellEnd tell)
{
    detail::tell_end = tell;
}

void nybble::tell_exit(void (*tell)(int status))
{
    detail::tell = tell;
}
