// The disassembler: the processor's map of forms (opcodes.hpp) says what
// each opcode is and how its operands are encoded; this writes the text as
// it reads the bytes. The text keeps the encoding's shape where nasm would
// choose another: a displacement wider than it needs to be is marked
// [word ...] or [byte ...], a near jump is jmp and a short one jmp short.
#include "disasm.hpp"

#include "digits.hpp"
#include "encoding.hpp"
#include "opcodes.hpp"

#include <cstring>

namespace nybble::cpu {
namespace {

using namespace encoding;

constexpr const char* reg16_names[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr const char* reg8_names[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr const char* seg_names[4] = {"es", "cs", "ss", "ds"};

// Text into a buffer that is always long enough: no instruction's text
// comes near its size.
struct Text {
    char* p;
    void put(char c) { *p++ = c; }
    void put(const char* s)
    {
        while (*s)
            *p++ = *s++;
    }
    // A number as nasm reads it.
    void hex(unsigned v, int digits) { p = put_nasm_hex(p, v, digits); }
    void comma() { put(", "); }
};

class Decoder {
public:
    Decoder(const std::uint8_t* memory, std::uint16_t cs, std::uint16_t ip, Model model, std::uint32_t wrap,
        Instruction& out)
        : memory_(memory), base_(std::uint32_t{cs} << 4), ip_(ip), wrap_(wrap), map_(opcodes::map(model)),
          out_(out), body_{body_text_}
    {
    }

    void run();

private:
    std::uint8_t at(unsigned k) const { return memory_[(base_ + static_cast<std::uint16_t>(ip_ + k)) & wrap_]; }
    std::uint8_t next8() { return at(n_++); }
    std::uint16_t next16()
    {
        const std::uint16_t lo = next8();
        return static_cast<std::uint16_t>(lo | next8() << 8);
    }

    void name(const char* s)
    {
        body_.put(s);
        body_.put(' ');
    }
    void undocumented() { out_.documented = false; }

    // Reads the ModRM byte and its displacement.
    void modrm()
    {
        m_ = split(next8());
        const unsigned size = displacement_size(m_);
        disp_ = size == 2 ? next16() : size == 1 ? static_cast<std::uint16_t>(static_cast<std::int8_t>(next8())) : 0;
    }
    // The r/m operand: a register, or memory of width bytes; size, where
    // no register operand says how wide it is.
    void rm(bool wide, unsigned width, const char* size = nullptr)
    {
        if (m_.mod == 3) {
            body_.put(wide ? reg16_names[m_.rm] : reg8_names[m_.rm]);
            return;
        }
        if (size) {
            body_.put(size);
            body_.put(' ');
        }
        memory(width);
    }
    void memory(unsigned width)
    {
        out_.memory = true;
        out_.width = static_cast<std::uint8_t>(width);
        out_.mod = m_.mod;
        out_.rm = m_.rm;
        out_.displacement = disp_;
        out_.segment = segment_ >= 0 ? static_cast<std::uint8_t>(segment_)
            : is_direct(m_)          ? std::uint8_t{DS}
                                     : std::uint8_t{forms[m_.rm].segment};
        memory_text();
    }
    void memory_text()
    {
        body_.put('[');
        if (segment_ >= 0) {
            body_.put(seg_names[segment_]);
            body_.put(':');
            segment_shown_ = true;
        }
        if (is_direct(m_)) {
            body_.hex(disp_, 4);
            body_.put(']');
            return;
        }
        const auto signed_disp = static_cast<std::int16_t>(disp_);
        const bool fits_byte = signed_disp >= -128 && signed_disp <= 127;
        // Wider than nasm would make it: say so, to keep the length.
        if (m_.mod == 2 && fits_byte)
            body_.put("word ");
        if (m_.mod == 1 && disp_ == 0 && m_.rm != 6)
            body_.put("byte ");
        const Form& f = forms[m_.rm];
        body_.put(reg16_names[f.base]);
        if (f.index != no_index) {
            body_.put('+');
            body_.put(reg16_names[f.index]);
        }
        if (m_.mod != 0) {
            body_.put(signed_disp < 0 ? '-' : '+');
            const unsigned magnitude = signed_disp < 0 ? 0x10000u - disp_ : disp_;
            body_.hex(magnitude, m_.mod == 1 ? 2 : 4);
        }
        body_.put(']');
    }
    // A memory operand at a bare offset: A0h to A3h.
    void direct()
    {
        m_ = {0, 0, 6};
        disp_ = next16();
        memory(0);
    }
    void reg(bool wide, unsigned r) { body_.put(wide ? reg16_names[r] : reg8_names[r]); }
    void imm(bool wide) { body_.hex(wide ? next16() : next8(), wide ? 4 : 2); }
    // The target of a jump by rel: absolute, within the code segment.
    void target(std::uint16_t rel) { body_.hex(static_cast<std::uint16_t>(ip_ + n_ + rel), 4); }
    void short_target()
    {
        const auto rel = static_cast<std::int8_t>(next8());
        target(static_cast<std::uint16_t>(rel));
    }
    void far_pointer()
    {
        const std::uint16_t offset = next16();
        body_.hex(next16(), 4);
        body_.put(':');
        body_.hex(offset, 4);
    }

    void opcode(std::uint8_t op);
    void operand(opcodes::Operand o, const opcodes::Form& f, std::uint8_t op);
    void finish();

    const std::uint8_t* memory_;
    std::uint32_t base_;
    std::uint16_t ip_;
    std::uint32_t wrap_;
    const opcodes::Map& map_;
    Instruction& out_;
    unsigned n_ = 0; // bytes read
    int segment_ = -1;
    bool segment_shown_ = false;
    bool lock_ = false;
    std::uint8_t rep_ = 0;
    // Where a repeat prefix acts: a string instruction, a compare among
    // them, or the 8086's IMUL or IDIV.
    bool rep_acts_ = false, string_ = false, compares_ = false;
    ModRM m_ = {};
    std::uint16_t disp_ = 0;
    char body_text_[sizeof out_.text] = {};
    Text body_;
};

void Decoder::run()
{
    // The processor takes any number of prefixes; a segment of nothing
    // else has no instruction in it.
    std::uint8_t op = next8();
    while (is_prefix(op) && n_ < 0x10000) {
        if (!map_.one[op][0].documented)
            undocumented();
        if (is_segment_prefix(op))
            segment_ = prefix_segment(op);
        else if (op < REPNE)
            lock_ = true;
        else
            rep_ = op;
        op = next8();
    }
    if (is_prefix(op)) {
        n_ = 0x10000;
        undocumented();
    } else {
        opcode(op);
    }
    finish();
}

void Decoder::opcode(std::uint8_t op)
{
    using opcodes::Operand;
    const unsigned opcode_at = n_ - 1;
    const opcodes::Form* f = nullptr;
    if (map_.paged && op == 0x0F) {
        const std::uint8_t second = next8();
        if (map_.group2[second]) {
            modrm();
            f = &map_.two[second][m_.reg];
        } else {
            f = &map_.two[second][0];
            if (f->mnemonic && opcodes::has_modrm(*f))
                modrm();
        }
    } else if (map_.group[op]) {
        modrm();
        f = &map_.one[op][m_.reg];
    } else {
        f = &map_.one[op][0];
        if (f->mnemonic && opcodes::has_modrm(*f))
            modrm();
    }
    if (f->mnemonic && map_.strict && m_.mod == 3 && opcodes::needs_memory(*f))
        f = &map_.one[0x63][0]; // none, on such a processor
    if (!f->mnemonic) { // no instruction: its bytes, which the processor refuses
        undocumented();
        body_.put("db ");
        for (unsigned k = opcode_at; k < n_; ++k) {
            if (k > opcode_at)
                body_.comma();
            body_.hex(at(k), 2);
        }
        return;
    }
    if (!f->documented)
        undocumented();
    // A repeat acts on the string instructions, and on the 8086's IMUL and
    // IDIV, whose result it negates.
    compares_ = (op & 0xF6) == 0xA6;
    string_ = (op >= 0xA4 && op <= 0xAF && (op & 0xFE) != 0xA8) || (map_.paged && op >= 0x6C && op <= 0x6F);
    rep_acts_ = string_ || (!map_.paged && (op & 0xFE) == 0xF6 && (m_.reg == 5 || m_.reg == 7));
    name(f->mnemonic);
    bool first = true;
    for (const Operand o : f->operands) {
        if (o == Operand::none)
            break;
        if (!first)
            body_.comma();
        first = false;
        operand(o, *f, op);
    }
}

// One operand of form f, by its kind.
void Decoder::operand(opcodes::Operand o, const opcodes::Form& f, std::uint8_t op)
{
    using opcodes::Operand;
    // A memory operand says its size where no register operand does.
    const auto sized = [&](const char* size) -> const char* {
        for (const Operand other : f.operands)
            if (other == Operand::Gb || other == Operand::Gv || other == Operand::Sw)
                return nullptr;
        return size;
    };
    // What must be memory, given a register.
    const auto memory_only = [&](unsigned width) {
        if (m_.mod == 3) {
            undocumented();
            reg(true, m_.rm);
        } else {
            memory(width);
        }
    };
    switch (o) {
    case Operand::none: break;
    case Operand::Eb: rm(false, 1, sized("byte")); break;
    case Operand::Ev: rm(true, 2, sized("word")); break;
    case Operand::Ev_near: rm(true, 2); break;
    case Operand::Ep:
        if (m_.mod == 3)
            undocumented();
        body_.put("far ");
        rm(true, 4);
        break;
    case Operand::Ep_byte:
        body_.put("far ");
        rm(false, 1, "byte");
        break;
    case Operand::M:
        if (m_.mod == 3) {
            undocumented();
            reg(true, m_.rm);
        } else {
            memory_text(); // an address, not read
        }
        break;
    case Operand::Mp:
    case Operand::Ma: memory_only(4); break;
    case Operand::Ms: memory_only(6); break;
    case Operand::Gb: reg(false, m_.reg); break;
    case Operand::Gv: reg(true, m_.reg); break;
    case Operand::Sw: body_.put(seg_names[m_.reg & 3]); break;
    case Operand::Zb: reg(false, op & 7); break;
    case Operand::Zv: reg(true, op & 7); break;
    case Operand::Zs: body_.put(seg_names[(op >> 3) & 3]); break;
    case Operand::AL: body_.put("al"); break;
    case Operand::AX: body_.put("ax"); break;
    case Operand::CL: body_.put("cl"); break;
    case Operand::DX: body_.put("dx"); break;
    case Operand::One: body_.put("1"); break;
    case Operand::Ib: imm(false); break;
    case Operand::Iv: imm(true); break;
    case Operand::Ibs: body_.hex(static_cast<std::uint16_t>(static_cast<std::int8_t>(next8())), 4); break;
    case Operand::Jb: short_target(); break;
    case Operand::Jb_short:
        body_.put("short ");
        short_target();
        break;
    case Operand::Jv: target(next16()); break;
    case Operand::Ap: far_pointer(); break;
    case Operand::Ob:
    case Operand::Ov:
        direct();
        out_.width = o == Operand::Ob ? 1 : 2;
        break;
    case Operand::Esc: // its six bits: three of the opcode's, then the reg field
        body_.hex(static_cast<unsigned>((op & 7) << 3 | m_.reg), 2);
        body_.comma();
        rm(true, 2);
        break;
    }
}

// The prefixes that act go before the body, as nasm writes them: a segment
// inside the brackets where there is a memory operand, else in front; a
// repeat only where it acts.
void Decoder::finish()
{
    Text text{out_.text};
    if (lock_)
        text.put("lock ");
    if (segment_ >= 0 && !segment_shown_) {
        text.put(seg_names[segment_]);
        text.put(' ');
    }
    if (rep_ && rep_acts_) {
        if (compares_)
            text.put(rep_ == REP ? "repe " : "repne ");
        else if (string_) // REPNE is REP there
            text.put("rep ");
        else
            text.put(rep_ == REP ? "rep " : "repne ");
    }
    const auto body = static_cast<std::size_t>(body_.p - body_text_);
    std::memcpy(text.p, body_text_, body);
    text.p += body;
    // Every text ends in an operand or in the space after a bare name.
    if (text.p > out_.text && text.p[-1] == ' ')
        --text.p;
    *text.p = '\0';
    out_.length = n_;
}

} // namespace

Instruction disassemble(const std::uint8_t* memory, std::uint16_t cs, std::uint16_t ip, Model model)
{
    Instruction out;
    Decoder(memory, cs, ip, model, model == Model::i8086 ? memory_size - 1 : ~0u, out).run();
    return out;
}

Instruction disassemble(const Cpu& cpu, std::uint16_t cs, std::uint16_t ip)
{
    Instruction out;
    Decoder(cpu.memory(), cs, ip, cpu.model(), cpu.a20() ? ~0u : memory_size - 1, out).run();
    return out;
}

std::uint16_t memory_offset(const Instruction& instruction, const Registers& r)
{
    const ModRM m{instruction.mod, 0, instruction.rm};
    if (is_direct(m))
        return instruction.displacement;
    static constexpr std::uint16_t Registers::*regs[8] = {
        &Registers::ax,
        &Registers::cx,
        &Registers::dx,
        &Registers::bx,
        &Registers::sp,
        &Registers::bp,
        &Registers::si,
        &Registers::di,
    };
    const Form& f = forms[m.rm];
    std::uint16_t offset = static_cast<std::uint16_t>(instruction.displacement + r.*regs[f.base]);
    if (f.index != no_index)
        offset = static_cast<std::uint16_t>(offset + r.*regs[f.index]);
    return offset;
}

} // namespace nybble::cpu
