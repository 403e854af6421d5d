// The engine: steps, runs to a stop, and goes back. Going back is by
// checkpoints and replay, so that running forward keeps the processor's
// own speed: the engine counts the budget the processor spends (its ticks:
// an instruction 1, each prefix and REP repetition 1 more), which is the
// same however it runs; every so many ticks it copies the registers and
// the RAM; and it keeps a log of what no instruction can do again: each
// call served (the bytes and registers it left) and each change by hand.
// To go back it puts a checkpoint back and runs forward again, the log's
// entries put back at their ticks instead of serving the calls again, so
// that no byte is read or written twice on the console.
//
// Breakpoints, where nothing else needs looking at, are HLTs put in place
// of their bytes while the processor runs, which it stops at; watchpoints
// and the trace take an instruction at a time, told of each byte.
#include "engine.hpp"

#include "disasm.hpp"
#include "encoding.hpp"
#include "list.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace nybble::dosrun {
namespace {

std::atomic<bool> stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "request_stop() runs in a signal handler");

constexpr std::uint32_t mask = cpu::memory_size - 1;
constexpr std::uint64_t checkpoint_every = 1 << 21; // ticks
constexpr std::uint64_t piece = 1 << 22; // ticks run before a request to stop is looked at
constexpr std::uint8_t hlt = 0xF4;

bool is_string(std::uint8_t op)
{
    return (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF);
}

struct Checkpoint {
    std::uint64_t tick;
    std::uint64_t left; // of the runaway's budget
    std::uint64_t next; // the first event not yet put back
    cpu::Registers regs;
    std::uint8_t* ram; // memory_size bytes
};

// What no instruction does again, at its tick.
struct Event {
    enum Kind : std::uint8_t { call, edit, ended, stopped };
    std::uint64_t tick;
    cpu::Registers after;
    std::uint64_t first; // of its bytes (address << 8 | new value), counted from the start
    std::uint32_t count;
    Kind kind;
    std::uint8_t status;
};

} // namespace

struct Engine::State final : cpu::Watcher, Host::Writes {
    Host& host;
    cpu::Cpu& c;
    std::uint8_t* mem;
    const std::uint64_t history; // ticks the record reaches back, about
    const bool tracing;

    std::uint64_t tick = 0; // spent since the start, where the machine stands
    std::uint64_t left; // of the runaway's budget
    std::uint64_t frontier = 0; // the furthest tick run: ahead of tick after going back

    List<Checkpoint> checkpoints;
    List<Event> events;
    std::uint64_t events_base = 0; // the number of events[0]
    std::uint64_t next = 0; // the number of the next event to put back
    List<std::uint32_t> bytes;
    std::uint64_t bytes_base = 0;

    bool finished = false; // at the frontier, the run's end
    StopReason last;
    char line[320] = {};

    List<Breakpoint> bps;
    List<Watchpoint> wps;
    int next_number = 1;
    // For each byte of memory: 1 a breakpoint there, 2 watched for
    // writes, 4 watched for reads.
    std::uint8_t* const marks = static_cast<std::uint8_t*>(allocate(cpu::memory_size));
    bool watching = false;
    // Breakpoints in place: their bytes, while HLTs stand there.
    struct Patch {
        Address at;
        std::uint8_t byte;
    };
    List<Patch> patches;

    // The first watched byte a step touched.
    bool hit = false;
    Address hit_at = 0;
    bool hit_read = false;
    std::uint8_t hit_old = 0, hit_old_next = 0;
    // A call's writes, as it makes them, for the log and to undo it.
    struct Write {
        Address at;
        std::uint8_t old;
    };
    List<Write> writes;
    bool logging = false;

    List<Frame> frames;
    bool cut = false; // a call waiting for input was cut short, at its HLT
    // Going back runs forward again from a checkpoint, never past here.
    std::uint64_t limit = ~std::uint64_t{0};

    State(Host& h, std::uint64_t n)
        : host(h), c(h.cpu()), mem(c.memory()), history(n), tracing(h.tracing()), left(h.budget())
    {
        std::memset(marks, 0, cpu::memory_size);
        if (history)
            take_checkpoint();
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        std::free(marks);
        for (Checkpoint& k : checkpoints)
            std::free(k.ram);
    }

    // --- told by the processor and the host -------------------------------
    void read(std::uint32_t a) override
    {
        if ((marks[a] & 4) && !hit) {
            hit = hit_read = true;
            hit_at = a;
            hit_old = mem[a];
            hit_old_next = mem[(a + 1) & mask];
        }
    }
    void wrote(std::uint32_t a, std::uint8_t old) override
    {
        if (logging)
            writes.push_back(Write{a, old});
        if ((marks[a] & 2) && !hit) {
            hit = true;
            hit_read = false;
            hit_at = a;
            hit_old = old;
            hit_old_next = mem[(a + 1) & mask];
        }
    }

    Address here() const { return linear(c.get(cpu::Reg::cs), c.get(cpu::Reg::ip)); }

    // --- the record ---------------------------------------------------------
    void take_checkpoint()
    {
        Checkpoint k{tick, left, next, c.registers(), static_cast<std::uint8_t*>(std::malloc(cpu::memory_size))};
        if (!k.ram)
            out_of_memory();
        std::memcpy(k.ram, mem, cpu::memory_size);
        for (const Patch& p : patches) // as the program has them
            k.ram[p.at] = p.byte;
        checkpoints.push_back(k);
        // The oldest go once a newer one reaches back far enough.
        while (checkpoints.size() > 2 && checkpoints[1].tick + history <= tick) {
            std::free(checkpoints[0].ram);
            checkpoints.erase(0);
        }
        forget_before(checkpoints[0].next);
    }
    // Events before number n are of no use once no checkpoint is before them.
    void forget_before(std::uint64_t n)
    {
        if (n <= events_base || n - events_base < 4096)
            return;
        const std::size_t drop = static_cast<std::size_t>(n - events_base);
        const std::uint64_t first_byte = drop < events.size() ? events[drop].first : bytes_base + bytes.size();
        events.erase_front(drop);
        bytes.erase_front(static_cast<std::size_t>(first_byte - bytes_base));
        events_base = n;
        bytes_base = first_byte;
    }
    const Event* next_event() const
    {
        const std::uint64_t k = next - events_base;
        return k < events.size() ? &events[static_cast<std::size_t>(k)] : nullptr;
    }
    // Logs what just happened at tick, with the writes told.
    void log(Event::Kind kind, std::uint8_t status)
    {
        if (!history)
            return;
        Event e{
            tick, c.registers(), bytes_base + bytes.size(), static_cast<std::uint32_t>(writes.size()), kind, status};
        for (const Write& w : writes)
            bytes.push_back(w.at << 8 | mem[w.at]);
        events.push_back(e);
        ++next;
    }
    // Puts back an event: its bytes, then its registers.
    void put_back(const Event& e)
    {
        for (std::uint32_t k = 0; k < e.count; ++k) {
            const std::uint32_t b = bytes[static_cast<std::size_t>(e.first - bytes_base + k)];
            wrote(b >> 8, mem[b >> 8]);
            mem[b >> 8] = static_cast<std::uint8_t>(b);
        }
        c.set_registers(e.after);
        ++next;
    }
    // The changes by hand logged at this tick, put back.
    void edits_here()
    {
        for (const Event* e = next_event(); e && e->tick == tick && e->kind == Event::edit; e = next_event())
            put_back(*e);
    }
    // Forgets what lies ahead, for a change that makes it untrue.
    void drop_ahead()
    {
        if (frontier == tick && !next_event())
            return;
        while (!checkpoints.empty() && checkpoints.back().tick > tick) {
            std::free(checkpoints.back().ram);
            checkpoints.pop_back();
        }
        const std::uint64_t keep = next - events_base;
        if (keep < events.size()) {
            const std::uint64_t first_byte = events[static_cast<std::size_t>(keep)].first;
            while (events.size() > keep)
                events.pop_back();
            while (bytes_base + bytes.size() > first_byte)
                bytes.pop_back();
        }
        frontier = tick;
        finished = false;
    }
    // After running: the frontier, and a checkpoint where one is due, at
    // a place the program's own steps begin (not in dosrun's handlers).
    void moved_on()
    {
        if (tick > frontier)
            frontier = tick;
        if (history && tick >= checkpoints.back().tick + checkpoint_every && !host.in_rom(here()))
            take_checkpoint();
    }

    // --- breakpoints in place ----------------------------------------------
    void patch(Address until)
    {
        for (const Breakpoint& b : bps)
            patch_one(b.address);
        if (until < cpu::memory_size)
            patch_one(until);
    }
    void patch_one(Address a)
    {
        for (const Patch& p : patches)
            if (p.at == a)
                return;
        patches.push_back(Patch{a, mem[a]});
        mem[a] = hlt;
    }
    void unpatch()
    {
        // A byte the program wrote over its HLT is the program's now.
        for (const Patch& p : patches)
            if (mem[p.at] == hlt)
                mem[p.at] = p.byte;
        patches.clear();
    }
    bool patched(Address a) const
    {
        for (const Patch& p : patches)
            if (p.at == a)
                return true;
        return false;
    }

    // --- watchpoints and breakpoints -----------------------------------------
    void remark()
    {
        std::memset(marks, 0, cpu::memory_size);
        for (const Breakpoint& b : bps)
            marks[b.address] |= 1;
        for (const Watchpoint& w : wps)
            for (unsigned k = 0; k < w.length; ++k)
                marks[(w.address + k) & mask] |=
                    static_cast<std::uint8_t>((w.kind == Watch::read ? 0 : 2) | (w.kind == Watch::write ? 0 : 4));
        watching = !wps.empty();
    }
    int breakpoint_at(Address a) const
    {
        for (const Breakpoint& b : bps)
            if (b.address == a)
                return b.number;
        return 0;
    }
    StopReason at_breakpoint(int number) const
    {
        StopReason r;
        r.kind = StopReason::Kind::breakpoint;
        r.number = number;
        return r;
    }
    StopReason watch_stop() const
    {
        StopReason r;
        r.kind = StopReason::Kind::watchpoint;
        r.address = hit_at;
        r.read = hit_read;
        for (const Watchpoint& w : wps) {
            const Address off = (hit_at - w.address) & mask;
            const bool fits = hit_read ? w.kind != Watch::write : w.kind != Watch::read;
            if (off < w.length && fits) {
                r.number = w.number;
                r.size = w.length > 1 && off + 1 < w.length ? 2 : 1;
                break;
            }
        }
        const std::uint8_t now = mem[hit_at], now_next = mem[(hit_at + 1) & mask];
        r.old_value = r.size == 2 ? static_cast<std::uint16_t>(hit_old | hit_old_next << 8) : hit_old;
        r.new_value = r.size == 2 ? static_cast<std::uint16_t>(now | now_next << 8) : now;
        return r;
    }

    // --- the stack of calls -----------------------------------------------------
    void follow(std::uint16_t cs, std::uint16_t ip, std::uint16_t ss, std::uint16_t sp, std::uint8_t op)
    {
        const std::uint16_t now_sp = c.get(cpu::Reg::sp), now_ss = c.get(cpu::Reg::ss);
        while (!frames.empty() && (frames.back().ss != now_ss || now_sp > frames.back().sp))
            frames.pop_back();
        const std::uint16_t pushed = static_cast<std::uint16_t>(sp - now_sp);
        const bool near = (op == 0xE8 || op == 0xFF) && pushed == 2;
        const bool far = (op == 0x9A || op == 0xFF) && pushed == 4;
        const bool interrupt = (op == 0xCD || op == 0xCC || op == 0xCE) && pushed == 6;
        if ((near || far || interrupt) && ss == now_ss) {
            const auto length = static_cast<std::uint16_t>(cpu::disassemble(mem, cs, ip).length);
            frames.push_back(Frame{cs, ip, cs, static_cast<std::uint16_t>(ip + length), now_ss, now_sp, !near});
        }
    }

    // --- running ---------------------------------------------------------------
    StopReason finish(StopReason r)
    {
        finished = true;
        last = r;
        if (r.kind == StopReason::Kind::stopped)
            last.line = line;
        return last;
    }

    // After the processor stopped for why at tick: the logged call put
    // back, or the call served and logged. Returns step while it goes on.
    StopReason serve(cpu::Stop why)
    {
        StopReason r;
        if (const Event* e = next_event(); e && e->tick == tick && e->kind != Event::edit) {
            put_back(*e);
            left = host.budget();
            edits_here();
            if (e->kind == Event::ended) {
                r.kind = StopReason::Kind::ended;
                r.status = e->status;
                return finish(r);
            }
            if (e->kind == Event::stopped) {
                r.kind = StopReason::Kind::stopped;
                return finish(r);
            }
            return r;
        }
        writes.clear();
        logging = true;
        const Host::Served s = host.serve(why, *this);
        logging = false;
        if (s.kind == Host::Served::Kind::interrupted) {
            // The host put the processor back at the HLT of its handler:
            // what the call wrote goes back too, and the clock with the HLT.
            for (std::size_t k = writes.size(); k-- > 0;)
                mem[writes[k].at] = writes[k].old;
            --tick;
            ++left;
            stop_asked.store(false);
            cut = true;
            r.kind = StopReason::Kind::interrupted;
            return r;
        }
        left = host.budget();
        switch (s.kind) {
        case Host::Served::Kind::ended:
            log(Event::ended, s.status);
            r.kind = StopReason::Kind::ended;
            r.status = s.status;
            return finish(r);
        case Host::Served::Kind::stopped:
            log(Event::stopped, 0);
            std::snprintf(line, sizeof line, "%s", s.line ? s.line : "");
            r.kind = StopReason::Kind::stopped;
            return finish(r);
        default: log(Event::call, 0); return r;
        }
    }

    // How far the processor may run from here before the log needs it.
    std::uint64_t room_to_run() const
    {
        std::uint64_t n = left;
        if (const Event* e = next_event(); e && e->tick > tick)
            n = std::min(n, e->tick - tick);
        if (history && tick < checkpoints.back().tick + checkpoint_every)
            n = std::min(n, checkpoints.back().tick + checkpoint_every - tick);
        return n;
    }

    // One instruction, told of its bytes where watch; the interrupt taken
    // from a HLT back to the call served. Returns step while it goes on.
    StopReason instruction(bool watch)
    {
        if (tracing)
            host.trace();
        const std::uint16_t cs = c.get(cpu::Reg::cs), ip = c.get(cpu::Reg::ip);
        const std::uint16_t ss = c.get(cpu::Reg::ss), sp = c.get(cpu::Reg::sp);
        const std::uint8_t op = mem[linear(cs, ip)];
        const std::uint64_t had = left;
        const auto why = watch ? c.run_one(left, *this) : c.run_one(left);
        tick += had - left;
        follow(cs, ip, ss, sp, op);
        StopReason r;
        if (why)
            r = serve(*why);
        return r;
    }

    // One step from here: an instruction, and where it leads into the ROM,
    // on until it is back out.
    StopReason one()
    {
        if (finished && tick == frontier)
            return last;
        edits_here();
        hit = false;
        const std::size_t calls_before = frames.size();
        StopReason r;
        bool served = false;
        do {
            const std::uint64_t before = next;
            r = instruction(watching);
            served = served || next != before;
            moved_on();
        } while (r.kind == StopReason::Kind::step && host.in_rom(here()) && tick < limit);
        edits_here(); // made where this step ends, when it was run before
        // A call served (or one that ended the run) is no call of the program's.
        while ((served || r.kind != StopReason::Kind::step) && frames.size() > calls_before)
            frames.pop_back();
        if (r.kind == StopReason::Kind::step && hit)
            return watch_stop();
        return r;
    }

    // Runs at the processor's own speed, with breakpoints (and until) in
    // place, to one of them or a stop.
    StopReason fast(Address until)
    {
        // Off the breakpoint (or the place to run to) it stands on, first.
        if ((marks[here()] & 1) || here() == until) {
            const StopReason r = one();
            if (r.kind != StopReason::Kind::step)
                return r;
        }
        for (;;) {
            if (stop_asked.exchange(false)) {
                // At the program's own instruction, not in dosrun's handler.
                StopReason r;
                while (host.in_rom(here()) && r.kind == StopReason::Kind::step) {
                    r = instruction(false);
                    moved_on();
                }
                if (r.kind != StopReason::Kind::step)
                    return r;
                recall();
                r.kind = StopReason::Kind::interrupted;
                return r;
            }
            if (here() == until)
                return StopReason{};
            if (const int n = breakpoint_at(here())) {
                recall();
                return at_breakpoint(n);
            }
            if (finished && tick == frontier)
                return last;
            edits_here();
            std::uint64_t budget = std::min(room_to_run(), piece);
            const std::uint64_t had = budget;
            patch(until);
            const cpu::Stop why = c.run(budget);
            tick += had - budget;
            left -= had - budget;
            const Address at = (here() - 1) & mask;
            if (why == cpu::Stop::halt && patched(at) && mem[at] == hlt) {
                // Not the program's HLT but a breakpoint's: as if not run.
                c.set(cpu::Reg::ip, static_cast<std::uint16_t>(c.get(cpu::Reg::ip) - 1));
                --tick;
                ++left;
                unpatch();
                continue;
            }
            unpatch();
            StopReason r;
            if (why != cpu::Stop::budget || left == 0)
                r = serve(why);
            moved_on();
            if (r.kind != StopReason::Kind::step)
                return r;
        }
    }

    // The stack of calls, which a run at full speed does not follow: seen
    // again from the last checkpoint, where the record is kept.
    void recall()
    {
        if (history && tick > checkpoint_at_or_before(tick)->tick)
            back_to(tick);
    }

    // Puts checkpoint k back.
    void restore(const Checkpoint& k)
    {
        std::memcpy(mem, k.ram, cpu::memory_size);
        c.set_registers(k.regs);
        tick = k.tick;
        left = k.left;
        next = k.next;
        finished = false;
        frames.clear();
        host.rewound();
    }
    // The last checkpoint before tick t, or nullptr.
    const Checkpoint* checkpoint_before(std::uint64_t t) const
    {
        const Checkpoint* found = nullptr;
        for (const Checkpoint& k : checkpoints)
            if (k.tick < t)
                found = &k;
        return found;
    }
    // To the step that begins at tick t, an earlier one, a step at a time
    // from the checkpoint before it, so that the stack of calls is seen.
    void back_to(std::uint64_t t)
    {
        const Checkpoint* k = checkpoint_at_or_before(t);
        restore(*k);
        limit = t;
        while (tick < t) {
            const StopReason r = one();
            if (r.kind == StopReason::Kind::ended || r.kind == StopReason::Kind::stopped)
                break;
        }
        limit = ~std::uint64_t{0};
        edits_here(); // made before the step that begins here
    }
    const Checkpoint* checkpoint_at_or_before(std::uint64_t t) const
    {
        const Checkpoint* found = &checkpoints[0];
        for (const Checkpoint& k : checkpoints)
            if (k.tick <= t)
                found = &k;
        return found;
    }

    // Goes back over the steps from checkpoint k to tick end, one at a
    // time: for each step's start, look(tick) says whether it is the one.
    // Returns the last such tick before end, or end when none is.
    template<class Look> std::uint64_t scan(const Checkpoint& k, std::uint64_t end, Look&& look)
    {
        restore(k);
        limit = end;
        std::uint64_t found = end;
        while (tick < end) {
            if (look())
                found = tick;
            StopReason r = one();
            if (r.kind == StopReason::Kind::ended || r.kind == StopReason::Kind::stopped)
                break;
        }
        limit = ~std::uint64_t{0};
        return found;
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
    State& s = *s_;
    s.drop_ahead();
    s.c.set_registers(r);
    s.writes.clear();
    s.log(Event::edit, 0);
}

std::uint8_t Engine::peek(Address a) const
{
    return s_->mem[a & mask];
}

void Engine::read(Address a, std::uint8_t* to, std::size_t n) const
{
    for (std::size_t k = 0; k < n; ++k)
        to[k] = peek(static_cast<Address>(a + k));
}

bool Engine::write(Address a, const std::uint8_t* bytes, std::size_t n)
{
    State& s = *s_;
    for (std::size_t k = 0; k < n; ++k)
        if (s.host.in_rom(static_cast<Address>((a + k) & mask)))
            return false;
    s.drop_ahead();
    s.writes.clear();
    for (std::size_t k = 0; k < n; ++k) {
        const Address at = static_cast<Address>((a + k) & mask);
        s.writes.push_back(State::Write{at, s.mem[at]});
        s.mem[at] = bytes[k];
    }
    s.log(Event::edit, 0);
    return true;
}

const cpu::Cpu& Engine::cpu() const
{
    return s_->c;
}

// A call cut short stands at the HLT of dosrun's handler: back to the
// program's step that made it, where the record allows.
StopReason Engine::settle(StopReason r)
{
    if (r.kind == StopReason::Kind::interrupted && s_->cut) {
        s_->cut = false;
        if (s_->history)
            step_back(1);
    }
    return r;
}

StopReason Engine::step()
{
    return settle(s_->one());
}

StopReason Engine::step_over()
{
    return settle(over());
}

StopReason Engine::over()
{
    State& s = *s_;
    if (s.finished && s.tick == s.frontier)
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
    const auto reg = static_cast<std::uint8_t>((s.mem[linear(r.cs, static_cast<std::uint16_t>(off + 1))] >> 3) & 7);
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
        if (const int n = s.breakpoint_at(s.here()))
            return s.at_breakpoint(n);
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
    return settle(go(until));
}

StopReason Engine::go(Address until)
{
    State& s = *s_;
    if (s.finished && s.tick == s.frontier)
        return s.last;
    if (!s.watching && !s.tracing)
        return s.fast(until);
    for (bool first = true;; first = false) {
        if (stop_asked.exchange(false)) {
            StopReason r;
            r.kind = StopReason::Kind::interrupted;
            return r;
        }
        if (!first) {
            if (s.here() == until)
                return StopReason{};
            if (const int n = s.breakpoint_at(s.here()))
                return s.at_breakpoint(n);
        }
        const StopReason r = s.one();
        if (r.kind != StopReason::Kind::step)
            return r;
    }
}

bool Engine::finished() const
{
    return s_->finished && s_->tick == s_->frontier;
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
    State& s = *s_;
    StopReason r;
    std::uint64_t end = s.tick;
    List<std::uint64_t> starts;
    while (n > 0) {
        const Checkpoint* k = s.checkpoint_before(end);
        if (!k) {
            // As far back as the record goes.
            if (!s.checkpoints.empty())
                s.restore(s.checkpoints[0]);
            r.kind = StopReason::Kind::record_start;
            return r;
        }
        starts.clear();
        s.scan(*k, end, [&] {
            starts.push_back(s.tick);
            return false;
        });
        if (starts.size() >= n) {
            s.back_to(starts[starts.size() - n]);
            return r;
        }
        n -= starts.size();
        end = k->tick;
    }
    return r;
}

StopReason Engine::run_back()
{
    State& s = *s_;
    StopReason r;
    std::uint64_t end = s.tick;
    const std::uint64_t from = s.tick;
    for (;;) {
        if (stop_asked.exchange(false)) {
            r.kind = StopReason::Kind::interrupted;
            s.back_to(from);
            return r;
        }
        const Checkpoint* k = s.checkpoint_before(end);
        if (!k) {
            if (!s.checkpoints.empty())
                s.restore(s.checkpoints[0]);
            r.kind = StopReason::Kind::record_start;
            return r;
        }
        // The last step before end that starts at a breakpoint or touches
        // a watched byte.
        StopReason found;
        std::uint64_t at = end;
        s.restore(*k);
        s.limit = end;
        while (s.tick < end) {
            const std::uint64_t start = s.tick;
            const int bp = s.breakpoint_at(s.here());
            const StopReason step = s.one();
            if (bp && start < end) {
                at = start;
                found = s.at_breakpoint(bp);
            }
            if (step.kind == StopReason::Kind::watchpoint) {
                at = start;
                found = step;
            }
            if (step.kind == StopReason::Kind::ended || step.kind == StopReason::Kind::stopped)
                break;
        }
        s.limit = ~std::uint64_t{0};
        if (at < end) {
            s.back_to(at);
            return found;
        }
        end = k->tick;
    }
}

std::uint64_t Engine::steps_behind() const
{
    const State& s = *s_;
    return s.checkpoints.empty() ? 0 : s.tick - s.checkpoints[0].tick;
}

std::uint64_t Engine::steps_ahead() const
{
    return s_->frontier - s_->tick;
}

std::uint64_t Engine::steps_taken() const
{
    return s_->tick;
}

int Engine::add_breakpoint(Address at)
{
    const int n = s_->next_number++;
    s_->bps.push_back(Breakpoint{n, at & mask});
    s_->remark();
    return n;
}

int Engine::add_watchpoint(Address at, unsigned length, Watch kind)
{
    const int n = s_->next_number++;
    s_->wps.push_back(Watchpoint{n, at & mask, length ? length : 1, kind});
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
