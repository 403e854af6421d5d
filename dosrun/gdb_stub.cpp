// The gdb stub: one connection, all-stop, one thread. gdb sees an i8086
// target whose addresses are linear, so its pc (eip) is CS * 16 + IP; the
// other registers are the 8086's, widened to the 32 bits of the i386's
// register set gdb insists on.
#include "gdb_stub.hpp"

#include "gdb_packets.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nybble::gdb {

const char target_xml[] = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>i8086</architecture>
  <osabi>none</osabi>
  <feature name="org.gnu.gdb.i386.core">
    <flags id="i386_eflags" size="4">
      <field name="CF" start="0" end="0"/>
      <field name="PF" start="2" end="2"/>
      <field name="AF" start="4" end="4"/>
      <field name="ZF" start="6" end="6"/>
      <field name="SF" start="7" end="7"/>
      <field name="TF" start="8" end="8"/>
      <field name="IF" start="9" end="9"/>
      <field name="DF" start="10" end="10"/>
      <field name="OF" start="11" end="11"/>
    </flags>
    <reg name="eax" bitsize="32" type="int32" regnum="0"/>
    <reg name="ecx" bitsize="32" type="int32"/>
    <reg name="edx" bitsize="32" type="int32"/>
    <reg name="ebx" bitsize="32" type="int32"/>
    <reg name="esp" bitsize="32" type="int32"/>
    <reg name="ebp" bitsize="32" type="int32"/>
    <reg name="esi" bitsize="32" type="int32"/>
    <reg name="edi" bitsize="32" type="int32"/>
    <reg name="eip" bitsize="32" type="code_ptr"/>
    <reg name="eflags" bitsize="32" type="i386_eflags"/>
    <reg name="cs" bitsize="32" type="int32"/>
    <reg name="ss" bitsize="32" type="int32"/>
    <reg name="ds" bitsize="32" type="int32"/>
    <reg name="es" bitsize="32" type="int32"/>
    <reg name="fs" bitsize="32" type="int32"/>
    <reg name="gs" bitsize="32" type="int32"/>
    <reg name="st0" bitsize="80" type="i387_ext" group="float"/>
    <reg name="st1" bitsize="80" type="i387_ext" group="float"/>
    <reg name="st2" bitsize="80" type="i387_ext" group="float"/>
    <reg name="st3" bitsize="80" type="i387_ext" group="float"/>
    <reg name="st4" bitsize="80" type="i387_ext" group="float"/>
    <reg name="st5" bitsize="80" type="i387_ext" group="float"/>
    <reg name="st6" bitsize="80" type="i387_ext" group="float"/>
    <reg name="st7" bitsize="80" type="i387_ext" group="float"/>
    <reg name="fctrl" bitsize="32" type="int" group="float"/>
    <reg name="fstat" bitsize="32" type="int" group="float"/>
    <reg name="ftag" bitsize="32" type="int" group="float"/>
    <reg name="fiseg" bitsize="32" type="int" group="float"/>
    <reg name="fioff" bitsize="32" type="int" group="float"/>
    <reg name="foseg" bitsize="32" type="int" group="float"/>
    <reg name="fooff" bitsize="32" type="int" group="float"/>
    <reg name="fop" bitsize="32" type="int" group="float"/>
  </feature>
  <feature name="org.nybble.dosrun.i8086">
    <reg name="ip" bitsize="16" type="uint16" regnum="32"/>
    <reg name="flags" bitsize="16" type="uint16"/>
  </feature>
</target>
)";

namespace {

using dosrun::Address;
using dosrun::Engine;
using dosrun::StopReason;

// gdb's numbers for the signals it is told of.
constexpr int sigint = 2, sigill = 4, sigtrap = 5, sigfpe = 8, sigsegv = 11, sigsys = 12, sigxcpu = 24;

// The registers in the order of the description above.
enum Regnum : unsigned {
    eax,
    ecx,
    edx,
    ebx,
    esp,
    ebp,
    esi,
    edi,
    eip,
    eflags,
    cs,
    ss,
    ds,
    es,
    fs,
    gs,
    st0,
    fctrl = st0 + 8,
    ip = fctrl + 8,
    flags,
    registers
};

constexpr unsigned size_of(unsigned n)
{
    return n < st0 ? 4 : n < fctrl ? 10 : n < ip ? 4 : 2;
}

constexpr unsigned offset_of(unsigned n)
{
    unsigned offset = 0;
    for (unsigned i = 0; i < n; ++i)
        offset += size_of(i);
    return offset;
}

constexpr unsigned all_registers_size = offset_of(registers);

// A register's value as gdb sees it; the x87's are all 0.
std::uint32_t value_of(const cpu::Registers& r, unsigned n)
{
    switch (n) {
    case eax: return r.ax;
    case ecx: return r.cx;
    case edx: return r.dx;
    case ebx: return r.bx;
    case esp: return r.sp;
    case ebp: return r.bp;
    case esi: return r.si;
    case edi: return r.di;
    case eip: return dosrun::linear(r.cs, r.ip);
    case eflags: return r.flags;
    case cs: return r.cs;
    case ss: return r.ss;
    case ds: return r.ds;
    case es: return r.es;
    case ip: return r.ip;
    case flags: return r.flags;
    default: return 0;
    }
}

// Sets register n to value, little-endian as gdb sends it; false where the
// 8086 has no such value: bits above 16, an fs, gs or x87 register not 0,
// or a pc that CS:IP cannot reach with CS as it is.
bool set_value(cpu::Registers& r, unsigned n, const std::uint8_t* bytes)
{
    const unsigned size = size_of(n);
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size && i < 4; ++i)
        v |= std::uint32_t{bytes[i]} << (8 * i);
    for (unsigned i = 4; i < size; ++i)
        if (bytes[i])
            return false;
    if (n == eip) {
        const std::uint32_t offset = v - (std::uint32_t{r.cs} << 4);
        if (v >= cpu::memory_size || offset > 0xFFFF)
            return false;
        r.ip = static_cast<std::uint16_t>(offset);
        return true;
    }
    if (v > 0xFFFF)
        return false;
    const auto w = static_cast<std::uint16_t>(v);
    switch (n) {
    case eax: r.ax = w; return true;
    case ecx: r.cx = w; return true;
    case edx: r.dx = w; return true;
    case ebx: r.bx = w; return true;
    case esp: r.sp = w; return true;
    case ebp: r.bp = w; return true;
    case esi: r.si = w; return true;
    case edi: r.di = w; return true;
    case eflags:
    case flags: r.flags = w; return true;
    case cs: r.cs = w; return true;
    case ss: r.ss = w; return true;
    case ds: r.ds = w; return true;
    case es: r.es = w; return true;
    case ip: r.ip = w; return true;
    default: return w == 0;
    }
}

void add_value(Packet& to, const cpu::Registers& r, unsigned n)
{
    std::uint8_t bytes[10] = {};
    const std::uint32_t v = value_of(r, n);
    for (unsigned i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    to.add_hex(bytes, size_of(n));
}

// The signal gdb is told a stop is, from the stop's line.
int signal_of(const char* line)
{
    if (!line)
        return sigsys;
    auto starts = [&](const char* s) { return std::strncmp(line, s, std::strlen(s)) == 0; };
    if (std::strstr(line, "divide error"))
        return sigfpe;
    if (starts("a runaway"))
        return sigxcpu;
    if (starts("I/O port"))
        return sigsegv;
    if (starts("HLT"))
        return sigill;
    return sigsys; // a call dosrun does not serve, or serves no further
}

bool take(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

// Parts of text, as substr has them but clamped to its ends: with no
// exception to throw, for a program built without them.
std::string_view first(std::string_view text, std::size_t n)
{
    return {text.data(), std::min(n, text.size())};
}
std::string_view after(std::string_view text, std::size_t n)
{
    return n < text.size() ? std::string_view(text.data() + n, text.size() - n) : std::string_view();
}

bool starts(std::string_view text, std::string_view head)
{
    return first(text, head.size()) == head;
}

// "ADDR,LENGTH" then the end (or ':' when colon), numbers in hex.
bool take_range(std::string_view& text, std::uint64_t& address, std::uint64_t& length, bool colon)
{
    return take_number(text, address, ",") && take(text, ',') && take_number(text, length, colon ? ":" : "") &&
        (colon ? take(text, ':') : text.empty());
}

// Why the connection broke, for the line that ends the run.
const char* broken(int err)
{
    static char why[128];
    std::snprintf(why, sizeof why, "the connection to gdb broke: %s", std::strerror(err));
    return why;
}

// The bytes gdb sent while the program ran, kept for after it.
struct Kept {
    char bytes[2 * packet_size];
    std::size_t size = 0;
};

// Reads the socket while the program runs, for gdb's interrupt byte and
// for the connection's end: either asks the engine to stop. What else
// comes is kept for after the run.
class Watcher {
public:
    Watcher(int fd, Kept& kept, const char*& gone, void (*interrupt)())
        : fd_(fd), kept_(kept), gone_(gone), interrupt_(interrupt)
    {
        if (pipe2(wake_, O_CLOEXEC) != 0)
            return; // no watching: an interrupt waits for the run's end
        // The program's own signals stay with the thread that runs it.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        started_ = pthread_create(&thread_, nullptr, watch, this) == 0;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ~Watcher()
    {
        if (started_) {
            const char x = 0;
            while (::write(wake_[1], &x, 1) < 0 && errno == EINTR) { }
            pthread_join(thread_, nullptr);
        }
        if (wake_[0] >= 0) {
            close(wake_[0]);
            close(wake_[1]);
        }
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    static void* watch(void* self)
    {
        static_cast<Watcher*>(self)->watch();
        return nullptr;
    }
    void watch()
    {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            char buffer[512];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                gone_ = n == 0 ? "gdb closed the connection" : broken(errno);
                interrupt_();
                return;
            }
            // gdb sends nothing but the interrupt while the program runs;
            // whatever else fits is kept.
            const std::size_t keep = std::min(static_cast<std::size_t>(n), sizeof kept_.bytes - kept_.size);
            std::memcpy(kept_.bytes + kept_.size, buffer, keep);
            kept_.size += keep;
            if (std::memchr(buffer, 0x03, static_cast<std::size_t>(n)))
                interrupt_();
        }
    }

    int fd_;
    Kept& kept_;
    const char*& gone_;
    void (*interrupt_)();
    int wake_[2] = {-1, -1};
    pthread_t thread_{};
    bool started_ = false;
};

const char monitor_help[] =
    "monitor next        step over a CALL, an INT, a LOOP or a REP string instruction\n"
    "monitor finish      run on until the innermost CALL or INT returns\n"
    "monitor regs        the instruction at CS:IP and the registers, as the trace shows them\n"
    "monitor screen      the screen as text, where the program has one\n"
    "monitor step-over   make gdb's next stepi a step over, as dosrun.gdb's nexti does\n"
    "monitor back-to-call  make gdb's next reverse-stepi go back to before the\n"
    "                    innermost CALL or INT, as dosrun.gdb's reverse-finish does\n"
    "gdb sees where next and finish went at its next stop, or after maint flush register-cache.\n";

class Server {
public:
    Server(Engine& engine, int fd, const Front& front) : engine_(engine), fd_(fd), front_(front) { }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Ending serve();
    // The program ended where the stub could not see it coming.
    void tell_exit(int status)
    {
        if (gone_ || over_)
            return;
        out_.clear();
        out_.add_format("W%02x", status & 0xFF);
        send();
    }

private:
    // A breakpoint or watchpoint gdb set, by its Z type (0 to 4).
    struct Point {
        int type;
        Address address;
        unsigned length;
        int number;
    };
    static constexpr std::size_t most_points = 256;

    bool next_event(Event& event);
    void send_raw(std::string_view bytes);
    // Sends out_, the reply built there.
    void send();
    void reply(std::string_view payload);
    void handle(std::string_view packet);
    void query(std::string_view packet);
    void v_packet(std::string_view packet);
    void read_registers();
    void write_registers(std::string_view hex);
    void read_register(std::string_view text);
    void write_register(std::string_view text);
    void read_memory(std::string_view text);
    void write_memory(std::string_view text, bool binary);
    void point(std::string_view text, bool insert);
    void resume(char action, std::string_view text);
    void monitor(std::string_view hex);
    void features(std::string_view text);
    void report(const StopReason& why);
    void stop_reply(const StopReason& why);
    const Point* find(int number) const;
    void finish(const StopReason& why);
    StopReason finish_call(const char*& text);
    StopReason back_before_call();
    void output(const char* text);

    // Runs the engine as run does, with gdb's interrupt heard meanwhile.
    template<class Run> StopReason watched(Run&& run)
    {
        front_.resume();
        Watcher watcher(fd_, kept_, gone_, front_.interrupt);
        return run();
    }

    Engine& engine_;
    int fd_;
    Front front_;
    Parser parser_;
    std::string_view unparsed_; // read and not yet parsed, in in_
    char in_[4096];
    Kept kept_; // read while the program ran
    const char* gone_ = nullptr; // why the connection broke, once it has
    bool ack_ = true;
    Packet out_; // the last packet sent, again for a '-'
    bool sent_ = false;
    Point points_[most_points];
    std::size_t point_count_ = 0;
    StopReason last_stop_{}; // for '?'
    bool over_ = false;
    bool over_next_ = false; // the next single step steps over
    bool back_to_call_ = false; // the next step back goes back before the innermost call
    Ending ending_;
    std::uint8_t bytes_[packet_size]; // memory or registers on their way in or out
};

bool Server::next_event(Event& event)
{
    for (;;) {
        if (parser_.take(unparsed_, event))
            return true;
        if (kept_.size) {
            // Into in_, which the parser is done with.
            const std::size_t n = std::min(kept_.size, sizeof in_);
            std::memcpy(in_, kept_.bytes, n);
            std::memmove(kept_.bytes, kept_.bytes + n, kept_.size - n);
            kept_.size -= n;
            unparsed_ = {in_, n};
            continue;
        }
        if (gone_)
            return false;
        const ssize_t n = recv(fd_, in_, sizeof in_, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            gone_ = n == 0 ? "gdb closed the connection" : broken(errno);
            return false;
        }
        unparsed_ = {in_, static_cast<std::size_t>(n)};
    }
}

void Server::send_raw(std::string_view bytes)
{
    while (!bytes.empty() && !gone_) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            gone_ = broken(n < 0 ? errno : EIO);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Server::send()
{
    sent_ = true;
    send_raw(out_.bytes());
}

void Server::reply(std::string_view payload)
{
    out_.clear();
    out_.add(payload);
    send();
}

Ending Server::serve()
{
    Event event;
    while (!over_ && !gone_ && next_event(event)) {
        switch (event.kind) {
        case Event::Kind::packet:
            if (ack_)
                send_raw("+");
            handle(event.data);
            break;
        case Event::Kind::bad_checksum:
            if (ack_)
                send_raw("-"); // gdb sends it again
            else
                reply("E01");
            break;
        case Event::Kind::malformed:
        case Event::Kind::too_long:
            if (ack_)
                send_raw("+");
            reply(event.kind == Event::Kind::malformed ? "E01" : "E02");
            break;
        case Event::Kind::nak:
            if (ack_ && sent_)
                send_raw(out_.bytes());
            break;
        case Event::Kind::ack:
        case Event::Kind::interrupt: // the program is stopped already, and gdb has been told
            break;
        }
    }
    if (!over_) {
        ending_.kind = Ending::Kind::gone;
        ending_.why = gone_ ? gone_ : "gdb closed the connection";
    }
    close(fd_);
    return ending_;
}

void Server::handle(std::string_view packet)
{
    if (packet.empty()) {
        reply("");
        return;
    }
    const char kind = packet.front();
    std::string_view rest = after(packet, 1);
    switch (kind) {
    case '?': stop_reply(last_stop_); return;
    case 'g':
        if (rest.empty())
            read_registers();
        else
            reply("E01");
        return;
    case 'G': write_registers(rest); return;
    case 'p': read_register(rest); return;
    case 'P': write_register(rest); return;
    case 'm': read_memory(rest); return;
    case 'M': write_memory(rest, false); return;
    case 'X': write_memory(rest, true); return;
    case 'c':
    case 's':
    case 'C':
    case 'S': resume(kind, rest); return;
    case 'b':
        if (rest == "s" || rest == "c")
            resume(rest == "s" ? 'B' : 'R', {});
        else
            reply("");
        return;
    case 'Z':
    case 'z': point(rest, kind == 'Z'); return;
    case 'k':
        over_ = true;
        ending_.kind = Ending::Kind::killed;
        return; // no reply: gdb does not wait for one
    case 'D':
        reply("OK");
        over_ = true;
        ending_.kind = Ending::Kind::detached;
        return;
    case 'H':
        // One thread, 1; 0 and -1 mean any and all.
        if (!rest.empty() && (rest[0] == 'g' || rest[0] == 'c'))
            rest.remove_prefix(1);
        reply(rest == "0" || rest == "1" || rest == "-1" ? "OK" : "E01");
        return;
    case 'T': reply(rest == "1" || rest == "01" ? "OK" : "E01"); return;
    case 'q':
    case 'Q': query(packet); return;
    case 'v': v_packet(packet); return;
    default: reply(""); return; // not served, which gdb understands
    }
}

void Server::query(std::string_view packet)
{
    if (starts(packet, "qSupported")) {
        out_.clear();
        out_.add_format("PacketSize=%zx;", packet_size);
        out_.add("QStartNoAckMode+;qXfer:features:read+;swbreak+;hwbreak+;ReverseStep+;ReverseContinue+;"
                 "vContSupported+");
        send();
    } else if (packet == "QStartNoAckMode") {
        reply("OK");
        ack_ = false;
    } else if (packet == "qAttached" || starts(packet, "qAttached:")) {
        reply("0"); // dosrun started the program: quitting gdb kills it
    } else if (packet == "qC") {
        reply("QC1");
    } else if (packet == "qfThreadInfo") {
        reply("m1");
    } else if (packet == "qsThreadInfo") {
        reply("l");
    } else if (starts(packet, "qXfer:features:read:")) {
        features(after(packet, std::strlen("qXfer:features:read:")));
    } else if (starts(packet, "qRcmd,")) {
        monitor(after(packet, std::strlen("qRcmd,")));
    } else if (starts(packet, "qSymbol:")) {
        reply("OK"); // no symbols wanted
    } else {
        reply("");
    }
}

void Server::v_packet(std::string_view packet)
{
    if (packet == "vCont?") {
        reply("vCont;c;C;s;S");
        return;
    }
    if (packet == "vKill" || starts(packet, "vKill;")) {
        reply("OK");
        over_ = true;
        ending_.kind = Ending::Kind::killed;
        return;
    }
    if (!starts(packet, "vCont;")) {
        reply(""); // vMustReplyEmpty and every other v packet not served
        return;
    }
    // The first action is the one for the one thread there is: each is
    // for thread 1 or for all.
    std::string_view action = after(packet, 6);
    action = first(action, action.find(';'));
    const std::size_t colon = action.find(':');
    const std::string_view thread = colon == std::string_view::npos ? "-1" : after(action, colon + 1);
    action = first(action, colon);
    std::uint64_t signal;
    std::string_view digits = after(action, 1);
    if (thread != "-1" && thread != "1" && thread != "01" && thread != "0") {
        reply("E01");
    } else if (action == "c" || action == "s") {
        resume(action[0], {});
    } else if (!action.empty() && (action[0] == 'C' || action[0] == 'S') && digits.size() == 2 &&
        take_number(digits, signal, "")) {
        resume(action[0] == 'C' ? 'c' : 's', {}); // the program has no signals to take
    } else {
        reply("E01");
    }
}

void Server::read_registers()
{
    const cpu::Registers r = engine_.registers();
    out_.clear();
    for (unsigned n = 0; n < registers; ++n)
        add_value(out_, r, n);
    send();
}

void Server::write_registers(std::string_view text)
{
    std::size_t size;
    if (!unhex(text, bytes_, sizeof bytes_, size) || size != all_registers_size) {
        reply("E01");
        return;
    }
    const cpu::Registers before = engine_.registers();
    cpu::Registers r = before;
    // The segments first, for a pc given as CS * 16 + IP; then ip where
    // it was changed, else the pc.
    for (unsigned n = 0; n < registers; ++n)
        if (n != eip && n != ip && !set_value(r, n, bytes_ + offset_of(n))) {
            reply("E02");
            return;
        }
    cpu::Registers pc = r;
    if (!set_value(pc, ip, bytes_ + offset_of(ip)) ||
        (pc.ip == before.ip && !set_value(pc, eip, bytes_ + offset_of(eip)))) {
        reply("E02");
        return;
    }
    r.ip = pc.ip;
    engine_.set_registers(r);
    reply("OK");
}

void Server::read_register(std::string_view text)
{
    std::uint64_t n;
    if (!take_number(text, n, "") || n >= registers) {
        reply("E01");
        return;
    }
    out_.clear();
    add_value(out_, engine_.registers(), static_cast<unsigned>(n));
    send();
}

void Server::write_register(std::string_view text)
{
    std::uint64_t n;
    std::size_t size;
    if (!take_number(text, n, "=") || !take(text, '=') || n >= registers || !unhex(text, bytes_, sizeof bytes_, size) ||
        size != size_of(static_cast<unsigned>(n))) {
        reply("E01");
        return;
    }
    cpu::Registers r = engine_.registers();
    if (!set_value(r, static_cast<unsigned>(n), bytes_)) {
        reply("E02");
        return;
    }
    engine_.set_registers(r);
    reply("OK");
}

void Server::read_memory(std::string_view text)
{
    std::uint64_t address, length;
    if (!take_range(text, address, length, false)) {
        reply("E01");
        return;
    }
    if (address >= cpu::memory_size) {
        reply("E03");
        return;
    }
    // As much as there is up to 1 MiB, and as fits in a packet.
    length = std::min<std::uint64_t>({length, cpu::memory_size - address, packet_size / 2});
    engine_.read(static_cast<Address>(address), bytes_, length);
    out_.clear();
    out_.add_hex(bytes_, length);
    send();
}

void Server::write_memory(std::string_view text, bool binary)
{
    std::uint64_t address, length;
    std::size_t size = 0;
    if (!take_range(text, address, length, true) || text.size() > sizeof bytes_) {
        reply("E01");
        return;
    }
    if (binary) {
        std::memcpy(bytes_, text.data(), text.size());
        size = text.size();
    } else if (!unhex(text, bytes_, sizeof bytes_, size)) {
        reply("E01");
        return;
    }
    if (size != length) {
        reply("E01");
        return;
    }
    if (address > cpu::memory_size || length > cpu::memory_size - address ||
        !engine_.write(static_cast<Address>(address), bytes_, size)) {
        reply("E03"); // outside memory, or into the ROM
        return;
    }
    reply("OK");
}

void Server::point(std::string_view text, bool insert)
{
    std::uint64_t type, address, kind;
    if (!take_number(text, type, ",") || !take(text, ',') || !take_number(text, address, ",") || !take(text, ',') ||
        !take_number(text, kind, ";") || type > 4) {
        reply("E01");
        return;
    }
    // Conditions and commands after ';' are gdb's to evaluate: not served.
    if (!text.empty()) {
        reply("");
        return;
    }
    const int t = static_cast<int>(type);
    const unsigned length = t < 2 ? 1u : static_cast<unsigned>(std::min<std::uint64_t>(kind, cpu::memory_size));
    if (address >= cpu::memory_size || length == 0) {
        reply("E02");
        return;
    }
    const auto a = static_cast<Address>(address);
    auto same = [&](const Point& p) { return p.type == t && p.address == a && p.length == length; };
    for (std::size_t i = 0; i < point_count_; ++i) {
        if (!same(points_[i]))
            continue;
        if (!insert) {
            engine_.remove(points_[i].number);
            points_[i] = points_[--point_count_];
        }
        reply("OK"); // or set already
        return;
    }
    if (!insert || point_count_ == most_points) {
        reply(insert ? "E05" : "E04"); // too many, or none there
        return;
    }
    static constexpr dosrun::Watch kinds[] = {dosrun::Watch::write, dosrun::Watch::read, dosrun::Watch::access};
    const int number = t < 2 ? engine_.add_breakpoint(a) : engine_.add_watchpoint(a, length, kinds[t - 2]);
    points_[point_count_++] = {t, a, length, number};
    reply("OK");
}

void Server::resume(char action, std::string_view text)
{
    // c and s may say where to go on from; C and S a signal first, which
    // the program has none of to take.
    if (action == 'C' || action == 'S') {
        std::uint64_t signal;
        if (!take_number(text, signal, ";") || (!text.empty() && !take(text, ';'))) {
            reply("E01");
            return;
        }
        action = action == 'C' ? 'c' : 's';
    }
    if (!text.empty()) {
        std::uint64_t address;
        cpu::Registers r = engine_.registers();
        std::uint8_t bytes[4];
        if (!take_number(text, address, "") || address >= cpu::memory_size) {
            reply("E01");
            return;
        }
        for (unsigned i = 0; i < 4; ++i)
            bytes[i] = static_cast<std::uint8_t>(address >> (8 * i));
        if (!set_value(r, eip, bytes)) {
            reply("E02");
            return;
        }
        engine_.set_registers(r);
    }
    const bool over = over_next_, to_call = back_to_call_;
    over_next_ = back_to_call_ = false;
    if (action == 'B' && to_call) {
        report(back_before_call());
        return;
    }
    report(watched([&] {
        switch (action) {
        case 'c': return engine_.run();
        case 's': return over ? engine_.step_over() : engine_.step();
        case 'B': return engine_.step_back(1);
        default: return engine_.run_back();
        }
    }));
}

const Server::Point* Server::find(int number) const
{
    for (std::size_t i = 0; i < point_count_; ++i)
        if (points_[i].number == number)
            return &points_[i];
    return nullptr;
}

void Server::stop_reply(const StopReason& why)
{
    out_.clear();
    switch (why.kind) {
    case StopReason::Kind::ended: out_.add_format("W%02x", why.status); break;
    case StopReason::Kind::stopped: out_.add_format("X%02x", signal_of(why.line)); break;
    case StopReason::Kind::interrupted: out_.add_format("T%02xthread:1;", sigint); break;
    case StopReason::Kind::record_start: out_.add_format("T%02xreplaylog:begin;", sigtrap); break;
    case StopReason::Kind::breakpoint: {
        const Point* p = find(why.number);
        out_.add_format("T%02x%s:;thread:1;", sigtrap, p && p->type == 1 ? "hwbreak" : "swbreak");
        break;
    }
    case StopReason::Kind::watchpoint: {
        // gdb matches the address against the watchpoints it set.
        const Point* p = find(why.number);
        const char* kind = !p || p->type == 2 ? "watch" : p->type == 3 ? "rwatch" : "awatch";
        out_.add_format("T%02x%s:%x;thread:1;", sigtrap, kind, p ? p->address : why.address);
        break;
    }
    case StopReason::Kind::step: out_.add_format("T%02xthread:1;", sigtrap); break;
    }
    send();
}

void Server::report(const StopReason& why)
{
    if (gone_)
        return; // nobody to tell
    last_stop_ = why;
    stop_reply(why);
    if (why.kind == StopReason::Kind::ended || why.kind == StopReason::Kind::stopped)
        finish(why);
}

void Server::finish(const StopReason& why)
{
    over_ = true;
    ending_.kind = why.kind == StopReason::Kind::ended ? Ending::Kind::ended : Ending::Kind::stopped;
    ending_.status = why.status;
    ending_.line = why.line;
}

void Server::features(std::string_view text)
{
    std::uint64_t offset, length;
    if (!starts(text, "target.xml:")) {
        reply("E00"); // no such annex
        return;
    }
    text.remove_prefix(std::strlen("target.xml:"));
    if (!take_range(text, offset, length, false)) {
        reply("E01");
        return;
    }
    const std::string_view xml = target_xml;
    if (offset >= xml.size()) {
        reply("l");
        return;
    }
    const std::string_view part = first(after(xml, offset), std::min<std::uint64_t>(length, packet_size - 1));
    out_.clear();
    out_.add(offset + part.size() < xml.size() ? 'm' : 'l');
    out_.add(part);
    send();
}

void Server::output(const char* text)
{
    // In pieces, each in a packet of its own.
    for (std::string_view rest = text; !rest.empty() && !gone_;) {
        const std::string_view piece = first(rest, packet_size / 4);
        rest.remove_prefix(piece.size());
        out_.clear();
        out_.add('O');
        out_.add_hex(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        send();
    }
}

// Goes back to the innermost call seen, to its CALL or INT with SP as it
// was before it: reverse-finish, as dosrun.gdb has it.
StopReason Server::back_before_call()
{
    if (engine_.calls().empty()) {
        output("no CALL or INT to go back to: none has been seen taken and not returned from\n");
        return {};
    }
    const dosrun::Frame frame = engine_.calls().back();
    const int mark = engine_.add_breakpoint(dosrun::linear(frame.cs, frame.ip));
    StopReason why;
    for (;;) {
        why = watched([&] { return engine_.run_back(); });
        const cpu::Registers r = engine_.registers();
        if (why.kind != StopReason::Kind::breakpoint || why.number != mark || gone_ ||
            (r.ss == frame.ss && r.sp > frame.sp))
            break;
    }
    engine_.remove(mark);
    if (why.kind == StopReason::Kind::breakpoint && why.number == mark)
        why = {}; // a step's end, not a breakpoint of gdb's
    return why;
}

// Runs until the innermost call seen returns: at its return address with
// the return popped.
StopReason Server::finish_call(const char*& text)
{
    if (engine_.calls().empty()) {
        text = "no CALL or INT to finish: none has been seen taken and not returned from\n";
        return {};
    }
    const dosrun::Frame frame = engine_.calls().back();
    const Address back = dosrun::linear(frame.return_cs, frame.return_ip);
    for (;;) {
        const StopReason why = watched([&] { return engine_.run_to(back); });
        const cpu::Registers r = engine_.registers();
        if (why.kind != StopReason::Kind::step || gone_ ||
            (dosrun::linear(r.cs, r.ip) == back && r.ss == frame.ss && r.sp > frame.sp))
            return why;
    }
}

void Server::monitor(std::string_view digits)
{
    std::size_t size;
    if (!unhex(digits, bytes_, sizeof bytes_, size)) {
        reply("E01");
        return;
    }
    std::string_view command(reinterpret_cast<const char*>(bytes_), size);
    while (!command.empty() && (command.back() == ' ' || command.back() == '\n'))
        command.remove_suffix(1);
    while (!command.empty() && command.front() == ' ')
        command.remove_prefix(1);
    const char* text = nullptr;
    StopReason why;
    bool ran = false;
    if (command == "next" || command == "n") {
        why = watched([&] { return engine_.step_over(); });
        ran = true;
    } else if (command == "finish") {
        why = finish_call(text);
        ran = !text;
    } else if (command == "step-over") {
        over_next_ = true; // for dosrun.gdb's nexti, whose stepi follows
    } else if (command == "back-to-call") {
        back_to_call_ = true; // for dosrun.gdb's reverse-finish, whose reverse-stepi follows
    } else if (command == "regs" || command == "r") {
        if (front_.line) {
            output(front_.line());
            text = "\n";
        }
    } else if (command == "screen") {
        text = front_.screen ? front_.screen() : "this run has no screen to show\n";
    } else if (command == "help" || command.empty()) {
        text = monitor_help;
    } else {
        char unknown[160];
        std::snprintf(
            unknown, sizeof unknown, "not a monitor command: %.*s\n", static_cast<int>(command.size()), command.data());
        output(unknown);
        text = monitor_help;
    }
    if (gone_)
        return;
    if (ran) {
        // gdb is not told that the program moved: its next look at the
        // registers finds out. An end is told at gdb's next step.
        last_stop_ = why;
        char what[320];
        const char* line = front_.line ? front_.line() : "";
        switch (why.kind) {
        case StopReason::Kind::breakpoint: std::snprintf(what, sizeof what, "breakpoint at %s\n", line); break;
        case StopReason::Kind::watchpoint: std::snprintf(what, sizeof what, "watchpoint at %s\n", line); break;
        case StopReason::Kind::interrupted: std::snprintf(what, sizeof what, "interrupted at %s\n", line); break;
        case StopReason::Kind::ended:
            std::snprintf(what, sizeof what, "the program ended with status %u\n", why.status);
            break;
        case StopReason::Kind::stopped: std::snprintf(what, sizeof what, "%s\n", why.line ? why.line : ""); break;
        default: std::snprintf(what, sizeof what, "%s\n", line); break;
        }
        output(what);
    } else if (text) {
        output(text);
    }
    reply("OK");
}

Server* serving = nullptr;

} // namespace

void tell_exit(int status)
{
    if (serving)
        serving->tell_exit(status);
}

Ending serve(dosrun::Engine& engine, int fd, const Front& front)
{
    // Large, for its buffers: not on the stack.
    void* room = std::malloc(sizeof(Server));
    if (!room) {
        close(fd);
        Ending ending;
        ending.kind = Ending::Kind::gone;
        ending.why = std::strerror(ENOMEM);
        return ending;
    }
    Server* server = ::new (room) Server(engine, fd, front);
    serving = server;
    const Ending ending = server->serve();
    serving = nullptr;
    server->~Server();
    std::free(room);
    return ending;
}

} // namespace nybble::gdb
