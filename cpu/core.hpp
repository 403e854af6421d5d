// The interpreter's machinery, beneath its instruction switch: memory and
// its wraps, the ModRM operand, registers by the encoding's numbers, and
// the flags of each kind of operation. Private to cpu/: the switch is in
// interpreter.cpp.
#pragma once

#include "cpu.hpp"
#include "encoding.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace nybble::cpu {

using namespace encoding;

inline constexpr std::uint16_t arith = CF | PF | AF | ZF | SF | OF;

inline constexpr std::uint32_t address_mask = memory_size - 1;

// What one instruction tells the loop around it: one of the Stops, which
// run() passes on, or one of the loop's own outcomes, which never leave cpu/.
enum class Flow : std::uint8_t {
    halt = static_cast<std::uint8_t>(Stop::halt),
    budget = static_cast<std::uint8_t>(Stop::budget),
    port = static_cast<std::uint8_t>(Stop::port),
    shutdown = static_cast<std::uint8_t>(Stop::shutdown),
    protected_mode = static_cast<std::uint8_t>(Stop::protected_mode),
    blank = static_cast<std::uint8_t>(Stop::blank),
    next, // it ran: on to the next
    leave, // it ran, and left what the run loop cannot run on
    cold, // not run: the run loop leaves it to the full interpreter
};
// The Stop a flow other than next, leave and cold stands for.
constexpr Stop stop_of(Flow f)
{
    return static_cast<Stop>(f);
}

// The three interpreters that the one switch is compiled as.
enum class Mode {
    hot, // run()'s loop: no prefixes, no trap flag, and a code segment that
         // ends below 1 MiB, so that it fetches without a mask; it leaves
         // every rare instruction to one
    one, // one whole instruction for run(); an IN or OUT stops it
    step, // one whole instruction for step(); IN and OUT on an empty bus
};

// No segment override.
inline constexpr int no_override = -1;

// Sign, zero and parity for each byte.
struct SzpTable {
    std::uint8_t v[256];
    constexpr SzpTable() : v{}
    {
        for (int i = 0; i < 256; ++i)
            v[i] = static_cast<std::uint8_t>(
                (std::popcount(static_cast<unsigned>(i)) % 2 ? 0 : PF) | (i == 0 ? ZF : 0) | (i & 0x80 ? SF : 0));
    }
};
inline constexpr SzpTable szp_table;

// For each value of the flags' low 12 bits, one bit for each condition (as
// Jcc numbers them) that holds: a Jcc is one lookup.
struct ConditionTable {
    std::uint16_t v[4096];
    constexpr ConditionTable() : v{}
    {
        for (unsigned k = 0; k < 4096; ++k)
            for (int cc = 0; cc < 16; ++cc) {
                const bool cf = k & CF, pf = k & PF, zf = k & ZF, sf = k & SF, of = k & OF;
                const bool t[8] = {of, cf, zf, cf || zf, sf, pf, sf != of, zf || sf != of};
                if (t[cc >> 1] != static_cast<bool>(cc & 1))
                    v[k] = static_cast<std::uint16_t>(v[k] | 1u << cc);
            }
    }
};
inline constexpr ConditionTable condition_table;

// The encoding's memory forms, as the interpreter reads them fastest: the
// base and index register of each r/m, and a bit for each r/m in SS.
inline constexpr auto modrm_base = [] {
    std::array<std::uint8_t, 8> a{};
    for (unsigned rm = 0; rm < 8; ++rm)
        a[rm] = forms[rm].base;
    return a;
}();
inline constexpr auto modrm_index = [] {
    std::array<std::uint8_t, 8> a{};
    for (unsigned rm = 0; rm < 8; ++rm)
        a[rm] = forms[rm].index;
    return a;
}();
inline constexpr unsigned modrm_in_ss = [] {
    unsigned bits = 0;
    for (unsigned rm = 0; rm < 8; ++rm)
        if (forms[rm].segment == SS)
            bits |= 1u << rm;
    return bits;
}();

// The 80286's A20 mask and, for an instruction that faults, where it began,
// whether it has faulted, and the registers and flags as they were before
// it, which a fault puts back. The 8086 has none of it: its Core carries
// only constants, which cost its interpreter nothing.
template<Model P> struct FaultState {
    explicit FaultState(std::uint32_t a20_mask) : amask(a20_mask) { }
    const std::uint32_t amask;
    std::uint16_t start = 0;
    bool fault = false;
    bool shut = false; // a fault while taking one: the processor shuts down
    std::uint16_t saved[12] = {};
    std::uint16_t saved_f = 0;
};
template<> struct FaultState<Model::i8086> {
    explicit FaultState(std::uint32_t) { }
    static constexpr std::uint32_t amask = address_mask;
    static constexpr std::uint16_t start = 0;
    static constexpr bool fault = false, shut = false;
};

// A Core is the interpreter's own variables: it holds no array, only
// pointers to the register files in the Cpu, so that the compiler can keep
// every one of its members in a host register. IP and the flags are copied
// in and out. One Core for each processor: the 8086's compiles nothing of
// the 80286's.
template<Model P> struct Cpu::Core : FaultState<P> {
    static constexpr bool at286 = P == Model::i80286;
    using FaultState<P>::amask;
    using FaultState<P>::start;
    using FaultState<P>::fault;
    using FaultState<P>::shut;
    Cpu& c;
    Byte* const mem;
    const std::uint32_t rom;
    const std::uint32_t plain; // below it a write needs no check but the 80286's fault
    std::uint16_t* const r; // by Reg16
    std::uint16_t* const s; // by SegReg
    std::uint32_t* const base; // each segment register times 16, which every access adds
    std::uint16_t ip;
    std::uint16_t f;
    const Byte* code; // mem + CS * 16
    // Told of every byte read and written, in run_one(budget, watcher)
    // alone; null everywhere else, which the compiler sees, so that no
    // other path pays for it.
    Watcher* const watcher;

    // The ModRM byte of the instruction under way, its fields widened
    // (which the host handles faster than bytes), and the memory operand it
    // names where its mod is not 3.
    struct {
        unsigned mod, reg, rm;
        bool is_direct() const { return mod == 0 && rm == 6; }
    } m{};
    std::uint16_t ea = 0;
    int eseg = DS;

    explicit Core(Cpu& cpu, Watcher* w = nullptr)
        : FaultState<P>(cpu.a20_mask_), c(cpu), mem(cpu.memory_), rom(cpu.rom_), plain(cpu.plain_), r(cpu.reg_),
          s(cpu.seg_), base(cpu.base_), ip(cpu.ip_), f(cpu.flags_), code(mem + base[CS]), watcher(w)
    {
    }
    [[gnu::always_inline]] void load()
    {
        ip = c.ip_;
        f = c.flags_;
        code = mem + base[CS];
    }
    [[gnu::always_inline]] void save()
    {
        c.ip_ = ip;
        c.flags_ = f;
    }

    // --- memory -----------------------------------------------------------
    [[gnu::always_inline]] std::uint32_t mask() const
    {
        if constexpr (at286)
            return amask;
        return address_mask;
    }
    [[gnu::always_inline]] std::uint32_t linear(int sg, std::uint16_t off) const { return (base[sg] + off) & mask(); }
    // Where a write goes: below the ROM, or on the 80286 above 1 MiB; and
    // nowhere once the 80286 has faulted in the instruction.
    [[gnu::always_inline]] bool writable(std::uint32_t a) const
    {
        if constexpr (at286)
            return !fault && (a < rom || a >= memory_size);
        return a < rom;
    }
    // The 80286 faults on a word at offset FFFFh instead of wrapping.
    [[gnu::always_inline]] bool overruns(std::uint16_t off)
    {
        if constexpr (at286) {
            if (off == 0xFFFF) [[unlikely]] {
                fault = true;
                return true;
            }
        }
        return false;
    }
    [[gnu::always_inline]] std::uint8_t rd8(int sg, std::uint16_t off) const
    {
        const std::uint32_t a = linear(sg, off);
        if (watcher) [[unlikely]]
            watcher->read(a);
        return static_cast<std::uint8_t>(mem[a]);
    }
    // The watcher's view of a word's two bytes, which never wrap here.
    [[gnu::always_inline]] void reading_word(std::uint32_t a) const
    {
        if (watcher) [[unlikely]] {
            watcher->read(a);
            watcher->read(a + 1);
        }
    }
    [[gnu::always_inline]] void writing_word(std::uint32_t a) const
    {
        if (watcher) [[unlikely]] {
            watcher->wrote(a, static_cast<std::uint8_t>(mem[a]));
            watcher->wrote(a + 1, static_cast<std::uint8_t>(mem[a + 1]));
        }
    }
    // Guest words are little-endian.
    [[gnu::always_inline]] static std::uint16_t little(std::uint16_t v)
    {
        return std::endian::native == std::endian::little ? v : std::rotl(v, 8);
    }
    [[gnu::always_inline]] std::uint16_t word_at(std::uint32_t a) const
    {
        std::uint16_t v;
        std::memcpy(&v, mem + a, 2);
        return little(v);
    }
    [[gnu::always_inline]] void put_word(std::uint32_t a, std::uint16_t v)
    {
        v = little(v);
        std::memcpy(mem + a, &v, 2);
    }
    // A word is two bytes at once unless it wraps, at its segment's end or
    // at the end of memory.
    [[gnu::always_inline]] std::uint16_t rd16(int sg, std::uint16_t off)
    {
        if (overruns(off))
            return 0;
        const std::uint32_t a = linear(sg, off);
        if (off != 0xFFFF && a != mask()) [[likely]] {
            reading_word(a);
            return word_at(a);
        }
        return static_cast<std::uint16_t>(rd8(sg, off) | rd8(sg, static_cast<std::uint16_t>(off + 1)) << 8);
    }
    [[gnu::always_inline]] void wr8(int sg, std::uint16_t off, std::uint8_t v)
    {
        const std::uint32_t a = linear(sg, off);
        if (a < plain && (!at286 || !fault)) [[likely]] {
            if (watcher) [[unlikely]]
                watcher->wrote(a, static_cast<std::uint8_t>(mem[a]));
            mem[a] = Byte{v};
            return;
        }
        if (writable(a))
            write_above(c, mem, watcher, a, v);
    }
    // A write at or above plain that the ROM does not drop: noted, where it
    // falls where the host asked. Static, so that the Core's variables stay
    // in host registers across the call.
    [[gnu::noinline, gnu::cold]] static void write_above(
        Cpu& c, Byte* mem, Watcher* watcher, std::uint32_t a, std::uint8_t v)
    {
        if (a >= c.noted_from_ && a < c.noted_to_)
            c.noted_ = true;
        if (watcher)
            watcher->wrote(a, static_cast<std::uint8_t>(mem[a]));
        mem[a] = Byte{v};
    }
    [[gnu::always_inline]] void wr16(int sg, std::uint16_t off, std::uint16_t v)
    {
        if (overruns(off))
            return;
        const std::uint32_t a = linear(sg, off);
        bool whole;
        if constexpr (at286)
            whole = !fault && a + 1 < plain;
        else
            whole = off != 0xFFFF && a + 1 < plain;
        if (whole) [[likely]] {
            writing_word(a);
            put_word(a, v);
            return;
        }
        wr8(sg, off, static_cast<std::uint8_t>(v));
        wr8(sg, static_cast<std::uint16_t>(off + 1), static_cast<std::uint8_t>(v >> 8));
    }
    [[gnu::always_inline]] void set_seg(int n, std::uint16_t v)
    {
        s[n] = v;
        base[n] = std::uint32_t{v} << 4;
        if (n == CS)
            code = mem + base[CS];
    }
    // Whether the run loop can take the next instruction: it knows no trap
    // flag, and it fetches from code without a mask, which needs the whole
    // code segment below 1 MiB.
    [[gnu::always_inline]] bool runs_hot() const { return !(f & TF) && s[CS] <= 0xF000; }
    template<Mode M> [[gnu::always_inline]] std::uint8_t fetch8()
    {
        if constexpr (M == Mode::hot)
            return static_cast<std::uint8_t>(code[ip++]);
        // The 80286 faults on an instruction's eleventh byte, and on one
        // past the end of its segment.
        if constexpr (at286)
            if (static_cast<std::uint16_t>(ip - start) >= 10 || ip < start) [[unlikely]]
                fault = true;
        return static_cast<std::uint8_t>(mem[linear(CS, ip++)]); // a fetch, which the watcher is not told of
    }
    template<Mode M> [[gnu::always_inline]] std::uint16_t fetch16()
    {
        std::uint16_t v;
        if constexpr (at286) {
            const std::uint8_t lo = fetch8<M>();
            return static_cast<std::uint16_t>(lo | fetch8<M>() << 8);
        }
        if constexpr (M == Mode::hot)
            v = static_cast<std::uint16_t>(static_cast<std::uint8_t>(code[ip]) |
                static_cast<std::uint8_t>(code[static_cast<std::uint16_t>(ip + 1)]) << 8);
        else
            v = static_cast<std::uint16_t>(static_cast<std::uint8_t>(mem[linear(CS, ip)]) |
                static_cast<std::uint8_t>(mem[linear(CS, static_cast<std::uint16_t>(ip + 1))]) << 8);
        ip = static_cast<std::uint16_t>(ip + 2);
        return v;
    }
    [[gnu::always_inline]] static int data_seg(int over) { return over != no_override ? over : DS; }

    [[gnu::always_inline]] void push(std::uint16_t v)
    {
        r[SP] = static_cast<std::uint16_t>(r[SP] - 2);
        wr16(SS, r[SP], v);
    }
    // The 80286's faults: the registers before the instruction, to put
    // back where it faults.
    [[gnu::always_inline]] void keep()
    {
        std::memcpy(this->saved, r, 8 * sizeof *r);
        std::memcpy(this->saved + 8, s, 4 * sizeof *s);
        this->saved_f = f;
        fault = false;
    }
    void put_back()
    {
        std::memcpy(r, this->saved, 8 * sizeof *r);
        for (int n = 0; n < 4; ++n)
            set_seg(n, this->saved[8 + n]);
        f = this->saved_f;
        fault = false;
    }
    [[gnu::always_inline]] std::uint16_t pop()
    {
        const std::uint16_t v = rd16(SS, r[SP]);
        r[SP] = static_cast<std::uint16_t>(r[SP] + 2);
        return v;
    }
    // A far JMP, or a far CALL that pushes its return first.
    [[gnu::always_inline]] void far_to(std::uint16_t to_cs, std::uint16_t to_ip, bool call)
    {
        if (call) {
            push(s[CS]);
            push(ip);
        }
        set_seg(CS, to_cs);
        ip = to_ip;
    }

    // --- registers and operands ---------------------------------------------
    // A byte register, by Reg8: the low or the high half of a word register.
    [[gnu::always_inline]] std::uint8_t r8(unsigned n) const
    {
        return static_cast<std::uint8_t>(r[n & 3] >> ((n & 4) << 1));
    }
    [[gnu::always_inline]] void set_r8(unsigned n, std::uint8_t v)
    {
        // Without a branch, which the host mispredicts as the register varies.
        std::uint16_t& w = r[n & 3];
        const unsigned shift = (n & 4) << 1;
        w = static_cast<std::uint16_t>((w & ~(0xFFu << shift)) | unsigned{v} << shift);
    }

    template<Mode M> [[gnu::always_inline]] void modrm(int over)
    {
        const ModRM byte = split(fetch8<M>());
        m = {byte.mod, byte.reg, byte.rm};
        if (m.mod == 3)
            return;
        std::uint16_t off;
        if (m.is_direct()) {
            off = fetch16<M>();
            eseg = DS;
        } else {
            const std::uint8_t x = modrm_index[m.rm];
            off = static_cast<std::uint16_t>(r[modrm_base[m.rm]] + (x == no_index ? 0 : r[x]));
            eseg = (modrm_in_ss >> m.rm) & 1 ? SS : DS;
            if (m.mod == 1)
                off = static_cast<std::uint16_t>(off + static_cast<std::int8_t>(fetch8<M>()));
            else if (m.mod == 2)
                off = static_cast<std::uint16_t>(off + fetch16<M>());
        }
        ea = off;
        if (over != no_override)
            eseg = over;
    }
    // Forms that need an address but were given a register (LEA, LES, LDS,
    // far CALL and JMP) take the register's value as the offset in DS.
    [[gnu::always_inline]] void address_of_register(unsigned n, int over)
    {
        ea = r[n];
        eseg = data_seg(over);
    }

    [[gnu::always_inline]] std::uint8_t rm8() { return m.mod == 3 ? r8(m.rm) : rd8(eseg, ea); }
    [[gnu::always_inline]] std::uint16_t rm16() { return m.mod == 3 ? r[m.rm] : rd16(eseg, ea); }
    [[gnu::always_inline]] void set_rm8(std::uint8_t v)
    {
        if (m.mod == 3)
            set_r8(m.rm, v);
        else
            wr8(eseg, ea, v);
    }
    [[gnu::always_inline]] void set_rm16(std::uint16_t v)
    {
        if (m.mod == 3)
            r[m.rm] = v;
        else
            wr16(eseg, ea, v);
    }

    // --- flags ----------------------------------------------------------------
    template<bool W> [[gnu::always_inline]] static std::uint16_t szp(std::uint32_t v)
    {
        if constexpr (W)
            return static_cast<std::uint16_t>((szp_table.v[v & 0xFF] & PF) | ((v & 0xFFFF) ? 0 : ZF) | ((v >> 8) & SF));
        else
            return szp_table.v[v & 0xFF];
    }
    template<bool W> static constexpr std::uint32_t sign_bit() { return W ? 0x8000 : 0x80; }
    template<bool W> static constexpr std::uint32_t all_bits() { return W ? 0xFFFF : 0xFF; }
    template<bool W> [[gnu::always_inline]] static std::uint16_t overflow(std::uint32_t x)
    {
        return (x & sign_bit<W>()) ? OF : 0;
    }
    [[gnu::always_inline]] void set_arith(std::uint16_t v) { f = static_cast<std::uint16_t>((f & ~arith) | v); }

    // W: a word, else a byte.
    template<bool W> [[gnu::always_inline]] std::uint32_t alu(Alu op, std::uint32_t a, std::uint32_t b)
    {
        constexpr int bits = W ? 16 : 8;
        std::uint32_t v = 0;
        std::uint16_t fl = 0;
        switch (op) {
        case Alu::ADD:
        case Alu::ADC:
            v = a + b + (op == Alu::ADC ? (f & CF) : 0);
            fl = static_cast<std::uint16_t>(((v >> bits) & 1) | ((a ^ b ^ v) & AF) | overflow<W>((a ^ v) & (b ^ v)));
            break;
        case Alu::SBB:
        case Alu::SUB:
        case Alu::CMP:
            v = a - b - (op == Alu::SBB ? (f & CF) : 0);
            fl = static_cast<std::uint16_t>(((v >> bits) & 1) | ((a ^ b ^ v) & AF) | overflow<W>((a ^ b) & (a ^ v)));
            break;
        case Alu::OR: v = a | b; break;
        case Alu::AND: v = a & b; break;
        case Alu::XOR: v = a ^ b; break;
        }
        v &= all_bits<W>();
        set_arith(static_cast<std::uint16_t>(fl | szp<W>(v)));
        return v;
    }
    template<bool W> [[gnu::always_inline]] std::uint32_t logic(std::uint32_t v)
    {
        set_arith(szp<W>(v));
        return v;
    }
    template<bool W> [[gnu::always_inline]] std::uint32_t inc(std::uint32_t a)
    {
        const std::uint32_t v = (a + 1) & all_bits<W>();
        f = static_cast<std::uint16_t>(
            (f & ~(arith & ~CF)) | ((a ^ v) & AF) | (v == sign_bit<W>() ? OF : 0) | szp<W>(v));
        return v;
    }
    template<bool W> [[gnu::always_inline]] std::uint32_t dec(std::uint32_t a)
    {
        const std::uint32_t v = (a - 1) & all_bits<W>();
        f = static_cast<std::uint16_t>(
            (f & ~(arith & ~CF)) | ((a ^ v) & AF) | (v == sign_bit<W>() - 1 ? OF : 0) | szp<W>(v));
        return v;
    }

    // A Jcc's condition, by the opcode's low four bits.
    [[gnu::always_inline]] bool condition(unsigned cc) const { return (condition_table.v[f & 0xFFF] >> cc) & 1; }

    // Shifts and rotates, one bit at a time for the whole count.
    template<bool W> [[gnu::always_inline]] std::uint32_t shift(Shift op, std::uint32_t v, unsigned count)
    {
        if (count == 0)
            return v;
        constexpr std::uint32_t S = sign_bit<W>(), M = all_bits<W>();
        bool cf = f & CF;
        bool of = false;
        switch (op) {
        case Shift::ROL:
            for (unsigned i = 0; i < count; ++i) {
                cf = v & S;
                v = ((v << 1) | cf) & M;
            }
            of = static_cast<bool>(v & S) != cf;
            break;
        case Shift::ROR:
            for (unsigned i = 0; i < count; ++i) {
                cf = v & 1;
                v = (v >> 1) | (cf ? S : 0);
            }
            of = static_cast<bool>(v & S) != static_cast<bool>(v & (S >> 1));
            break;
        case Shift::RCL:
            for (unsigned i = 0; i < count; ++i) {
                const bool out = v & S;
                v = ((v << 1) | cf) & M;
                cf = out;
            }
            of = static_cast<bool>(v & S) != cf;
            break;
        case Shift::RCR:
            for (unsigned i = 0; i < count; ++i) {
                const bool out = v & 1;
                v = (v >> 1) | (cf ? S : 0);
                cf = out;
            }
            of = static_cast<bool>(v & S) != static_cast<bool>(v & (S >> 1));
            break;
        case Shift::SHL:
            for (unsigned i = 0; i < count; ++i) {
                cf = v & S;
                v = (v << 1) & M;
            }
            of = static_cast<bool>(v & S) != cf;
            break;
        case Shift::SHR:
            for (unsigned i = 0; i < count; ++i) {
                of = v & S;
                cf = v & 1;
                v >>= 1;
            }
            break;
        case Shift::SETMO: // all ones, flags as an OR would leave them
            return logic<W>(M);
        case Shift::SAR:
            for (unsigned i = 0; i < count; ++i) {
                cf = v & 1;
                v = (v >> 1) | (v & S);
            }
            break;
        }
        std::uint16_t fl = static_cast<std::uint16_t>(f & ~(CF | OF));
        fl = static_cast<std::uint16_t>(fl | (cf ? CF : 0) | (of ? OF : 0));
        if (op >= Shift::SHL) {
            fl = static_cast<std::uint16_t>((fl & ~(PF | ZF | SF | AF)) | szp<W>(v));
            // SHL's last step is the ALU adding the value to itself: its
            // carry out of bit 3 is AF. SHR and SAR leave AF clear.
            if (op == Shift::SHL)
                fl = static_cast<std::uint16_t>(fl | (v & AF));
        }
        f = fl;
        return v;
    }

    // --- interrupts -------------------------------------------------------------
    // Takes interrupt vec, raised by the instruction that began at
    // from_cs:from_ip; IP is already the address to return to.
    [[gnu::always_inline]] void interrupt(std::uint8_t vec, Cause cause, std::uint16_t from_cs, std::uint16_t from_ip)
    {
        const std::uint16_t sp = r[SP];
        std::uint32_t v = std::uint32_t{vec} * 4;
        if constexpr (at286) {
            // A vector beyond the table's limit is INT 8, which returns to
            // the instruction; a frame that would put a word at offset
            // FFFFh, or INT 8 beyond the limit too, shuts the processor down.
            if (v + 3 > c.idt_limit_) [[unlikely]] {
                vec = 8;
                v = 8 * 4;
                cause = Cause::vector_limit;
                ip = from_ip;
                if (v + 3 > c.idt_limit_) {
                    shut = true;
                    return;
                }
            }
            if (sp == 1 || sp == 3 || sp == 5) [[unlikely]] {
                shut = true;
                return;
            }
            v = (c.idt_base_ + v) & amask;
        }
        Interrupt& taken = c.interrupts_[vec]; // its vector is there already
        taken.cs = from_cs;
        taken.ip = from_ip;
        taken.cause = cause;
        taken.ss = s[SS];
        taken.sp = static_cast<std::uint16_t>(sp - 6);
        taken.number = ++c.taken_;
        // The three words at once where none of them wraps or reaches the ROM.
        const std::uint32_t a = linear(SS, static_cast<std::uint16_t>(sp - 6));
        if (sp >= 6 && a + 6 <= plain && a <= memory_size - 6) [[likely]] {
            writing_word(a);
            writing_word(a + 2);
            writing_word(a + 4);
            put_word(a, ip);
            put_word(a + 2, s[CS]);
            put_word(a + 4, f);
            r[SP] = static_cast<std::uint16_t>(sp - 6);
        } else {
            push(f);
            push(s[CS]);
            push(ip);
        }
        f = static_cast<std::uint16_t>(f & ~(IF | TF));
        // The vector table lies at the bottom of memory, or where LIDT put
        // it: no word of it wraps.
        reading_word(v);
        reading_word(v + 2);
        if constexpr (at286) {
            if (v > physical_size - 4) [[unlikely]] { // no memory there: all ones
                ip = 0xFFFF;
                set_seg(CS, 0xFFFF);
                return;
            }
        }
        ip = word_at(v);
        set_seg(CS, word_at(v + 2));
    }
    // IRET: the three words at once where none of them wraps.
    [[gnu::always_inline]] void interrupt_return()
    {
        const std::uint16_t sp = r[SP];
        const std::uint32_t a = linear(SS, sp);
        if (sp <= 0xFFFA && a <= memory_size - 6) [[likely]] {
            reading_word(a);
            reading_word(a + 2);
            reading_word(a + 4);
            ip = word_at(a);
            set_seg(CS, word_at(a + 2));
            f = flags_of<P>(word_at(a + 4));
            r[SP] = static_cast<std::uint16_t>(sp + 6);
        } else {
            ip = pop();
            set_seg(CS, pop());
            f = flags_of<P>(pop());
        }
    }

    // --- multiply and divide ------------------------------------------------------
    // A REP prefix in front of IMUL or IDIV negates the result, as the
    // 8086's microcode does.
    template<bool W> [[gnu::always_inline]] void multiply(Group3 op, std::uint32_t v, bool rep)
    {
        bool wide = false;
        if constexpr (W) {
            std::uint32_t p = 0;
            if (op == Group3::MUL) {
                p = std::uint32_t{r[AX]} * v;
                wide = p >> 16;
            } else {
                std::int32_t q = std::int32_t{static_cast<std::int16_t>(r[AX])} * static_cast<std::int16_t>(v);
                if (!at286 && rep)
                    q = -q;
                p = static_cast<std::uint32_t>(q);
                wide = q != static_cast<std::int16_t>(q);
            }
            r[AX] = static_cast<std::uint16_t>(p);
            r[DX] = static_cast<std::uint16_t>(p >> 16);
            f = static_cast<std::uint16_t>((f & ~(arith)) | szp<true>(r[DX]) | (wide ? CF | OF : 0));
        } else {
            std::uint16_t p = 0;
            if (op == Group3::MUL) {
                p = static_cast<std::uint16_t>((r[AX] & 0xFF) * v);
                wide = p >> 8;
            } else {
                int q = static_cast<std::int8_t>(r[AX]) * static_cast<std::int8_t>(v);
                if (!at286 && rep)
                    q = -q;
                p = static_cast<std::uint16_t>(q);
                wide = q != static_cast<std::int8_t>(q);
            }
            r[AX] = p;
            f = static_cast<std::uint16_t>((f & ~(arith)) | szp<false>(p >> 8) | (wide ? CF | OF : 0));
        }
    }
    // Returns false for a divide error, with nothing written.
    template<bool W> [[gnu::always_inline]] bool divide(Group3 op, std::uint32_t v, bool rep)
    {
        if (v == 0)
            return false;
        constexpr std::uint32_t max_unsigned = W ? 0xFFFF : 0xFF, max_signed = W ? 0x7FFF : 0x7F;
        const std::uint32_t dividend = W ? (std::uint32_t{r[DX]} << 16 | r[AX]) : r[AX];
        std::uint32_t q = 0, rem = 0;
        if (op == Group3::DIV) {
            q = dividend / v;
            rem = dividend % v;
            if (q > max_unsigned)
                return false;
        } else {
            const bool nd = W ? (dividend >> 31) : (dividend >> 15);
            const bool nv = v & sign_bit<W>();
            const std::uint32_t md = nd ? (W ? 0u - dividend : (0x10000 - dividend) & 0xFFFF) : dividend;
            const std::uint32_t mv = nv ? ((0u - v) & all_bits<W>()) : v;
            q = md / mv;
            rem = md % mv;
            if (q > max_signed)
                return false;
            if ((nd != nv) != (!at286 && rep))
                q = 0u - q;
            if (nd)
                rem = 0u - rem;
        }
        if constexpr (W) {
            r[AX] = static_cast<std::uint16_t>(q);
            r[DX] = static_cast<std::uint16_t>(rem);
        } else {
            r[AX] = static_cast<std::uint16_t>((q & 0xFF) | (rem & 0xFF) << 8);
        }
        return true;
    }

    // --- string instructions ------------------------------------------------------
    // One MOVS, CMPS, STOS, LODS or SCAS, by its opcode; the source is DS:SI
    // unless a prefix says otherwise, the destination always ES:DI.
    [[gnu::always_inline]] void string_once(std::uint8_t op, int over)
    {
        const bool w = op & 1;
        const std::uint16_t d = static_cast<std::uint16_t>((f & DF) ? (w ? -2 : -1) : (w ? 2 : 1));
        switch (op) {
        case 0xA4: wr8(ES, r[DI], rd8(data_seg(over), r[SI])); break;
        case 0xA5: wr16(ES, r[DI], rd16(data_seg(over), r[SI])); break;
        case 0xA6: alu<false>(Alu::CMP, rd8(data_seg(over), r[SI]), rd8(ES, r[DI])); break;
        case 0xA7: alu<true>(Alu::CMP, rd16(data_seg(over), r[SI]), rd16(ES, r[DI])); break;
        case 0xAA: wr8(ES, r[DI], r8(AL)); break;
        case 0xAB: wr16(ES, r[DI], r[AX]); break;
        case 0xAC: set_r8(AL, rd8(data_seg(over), r[SI])); break;
        case 0xAD: r[AX] = rd16(data_seg(over), r[SI]); break;
        case 0xAE: alu<false>(Alu::CMP, r8(AL), rd8(ES, r[DI])); break;
        default: alu<true>(Alu::CMP, r[AX], rd16(ES, r[DI])); break;
        }
        if (op < 0xA8 || op == 0xAC || op == 0xAD)
            r[SI] = static_cast<std::uint16_t>(r[SI] + d);
        if (op < 0xAC || op >= 0xAE)
            r[DI] = static_cast<std::uint16_t>(r[DI] + d);
    }

    // --- the interpreter, in interpreter.cpp ----------------------------------------
    // What an instruction's prefixes and start tell the rest of it.
    struct Prefixes {
        std::uint16_t start; // IP of its first prefix
        int over; // a segment override, or no_override
        std::uint8_t rep; // REP, REPNE, or 0
    };
    template<Mode M> Flow instruction(std::uint64_t& budget);
    template<Mode M>
    Flow rare(std::uint8_t op, const Prefixes& p, std::uint64_t& budget, std::uint64_t before, bool& hold);
    template<Mode M>
    Flow rare286(
        std::uint8_t op, const Prefixes& p, std::uint64_t& budget, std::uint64_t before, bool& hold, bool& handled);
    template<Mode M> Flow page0f(const Prefixes& p);
    template<Mode M> Flow execute(std::uint64_t& budget);
    template<Mode M> Flow string(std::uint8_t op, const Prefixes& p, std::uint64_t& budget, std::uint64_t before);
    // The 8086's first run of an opcode that a later processor runs
    // otherwise, whose byte at start (after any other prefixes) is op.
    [[gnu::cold]] void later(std::uint16_t at, std::uint8_t op)
    {
        if (c.later_.seen)
            return;
        c.later_ = {true, s[CS], at,
            {op, static_cast<std::uint8_t>(mem[linear(CS, ip)]),
                static_cast<std::uint8_t>(mem[linear(CS, static_cast<std::uint16_t>(ip + 1))])}};
    }
    // Bytes 00 00 at physical a in the memory the host left blank, which
    // the run strayed into. Off the run loop's path: only ADD [BX+SI],AL
    // asks. Static, so that the Core's variables stay in host registers.
    [[gnu::cold, gnu::noinline]] static bool blank(const Cpu& c, const Byte* mem, std::uint32_t a)
    {
        if (mem[a] != Byte{0}) // a prefix
            return false;
        return a >= c.blank_start_ && a < c.blank_end_;
    }
    // An exception the instruction raised, which returns to it.
    void raise(std::uint8_t vec, Cause cause, const Prefixes& p)
    {
        ip = p.start;
        interrupt(vec, cause, s[CS], p.start);
    }

    // One whole instruction by the full interpreter, out of line, for the
    // run loop's rare instructions; returns the stop, or next.
    struct One {
        Flow stop;
        std::uint64_t left;
    };
    [[gnu::noinline]] static One one(Cpu& cpu, std::uint64_t budget);
    // As one(), telling watcher of each byte read and written.
    [[gnu::noinline]] static One watched(Cpu& cpu, std::uint64_t budget, Watcher& watcher);
    // The 8086's run().
    [[gnu::noinline]] static Stop run(Cpu& cpu, std::uint64_t& budget);
    // Instructions until a stop, for the 80286's run().
    [[gnu::noinline]] static One all(Cpu& cpu, std::uint64_t budget);
};

} // namespace nybble::cpu
