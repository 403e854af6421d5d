// The machine held by a front end (--debug, --gdb) as the engine's host: a
// wait for input that an interrupt cuts short leaves the call by
// siglongjmp, and the processor goes back to the instruction that made
// it, to make it again.
#pragma once

#include "console.hpp"
#include "engine.hpp"
#include "machine.hpp"

#include <csetjmp>
#include <csignal>

namespace nybble::dosrun {

class Held : public Host {
public:
    explicit Held(Machine& machine) : m(machine) { }

    Machine& m;

    cpu::Cpu& cpu() override { return m.cpu(); }
    std::uint64_t budget() const override { return m.budget(); }
    bool in_rom(Address a) const override { return m.in_rom(a); }
    bool tracing() const override { return m.tracing(); }
    void trace() override { m.trace(); }

    Served serve(cpu::Stop why, Writes& writes) override
    {
        const cpu::Registers before = m.cpu().registers();
        if (sigsetjmp(cut, 1)) {
            armed = 0;
            rewind(before);
            Served s;
            s.kind = Served::Kind::interrupted;
            return s;
        }
        armed = 1;
        const Served s = m.serve(why, writes);
        armed = 0;
        return s;
    }

    // From now on SIGINT stops the program instead of ending dosrun.
    static void take_interrupts() { interrupt_waits(on_interrupt, check_interrupt); }
    // Before the program goes on: an interrupt not acted on is forgotten.
    static void forget_interrupt()
    {
        interrupted = 0;
        Engine::clear_stop();
    }

private:
    static inline sigjmp_buf cut;
    static inline volatile sig_atomic_t armed = 0; // in serve(), where cut leads
    static inline volatile sig_atomic_t interrupted = 0; // an interrupt not yet acted on

    std::uint16_t word(std::uint16_t seg, std::uint16_t off) const
    {
        return static_cast<std::uint16_t>(m.peek(seg, off) | m.peek(seg, static_cast<std::uint16_t>(off + 1)) << 8);
    }

    // From the HLT of dosrun's handler back to the INT, or to the program's
    // call 5, whose three bytes are before its return.
    void rewind(const cpu::Registers& at_hlt)
    {
        const Address at = linear(at_hlt.cs, static_cast<std::uint16_t>(at_hlt.ip - 1));
        cpu::Registers r = at_hlt;
        if (at >= stub(0) && at < stub(256)) {
            const auto& i = m.cpu().last_interrupt(static_cast<std::uint8_t>((at - stub(0)) / 2));
            r.cs = i.cs;
            r.ip = i.ip;
            r.flags = word(i.ss, static_cast<std::uint16_t>(i.sp + 4));
            r.sp = static_cast<std::uint16_t>(i.sp + 6);
        } else {
            r.cs = word(r.ss, static_cast<std::uint16_t>(r.sp + 2));
            r.ip = static_cast<std::uint16_t>(word(r.ss, static_cast<std::uint16_t>(r.sp + 4)) - 3);
            r.sp = static_cast<std::uint16_t>(r.sp + 6);
        }
        m.cpu().set_registers(r);
    }

    static void on_interrupt()
    {
        interrupted = 1;
        Engine::request_stop();
    }
    static void check_interrupt()
    {
        if (armed && interrupted) {
            interrupted = 0;
            siglongjmp(cut, 1);
        }
    }
};

} // namespace nybble::dosrun
