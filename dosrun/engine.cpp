// The engine: steps, runs to a stop, and the record of every step that
// going back undoes. The record is a tape of bytes, one entry per step:
//
//   u32 length | u32 write... | u16 old register... | [u8 new byte... | u16 after[14]] | u32 writes | u16 kind | u16
//   status | u32 length
//
// A write is the address and the byte's value before (address << 8 | old),
// in the order they happened; the old registers are those the step
// changed, in Registers' order, as kind's low 14 bits say. A step that no
// instruction can do again (a served call, a change by hand) also keeps
// the bytes and the registers it left, which going forward puts back
// instead of serving the call again.
#include "engine.hpp"

#include "disasm.hpp"
#include "encoding.hpp"
#include "list.hpp"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

namespace nybble::dosrun {
namespace {

std::atomic<bool> stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "request_stop() runs in a signal handler");

constexpr unsigned register_count = sizeof(cpu::Registers) / sizeof(std::uint16_t);
static_assert(register_count == 14);

// The entry's kind, beside the registers' bits.
constexpr std::uint16_t changed_mask = (1u << register_count) - 1;
constexpr std::uint16_t kept = 1u << 14; // its bytes and registers after are kept
constexpr std::uint16_t by_hand = 1u << 15; // a change by hand, not a step

using Words = std::uint16_t[register_count];

void words(const cpu::Registers& r, Words w)
{
    std::memcpy(w, &r, sizeof r);
}

cpu::Registers registers_of(const Words w)
{
    cpu::Registers r;
    std::memcpy(&r, w, sizeof r);
    return r;
}

// Bytes appended at the end, dropped from the front or cut back from the
// end, read anywhere between; in chunks, so that none is ever moved.
class Tape {
public:
    Tape() = default;
    Tape(const Tape&) = delete;
    Tape& operator=(const Tape&) = delete;
    ~Tape()
    {
        for (std::uint8_t* c : chunks_)
            std::free(c);
    }
    std::uint64_t begin() const { return begin_; }
    std::uint64_t end() const { return end_; }

    void put(const void* bytes, std::size_t n)
    {
        const auto* from = static_cast<const std::uint8_t*>(bytes);
        while (n) {
            const std::uint64_t in = end_ % chunk;
            if (in == 0 && chunk_index(end_) == chunks_.size())
                chunks_.push_back(static_cast<std::uint8_t*>(allocate(chunk)));
            const std::size_t take = std::min<std::size_t>(n, chunk - in);
            std::memcpy(chunks_[chunk_index(end_)] + in, from, take);
            from += take;
            end_ += take;
            n -= take;
        }
    }
    template<class T> void put(T v) { put(&v, sizeof v); }

    void get(std::uint64_t at, void* bytes, std::size_t n) const
    {
        auto* to = static_cast<std::uint8_t*>(bytes);
        while (n) {
            const std::uint64_t in = at % chunk;
            const std::size_t take = std::min<std::size_t>(n, chunk - in);
            std::memcpy(to, chunks_[chunk_index(at)] + in, take);
            to += take;
            at += take;
            n -= take;
        }
    }
    template<class T> T get(std::uint64_t at) const
    {
        T v;
        get(at, &v, sizeof v);
        return v;
    }
    // Writes over bytes put before.
    template<class T> void patch(std::uint64_t at, T v)
    {
        const auto* from = reinterpret_cast<const std::uint8_t*>(&v);
        for (std::size_t k = 0; k < sizeof v; ++k, ++at)
            chunks_[chunk_index(at)][at % chunk] = from[k];
    }

    void cut(std::uint64_t at)
    {
        end_ = at;
        while (chunks_.size() > chunk_index(end_ + chunk - 1)) {
            std::free(chunks_.back());
            chunks_.pop_back();
        }
    }
    void drop_front(std::uint64_t at)
    {
        begin_ = at;
        while (first_ + chunk <= begin_) {
            std::free(chunks_[0]);
            chunks_.erase(0);
            first_ += chunk;
        }
    }

private:
    static constexpr std::uint64_t chunk = 1 << 20;
    std::size_t chunk_index(std::uint64_t at) const { return static_cast<std::size_t>((at - first_) / chunk); }

    List<std::uint8_t*> chunks_;
    std::uint64_t first_ = 0; // where chunks_[0] begins
    std::uint64_t begin_ = 0, end_ = 0;
};

// An entry, as read back from its end.
struct Entry {
    std::uint64_t start, end;
    std::uint32_t writes;
    std::uint16_t kind, status;
    std::uint64_t writes_at() const { return start + 4; }
    std::uint64_t registers_at() const { return writes_at() + 4ull * writes; }
    std::uint64_t new_bytes_at() const
    {
        return registers_at() + 2ull * static_cast<unsigned>(std::popcount(static_cast<unsigned>(kind & changed_mask)));
    }
    std::uint64_t after_at() const { return new_bytes_at() + writes; }
};
constexpr std::uint64_t trailer = 4 + 2 + 2 + 4;

bool is_string(std::uint8_t op)
{
    return (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF);
}

} // namespace

struct Engine::State final : cpu::Watcher, Host::Writes {
    Host& host;
    cpu::Cpu& c;
    std::uint8_t* mem;
    const std::uint64_t history;
    const bool tracing;
    std::uint64_t left; // of the budget, since the last call served

    // The record, and where the engine stands in it: entries from the
    // tape's begin to at are behind, from at to its end ahead.
    Tape tape;
    std::uint64_t at = 0;
    std::uint64_t behind = 0, ahead = 0; // entries
    std::uint64_t taken = 0;
    bool recording = false; // the entry under way takes the writes told

    // The run's end, once reached: it stands at the last entry's end.
    bool finished = false;
    StopReason last;
    char line[256] = {};

    List<Breakpoint> bps;
    List<Watchpoint> wps;
    int next_number = 1;
    // For each byte of memory: 1 a breakpoint there, 2 watched for
    // writes, 4 watched for reads.
    std::uint8_t* const marks = static_cast<std::uint8_t*>(allocate(cpu::memory_size));
    bool watching = false;

    // The first watched byte the step touched.
    bool hit = false;
    Address hit_at = 0;
    bool hit_read = false;
    std::uint8_t hit_old = 0;
    std::uint8_t hit_old_next = 0; // the byte after it, for a word
    std::uint32_t writes = 0; // told in this entry

    List<Frame> frames;

    State(Host& h, std::uint64_t n)
        : host(h), c(h.cpu()), mem(c.memory()), history(n), tracing(h.tracing()), left(h.budget())
    {
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { std::free(marks); }

    void read(std::uint32_t a) override
    {
        if ((marks[a] & 4) && !hit) {
            hit = hit_read = true;
            hit_at = a;
            hit_old = mem[a];
            hit_old_next = mem[(a + 1) & (cpu::memory_size - 1)];
        }
    }
    void wrote(std::uint32_t a, std::uint8_t old) override
    {
        if (recording) {
            tape.put(std::uint32_t{a << 8 | old});
            ++writes;
        }
        if ((marks[a] & 2) && !hit) {
            hit = true;
            hit_read = false;
            hit_at = a;
            hit_old = old;
            hit_old_next = mem[(a + 1) & (cpu::memory_size - 1)];
        }
    }

    Entry entry_ending(std::uint64_t end) const
    {
        Entry e;
        e.end = end;
        e.start = end - tape.get<std::uint32_t>(end - 4);
        e.writes = tape.get<std::uint32_t>(end - trailer);
        e.kind = tape.get<std::uint16_t>(end - 8);
        e.status = tape.get<std::uint16_t>(end - 6);
        return e;
    }
    Entry entry_starting(std::uint64_t start) const { return entry_ending(start + tape.get<std::uint32_t>(start)); }

    // --- entries ------------------------------------------------------------
    std::uint64_t open_entry()
    {
        const std::uint64_t start = tape.end();
        tape.put(std::uint32_t{0});
        writes = 0;
        recording = true;
        return start;
    }
    // Ends the entry begun at start, from registers before to those now.
    void close_entry(std::uint64_t start, const Words before, std::uint16_t kind, std::uint16_t status)
    {
        recording = false;
        Words after;
        words(c.registers(), after);
        std::uint16_t changed = 0;
        for (unsigned n = 0; n < register_count; ++n)
            if (before[n] != after[n]) {
                changed = static_cast<std::uint16_t>(changed | 1u << n);
                tape.put(before[n]);
            }
        kind = static_cast<std::uint16_t>(kind | changed);
        if (kind & kept) {
            const std::uint64_t from = start + 4;
            for (std::uint32_t k = 0; k < writes; ++k)
                tape.put(mem[tape.get<std::uint32_t>(from + 4ull * k) >> 8]);
            tape.put(after, sizeof after);
        }
        tape.put(writes);
        tape.put(kind);
        tape.put(status);
        const auto length = static_cast<std::uint32_t>(tape.end() + 4 - start);
        tape.put(length);
        tape.patch(start, length);
        at = tape.end();
        ++behind;
        while (behind > history) {
            tape.drop_front(tape.begin() + tape.get<std::uint32_t>(tape.begin()));
            --behind;
        }
    }
    // Puts back what the entry's writes and registers were before it.
    void undo(const Entry& e)
    {
        for (std::uint32_t k = e.writes; k-- > 0;) {
            const auto w = tape.get<std::uint32_t>(e.writes_at() + 4ull * k);
            mem[w >> 8] = static_cast<std::uint8_t>(w);
        }
        Words r;
        words(c.registers(), r);
        std::uint64_t from = e.registers_at();
        for (unsigned n = 0; n < register_count; ++n)
            if (e.kind & (1u << n)) {
                r[n] = tape.get<std::uint16_t>(from);
                from += 2;
            }
        c.set_registers(registers_of(r));
    }
    // Cuts off the entry under way, begun at start with before, undoing it.
    void abandon(std::uint64_t start, const Words before)
    {
        recording = false;
        for (std::uint32_t k = writes; k-- > 0;) {
            const auto w = tape.get<std::uint32_t>(start + 4 + 4ull * k);
            mem[w >> 8] = static_cast<std::uint8_t>(w);
        }
        c.set_registers(registers_of(before));
        tape.cut(start);
    }
    // Forgets the entries ahead, for a change that makes them untrue.
    void drop_ahead()
    {
        if (!ahead)
            return;
        tape.cut(at);
        ahead = 0;
        finished = false;
    }

    // --- breakpoints and watchpoints ----------------------------------------
    void remark()
    {
        std::memset(marks, 0, cpu::memory_size);
        for (const Breakpoint& b : bps)
            marks[b.address] |= 1;
        for (const Watchpoint& w : wps)
            for (unsigned k = 0; k < w.length; ++k)
                marks[(w.address + k) & (cpu::memory_size - 1)] |=
                    static_cast<std::uint8_t>((w.kind == Watch::read ? 0 : 2) | (w.kind == Watch::write ? 0 : 4));
        watching = !wps.empty();
    }
    Address here() const { return linear(c.get(cpu::Reg::cs), c.get(cpu::Reg::ip)); }
    bool at_breakpoint() const { return marks[here()] & 1; }
    int breakpoint_here() const
    {
        for (const Breakpoint& b : bps)
            if (b.address == here())
                return b.number;
        return 0;
    }

    // The watchpoint the hit falls in, as a stop; old and new are its
    // byte or word at the hit.
    StopReason watch_stop()
    {
        StopReason r;
        r.kind = StopReason::Kind::watchpoint;
        r.address = hit_at;
        r.read = hit_read;
        for (const Watchpoint& w : wps) {
            const Address off = (hit_at - w.address) & (cpu::memory_size - 1);
            const bool kind_fits = hit_read ? w.kind != Watch::write : w.kind != Watch::read;
            if (off < w.length && kind_fits) {
                r.number = w.number;
                r.size = w.length > 1 && off + 1 < w.length ? 2 : 1;
                break;
            }
        }
        const std::uint8_t now = mem[hit_at], now_next = mem[(hit_at + 1) & (cpu::memory_size - 1)];
        r.old_value = r.size == 2 ? static_cast<std::uint16_t>(hit_old | hit_old_next << 8) : hit_old;
        r.new_value = r.size == 2 ? static_cast<std::uint16_t>(now | now_next << 8) : now;
        return r;
    }

    // --- the stack of calls -----------------------------------------------------
    // After an instruction that began at cs:ip, with SP then sp.
    void follow(
        std::uint16_t cs, std::uint16_t ip, std::uint16_t ss, std::uint16_t sp, std::uint8_t op, std::uint16_t length)
    {
        const std::uint16_t now_sp = c.get(cpu::Reg::sp), now_ss = c.get(cpu::Reg::ss);
        while (!frames.empty() && (frames.back().ss != now_ss || now_sp > frames.back().sp))
            frames.pop_back();
        const std::uint16_t pushed = static_cast<std::uint16_t>(sp - now_sp);
        const bool near = op == 0xE8 && pushed == 2;
        const bool far = op == 0x9A && pushed == 4;
        const bool call_rm = op == 0xFF && (pushed == 2 || pushed == 4);
        const bool interrupt = (op == 0xCD || op == 0xCC || op == 0xCE) && pushed == 6;
        if ((near || far || call_rm || interrupt) && ss == now_ss)
            frames.push_back(Frame{cs, ip, cs, static_cast<std::uint16_t>(ip + length), now_ss, now_sp,
                !(near || (call_rm && pushed == 2))});
    }

    // --- one step ------------------------------------------------------------------
    StopReason finish(StopReason r)
    {
        finished = true;
        last = r;
        if (r.kind == StopReason::Kind::stopped)
            last.line = line;
        return last;
    }

    // One step from the present, recorded where the record is on.
    StopReason live()
    {
        const bool record = history > 0;
        Words before;
        words(c.registers(), before);
        const std::uint64_t start = record ? open_entry() : 0;
        const std::size_t calls_before = frames.size();
        hit = false;
        std::uint16_t kind = 0, status = 0;
        StopReason r;
        for (;;) {
            if (tracing)
                host.trace();
            const std::uint16_t cs = c.get(cpu::Reg::cs), ip = c.get(cpu::Reg::ip);
            const std::uint16_t ss = c.get(cpu::Reg::ss), sp = c.get(cpu::Reg::sp);
            std::uint8_t op = mem[linear(cs, ip)];
            std::uint16_t length = 0;
            if (op == 0xE8 || op == 0x9A || op == 0xFF || op == 0xCD || op == 0xCC || op == 0xCE)
                length = static_cast<std::uint16_t>(cpu::disassemble(mem, cs, ip).length);
            const auto why = record || watching ? c.run_one(left, *this) : c.run_one(left);
            follow(cs, ip, ss, sp, op, length);
            if (why) {
                const Host::Served s = host.serve(*why, *this);
                if (s.kind == Host::Served::Kind::interrupted) {
                    stop_asked.store(false); // acted on here
                    if (record)
                        abandon(start, before);
                    else
                        c.set_registers(registers_of(before));
                    r.kind = StopReason::Kind::interrupted;
                    return r;
                }
                left = host.budget();
                kind |= kept;
                if (s.kind == Host::Served::Kind::ended) {
                    r.kind = StopReason::Kind::ended;
                    r.status = s.status;
                    status = s.status;
                    break;
                }
                if (s.kind == Host::Served::Kind::stopped) {
                    r.kind = StopReason::Kind::stopped;
                    std::snprintf(line, sizeof line, "%s", s.line ? s.line : "");
                    break;
                }
            }
            if (!host.in_rom(here()))
                break;
        }
        if (record)
            close_entry(start, before, kind, status);
        // A call served (or one that ended the run) is no call of the program's.
        while ((kind & kept) && frames.size() > calls_before)
            frames.pop_back();
        ++taken;
        if (r.kind == StopReason::Kind::ended || r.kind == StopReason::Kind::stopped)
            return finish(r);
        if (hit)
            return watch_stop();
        return r;
    }

    // The entry ahead, done again: an instruction runs again, a kept one
    // is put back.
    StopReason redo()
    {
        const Entry e = entry_starting(at);
        hit = false;
        if (e.kind & kept) {
            for (std::uint32_t k = 0; k < e.writes; ++k) {
                const auto w = tape.get<std::uint32_t>(e.writes_at() + 4ull * k);
                const Address a = w >> 8;
                wrote(a, mem[a]);
                mem[a] = tape.get<std::uint8_t>(e.new_bytes_at() + k);
            }
            Words after;
            tape.get(e.after_at(), after, sizeof after);
            c.set_registers(registers_of(after));
        } else {
            // As live() took it: on through the ROM, which no such step
            // left by a call served.
            do {
                const std::uint16_t cs = c.get(cpu::Reg::cs), ip = c.get(cpu::Reg::ip);
                const std::uint16_t ss = c.get(cpu::Reg::ss), sp = c.get(cpu::Reg::sp);
                const std::uint8_t op = mem[linear(cs, ip)];
                const auto length = static_cast<std::uint16_t>(cpu::disassemble(mem, cs, ip).length);
                std::uint64_t budget = 1 << 20;
                if (watching)
                    c.run_one(budget, *this);
                else
                    c.run_one(budget);
                follow(cs, ip, ss, sp, op, length);
            } while (host.in_rom(here()));
        }
        at = e.end;
        ++behind;
        --ahead;
        if (!(e.kind & by_hand))
            ++taken;
        if (ahead == 0 && finished)
            return last;
        if (hit)
            return watch_stop();
        return StopReason{};
    }

    StopReason one()
    {
        if (ahead) {
            StopReason r = redo();
            // Changes by hand after the step are part of where it leads.
            while (ahead && (entry_starting(at).kind & by_hand))
                redo();
            return r;
        }
        if (finished)
            return last;
        return live();
    }

    // Takes back one entry; false at the record's start.
    bool back(Entry& e)
    {
        if (behind == 0)
            return false;
        e = entry_ending(at);
        undo(e);
        at = e.start;
        --behind;
        ++ahead;
        if (!(e.kind & by_hand))
            --taken;
        const std::uint16_t sp = c.get(cpu::Reg::sp), ss = c.get(cpu::Reg::ss);
        while (!frames.empty() && (frames.back().ss != ss || sp > frames.back().sp))
            frames.pop_back();
        return true;
    }
    // One step back: the step and the changes by hand after it.
    bool back_step(Entry& e)
    {
        do {
            if (!back(e))
                return false;
        } while (e.kind & by_hand);
        return true;
    }

    // A change by hand of bytes or registers, as an entry of its own.
    template<class Change> void by_hand_change(Change&& change)
    {
        drop_ahead();
        if (history == 0) {
            change();
            return;
        }
        Words before;
        words(c.registers(), before);
        const std::uint64_t start = open_entry();
        change();
        close_entry(start, before, kept | by_hand, 0);
    }
};

Engine::Engine(Host& host, std::uint64_t history) : s_(new (allocate(sizeof(State))) State(host, history))
{
}

Engine::~Engine()
{
    s_->~State();
    std::free(s_);
}

cpu::Registers Engine::registers() const
{
    return s_->c.registers();
}

void Engine::set_registers(const cpu::Registers& r)
{
    s_->by_hand_change([&] { s_->c.set_registers(r); });
}

std::uint8_t Engine::peek(Address a) const
{
    return s_->mem[a & (cpu::memory_size - 1)];
}

void Engine::read(Address a, std::uint8_t* to, std::size_t n) const
{
    for (std::size_t k = 0; k < n; ++k)
        to[k] = peek(static_cast<Address>(a + k));
}

bool Engine::write(Address a, const std::uint8_t* bytes, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k)
        if (s_->host.in_rom(static_cast<Address>((a + k) & (cpu::memory_size - 1))))
            return false;
    s_->by_hand_change([&] {
        for (std::size_t k = 0; k < n; ++k) {
            const Address at = static_cast<Address>((a + k) & (cpu::memory_size - 1));
            s_->wrote(at, s_->mem[at]);
            s_->mem[at] = bytes[k];
        }
    });
    return true;
}

const cpu::Cpu& Engine::cpu() const
{
    return s_->c;
}

StopReason Engine::step()
{
    return s_->one();
}

StopReason Engine::step_over()
{
    State& s = *s_;
    if (s.finished && !s.ahead)
        return s.last;
    const cpu::Registers r = s.c.registers();
    const cpu::Instruction i = cpu::disassemble(s.mem, r.cs, r.ip);
    std::uint16_t off = r.ip;
    bool rep = false;
    std::uint8_t op = s.mem[linear(r.cs, off)];
    for (unsigned n = 0; n < 16 && cpu::encoding::is_prefix(op); ++n) {
        rep = rep || op == cpu::encoding::REP || op == cpu::encoding::REPNE;
        op = s.mem[linear(r.cs, ++off)];
    }
    const std::uint8_t reg =
        static_cast<std::uint8_t>((s.mem[linear(r.cs, static_cast<std::uint16_t>(off + 1))] >> 3) & 7);
    const bool over = op == 0xE8 || op == 0x9A || (op == 0xFF && (reg == 2 || reg == 3)) || op == 0xCD || op == 0xCC ||
        op == 0xCE || (op >= 0xE0 && op <= 0xE2) || (rep && is_string(op));
    StopReason got = s.one();
    if (!over || got.kind != StopReason::Kind::step)
        return got;
    const Address next = linear(r.cs, static_cast<std::uint16_t>(r.ip + i.length));
    for (;;) {
        const cpu::Registers now = s.c.registers();
        if (linear(now.cs, now.ip) == next && now.ss == r.ss && now.sp == r.sp)
            return got;
        if (stop_asked.exchange(false)) {
            got.kind = StopReason::Kind::interrupted;
            return got;
        }
        if (s.at_breakpoint()) {
            got.kind = StopReason::Kind::breakpoint;
            got.number = s.breakpoint_here();
            return got;
        }
        got = s.one();
        if (got.kind != StopReason::Kind::step)
            return got;
    }
}

StopReason Engine::run()
{
    return run_to(cpu::memory_size);
}

StopReason Engine::run_to(Address until)
{
    State& s = *s_;
    if (s.finished && !s.ahead)
        return s.last;
    const bool plain =
        s.history == 0 && s.bps.empty() && !s.watching && !s.tracing && !s.ahead && until >= cpu::memory_size;
    if (plain) {
        // Nothing to look at between instructions: the processor's own
        // loop, in pieces, so that a request to stop is heard.
        for (;;) {
            if (stop_asked.exchange(false)) {
                StopReason r;
                r.kind = StopReason::Kind::interrupted;
                return r;
            }
            std::uint64_t piece = std::min<std::uint64_t>(s.left, 1 << 22);
            const std::uint64_t had = piece;
            const cpu::Stop why = s.c.run(piece);
            s.left -= had - piece;
            if (why == cpu::Stop::budget && s.left > 0)
                continue;
            const Host::Served served = s.host.serve(why, s);
            if (served.kind == Host::Served::Kind::interrupted) {
                // Back to the call's instruction, to be made again.
                stop_asked.store(false);
                StopReason r;
                r.kind = StopReason::Kind::interrupted;
                return r;
            }
            s.left = s.host.budget();
            if (served.kind == Host::Served::Kind::ended) {
                StopReason r;
                r.kind = StopReason::Kind::ended;
                r.status = served.status;
                return s.finish(r);
            }
            if (served.kind == Host::Served::Kind::stopped) {
                StopReason r;
                r.kind = StopReason::Kind::stopped;
                std::snprintf(s.line, sizeof s.line, "%s", served.line ? served.line : "");
                return s.finish(r);
            }
        }
    }
    for (bool first = true;; first = false) {
        if (stop_asked.exchange(false)) {
            StopReason r;
            r.kind = StopReason::Kind::interrupted;
            return r;
        }
        if (!first) {
            if (s.here() == until)
                return StopReason{};
            if (s.at_breakpoint()) {
                StopReason r;
                r.kind = StopReason::Kind::breakpoint;
                r.number = s.breakpoint_here();
                return r;
            }
        }
        const StopReason r = s.one();
        if (r.kind != StopReason::Kind::step)
            return r;
    }
}

bool Engine::finished() const
{
    return s_->finished && !s_->ahead;
}

void Engine::request_stop() noexcept
{
    stop_asked.store(true);
}

void Engine::clear_stop() noexcept
{
    stop_asked.store(false);
}

StopReason Engine::step_back(std::uint64_t n)
{
    StopReason r;
    Entry e;
    for (std::uint64_t k = 0; k < n; ++k)
        if (!s_->back_step(e)) {
            r.kind = StopReason::Kind::record_start;
            return r;
        }
    return r;
}

StopReason Engine::run_back()
{
    State& s = *s_;
    StopReason r;
    Entry e;
    for (;;) {
        if (stop_asked.exchange(false)) {
            r.kind = StopReason::Kind::interrupted;
            return r;
        }
        if (!s.back_step(e)) {
            r.kind = StopReason::Kind::record_start;
            return r;
        }
        // A watched byte this step wrote: the first such write.
        if (s.watching)
            for (std::uint32_t k = 0; k < e.writes; ++k) {
                const auto w = s.tape.get<std::uint32_t>(e.writes_at() + 4ull * k);
                const Address a = w >> 8;
                if (s.marks[a] & 2) {
                    // Forward again over it to learn the values, then back.
                    s.hit = false;
                    s.redo();
                    StopReason hit = s.hit ? s.watch_stop() : StopReason{};
                    Entry again;
                    s.back_step(again);
                    if (hit.kind == StopReason::Kind::watchpoint)
                        return hit;
                    break;
                }
            }
        if (s.at_breakpoint()) {
            r.kind = StopReason::Kind::breakpoint;
            r.number = s.breakpoint_here();
            return r;
        }
    }
}

std::uint64_t Engine::steps_behind() const
{
    return s_->behind;
}

std::uint64_t Engine::steps_ahead() const
{
    return s_->ahead;
}

std::uint64_t Engine::steps_taken() const
{
    return s_->taken;
}

int Engine::add_breakpoint(Address at)
{
    const int n = s_->next_number++;
    s_->bps.push_back(Breakpoint{n, at & (cpu::memory_size - 1)});
    s_->remark();
    return n;
}

int Engine::add_watchpoint(Address at, unsigned length, Watch kind)
{
    const int n = s_->next_number++;
    s_->wps.push_back(Watchpoint{n, at & (cpu::memory_size - 1), length ? length : 1, kind});
    s_->remark();
    return n;
}

bool Engine::remove(int number)
{
    bool found = false;
    for (std::size_t k = s_->bps.size(); k-- > 0;)
        if (s_->bps[k].number == number) {
            s_->bps.erase(k);
            found = true;
        }
    for (std::size_t k = s_->wps.size(); k-- > 0;)
        if (s_->wps[k].number == number) {
            s_->wps.erase(k);
            found = true;
        }
    s_->remark();
    return found;
}

bool Engine::remove_breakpoint_at(Address at)
{
    for (const Breakpoint& b : s_->bps)
        if (b.address == at)
            return remove(b.number);
    return false;
}

bool Engine::remove_watchpoint_at(Address at, unsigned length, Watch kind)
{
    for (const Watchpoint& w : s_->wps)
        if (w.address == at && w.length == length && w.kind == kind)
            return remove(w.number);
    return false;
}

void Engine::remove_all()
{
    s_->bps.clear();
    s_->wps.clear();
    s_->remark();
}

std::span<const Breakpoint> Engine::breakpoints() const
{
    return s_->bps.view();
}

std::span<const Watchpoint> Engine::watchpoints() const
{
    return s_->wps.view();
}

std::span<const Frame> Engine::calls() const
{
    return s_->frames.view();
}

} // namespace nybble::dosrun
