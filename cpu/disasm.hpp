// The 8086's and the 80286's instructions as text, in NASM's syntax as the project's .asm
// files write it: "mov ah, 01h", "jz 0112h", "cs rep lodsb". It reads
// memory and knows nothing of what runs there.
//
// Numbers are hex, as wide as their field, with a leading 0 where they
// begin with a letter (0B7B6h). Near targets are absolute offsets. Of any
// number of prefixes the text shows those that act: LOCK, the last segment
// override (inside the brackets where there is a memory operand) and the
// last repeat prefix where it acts. ESC, which NASM has no mnemonic for,
// reads "esc 3Fh, [bx]": its six-bit opcode, then its operand. An opcode
// the processor does not define reads as its bytes, "db 63h". The text
// never holds two spaces in a row.
#pragma once

#include "cpu.hpp"

#include <cstdint>

namespace nybble::cpu {

// One instruction, decoded for a reader.
struct Instruction {
    unsigned length = 0; // its bytes, prefixes included
    char text[64] = {};
    // False for what Intel does not document but the 8086 does all the
    // same: aliases of other opcodes (60h to 6Fh, 82h, C0h, C1h, C8h, C9h,
    // F6h and F7h /1, FFh /7), POP CS, SALC, SETMO, the prefix F1h and the
    // like; and for what the processor does not define. Their text is for
    // a reader; nasm may not take it.
    bool documented = true;
    // The memory operand, where the text has one that is read or written
    // (not LEA's, nor a string instruction's): the segment it is in (an
    // encoding::SegReg, the override's or the default), how wide the value
    // there is (1, 2, or 4 for a far pointer), and its ModRM form and
    // displacement, from which memory_offset() works out where it is.
    bool memory = false;
    std::uint8_t segment = 0;
    std::uint8_t width = 0;
    std::uint8_t mod = 0, rm = 0;
    std::uint16_t displacement = 0;
};

// Decodes the instruction whose first byte, or first prefix, is at cs:ip
// in memory (memory_size bytes), reading on as the 8086 fetches: IP wraps
// at the segment's end, the address at 1 MiB. A segment of nothing but
// prefixes is one instruction of 65536 bytes, its text the prefixes'.
// The 80286's (Model::i80286) as that processor alone has them, its A20
// line on.
Instruction disassemble(const std::uint8_t* memory, std::uint16_t cs, std::uint16_t ip, Model model = Model::i8086);
// As the Cpu runs them: its processor's instructions, its A20 line as it is.
Instruction disassemble(const Cpu& cpu, std::uint16_t cs, std::uint16_t ip);

// The offset of the instruction's memory operand within its segment, with
// the registers it sums as r holds them.
std::uint16_t memory_offset(const Instruction& instruction, const Registers& r);

} // namespace nybble::cpu
