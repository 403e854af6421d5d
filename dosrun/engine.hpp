// The engine under dosrun's front ends (the DEBUG-style --debug, the gdb
// stub): it holds the machine between runs, steps it, runs it to a
// breakpoint or watchpoint, and records every step so that it can take any
// number of them back. Addresses are linear, 00000h to FFFFFh; a front end
// turns SEG:OFF into them itself.
#pragma once

#include "cpu.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace nybble::dosrun {

using Address = std::uint32_t; // linear: segment * 16 + offset, wrapped at 1 MiB

inline constexpr Address linear(std::uint16_t seg, std::uint16_t off)
{
    return ((std::uint32_t{seg} << 4) + off) & (cpu::memory_size - 1);
}

// Why the engine gave control back.
struct StopReason {
    enum class Kind : std::uint8_t {
        step, // the steps asked for are done
        breakpoint, // at breakpoint number, before its instruction runs
        watchpoint, // watchpoint number was hit by the step just done
        ended, // the program ended with status; nothing more runs
        stopped, // dosrun stopped the run: line says what and where; nothing more runs
        record_start, // going back reached the oldest step the record holds
        interrupted, // request_stop() came; a call waiting for input was undone, to be made again
    };
    Kind kind = Kind::step;
    int number = 0; // breakpoint or watchpoint
    // A watchpoint: the first byte of it the step touched, how (read or
    // written), and the watched value there (a byte or a word, as the
    // watchpoint's length is 1 or more) before and after the step.
    Address address = 0;
    bool read = false;
    unsigned size = 1;
    std::uint16_t old_value = 0, new_value = 0;
    std::uint8_t status = 0; // ended
    const char* line = nullptr; // stopped: the stop line, valid until the next run
};

// What a watchpoint watches for.
enum class Watch : std::uint8_t { write = 1, read = 2, access = 3 };

struct Breakpoint {
    int number; // from 1, never reused
    Address address;
};

struct Watchpoint {
    int number; // from 1, shared with breakpoints
    Address address;
    unsigned length; // bytes from address, 1 or more
    Watch kind;
};

// A CALL or INT the engine has seen taken and not yet returned from: where
// it was made, where it returns to, and SP after its return address went on
// the stack.
struct Frame {
    std::uint16_t cs, ip; // the CALL or INT
    std::uint16_t return_cs, return_ip;
    std::uint16_t ss, sp;
    bool interrupt; // an INT (or a far CALL): the return is far
};

// What the engine runs on: dosrun's machine, which serves the calls that
// lead into its ROM and says how a run ended. dosrun's start-up provides it.
class Host {
public:
    // What serving a HLT in dosrun's ROM came to.
    struct Served {
        enum class Kind : std::uint8_t { go_on, ended, stopped, interrupted };
        Kind kind = Kind::go_on;
        std::uint8_t status = 0; // ended
        const char* line = nullptr; // stopped
    };
    // Told of each byte a service writes in memory, with its value before.
    class Writes {
    public:
        virtual void wrote(Address at, std::uint8_t old) = 0;

    protected:
        ~Writes() = default;
    };

    virtual cpu::Cpu& cpu() = 0;
    // How much of the budget (instructions, prefixes, repetitions) a run
    // may spend between two calls served before it is a runaway.
    virtual std::uint64_t budget() const = 0;
    // Whether each instruction is traced: trace() then comes before each.
    virtual bool tracing() const { return false; }
    virtual void trace() { }
    // Memory was put back as it was at an earlier place: a device that
    // keeps a copy of some of it takes the copy again.
    virtual void rewound() { }
    // Whether a is in dosrun's ROM, where its handlers run: a step that
    // enters it goes on until it is back out.
    virtual bool in_rom(Address a) const = 0;
    // run() stopped as why says (a HLT, the budget, a port): serve it, as
    // dosrun's run loop does, telling writes of each byte written.
    // A call waiting for input when request_stop() comes gives up and
    // comes back interrupted, having taken no input, with the processor
    // put back at the HLT of dosrun's handler, so that the call is made
    // again (the engine goes back from there to the program's INT or
    // call 5, where its record allows).
    virtual Served serve(cpu::Stop why, Writes& writes) = 0;
    virtual ~Host() = default;
};

class Engine {
public:
    // history: how far back the record reaches, in the budget's units
    // (about as many steps); 0 for none.
    explicit Engine(Host& host, std::uint64_t history = 10'000'000);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- looking and changing ----------------------------------------------
    cpu::Registers registers() const;
    // A change made while the engine stands in the past drops the steps
    // after it from the record, as does a write to memory.
    void set_registers(const cpu::Registers& r);
    std::uint8_t peek(Address a) const;
    void read(Address a, std::uint8_t* to, std::size_t n) const; // wraps at 1 MiB
    // Writes n bytes from a on; false, with nothing written, where any of
    // them is in the ROM.
    bool write(Address a, const std::uint8_t* bytes, std::size_t n);
    const cpu::Cpu& cpu() const;

    // --- running ----------------------------------------------------------
    // One instruction; a call dosrun serves (the INT or call 5 up to its
    // return to the program) is one step.
    StopReason step();
    // As step(), but over a CALL, an INT, a LOOP or a REP string
    // instruction: on to the instruction after it with SP back where it
    // was, whatever the callee pushes and pops; a breakpoint, watchpoint
    // or stop on the way stops it there.
    StopReason step_over();
    // Runs until a breakpoint, a watchpoint, the end, a stop or an
    // interrupt; to the first instruction at until as well, when given.
    StopReason run();
    StopReason run_to(Address until);
    // After ended or stopped, nothing runs: every run says so again.
    bool finished() const;

    // Asks a run to stop as soon as it can; safe in a signal handler and
    // from another thread. A call waiting for input is undone and made
    // again when the program goes on.
    static void request_stop() noexcept;
    // Forgets a request not yet acted on (one made at a prompt, say).
    static void clear_stop() noexcept;

    // --- going back -------------------------------------------------------
    // Takes back n steps (n of step(), each served call as one), or as
    // many as the record holds, then record_start; a breakpoint or
    // watchpoint is not looked at.
    StopReason step_back(std::uint64_t n = 1);
    // Goes back to the last step that a breakpoint or watchpoint stops at:
    // to before a watched write or read, or to a breakpoint's instruction.
    StopReason run_back();
    // How far the record reaches behind the present place, and how far
    // ahead of it going forward replays (after going back); and how far
    // the program has run since the start. All in the processor's budget:
    // an instruction 1, each prefix and REP repetition 1 more.
    std::uint64_t steps_behind() const;
    std::uint64_t steps_ahead() const;
    std::uint64_t steps_taken() const;

    // --- breakpoints and watchpoints ---------------------------------------
    int add_breakpoint(Address at);
    int add_watchpoint(Address at, unsigned length, Watch kind);
    // By number; false where there is none.
    bool remove(int number);
    // By what it is, as gdb names them; false where there is none.
    bool remove_breakpoint_at(Address at);
    bool remove_watchpoint_at(Address at, unsigned length, Watch kind);
    void remove_all();
    std::span<const Breakpoint> breakpoints() const;
    std::span<const Watchpoint> watchpoints() const;

    // --- the stack of calls ---------------------------------------------------
    // The CALLs and INTs taken and not returned from, innermost last, as
    // far as the engine has seen them (a run with nothing set and no record
    // does not look).
    std::span<const Frame> calls() const;

private:
    struct State;
    StopReason settle(StopReason r);
    StopReason over();
    StopReason go(Address until);
    State* s_; // on the heap by malloc: dosrun links no C++ runtime
};

} // namespace nybble::dosrun
