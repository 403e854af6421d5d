// The instruction set, once: for each processor, every form of every
// opcode, by its first byte (or the 0Fh page's second) and, for a group
// opcode, its ModRM reg field. The disassembler is driven by it, and
// cpu_test holds the interpreter to it. Operands are named as in Intel's
// opcode maps, so that the 80386's wider forms fit: v is a word here, and
// becomes a doubleword where an operand-size prefix says so; its 0Fh page
// is the second page here.
#pragma once

#include "cpu.hpp"

#include <cstdint>

namespace nybble::cpu::opcodes {

// How an operand is encoded and shown.
enum class Operand : std::uint8_t {
    none,
    Eb, // a byte register or memory by ModRM; memory says "byte" where no other operand is a register
    Ev, // a word likewise
    Ev_near, // the target of a near CALL or JMP by ModRM: no size said
    Ep, // a far pointer in memory by ModRM: "far [..]"
    Ep_byte, // FEh's far forms on a byte: "far byte [..]"
    M, // an address by ModRM, not read (LEA)
    Mp, // a far pointer in memory by ModRM, loaded (LES, LDS)
    Ma, // two words in memory by ModRM (BOUND)
    Ms, // six bytes in memory by ModRM: a descriptor table's limit and base
    Gb, // a byte register by the reg field
    Gv, // a word register by the reg field
    Sw, // a segment register by the reg field's low two bits
    Zb, // a byte register by the opcode's low three bits
    Zv, // a word register likewise
    Zs, // a segment register by the opcode's bits 3 and 4
    AL,
    AX,
    CL,
    DX,
    One, // the count 1 of a shift
    Ib, // an immediate byte
    Iv, // an immediate word
    Ibs, // an immediate byte sign-extended to a word, shown as one
    Jb, // a short relative target, shown absolute
    Jb_short, // the same, said "short" (JMP)
    Jv, // a near relative target, shown absolute
    Ap, // an immediate far address: segment:offset
    Ob, // a byte at an immediate offset
    Ov, // a word likewise
    Esc, // ESC's six-bit opcode, then its r/m operand as a word
};

// Which processors have a form.
enum Processors : std::uint8_t {
    on_8086 = 1,
    on_80286 = 2,
    on_all = on_8086 | on_80286,
};

struct Form {
    const char* mnemonic = nullptr; // null: no instruction, an invalid opcode
    Operand operands[3] = {};
    std::uint8_t width = 0; // of the operation, in bytes: 1, 2, or 0 where it has none
    bool documented = true; // by Intel, for this processor
    bool flow = false; // it transfers control (a jump, call, return or interrupt)
    bool prefix = false; // a prefix, which belongs to the instruction after it
    std::uint8_t processors = 0;
};

// The forms of one processor: one[op][reg] for a one-byte opcode op, the
// same form at every reg where the reg field picks none; two[op][reg] for
// 0Fh op (none on the 8086, for which 0Fh is POP CS).
struct Map {
    Form one[256][8];
    Form two[256][8];
    bool group[256]; // whether the reg field picks one's form
    bool group2[256]; // and two's
    bool paged; // whether 0Fh begins a second page
    bool strict; // whether a register where a form needs memory is an invalid opcode (else an alias)
};

const Map& map(Model model);

// Whether a form takes a ModRM byte.
constexpr bool has_modrm(const Form& f)
{
    for (Operand o : f.operands)
        switch (o) {
        case Operand::Eb:
        case Operand::Ev:
        case Operand::Ev_near:
        case Operand::Ep:
        case Operand::Ep_byte:
        case Operand::M:
        case Operand::Mp:
        case Operand::Ma:
        case Operand::Ms:
        case Operand::Gb:
        case Operand::Gv:
        case Operand::Sw:
        case Operand::Esc: return true;
        default: break;
        }
    return false;
}

// Whether a form's r/m operand must be memory: given a register, the 8086
// takes it anyway, undocumented, and the 80286 raises INT 6.
constexpr bool needs_memory(const Form& f)
{
    for (Operand o : f.operands)
        if (o == Operand::Ep || o == Operand::Ep_byte || o == Operand::M || o == Operand::Mp || o == Operand::Ma ||
            o == Operand::Ms)
            return true;
    return false;
}

} // namespace nybble::cpu::opcodes
