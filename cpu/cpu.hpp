// An Intel 8086: registers, flags, a 1 MiB address space that wraps at
// FFFFFh, and whole instructions one at a time. It knows nothing of what
// runs on it; whatever hosts it sees memory and registers, and gets
// control back at a HLT or when the budget runs out. A Cpu holds its
// 1 MiB of memory itself: make one with std::make_unique, not on a stack.
#pragma once

#include <cstdint>
#include <optional>

namespace nybble::cpu {

inline constexpr std::uint32_t memory_size = 1u << 20;

// The registers as a program sees them.
struct Registers {
    std::uint16_t ax, bx, cx, dx, sp, bp, si, di;
    std::uint16_t cs, ds, es, ss, ip;
    std::uint16_t flags;
};

// The bits of the flags word.
enum Flag : std::uint16_t {
    CF = 0x001, // carry
    PF = 0x004, // parity
    AF = 0x010, // auxiliary carry, out of the low digit
    ZF = 0x040, // zero
    SF = 0x080, // sign
    TF = 0x100, // trap: single step
    IF = 0x200, // interrupts enabled
    DF = 0x400, // direction: string instructions go down
    OF = 0x800, // overflow
};

// One register, by name, for get() and set().
enum class Reg : std::uint8_t { ax, cx, dx, bx, sp, bp, si, di, es, cs, ss, ds, ip, flags };

// Why run() came back.
enum class Stop : std::uint8_t {
    halt, // a HLT ran; CS:IP is just past it
    budget, // the budget ran out; CS:IP is where the unfinished instruction began
    port, // an IN or OUT, not run; CS:IP is where it began, port() says which
};

// What raised an interrupt.
enum class Cause : std::uint8_t {
    int_n, // INT n, CDh
    int3, // INT 3, CCh
    into, // INTO with OF set
    divide_error, // DIV, IDIV or AAM whose quotient does not fit
    trap, // the single-step trap after an instruction begun with TF set
};

// An interrupt taken: its vector, what raised it, and where the instruction
// that raised it (or, for a trap, the instruction after which it came)
// began: its first prefix, in the code segment it began in. ss:sp is where
// its return frame (IP, CS, flags) went; number is its place in the count of
// interrupts taken, from 1, and 0 in a record of none.
struct Interrupt {
    std::uint8_t vector;
    std::uint16_t cs, ip;
    Cause cause;
    std::uint16_t ss, sp;
    std::uint64_t number;
};

// Told of the memory an instruction reads and writes, for a debugger's
// watchpoints and its record of what each step changed. Fetches of code
// are not reads here; a write the ROM drops is no write.
class Watcher {
public:
    virtual void read(std::uint32_t address) = 0;
    // Before the byte at address changes; old is its value until then.
    virtual void wrote(std::uint32_t address, std::uint8_t old) = 0;

protected:
    ~Watcher() = default;
};

class Cpu {
public:
    Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // Physical memory, memory_size bytes; the host loads and inspects it here.
    std::uint8_t* memory();

    Registers registers() const;
    void set_registers(const Registers& r);

    // One register, as registers() and set_registers() have it; cheaper
    // than they are for a host that needs only a few.
    std::uint16_t get(Reg n) const
    {
        const unsigned i = static_cast<unsigned>(n);
        if (i < 8)
            return reg_[i];
        if (i < 12)
            return seg_[i - 8];
        return n == Reg::ip ? ip_ : flags_;
    }
    void set(Reg n, std::uint16_t v)
    {
        const unsigned i = static_cast<unsigned>(n);
        if (i < 8) {
            reg_[i] = v;
        } else if (i < 12) {
            seg_[i - 8] = v;
            base_[i - 8] = std::uint32_t{v} << 4;
        } else if (n == Reg::ip) {
            ip_ = v;
        } else {
            flags_ = normal_flags(v);
        }
    }

    // Writes at physical addresses from start up are dropped, as ROM drops
    // them; memory_size (the default) for none.
    void set_rom(std::uint32_t start);

    // Runs until a HLT or until budget is spent. Each instruction costs 1,
    // each prefix 1 more, each repetition of a REP string instruction 1, so
    // no instruction can run on forever; budget is left with what remains.
    // An instruction the budget does not cover is left unfinished: its
    // prefixes, or a REP's repetitions so far (with CX, SI and DI where
    // they got to), are spent, and run() again takes it up from its first
    // prefix. An IN or OUT that stops the run costs nothing.
    Stop run(std::uint64_t& budget);

    // As run(), but back after one instruction, for a host that watches
    // each: nothing when it ran to its end, else why run() would stop there.
    std::optional<Stop> run_one(std::uint64_t& budget);
    // As run_one(), telling watcher of each byte of memory read and
    // written. Only this path pays for watching.
    std::optional<Stop> run_one(std::uint64_t& budget, Watcher& watcher);

    // Runs one whole instruction with its prefixes; a REP string
    // instruction runs to its end. IN and OUT run here, on a bus with
    // nothing on it: IN reads all ones. A segment of nothing but prefixes,
    // which has no end, is left where it began.
    void step();

    // The interrupt taken last, and the last taken through each vector;
    // number 0 where there is none.
    const Interrupt& last_interrupt() const;
    const Interrupt& last_interrupt(std::uint8_t vector) const { return interrupts_[vector]; }
    // How many interrupts have been taken, of every cause.
    std::uint64_t interrupts_taken() const { return taken_; }

    // The port of the IN or OUT that run() stopped at.
    std::uint16_t port() const;

private:
    struct Core; // the interpreter, in core.hpp and interpreter.cpp

    // On the 8086 flags bits 12 to 15 and 1 always read as 1, bits 3 and 5 as 0.
    static constexpr std::uint16_t normal_flags(std::uint16_t v)
    {
        return static_cast<std::uint16_t>((v & 0x0FD5) | 0xF002);
    }

    // A byte of guest memory: a type of its own, so that the compiler knows
    // a guest's store cannot change the interpreter's own variables.
    enum class Byte : std::uint8_t {};

    // General registers in the order the instruction encoding numbers
    // them: AX CX DX BX SP BP SI DI; segments likewise: ES CS SS DS.
    std::uint16_t reg_[8] = {};
    std::uint16_t seg_[4] = {};
    std::uint32_t base_[4] = {}; // seg_ times 16, which every access adds
    std::uint16_t ip_ = 0;
    std::uint16_t flags_ = 0xF002;
    std::uint16_t port_ = 0;
    std::uint32_t rom_ = memory_size;
    std::uint64_t taken_ = 0;
    Interrupt interrupts_[256];
    alignas(64) Byte memory_[memory_size] = {};
};

} // namespace nybble::cpu
