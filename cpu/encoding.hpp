// How the 8086 encodes its instructions, as far as both the interpreter and
// the disassembler read it: which bytes are prefixes, the ModRM byte and the
// memory operands it names, and the numbers the encoding gives registers and
// the operations of its group opcodes. One description, so that what runs
// and what a trace shows cannot disagree.
#pragma once

#include <cstdint>

namespace nybble::cpu::encoding {

// General registers as the encoding numbers them, word and byte, and the
// segment registers.
enum Reg16 : std::uint8_t { AX, CX, DX, BX, SP, BP, SI, DI };
enum Reg8 : std::uint8_t { AL, CL, DL, BL, AH, CH, DH, BH };
enum SegReg : std::uint8_t { ES, CS, SS, DS };

// Segment overrides 26h, 2Eh, 36h and 3Eh; LOCK F0h and F1h, which the 8086
// takes as LOCK too; REPNE F2h and REP F3h.
constexpr bool is_segment_prefix(std::uint8_t op)
{
    return (op & 0xE7) == 0x26;
}
constexpr bool is_prefix(std::uint8_t op)
{
    return is_segment_prefix(op) || (op & 0xFC) == 0xF0;
}
constexpr SegReg prefix_segment(std::uint8_t op)
{
    return static_cast<SegReg>((op >> 3) & 3);
}
constexpr std::uint8_t LOCK = 0xF0, REPNE = 0xF2, REP = 0xF3;

// The ModRM byte's three fields: mod 3 names a register, any other mod
// memory; reg a register or, in a group opcode, the operation.
struct ModRM {
    std::uint8_t mod, reg, rm;
};
constexpr ModRM split(std::uint8_t byte)
{
    return {static_cast<std::uint8_t>(byte >> 6), static_cast<std::uint8_t>((byte >> 3) & 7),
        static_cast<std::uint8_t>(byte & 7)};
}

// A memory operand's registers for each r/m, and the segment it is in
// unless a prefix says otherwise. mod 0 with r/m 6 is instead a bare 16-bit
// offset in DS.
constexpr std::uint8_t no_index = 8;
struct Form {
    Reg16 base;
    std::uint8_t index; // a Reg16, or no_index
    SegReg segment;
};
constexpr Form forms[8] = {
    {BX, SI, DS},
    {BX, DI, DS},
    {BP, SI, SS},
    {BP, DI, SS},
    {SI, no_index, DS},
    {DI, no_index, DS},
    {BP, no_index, SS},
    {BX, no_index, DS},
};
constexpr bool is_direct(ModRM m)
{
    return m.mod == 0 && m.rm == 6;
}
// The bytes of displacement that follow the ModRM byte.
constexpr unsigned displacement_size(ModRM m)
{
    return is_direct(m) || m.mod == 2 ? 2 : m.mod == 1 ? 1 : 0;
}

// The operations of the group opcodes, by their number: in the opcode of
// 00h to 3Fh (bits 3 to 5) and in the reg field of 80h to 83h (Alu), of
// D0h to D3h and C0h, C1h (Shift), of F6h, F7h (Group3), of FEh, FFh (Group5).
enum class Alu : std::uint8_t { ADD, OR, ADC, SBB, AND, SUB, XOR, CMP };
enum class Shift : std::uint8_t { ROL, ROR, RCL, RCR, SHL, SHR, SETMO, SAR };
enum class Group3 : std::uint8_t { TEST, TEST_ALIAS, NOT, NEG, MUL, IMUL, DIV, IDIV };
enum class Group5 : std::uint8_t { INC, DEC, CALL, CALL_FAR, JMP, JMP_FAR, PUSH, PUSH_ALIAS };

} // namespace nybble::cpu::encoding
