// The machine held by a front end (--debug, --gdb) as the engine's host: a
// wait for input that an interrupt cuts short leaves the call by
// siglongjmp, and the processor goes back to the HLT of dosrun's handler,
// to make it again.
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
    void rewound() override { m.rewound(); }

    Served serve(cpu::Stop why, Writes& writes) override
    {
        const cpu::Registers before = m.cpu().registers();
        if (sigsetjmp(cut, 0)) { // the jump comes from no handler: the mask is as it was
            armed = 0;
            rewind(before);
            Served s;
            s.kind = Served::Kind::interrupted;
            return s;
        }
        armed = 1;
        const Served s = m.serve(why, writes);
        armed = 0;
        if (s.kind == Served::Kind::go_on)
            m.between_calls();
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

    // Back at the HLT of dosrun's handler, which makes the call again.
    void rewind(const cpu::Registers& at_hlt)
    {
        cpu::Registers r = at_hlt;
        r.ip = static_cast<std::uint16_t>(r.ip - 1);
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
