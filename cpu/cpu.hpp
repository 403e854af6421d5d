// An Intel 8086, or an 80286 in real mode: registers, flags, memory, and
// whole instructions one at a time. The 8086's 1 MiB address space wraps at
// FFFFFh; the 80286 reaches on to 10FFEFh unless its A20 line is masked, as
// a PC masks it. It knows nothing of what runs on it; whatever hosts it
// sees memory and registers, and gets control back at a HLT or when the
// budget runs out. A Cpu holds its memory itself: make one with
// std::make_unique, not on a stack.
#pragma once

#include <cstdint>
#include <optional>

namespace nybble::cpu {

inline constexpr std::uint32_t memory_size = 1u << 20;
// What memory() holds: the 1 MiB, and the 64 KiB less 16 bytes above it
// that an 80286 in real mode reaches with its A20 line on.
inline constexpr std::uint32_t physical_size = memory_size + 0x10000;

// Which processor a Cpu is.
enum class Model : std::uint8_t {
    i8086,
    i80286, // in real mode
};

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
    port, // an IN, OUT, INS or OUTS, not run; CS:IP is where it began, port() says which
    // The 80286's alone: CS:IP is where the instruction began, not run.
    shutdown, // a fault while it took a fault or an interrupt; a PC resets
    protected_mode, // an LMSW that would enter protected mode, which this processor does not run
    // Bytes 00 00 (ADD [BX+SI],AL) begun in the memory set_blank() names:
    // not run, CS:IP is where it began. A host that loads a program into
    // memory of zeros learns here that the run left the program.
    blank,
};

// What raised an interrupt.
enum class Cause : std::uint8_t {
    int_n, // INT n, CDh
    int3, // INT 3, CCh
    into, // INTO with OF set
    divide_error, // DIV, IDIV or AAM whose quotient does not fit
    trap, // the single-step trap after an instruction begun with TF set
    // The 80286's exceptions; each returns to the instruction that raised it.
    bound, // BOUND with the index out of its bounds: INT 5
    invalid_opcode, // an opcode the processor does not define: INT 6
    no_coprocessor, // ESC or WAIT with the MSW saying to emulate the coprocessor: INT 7
    vector_limit, // a vector beyond the limit LIDT set: INT 8
    segment_overrun, // a word at offset FFFFh, or an instruction past FFFFh or longer than 10 bytes: INT 13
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

// On the 8086, the first instruction it ran whose opcode a later
// processor takes for another (60h to 6Fh, C0h, C1h, C8h, C9h, 0Fh, and
// the prefix F1h): where it began, and its first three bytes after any
// other prefixes. seen is false until one runs.
struct Later {
    bool seen;
    std::uint16_t cs, ip;
    std::uint8_t bytes[3];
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
    explicit Cpu(Model model = Model::i8086);
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    Model model() const { return model_; }

    // Physical memory, physical_size bytes, of which the 8086 uses the first
    // memory_size; the host loads and inspects it here.
    std::uint8_t* memory();
    const std::uint8_t* memory() const { return reinterpret_cast<const std::uint8_t*>(memory_); }

    // The 80286's A20 line: on (as the processor has it alone) its
    // addresses reach past 1 MiB; off (as a PC's BIOS leaves it) they wrap
    // there as the 8086's do. The 8086 has no A20 line: for it, always off.
    void set_a20(bool on);
    bool a20() const { return a20_mask_ != memory_size - 1; }
    // The 80286's machine status word: FFF0h and the four bits LMSW and
    // CLTS set; 0 on the 8086, which has none.
    std::uint16_t msw() const { return msw_; }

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
    // Notes the program's writes at physical addresses from start to before
    // end, for a host that must know when a program writes there, as into a
    // screen's memory; none by default. A write below start costs nothing
    // more for it.
    void note_writes(std::uint32_t start, std::uint32_t end);
    // Whether a write was noted since the last take_noted_write(), which
    // forgets it.
    bool noted_write() const { return noted_; }
    bool take_noted_write()
    {
        const bool w = noted_;
        noted_ = false;
        return w;
    }

    // The physical memory [start, end) that the host filled with zeros and
    // loaded nothing into: bytes 00 00 run as an instruction there stop
    // run() and run_one() with Stop::blank; step() runs them. Empty (the
    // default) for none.
    void set_blank(std::uint32_t start, std::uint32_t end)
    {
        blank_start_ = start;
        blank_end_ = end;
    }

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

    // The 8086's first instruction that a later processor runs otherwise.
    const Later& first_later() const { return later_; }

    // The port of the IN or OUT that run() stopped at.
    std::uint16_t port() const;

private:
    template<Model P> struct Core; // the interpreter, in core.hpp and interpreter.cpp

    // Bit 1 of the flags always reads as 1, bits 3 and 5 as 0; bits 12 to
    // 15 read as 1 on the 8086, as 0 on the 80286 in real mode.
    template<Model P> static constexpr std::uint16_t flags_of(std::uint16_t v)
    {
        return static_cast<std::uint16_t>((v & 0x0FD5) | (P == Model::i8086 ? 0xF002 : 0x0002));
    }
    std::uint16_t normal_flags(std::uint16_t v) const
    {
        return model_ == Model::i8086 ? flags_of<Model::i8086>(v) : flags_of<Model::i80286>(v);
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
    std::uint32_t blank_start_ = 0, blank_end_ = 0;
    std::uint32_t noted_from_ = memory_size, noted_to_ = memory_size;
    std::uint32_t plain_ = memory_size; // the lower of the two: a write below it goes straight to memory
    bool noted_ = false;
    std::uint64_t taken_ = 0;
    Model model_;
    std::uint32_t a20_mask_ = memory_size - 1; // ANDed with every address
    // The 80286's machine status word and the bases and limits of its
    // descriptor tables, which in real mode only LIDT's puts to use.
    std::uint16_t msw_ = 0;
    std::uint32_t gdt_base_ = 0, idt_base_ = 0;
    std::uint16_t gdt_limit_ = 0xFFFF, idt_limit_ = 0x03FF;
    Later later_ = {};
    Interrupt interrupts_[256];
    alignas(64) Byte memory_[physical_size] = {};
};

} // namespace nybble::cpu
