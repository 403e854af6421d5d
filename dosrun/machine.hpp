// dosrun's machine: a PC's 1 MiB around nybble's 8086, the console it
// serves its calls on, the ROM that holds dosrun's handlers, and the run
// loop. What it serves, the ports it answers and what it does before input
// and at the end are registered with it, each by a file of its own: the
// console services (services.cpp), a screen, a front end.
//
// Errors, in all of dosrun: a step that can fail returns why, as text, or
// nullptr when it did not fail (load() in dosrun.cpp, Trace::open and
// Trace::flush); a run that cannot go on comes back from serve() as
// stopped, with its line. Only start-up (main) and leave() end dosrun,
// each through the console, so that output, the input not read and the
// terminal are left as on every way out: one line "dosrun: FILE: why" on
// standard error, and one of the statuses below.
#pragma once

#include "console.hpp"
#include "cpu.hpp"
#include "engine.hpp"
#include "served.hpp"

#include <cstdint>
#include <vector>

namespace nybble::dosrun {

class Trace;

// dosrun's own statuses, as env and timeout have them.
inline constexpr int failed = 125; // dosrun or the program failed: a stop, a usage error, the trace
inline constexpr int cannot_run = 126; // the file cannot be run
inline constexpr int not_found = 127; // the file was not found

// The memory: all RAM up to the ROM is the program's, as on DOS; the ROM
// at F0000h drops writes and holds dosrun's handlers. The program's
// segment starts with its PSP.
inline constexpr std::uint16_t segment = 0x1000; // CS = DS = ES = SS
inline constexpr std::uint32_t base = segment << 4;
inline constexpr std::uint16_t rom_segment = 0xF000;
inline constexpr std::uint32_t rom = rom_segment << 4;

// A runaway: this much of the budget spent without a console call.
inline constexpr std::uint64_t runaway = 10'000'000;

// Vector n leads to a stub at F000:(stubs + 2n) in the ROM: a HLT, where
// run() comes back to dosrun, then the IRET that returns from the
// interrupt once dosrun has served it.
inline constexpr std::uint16_t stubs = 0x000A;
constexpr std::uint32_t stub(unsigned vector)
{
    return rom + stubs + 2 * vector;
}

// Where the far call at PSP:5 leads, round the top of 1 MiB: a far jump to
// dosrun's HLT for call 5 (see machine.cpp).
inline constexpr std::uint32_t cpm_jump = 0xC0;

// An IN or OUT a device answers: value is AL or AX, written by OUT, or to
// be set by the device for IN.
struct Port {
    std::uint16_t port;
    bool out;
    bool word; // AX, else AL
    std::uint16_t value;
};

// A device's port handler; it answers every port of its range.
using PortHandler = void (*)(void* owner, Port& access);
// A device's hook.
using Hook = void (*)(void* owner);

class Machine final : public Host {
public:
    // file: the program's, for messages. echo_at_once: each call's bytes
    // go out as it is served, as a terminal shows them and as a trace in
    // the same file as standard output needs them. source: the file looks
    // like assembly source, which a stop's line says.
    Machine(cpu::Cpu& cpu, Console& con, const char* file, bool echo_at_once, bool source);

    // The vectors, the ROM and the jump for call 5, around whatever the
    // program's segment holds.
    void furnish();
    // The program's bytes, size of them from segment:offset, as loaded,
    // in its block of memory, which ends at paragraph end: a run that goes
    // on past them into the zeros of its block stops there and says how a
    // program ends (by com, a .COM's words).
    void set_program(std::uint16_t segment, std::uint16_t offset, std::uint32_t size, std::uint16_t end, bool com);
    // A call's pointer DS:DX to text or a buffer: one inside the PSP of a
    // .COM is what a program assembled without org 100h passes, which a
    // stop's line then says.
    void pointer(std::uint16_t ds, std::uint16_t dx)
    {
        if (program_.com && !in_psp_ && ds == program_.segment && dx < 0x100) [[unlikely]] {
            in_psp_ = true;
            in_psp_dx_ = dx;
        }
    }

    // --- registering ---------------------------------------------------
    // Rows of what dosrun serves, each served on owner.
    void serve(std::span<const Service> rows, void* owner) { table_.add(rows, owner); }
    const Table& table() const { return table_; }
    // Ports first to last, answered by handler on owner instead of
    // stopping the run.
    void answer_ports(std::uint16_t first, std::uint16_t last, PortHandler handler, void* owner);
    // Before the program may wait for input, and on every way out but a
    // signal (the console's, too): for what must be out by then.
    void before_input(Hook hook, void* owner);
    // At the program's end and at a stop, before leave() ends dosrun. The
    // console's own ways out (the end of input, an I/O error, a signal)
    // call only the hooks before input.
    void at_exit(Hook hook, void* owner);
    // After a call or port served, once 100 thousand instructions or more
    // have run since the last time: for a clock, or a screen drawn as it goes.
    void between(Hook hook, void* owner);
    // Memory a device keeps that a program waits on by reading it (the
    // timer's tick count): a program at the runaway's count that reads it
    // is waiting, not running away.
    void waited_on(Address first, Address last) { waited_.push_back({first, last}); }
    // The instructions the program has run so far, as the budget counts
    // them: a device's clock that is the same on every run.
    std::uint64_t instructions() const { return spent_ + (slice_ - left_); }
    // The trace, or none; it is written out before input.
    void set_trace(Trace* trace);

    // --- for what serves calls -----------------------------------------
    Console& console() { return con_; }
    std::uint8_t peek(std::uint16_t seg, std::uint16_t offset) const;
    // Writes a byte where the program could: the ROM drops it; a front
    // end is told of it.
    void poke(std::uint16_t seg, std::uint16_t offset, std::uint8_t byte);
    // ZF or CF as the program gets them back from call c.
    void set_flag(const Call& c, std::uint16_t flag, bool on);

    // --- running ---------------------------------------------------------
    // The Host of a front end: what run() stopped for, served; the program's
    // end and a stop come back to it instead of ending dosrun.
    cpu::Cpu& cpu() override { return cpu_; }
    bool in_rom(Address a) const override { return a >= rom; }
    std::uint64_t budget() const override { return runaway; }
    Served serve(cpu::Stop why, Writes& writes) override;
    bool tracing() const override { return trace_ != nullptr; }
    void trace() override;
    void rewound() override;
    // What run() does between one call and the next, for a front end that
    // runs the machine itself.
    void between_calls();
    // After a front end put memory back as it was earlier.
    void on_rewind(Hook hook, void* owner);

    // Runs the program until it ends or stops, then leaves as it did.
    [[noreturn]] void run();
    // Ends dosrun as a run that came to this ends it: with the program's
    // status, or with the stop's line and 125.
    [[noreturn]] void leave(const Served& how);

private:
    // Where the call being served was made, for a stop's line; the
    // interrupt that made it, or none for a far call.
    struct Origin {
        std::uint16_t cs, ip;
        const char* where;
        const cpu::Interrupt* interrupt;
    };
    Served serve_halt();
    Served serve_call(Entry entry);
    bool called(Entry entry);
    bool far_call(std::uint16_t cs, std::uint16_t ip, unsigned n) const;
    [[gnu::cold]] Served strayed(Entry entry, std::uint16_t cs, std::uint16_t ip);
    [[gnu::cold]] Served refuse(Entry entry, std::uint8_t function);
    Served serve_port();
    Served act(const Call& c);
    [[gnu::cold]] Served stopped(const char* what, unsigned cs, unsigned ip, const char* where = "at");
    [[gnu::cold]] Served strayed_into_zeros();
    Served ended(const char* call, std::uint8_t status);
    [[gnu::cold]] Served not_served(unsigned vector);
    [[gnu::cold]] Served trace_failed();
    // The trace's last line, where the run ended otherwise than it said.
    static void trace_end(int status, int sig, const char* what, const char* why);
    int told_status_ = -1; // of the end the trace told
    cpu::Stop run_traced(std::uint64_t& budget);
    bool room();
    bool flush_trace();
    bool finish_trace();
    void note(const char* call, const char* what);
    std::uint16_t word(std::uint16_t seg, std::uint16_t offset) const;
    static void flush_hooks();

    struct Registered {
        std::uint16_t first, last;
        PortHandler handler;
        void* owner;
    };
    struct Hooked {
        Hook hook;
        void* owner;
    };

    cpu::Cpu& cpu_;
    Console& con_;
    const char* file_;
    bool echo_at_once_;
    bool plain_; // no trace, and no terminal on standard output: a call served needs nothing more
    bool source_;
    struct {
        std::uint16_t segment, offset;
        std::uint32_t size;
        bool com;
    } program_{};
    bool in_psp_ = false; // a pointer was, at in_psp_dx_
    std::uint16_t in_psp_dx_ = 0;
    Table table_;
    std::vector<Registered> ports_;
    std::vector<Hooked> before_input_, at_exit_, between_, rewound_;
    struct Range {
        Address first, last;
    };
    std::vector<Range> waited_;
    bool waiting();
    // The budget: spent in the slices before this one, this slice's, and
    // what is left of it as the processor last stopped.
    std::uint64_t spent_ = 0, slice_ = 0, left_ = 0;
    static constexpr std::uint64_t between_instructions = 100'000;
    std::uint64_t between_at_ = 0; // spent_ when the hooks between were called last
    Trace* trace_ = nullptr;
    Call call_; // the one being served
    Writes* writes_; // told of each poke()
    bool call_served_ = false; // by the last serve(): the runaway's count starts again
    std::uint64_t port_cost_ = 0; // of the last IN or OUT answered
    Origin origin_{};
    // A stop: its line, and what it is about (the program, or the trace).
    const char* about_ = nullptr;
    char line_[640] = {};
    bool later_said_ = false; // the 8086's later byte, named once in a stop's line
    bool later_noted_ = false; // and in the trace
};

} // namespace nybble::dosrun
