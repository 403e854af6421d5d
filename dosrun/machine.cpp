#include "machine.hpp"

#include "later.hpp"

#include "disasm.hpp"
#include "trace.hpp"

#include <cstdio>
#include <cstring>

namespace nybble::dosrun {

using cpu::Reg;
using cpu::Stop;

namespace {

// The CP/M-style entry, as DOS has it: at PSP:5 a far call whose target
// F01D:FEF0 wraps round 1 MiB to 0000:00C0, so that the word at PSP:6 is the
// segment's size; at 00C0h a far jump to dosrun's HLT for it. The jump's 5
// bytes lie over the vectors of INT 30h and 31h, as on DOS; they, and the 3
// after them, are chosen so that those vectors still lead to their stubs,
// which is why the stubs start at 000Ah.
constexpr std::uint8_t cpm_bytes[] = {0xEA, 0x0F, 0x08, 0xEF, 0xFC, 0x00, 0xF7, 0xEF};

// Where a far pointer of these four bytes, offset first, leads.
constexpr std::uint32_t far_address(std::uint8_t off_lo, std::uint8_t off_hi, std::uint8_t seg_lo, std::uint8_t seg_hi)
{
    return ((static_cast<std::uint32_t>(seg_hi << 8 | seg_lo) << 4) + (off_hi << 8 | off_lo)) & (cpu::memory_size - 1);
}
constexpr std::uint32_t cpm_stub = far_address(cpm_bytes[1], cpm_bytes[2], cpm_bytes[3], cpm_bytes[4]);
static_assert(far_address(cpm_bytes[0], cpm_bytes[1], cpm_bytes[2], cpm_bytes[3]) == stub(0x30));
static_assert(far_address(cpm_bytes[4], cpm_bytes[5], cpm_bytes[6], cpm_bytes[7]) == stub(0x31));
static_assert(cpm_stub >= stub(256) && cpm_stub > rom);

// A front end's record of the writes, where there is none.
class Unwatched final : public Host::Writes {
public:
    void wrote(Address, std::uint8_t) override { }
};
Unwatched unwatched;

constexpr bool is_prefix(std::uint8_t b)
{
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3;
}

// The one machine, for the console's hook before input.
Machine* the_machine = nullptr;

} // namespace

Machine::Machine(cpu::Cpu& cpu, Console& con, const char* file, bool echo_at_once, bool source)
    : cpu_(cpu), con_(con), file_(file), echo_at_once_(echo_at_once), plain_(!echo_at_once), source_(source),
      writes_(&unwatched)
{
}

void Machine::furnish()
{
    std::uint8_t* const memory = cpu_.memory();
    for (unsigned v = 0; v < 256; ++v) {
        const unsigned offset = stub(v) - rom;
        memory[4 * v] = static_cast<std::uint8_t>(offset);
        memory[4 * v + 1] = static_cast<std::uint8_t>(offset >> 8);
        memory[4 * v + 2] = static_cast<std::uint8_t>(rom_segment);
        memory[4 * v + 3] = static_cast<std::uint8_t>(rom_segment >> 8);
        memory[stub(v)] = 0xF4; // HLT
        memory[stub(v) + 1] = 0xCF; // IRET
    }
    std::memcpy(memory + cpm_jump, cpm_bytes, sizeof cpm_bytes);
    memory[cpm_stub] = 0xF4; // dosrun returns from it itself
    cpu_.set_rom(rom);
}

void Machine::answer_ports(std::uint16_t first, std::uint16_t last, PortHandler handler, void* owner)
{
    ports_.push_back({first, last, handler, owner});
}

void Machine::before_input(Hook hook, void* owner)
{
    before_input_.push_back({hook, owner});
    the_machine = this;
    also_flush(flush_hooks);
}

void Machine::between(Hook hook, void* owner)
{
    between_.push_back({hook, owner});
}

void Machine::at_exit(Hook hook, void* owner)
{
    at_exit_.push_back({hook, owner});
}

void Machine::flush_hooks()
{
    Machine& m = *the_machine;
    for (const Hooked& h : m.before_input_)
        h.hook(h.owner);
    // A trace that cannot be written stops the run before the wait, with
    // nothing of the input taken.
    if (m.trace_ && m.trace_->failed() && flush_before_wait())
        m.leave(m.trace_failed());
}

void Machine::set_trace(Trace* trace)
{
    trace_ = trace;
    plain_ = !trace_ && !echo_at_once_;
    if (trace) {
        before_input([](void* t) { static_cast<Trace*>(t)->flush(); }, trace);
        tell_end(trace_end);
    }
}

void Machine::trace_end(int status, int sig, const char* what, const char* why)
{
    Trace& t = *the_machine->trace_;
    if (sig) {
        t.end_by_signal(sig);
        return;
    }
    // A stop's line, or an end by a call with its status, is told already.
    if (what ? why == the_machine->line_ : status == the_machine->told_status_)
        return;
    // The end of input is the one end a reading program comes to as it
    // should: its line says why, as the console's status for it is always 1.
    const bool at_end = what && why && std::strcmp(why, "unexpected end of input") == 0;
    char text[320];
    if (at_end)
        std::snprintf(text, sizeof text, "%s: %s", what, why);
    else if (what)
        std::snprintf(text, sizeof text, "with status %d: %s: %s", status, what, why ? why : "");
    else
        std::snprintf(text, sizeof text, "with status %d", status);
    if (t.full()) {
        if (t.keeps_last())
            t.spill();
        else
            t.flush();
    }
    t.note(at_end ? "ended:" : "ended", text);
    t.finish();
}

std::uint8_t Machine::peek(std::uint16_t seg, std::uint16_t offset) const
{
    return cpu_.memory()[linear(seg, offset)];
}

void Machine::poke(std::uint16_t seg, std::uint16_t offset, std::uint8_t byte)
{
    const Address at = linear(seg, offset);
    if (at >= rom)
        return;
    std::uint8_t& b = cpu_.memory()[at];
    writes_->wrote(at, b);
    b = byte;
}

void Machine::set_flag(const Call& c, std::uint16_t flag, bool on)
{
    if (!c.frame()) {
        const std::uint16_t f = cpu_.get(Reg::flags);
        cpu_.set(Reg::flags, static_cast<std::uint16_t>(on ? f | flag : f & ~flag));
        return;
    }
    // Above the return address the interrupt pushed: the flags IRET restores.
    const std::uint16_t ss = cpu_.get(Reg::ss), at = static_cast<std::uint16_t>(cpu_.get(Reg::sp) + 4);
    const auto next = static_cast<std::uint16_t>(at + 1);
    std::uint16_t f = static_cast<std::uint16_t>(peek(ss, at) | peek(ss, next) << 8);
    f = static_cast<std::uint16_t>(on ? f | flag : f & ~flag);
    poke(ss, at, static_cast<std::uint8_t>(f));
    poke(ss, next, static_cast<std::uint8_t>(f >> 8));
}

std::uint16_t Machine::word(std::uint16_t seg, std::uint16_t offset) const
{
    return static_cast<std::uint16_t>(peek(seg, offset) | peek(seg, static_cast<std::uint16_t>(offset + 1)) << 8);
}

// For the trace: after each call served, what it did.
void Machine::note(const char* call, const char* what)
{
    if (trace_ && room())
        trace_->note(call, what);
}

// Writes out the trace, with the console's place in the input held for a
// signal that ends dosrun while it waits; false once it cannot be.
bool Machine::flush_trace()
{
    con_.hold_input();
    return trace_->flush() == nullptr;
}

// The trace's last lines out, at the end or a stop.
bool Machine::finish_trace()
{
    con_.hold_input();
    return trace_->finish() == nullptr;
}

// Room for a line in the trace's buffer, written out when full; false once
// the trace cannot be written.
bool Machine::room()
{
    if (!trace_->full())
        return true;
    if (trace_->keeps_last()) {
        trace_->spill();
        return true;
    }
    return flush_trace();
}

Host::Served Machine::stopped(const char* what, unsigned cs, unsigned ip, const char* where)
{
    // No where: what names the place itself.
    int n = where ? std::snprintf(line_, sizeof line_, "%s %s %04X:%04X%s", what, where, cs & 0xFFFF, ip & 0xFFFF,
                        source_ ? " (this looks like assembly source: assemble it with nasm -f bin first)" : "")
                  : std::snprintf(line_, sizeof line_, "%s%s", what,
                        source_ ? " (this looks like assembly source: assemble it with nasm -f bin first)" : "");
    // An 8086 that ran code for a later processor says so, once; not of
    // what is no program at all but its source.
    if (!later_said_ && !source_ && n > 0 && static_cast<std::size_t>(n) + 1 < sizeof line_) {
        line_[n] = ' ';
        later_said_ = later_hint(cpu_, line_ + n + 1, sizeof line_ - static_cast<std::size_t>(n) - 1) > 0;
        if (!later_said_)
            line_[n] = '\0';
    }
    if (in_psp_ && n > 0) {
        const auto at = std::strlen(line_);
        std::snprintf(line_ + at, sizeof line_ - at,
            " (DS:DX = %04Xh is inside the PSP: was the program assembled without org 100h?)", in_psp_dx_);
    }
    about_ = file_;
    if (trace_) {
        note("stopped:", line_);
        finish_trace(); // the stop is the cause, even when its trace cannot go out
    }
    return {Served::Kind::stopped, 0, line_};
}

// The program's end by call, with its status; for the trace, a line that
// says so, and a trace that cannot be written out ends it as a failure
// instead.
Host::Served Machine::ended(const char* call, std::uint8_t status)
{
    if (trace_) {
        char what[32];
        std::snprintf(what, sizeof what, "ended with status %u", status);
        told_status_ = status;
        note(call, what);
        if (!finish_trace())
            return trace_failed();
    }
    return {Served::Kind::ended, status, nullptr};
}

Host::Served Machine::trace_failed()
{
    std::snprintf(line_, sizeof line_, "%s", trace_->failure());
    about_ = trace_->file;
    return {Served::Kind::stopped, 0, line_};
}

// Acts on what a call came to: tells the trace, then ends the program, or
// stops the run with why at cs:ip, or lets it go on.
Host::Served Machine::act(const Call& c)
{
    using Kind = Call::Kind;
    switch (c.kind) {
    case Kind::stop: return stopped(c.text, origin_.cs, origin_.ip, origin_.where);
    case Kind::ends: return ended(c.name, c.byte);
    case Kind::text: note(c.name, c.text); break;
    case Kind::byte:
        if (trace_ && room())
            trace_->note_byte(c.name, c.verb, c.byte);
        break;
    case Kind::bytes:
        if (trace_ && room())
            trace_->note_bytes(c.name, c.verb, c.bytes, c.n, c.text);
        break;
    }
    if (echo_at_once_) {
        if (trace_)
            flush_trace(); // the trace keeps up with the screen
        con_.flush();
    }
    if (trace_ && trace_->failed())
        return trace_failed();
    return {};
}

// A vector of dosrun's that serves nothing: says which interrupt led there,
// as the Cpu recorded it, or the far call of a handler that chains.
Host::Served Machine::not_served(unsigned vector)
{
    using cpu::Cause;
    char what[128];
    switch (origin_.interrupt ? origin_.interrupt->cause : Cause::int_n) {
    case Cause::int_n: std::snprintf(what, sizeof what, "INT %02Xh, which is not served", vector); break;
    case Cause::int3: std::snprintf(what, sizeof what, "INT 3, which is not served"); break;
    case Cause::into: std::snprintf(what, sizeof what, "INTO, which is not served"); break;
    case Cause::divide_error:
        std::snprintf(what, sizeof what, "divide error in %s", cpu::disassemble(cpu_, origin_.cs, origin_.ip).text);
        break;
    case Cause::trap: std::snprintf(what, sizeof what, "single-step trap, which is not served"); break;
    case Cause::bound:
    case Cause::invalid_opcode:
    case Cause::no_coprocessor:
    case Cause::vector_limit:
    case Cause::segment_overrun: {
        static constexpr const char* causes[] = {"an index out of its bounds", "an invalid opcode", "no coprocessor",
            "a vector beyond the table's limit", "a word at offset FFFFh, or code past its segment"};
        const auto n = static_cast<unsigned>(origin_.interrupt->cause) - static_cast<unsigned>(Cause::bound);
        std::snprintf(what, sizeof what, "INT %02Xh (%s) in %s", vector, causes[n],
            cpu::disassemble(cpu_, origin_.cs, origin_.ip).text);
        break;
    }
    }
    return stopped(what, origin_.cs, origin_.ip);
}

// Whether the instruction of length n at cs:ip is a far call, direct or
// through memory, behind its prefixes.
bool Machine::far_call(std::uint16_t cs, std::uint16_t ip, unsigned n) const
{
    const cpu::Instruction i = cpu::disassemble(cpu_, cs, ip);
    if (i.length != n)
        return false;
    unsigned k = 0;
    while (k < n && is_prefix(peek(cs, static_cast<std::uint16_t>(ip + k))))
        ++k;
    const std::uint8_t op = peek(cs, static_cast<std::uint16_t>(ip + k));
    return op == 0x9A || (op == 0xFF && (peek(cs, static_cast<std::uint16_t>(ip + k + 1)) & 0x38) == 0x18);
}

// Whether a call leads to the HLT of entry, and from where (in origin_):
// an interrupt whose return frame is on top of the stack, through the
// entry's vector or another that points there, or a far call whose return
// is there (pushf and call far, as a handler passes a call on; call 5's at
// PSP:5). A jump into the ROM has neither.
bool Machine::called(Entry entry)
{
    const std::uint16_t ss = cpu_.get(Reg::ss), sp = cpu_.get(Reg::sp);
    if (entry != call_5) {
        for (const cpu::Interrupt* i : {&cpu_.last_interrupt(), &cpu_.last_interrupt(static_cast<std::uint8_t>(entry))})
            if (i->number != 0 && i->ss == ss && i->sp == sp) {
                origin_ = {i->cs, i->ip, "at", i};
                return true;
            }
    }
    const std::uint16_t return_ip = word(ss, sp), return_cs = word(ss, static_cast<std::uint16_t>(sp + 2));
    for (unsigned n = 2; n <= 8; ++n)
        if (far_call(return_cs, static_cast<std::uint16_t>(return_ip - n), n)) {
            origin_ = {return_cs, static_cast<std::uint16_t>(return_ip - n), "at", nullptr};
            return true;
        }
    return false;
}

void Machine::set_program(std::uint16_t segment, std::uint16_t offset, std::uint32_t size, std::uint16_t end, bool com)
{
    program_ = {segment, offset, size, com};
    cpu_.set_blank(linear(segment, 0) + offset + size, Address{end} << 4);
}

// Bytes 00 00 outside the program: the run went on past its end, or
// jumped where nothing was loaded.
Host::Served Machine::strayed_into_zeros()
{
    const std::uint16_t cs = cpu_.get(Reg::cs), ip = cpu_.get(Reg::ip);
    const char* ending =
        program_.com ? "a .COM ends with INT 21h function 4Ch" : "a program ends with INT 21h function 4Ch";
    char what[192];
    if (program_.size == 0) {
        std::snprintf(what, sizeof what,
            "ran into memory that holds no program at %04X:%04X (the program has no bytes; %s)", cs, ip, ending);
    } else {
        // The last byte, in the code segment where it reaches, else as
        // the load module's segment and offset.
        const Address last = linear(program_.segment, 0) + program_.offset + program_.size - 1;
        const Address from = linear(cs, 0);
        std::uint16_t seg = cs, off = static_cast<std::uint16_t>(last - from);
        if (last < from || last - from > 0xFFFF) {
            seg = static_cast<std::uint16_t>(program_.segment + (program_.offset + program_.size - 1) / 16);
            off = static_cast<std::uint16_t>((program_.offset + program_.size - 1) % 16);
        }
        std::snprintf(what, sizeof what,
            "ran into memory that holds no program at %04X:%04X (the program's %lu byte%s end at %04X:%04X; %s)", cs,
            ip, static_cast<unsigned long>(program_.size), program_.size == 1 ? "" : "s", seg, off, ending);
    }
    return stopped(what, cs, ip, nullptr);
}

// A HLT of dosrun's reached with no call that leads there.
Host::Served Machine::strayed(Entry entry, std::uint16_t cs, std::uint16_t ip)
{
    char what[96];
    if (entry == call_5)
        std::snprintf(what, sizeof what, "HLT of dosrun's handler of call 5, reached without a call 5,");
    else
        std::snprintf(
            what, sizeof what, "HLT of dosrun's handler of INT %02Xh, reached without that interrupt,", entry);
    return stopped(what, cs, ip - 1);
}

// A HLT: in a stub of dosrun's that a call leads to, the call the table
// has for it; else a stop.
inline Host::Served Machine::serve_halt()
{
    const std::uint16_t cs = cpu_.get(Reg::cs), ip = cpu_.get(Reg::ip);
    const Address at = linear(cs, static_cast<std::uint16_t>(ip - 1));
    const Address slot = at - stub(0);
    if (slot < 2 * 256 && slot % 2 == 0) [[likely]] {
        const auto entry = static_cast<Entry>(slot / 2);
        // Most often the interrupt taken last, through the entry's vector.
        const auto& i = cpu_.last_interrupt(static_cast<std::uint8_t>(entry));
        if (i.number == cpu_.interrupts_taken() && i.number != 0 && i.ss == cpu_.get(Reg::ss) &&
            i.sp == cpu_.get(Reg::sp)) [[likely]]
            origin_ = {i.cs, i.ip, "at", &i};
        else if (!called(entry))
            return strayed(entry, cs, ip);
        return serve_call(entry);
    }
    if (at != cpm_stub)
        return stopped("HLT, with nothing to wake it", cs, ip - 1);
    if (!called(call_5))
        return strayed(call_5, cs, ip);
    // The far call at PSP:5 has pushed its return, and below it is the
    // return to the program's call 5, where dosrun returns.
    const std::uint16_t ss = cpu_.get(Reg::ss), sp = cpu_.get(Reg::sp);
    origin_ = {word(ss, static_cast<std::uint16_t>(sp + 2)), word(ss, static_cast<std::uint16_t>(sp + 4)),
        "returning to", nullptr};
    const Served s = serve_call(call_5);
    if (s.kind == Served::Kind::go_on) {
        cpu_.set(Reg::cs, origin_.cs);
        cpu_.set(Reg::ip, origin_.ip);
        cpu_.set(Reg::sp, static_cast<std::uint16_t>(sp + 6));
    }
    return s;
}

// The call into entry, by the row that serves its function.
inline Host::Served Machine::serve_call(Entry entry)
{
    const By by = table_.by(entry);
    const std::uint16_t chooser = cpu_.get(by == By::cl ? Reg::cx : Reg::ax);
    const auto function = static_cast<std::uint8_t>(by == By::cl ? chooser : chooser >> 8);
    const Table::Slot* slot = table_.find(entry, function);
    if (!slot) [[unlikely]]
        return refuse(entry, function);
    // What a kind of call says is set with its kind (done(), ends(),
    // stop()), so only the kind and its text start afresh.
    call_.name = slot->name;
    call_.entry = entry;
    call_.function = function;
    call_.kind = Call::Kind::text;
    call_.text = nullptr;
    slot->handler(slot->owner, call_);
    call_served_ = true;
    if (call_.kind <= Call::Kind::bytes && plain_) [[likely]]
        return {};
    return act(call_);
}

// A call into an entry nothing serves, or to a function it does not serve.
Host::Served Machine::refuse(Entry entry, std::uint8_t function)
{
    if (!table_.serves(entry))
        return not_served(entry);
    char what[96];
    const bool cl = entry == call_5;
    std::snprintf(what, sizeof what, "%s function %02Xh%s, which is not served%s", entry_name(entry), function,
        cl ? " in CL" : "", cl ? "," : "");
    return stopped(what, origin_.cs, origin_.ip, origin_.where);
}

// An IN or OUT: answered by the device registered for its port, as the
// 8086 would run it; else a stop.
Host::Served Machine::serve_port()
{
    const std::uint16_t cs = cpu_.get(Reg::cs), ip = cpu_.get(Reg::ip);
    const std::uint16_t port = cpu_.port();
    for (const Registered& r : ports_) {
        if (port < r.first || port > r.last)
            continue;
        const cpu::Instruction i = cpu::disassemble(cpu_, cs, ip);
        unsigned prefixes = 0;
        while (is_prefix(peek(cs, static_cast<std::uint16_t>(ip + prefixes))))
            ++prefixes;
        const std::uint8_t op = peek(cs, static_cast<std::uint16_t>(ip + prefixes)); // E4h to E7h, ECh to EFh
        Port p{port, (op & 2) != 0, (op & 1) != 0, static_cast<std::uint16_t>(cpu_.get(Reg::ax))};
        if (!p.word)
            p.value &= 0xFF;
        r.handler(r.owner, p);
        if (!p.out) {
            const std::uint16_t ax = cpu_.get(Reg::ax);
            cpu_.set(Reg::ax, p.word ? p.value : static_cast<std::uint16_t>((ax & 0xFF00) | (p.value & 0xFF)));
        }
        cpu_.set(Reg::ip, static_cast<std::uint16_t>(ip + i.length));
        port_cost_ = prefixes + 1; // as the processor counts an instruction
        call_served_ = true; // a device answered: the program is not running away
        return {};
    }
    char what[128];
    std::snprintf(what, sizeof what, "I/O port %04Xh accessed by %s", port, cpu::disassemble(cpu_, cs, ip).text);
    return stopped(what, cs, ip);
}

Host::Served Machine::serve(Stop why, Writes& writes)
{
    call_served_ = false;
    port_cost_ = 0;
    switch (why) {
    case Stop::halt: {
        writes_ = &writes;
        const Served s = serve_halt();
        writes_ = &unwatched;
        return s;
    }
    case Stop::port: return serve_port();
    case Stop::budget: break;
    case Stop::blank: return strayed_into_zeros();
    case Stop::shutdown:
    case Stop::protected_mode: {
        const std::uint16_t cs = cpu_.get(Reg::cs), ip = cpu_.get(Reg::ip);
        char what[160];
        std::snprintf(what, sizeof what,
            why == Stop::shutdown ? "a shutdown of the processor, a fault while it took a fault, in %s"
                                  : "%s, which enters protected mode, which dosrun does not run",
            cpu::disassemble(cpu_, cs, ip).text);
        return stopped(what, cs, ip);
    }
    }
    const std::uint16_t cs = cpu_.get(Reg::cs), ip = cpu_.get(Reg::ip);
    char what[192];
    std::snprintf(what, sizeof what,
        "a runaway: %llu instructions, prefixes and REP repetitions in all, with no console call; stopped in %s",
        static_cast<unsigned long long>(runaway), cpu::disassemble(cpu_, cs, ip).text);
    return stopped(what, cs, ip);
}

void Machine::on_rewind(Hook hook, void* owner)
{
    rewound_.push_back({hook, owner});
}

void Machine::between_calls()
{
    for (const Hooked& h : between_)
        h.hook(h.owner);
}

void Machine::rewound()
{
    for (const Hooked& h : rewound_)
        h.hook(h.owner);
}

void Machine::trace()
{
    if (room())
        trace_->instruction(cpu_);
}

// As cpu.run(), with the trace's line before each instruction.
Stop Machine::run_traced(std::uint64_t& budget)
{
    for (;;) {
        if (budget == 0) // not begun, so no line
            return Stop::budget;
        if (!room())
            return Stop::halt; // run() finds the trace failed first
        trace_->instruction(cpu_);
        const auto why = cpu_.run_one(budget);
        if (!later_noted_ && cpu_.first_later().seen) [[unlikely]] {
            later_noted_ = true;
            char what[160];
            if (later_note(cpu_, what, sizeof what))
                note("the program", what);
        }
        if (why)
            return *why;
    }
}

void Machine::run()
{
    std::uint64_t budget = runaway;
    for (;;) {
        // The program computes: an ending signal ends the run at once.
        con_.begin_computing();
        slice_ = left_ = budget;
        const Stop why = trace_ ? run_traced(left_) : cpu_.run(left_);
        spent_ += slice_ - left_;
        budget = left_;
        slice_ = left_ = 0;
        con_.end_computing();
        if (why == Stop::budget && budget == 0 && waiting()) {
            budget = runaway;
            continue;
        }
        if (trace_ && trace_->failed())
            leave(trace_failed());
        if (why == Stop::halt) [[likely]] {
            // A HLT that goes on is a call served: the runaway's count starts again.
            const Served s = serve_halt();
            if (s.kind != Served::Kind::go_on) [[unlikely]]
                leave(s);
            budget = runaway;
        } else {
            call_served_ = false;
            port_cost_ = 0;
            const Served s = serve(why, unwatched); // writes_ is unwatched
            if (s.kind != Served::Kind::go_on) [[unlikely]]
                leave(s);
            if (call_served_)
                budget = runaway;
            else
                budget -= port_cost_ < budget ? port_cost_ : budget;
            spent_ += port_cost_;
        }
        // The devices' hooks once in a while of the program's instructions,
        // not at every call, which would cost a call what a call costs.
        if (spent_ - between_at_ >= between_instructions) {
            between_at_ = spent_;
            for (const Hooked& h : between_)
                h.hook(h.owner);
        }
    }
}

// Whether the program, at the runaway's count, waits on a device: looks
// ahead up to a thousand instructions for a read of the memory waited on,
// then undoes them (registers and every byte written), so that the run goes
// on, or stops, exactly where it is. The devices' hooks come first, for
// what the program waits for to come.
bool Machine::waiting()
{
    if (waited_.empty())
        return false;
    for (const Hooked& h : between_)
        h.hook(h.owner);
    between_at_ = spent_;
    struct Look final : cpu::Watcher {
        const std::vector<Range>& waited;
        std::vector<std::pair<Address, std::uint8_t>> undo;
        bool hit = false;
        explicit Look(const std::vector<Range>& w) : waited(w) { }
        void read(std::uint32_t a) override
        {
            for (const Range& r : waited)
                hit |= a >= r.first && a <= r.last;
        }
        void wrote(std::uint32_t a, std::uint8_t old) override { undo.emplace_back(a, old); }
    } look{waited_};
    const cpu::Registers before = cpu_.registers();
    std::uint64_t ahead = 1000;
    while (ahead > 0 && !look.hit)
        if (cpu_.run_one(ahead, look))
            break; // a HLT or a port: no wait on memory
    for (auto u = look.undo.rbegin(); u != look.undo.rend(); ++u)
        cpu_.memory()[u->first] = u->second;
    cpu_.set_registers(before);
    return look.hit;
}

void Machine::leave(const Served& how)
{
    for (const Hooked& h : at_exit_)
        h.hook(h.owner);
    if (how.kind == Served::Kind::ended)
        con_.terminate(how.status);
    con_.fail(failed, "dosrun", about_ ? about_ : file_, how.line ? how.line : "stopped");
}

} // namespace nybble::dosrun
