#include "trace.hpp"

#include "console.hpp"
#include "digits.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <utility>

#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace nybble::dosrun {
namespace {

// A byte's two hex digits at once.
struct HexPairs {
    char pair[256][2];
};
constexpr HexPairs hex_pairs = [] {
    HexPairs h{};
    for (unsigned b = 0; b < 256; ++b) {
        h.pair[b][0] = hex_digits[b >> 4];
        h.pair[b][1] = hex_digits[b & 15];
    }
    return h;
}();

// Each writes at p and returns the end of what it wrote.
char* put(char* p, const char* s, std::size_t n)
{
    std::memcpy(p, s, n);
    return p + n;
}
char* put_byte(char* p, std::uint8_t b)
{
    return put(p, hex_pairs.pair[b], 2);
}
char* put_word(char* p, std::uint16_t w)
{
    return put_byte(put_byte(p, static_cast<std::uint8_t>(w >> 8)), static_cast<std::uint8_t>(w));
}
// A byte as NASM reads a number: 41h, 0Dh, 0FFh.
char* put_number(char* p, std::uint8_t b)
{
    return put_nasm_hex(p, b, 2);
}
// The two spaces after a field that began at start, and more up to its
// column's width.
char* pad(char* p, const char* start, std::size_t width)
{
    p = put(p, "  ", 2);
    while (p < start + width)
        *p++ = ' ';
    return p;
}

// The columns: the bytes of a 6-byte instruction with a prefix, and most
// texts, fit in theirs.
constexpr std::size_t bytes_column = 2 * 7 + 2;
constexpr std::size_t text_column = 28 + 2;

constexpr char registers_template[] =
    "AX=0000 BX=0000 CX=0000 DX=0000 SP=0000 BP=0000 SI=0000 DI=0000 DS=0000 ES=0000 SS=0000";

// The flags as the classic debugger names them, set and clear.
struct FlagName {
    std::uint16_t bit;
    char set[3], clear[3];
};
constexpr FlagName flags[] = {{cpu::OF, "OV", "NV"}, {cpu::DF, "DN", "UP"}, {cpu::IF, "EI", "DI"},
    {cpu::SF, "NG", "PL"}, {cpu::ZF, "ZR", "NZ"}, {cpu::AF, "AC", "NA"}, {cpu::PF, "PE", "PO"}, {cpu::CF, "CY", "NC"}};

constexpr char segment_names[4][3] = {"ES", "CS", "SS", "DS"};

std::uint32_t physical(std::uint16_t seg, std::uint16_t offset)
{
    return ((std::uint32_t{seg} << 4) + offset) & (cpu::memory_size - 1);
}

const char* why(const char* what, int err)
{
    static char text[160];
    std::snprintf(text, sizeof text, "%s: %s", what, std::strerror(err));
    return text;
}

} // namespace

char Trace::buffer[Trace::size];

const char* Trace::open(const char* name, const struct stat& program)
{
    file = name;
    // Not waiting for a reader of a FIFO: none is one line, as any failure.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    struct stat named;
    if (fd < 0 && errno == ENXIO && stat(name, &named) == 0 && S_ISFIFO(named.st_mode))
        return "cannot open the trace: a FIFO that no one reads";
    if (fd < 0)
        return why("cannot open the trace", errno);
    const int flags = fcntl(fd, F_GETFL);
    const char* refused = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? why("cannot open the trace", errno)
                                                                                   : take(fd, program);
    close(fd);
    return refused;
}

// Keeps a descriptor of the file that fd is open on, as open() says.
const char* Trace::take(int fd, const struct stat& program)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return why("cannot open the trace", errno);
    // A standard descriptor that was closed, and that fd took, is none.
    const auto same = [&st, fd](int other) {
        struct stat o;
        return other != fd && fstat(other, &o) == 0 && st.st_dev == o.st_dev && st.st_ino == o.st_ino;
    };
    if (st.st_dev == program.st_dev && st.st_ino == program.st_ino)
        return "the program itself, not a file for its trace";
    // Where standard error or output already goes, the trace shares its
    // descriptor, so that their lines follow each other, not overwrite.
    const int from = same(2) ? 2 : same(1) ? 1 : fd;
    own_file_ = from == fd && S_ISREG(st.st_mode);
    // Standard input, however it is reached (a pipe's other end too),
    // would read the trace back or be cut to nothing.
    if (from == fd && same(0))
        return "standard input, not a file for the trace";
    if (from == fd && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
        return why("cannot open the trace", errno);
    // Above the standard three, which may be closed now: standard output
    // must never come to it.
    fd_ = fcntl(from, F_DUPFD_CLOEXEC, 3);
    return fd_ < 0 ? why("cannot open the trace", errno) : nullptr;
}

void Trace::instruction(cpu::Cpu& cpu)
{
    if (leave_out_ < cpu::memory_size &&
        ((std::uint32_t{cpu.get(cpu::Reg::cs)} << 4) + cpu.get(cpu::Reg::ip)) % cpu::memory_size >= leave_out_)
        return;
    char* p = line(at_, cpu);
    *p++ = '\n';
    at_ = p;
}

char* Trace::line(char* at, cpu::Cpu& cpu)
{
    static_assert(longest_line > 9 + 2 * most_bytes + 1 + bytes_column + text_column + sizeof(cpu::Instruction::text) +
            sizeof registers_template + 2 + 3 * std::size(flags) + 2 + 13 + 1);
    const std::uint8_t* m = cpu.memory();
    const cpu::Registers r = cpu.registers();
    const cpu::Instruction i = cpu::disassemble(cpu, r.cs, r.ip);
    char* p = put_word(at, r.cs);
    *p++ = ':';
    p = put_word(p, r.ip);
    p = put(p, "  ", 2);

    char* const bytes = p;
    const unsigned shown = i.length <= most_bytes ? i.length : most_bytes - 1;
    for (unsigned n = 0; n < shown; ++n)
        p = put_byte(p, m[physical(r.cs, static_cast<std::uint16_t>(r.ip + n))]);
    if (shown < i.length)
        p = put(p, "...", 3);
    p = pad(p, bytes, bytes_column);

    char* const text = p;
    p = put(p, i.text, strnlen(i.text, sizeof i.text));
    p = pad(p, text, text_column);

    std::memcpy(p, registers_template, sizeof registers_template - 1);
    const std::uint16_t values[] = {r.ax, r.bx, r.cx, r.dx, r.sp, r.bp, r.si, r.di, r.ds, r.es, r.ss};
    for (std::size_t n = 0; n < std::size(values); ++n)
        put_word(p + 3 + 8 * n, values[n]);
    p += sizeof registers_template - 1;

    *p++ = ' '; // and each flag's own space before it
    for (const FlagName& f : flags) {
        *p++ = ' ';
        p = put(p, (r.flags & f.bit) ? f.set : f.clear, 2);
    }

    if (i.memory) {
        const std::uint16_t segments[4] = {r.es, r.cs, r.ss, r.ds};
        const std::uint16_t seg = segments[i.segment & 3];
        const std::uint16_t off = cpu::memory_offset(i, r);
        const auto word = [&](std::uint16_t o) {
            return static_cast<std::uint16_t>(
                m[physical(seg, o)] | m[physical(seg, static_cast<std::uint16_t>(o + 1))] << 8);
        };
        p = put(p, "  ", 2);
        p = put(p, segment_names[i.segment & 3], 2);
        *p++ = ':';
        p = put_word(p, off);
        *p++ = '=';
        if (i.width == 1) {
            p = put_byte(p, m[physical(seg, off)]);
        } else if (i.width == 2) {
            p = put_word(p, word(off));
        } else { // a far pointer, as segment:offset
            p = put_word(p, word(static_cast<std::uint16_t>(off + 2)));
            *p++ = ':';
            p = put_word(p, word(off));
        }
    }
    return p;
}

char* Trace::start_note()
{
    return put(at_, "; ", 2);
}

void Trace::note(const char* call, const char* what)
{
    static_assert(longest_line > 2 + most_text + 1 + most_what + 1);
    char* p = start_note();
    p = put(p, call, strnlen(call, most_text));
    if (what) {
        *p++ = ' ';
        p = put(p, what, strnlen(what, most_what));
    }
    *p++ = '\n';
    at_ = p;
}

void Trace::note_byte(const char* call, const char* verb, std::uint8_t byte)
{
    char* p = start_note();
    p = put(p, call, strnlen(call, most_text));
    *p++ = ' ';
    p = put(p, verb, strnlen(verb, most_text));
    *p++ = ' ';
    p = put_number(p, byte);
    if (byte >= 0x20 && byte < 0x7F) {
        const char quote = byte == '\'' ? '"' : '\'';
        const char quoted[] = {' ', quote, static_cast<char>(byte), quote};
        p = put(p, quoted, sizeof quoted);
    }
    *p++ = '\n';
    at_ = p;
}

void Trace::note_bytes(const char* call, const char* verb, const std::uint8_t* bytes, std::size_t n, const char* then)
{
    static_assert(longest_line > 2 + 2 * most_text + 32 + 4 * most_text + 5 + 2 + most_then);
    char* p = start_note();
    p = put(p, call, strnlen(call, most_text));
    *p++ = ' ';
    p = put(p, verb, strnlen(verb, most_text));
    char count[32];
    const int len = std::snprintf(count, sizeof count, " %zu byte%s \"", n, n == 1 ? "" : "s");
    p = put(p, count, static_cast<std::size_t>(len));
    for (std::size_t k = 0; k < n && k < most_text; ++k) {
        const std::uint8_t b = bytes[k];
        const char* escape = b == '"' ? "\\\""
            : b == '\\'               ? "\\\\"
            : b == '\r'               ? "\\r"
            : b == '\n'               ? "\\n"
            : b == '\t'               ? "\\t"
                                      : nullptr;
        if (escape)
            p = put(p, escape, 2);
        else if (b >= 0x20 && b < 0x7F)
            *p++ = static_cast<char>(b);
        else
            p = put_byte(put(p, "\\x", 2), b);
    }
    *p++ = '"';
    if (n > most_text)
        p = put(p, "...", 3);
    if (then) {
        p = put(p, ", ", 2);
        p = put(p, then, strnlen(then, most_then));
    }
    *p++ = '\n';
    at_ = p;
}

// A pipe with no reader is a write error like any other, not a signal that
// ends dosrun: SIGPIPE is held off while the trace is written, and the one
// a failed write raised is taken back.
int Trace::write_out(const char* bytes, std::size_t n)
{
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe, &old);
    const int err = -nybble::write_all(fd_, bytes, n);
    if (err == EPIPE) {
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return err;
}

const char* Trace::flush()
{
    if (error_) {
        at_ = buffer;
        return failure();
    }
    if (last_) {
        spill();
        if (own_file_)
            error_ = write_ring();
        return failure();
    }
    error_ = write_out(buffer, static_cast<std::size_t>(at_ - buffer));
    at_ = buffer;
    return failure();
}

const char* Trace::finish()
{
    if (!last_ || own_file_)
        return flush();
    spill();
    if (!error_)
        error_ = write_ring();
    lines_ = 0;
    begin_ = end_;
    return failure();
}

void Trace::keep_last(std::uint64_t n)
{
    last_ = n;
    starts_ = static_cast<std::uint64_t*>(std::calloc(n, sizeof *starts_));
    ring_size_ = 1 << 16;
    ring_ = static_cast<char*>(std::malloc(ring_size_));
    if (!starts_ || !ring_) {
        static const char line[] = "dosrun: out of memory for --last\n";
        [[maybe_unused]] const ssize_t w = ::write(2, line, sizeof line - 1);
        _exit(125);
    }
}

void Trace::spill()
{
    for (const char* p = buffer; p < at_;) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(at_ - p)));
        const char* end = nl ? nl + 1 : at_;
        keep(p, static_cast<std::uint64_t>(end - p));
        p = end;
    }
    at_ = buffer;
}

// One more line kept: the oldest goes once there are last_, and the ring
// grows while there are fewer than last_ and their bytes do not fit.
void Trace::keep(const char* line, std::uint64_t n)
{
    for (;;) {
        if (lines_ == last_) {
            first_ = (first_ + 1) % last_;
            --lines_;
            begin_ = lines_ ? starts_[first_] : end_;
            continue;
        }
        if (end_ + n - begin_ <= ring_size_)
            break;
        const std::uint64_t grown = 2 * ring_size_;
        char* bigger = static_cast<char*>(std::malloc(grown));
        if (!bigger) { // kept fewer, rather than none
            first_ = (first_ + 1) % last_;
            --lines_;
            begin_ = lines_ ? starts_[first_] : end_;
            continue;
        }
        for (std::uint64_t k = begin_; k < end_; ++k)
            bigger[k % grown] = ring_[k % ring_size_];
        std::free(ring_);
        ring_ = bigger;
        ring_size_ = grown;
    }
    for (std::uint64_t k = 0; k < n; ++k)
        ring_[(end_ + k) % ring_size_] = line[k];
    starts_[(first_ + lines_) % last_] = end_;
    ++lines_;
    end_ += n;
}

// The lines kept, as the whole of the trace: over what a file of its own
// held, or after what went before on a descriptor it shares.
int Trace::write_ring()
{
    if (own_file_ && (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0))
        return errno;
    const std::uint64_t from = begin_ % ring_size_, n = end_ - begin_;
    const std::uint64_t first = std::min(n, ring_size_ - from);
    if (const int err = write_out(ring_ + from, static_cast<std::size_t>(first)))
        return err;
    return write_out(ring_, static_cast<std::size_t>(n - first));
}

// Async-signal-safe: write(2) alone, of the lines whole so far and one of
// its own, with SIGPIPE held off; once, as a write may raise another signal.
void Trace::end_by_signal(int sig)
{
    static volatile sig_atomic_t told = 0;
    if (told || error_ || fd_ < 0 || last_)
        return;
    told = 1;
    char line[64] = "; ended by SIG";
    std::size_t n = std::strlen(line);
    const char* name = sigabbrev_np(sig);
    char number[12];
    if (!name) {
        char* p = number + sizeof number;
        *--p = '\0';
        for (unsigned v = static_cast<unsigned>(sig); v != 0 || p == number + sizeof number - 1; v /= 10)
            *--p = static_cast<char>('0' + v % 10);
        name = p;
        n -= 3; // "; ended by 40", a signal with no name
    }
    for (; *name && n + 2 < sizeof line; ++name)
        line[n++] = *name;
    line[n++] = '\n';
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe, &old);
    for (const auto& [from, size] :
        {std::pair{static_cast<const char*>(buffer), static_cast<std::size_t>(at_ - buffer)},
            std::pair{static_cast<const char*>(line), n}})
        for (std::size_t done = 0; done < size;) {
            // Never blocked by a reader that has stopped reading: a part a
            // pipe takes whole once it has room, and a short wait for it.
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 200) != 1)
                break;
            const std::size_t part = size - done < PIPE_BUF ? size - done : PIPE_BUF;
            const ssize_t w = write(fd_, from + done, part);
            if (w <= 0 && errno != EINTR)
                break;
            if (w > 0)
                done += static_cast<std::size_t>(w);
        }
    at_ = buffer;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

const char* Trace::failure() const
{
    return error_ ? why("cannot write the trace", error_) : nullptr;
}

} // namespace nybble::dosrun
