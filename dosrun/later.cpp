// The later processors' names for what the 8086 ran, from the 80286's map
// of forms where it has the instruction, else from the few that only the
// 80386 defines.
#include "later.hpp"

#include "opcodes.hpp"

#include <cstdio>

namespace nybble::dosrun {
namespace {

struct Meaning {
    const char* processor; // "an 80186", ...
    const char* name;
    bool on_286; // whether --cpu 286 runs it
};

Meaning meaning(const cpu::Later& l)
{
    namespace op = cpu::opcodes;
    const op::Map& map = op::map(cpu::Model::i80286);
    const std::uint8_t code = l.bytes[0];
    const unsigned reg = (l.bytes[1] >> 3) & 7, mod = l.bytes[1] >> 6;
    switch (code) {
    case 0x63: return {"an 80286", "arpl, in protected mode", false};
    case 0x64: return {"an 80386", "the prefix fs", false};
    case 0x65: return {"an 80386", "the prefix gs", false};
    case 0x66: return {"an 80386", "the operand-size prefix", false};
    case 0x67: return {"an 80386", "the address-size prefix", false};
    case 0xF1: return {"an 80386", "int1", false};
    case 0x0F: {
        const op::Form& f =
            map.group2[l.bytes[1]] ? map.two[l.bytes[1]][(l.bytes[2] >> 3) & 7] : map.two[l.bytes[1]][0];
        if (f.mnemonic && !(op::needs_memory(f) && (l.bytes[2] >> 6) == 3))
            return {"an 80286", f.mnemonic, true};
        return {"an 80286", "the first byte of a two-byte opcode", false};
    }
    default: {
        const op::Form& f = map.one[code][map.group[code] ? reg : 0];
        if (!f.mnemonic || (op::needs_memory(f) && mod == 3))
            return {"an 80186", "an instruction of its own", false};
        return {"an 80186", f.mnemonic, true};
    }
    }
}

const char* as_8086(const cpu::Later& l)
{
    if (l.bytes[0] == 0x0F)
        return "pop cs";
    return cpu::opcodes::map(cpu::Model::i8086).one[l.bytes[0]][0].mnemonic;
}

} // namespace

std::size_t later_note(const cpu::Cpu& cpu, char* out, std::size_t room)
{
    const cpu::Later& l = cpu.first_later();
    if (cpu.model() != cpu::Model::i8086 || !l.seen || room == 0)
        return 0;
    const Meaning m = meaning(l);
    const int n = std::snprintf(out, room, "ran %02Xh, which %s or later runs as %s and this 8086 runs as %s",
        l.bytes[0], m.processor, m.name, as_8086(l));
    return n < 0 ? 0 : static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
}

std::size_t later_hint(const cpu::Cpu& cpu, char* out, std::size_t room)
{
    char note[160];
    if (later_note(cpu, note, sizeof note) == 0 || room == 0)
        return 0;
    const cpu::Later& l = cpu.first_later();
    const int n = std::snprintf(out, room, "(at %04X:%04X the program %s; %sassemble with \"cpu 8086\" to catch it)",
        l.cs, l.ip, note, meaning(l).on_286 ? "try --cpu 286, or " : "");
    return n < 0 ? 0 : static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
}

} // namespace nybble::dosrun
