// The disassembler: one switch over the opcode, as the interpreter has, that
// writes the text as it reads the bytes. The text keeps the encoding's
// shape where nasm would choose another: a displacement wider than it needs
// to be is marked [word ...] or [byte ...], a near jump is jmp and a short
// one jmp short.
#include "disasm.hpp"

#include "digits.hpp"
#include "encoding.hpp"

#include <cstring>

namespace nybble::cpu {
namespace {

using namespace encoding;

constexpr const char* reg16_names[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr const char* reg8_names[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr const char* seg_names[4] = {"es", "cs", "ss", "ds"};
constexpr const char* alu_names[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
constexpr const char* shift_names[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "setmo", "sar"};
constexpr const char* group3_names[8] = {"test", "test", "not", "neg", "mul", "imul", "div", "idiv"};
// 70h to 7Fh, and their aliases 60h to 6Fh.
constexpr const char* jcc_names[16] = {
    "jo",
    "jno",
    "jb",
    "jae",
    "jz",
    "jnz",
    "jbe",
    "ja",
    "js",
    "jns",
    "jp",
    "jnp",
    "jl",
    "jge",
    "jle",
    "jg",
};
// A4h to AFh; A8h and A9h are TEST, not string instructions.
constexpr const char* string_names[12] = {
    "movsb",
    "movsw",
    "cmpsb",
    "cmpsw",
    nullptr,
    nullptr,
    "stosb",
    "stosw",
    "lodsb",
    "lodsw",
    "scasb",
    "scasw",
};
// The instructions of one byte and no operand, by opcode.
struct Plain {
    const char* name[256] = {};
    constexpr Plain()
    {
        constexpr struct {
            std::uint8_t op;
            const char* name;
        } list[] = {
            {0x27, "daa"},
            {0x2F, "das"},
            {0x37, "aaa"},
            {0x3F, "aas"},
            {0x90, "nop"},
            {0x98, "cbw"},
            {0x99, "cwd"},
            {0x9B, "wait"},
            {0x9C, "pushf"},
            {0x9D, "popf"},
            {0x9E, "sahf"},
            {0x9F, "lahf"},
            {0xC3, "ret"},
            {0xCB, "retf"},
            {0xCC, "int3"},
            {0xCE, "into"},
            {0xCF, "iret"},
            {0xD7, "xlatb"},
            {0xF4, "hlt"},
            {0xF5, "cmc"},
            {0xF8, "clc"},
            {0xF9, "stc"},
            {0xFA, "cli"},
            {0xFB, "sti"},
            {0xFC, "cld"},
            {0xFD, "std"},
        };
        for (const auto& p : list)
            name[p.op] = p.name;
    }
};
constexpr Plain plain;

constexpr bool is_string(std::uint8_t op)
{
    return op >= 0xA4 && op <= 0xAF && (op & 0xFE) != 0xA8;
}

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
    Decoder(const std::uint8_t* memory, std::uint16_t cs, std::uint16_t ip, Instruction& out)
        : memory_(memory), base_(std::uint32_t{cs} << 4), ip_(ip), out_(out), body_{body_text_}
    {
    }

    void run();

private:
    std::uint8_t at(unsigned k) const
    {
        return memory_[(base_ + static_cast<std::uint16_t>(ip_ + k)) & (memory_size - 1)];
    }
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
    void group_ff(std::uint8_t op);
    void finish(std::uint8_t op);

    const std::uint8_t* memory_;
    std::uint32_t base_;
    std::uint16_t ip_;
    Instruction& out_;
    unsigned n_ = 0; // bytes read
    int segment_ = -1;
    bool segment_shown_ = false;
    bool lock_ = false;
    std::uint8_t rep_ = 0;
    ModRM m_ = {};
    std::uint16_t disp_ = 0;
    char body_text_[sizeof out_.text] = {};
    Text body_;
};

void Decoder::run()
{
    // The 8086 takes any number of prefixes; a segment of nothing else
    // has no instruction in it.
    std::uint8_t op = next8();
    while (is_prefix(op) && n_ < 0x10000) {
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
    finish(op);
}

void Decoder::opcode(std::uint8_t op)
{
    if (plain.name[op]) {
        name(plain.name[op]);
        return;
    }
    const bool wide = op & 1;
    if (op < 0x40 && (op & 7) < 6) { // the eight ALU operations
        name(alu_names[op >> 3]);
        switch (op & 7) {
        case 0:
        case 1:
            modrm();
            rm(wide, wide ? 2 : 1);
            body_.comma();
            reg(wide, m_.reg);
            break;
        case 2:
        case 3:
            modrm();
            reg(wide, m_.reg);
            body_.comma();
            rm(wide, wide ? 2 : 1);
            break;
        default:
            reg(wide, AX);
            body_.comma();
            imm(wide);
            break;
        }
        return;
    }
    if (op < 0x20 && (op & 6) == 6) { // PUSH and POP of a segment register
        if (op == 0x0F)
            undocumented();
        name(op & 1 ? "pop" : "push");
        body_.put(seg_names[op >> 3]);
        return;
    }
    if (op >= 0x40 && op < 0x60) {
        static constexpr const char* names[4] = {"inc", "dec", "push", "pop"};
        name(names[(op >> 3) & 3]);
        reg(true, op & 7);
        return;
    }
    if (op >= 0x60 && op < 0x80) {
        if (op < 0x70)
            undocumented();
        name(jcc_names[op & 15]);
        short_target();
        return;
    }
    if (op >= 0x91 && op <= 0x97) {
        name("xchg");
        reg(true, op & 7);
        body_.put(", ax");
        return;
    }
    if (op >= 0xB0 && op <= 0xBF) {
        const bool w = op >= 0xB8;
        name("mov");
        reg(w, op & 7);
        body_.comma();
        imm(w);
        return;
    }
    if (op >= 0xD8 && op <= 0xDF) { // ESC: for a coprocessor, which there is none of
        undocumented();
        modrm();
        name("esc");
        rm(true, 2);
        return;
    }
    if (is_string(op)) {
        name(string_names[op - 0xA4]);
        return;
    }
    switch (op) {
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
        modrm();
        if (op == 0x82)
            undocumented();
        name(alu_names[m_.reg]);
        rm(op & 1, op & 1 ? 2 : 1, op & 1 ? "word" : "byte");
        body_.comma();
        if (op == 0x83)
            body_.hex(static_cast<std::uint16_t>(static_cast<std::int8_t>(next8())), 4);
        else
            imm(op == 0x81);
        return;
    case 0x84:
    case 0x85:
    case 0x88:
    case 0x89:
        modrm();
        name(op < 0x88 ? "test" : "mov");
        rm(wide, wide ? 2 : 1);
        body_.comma();
        reg(wide, m_.reg);
        return;
    case 0x86:
    case 0x87:
    case 0x8A:
    case 0x8B:
        modrm();
        name(op < 0x88 ? "xchg" : "mov");
        reg(wide, m_.reg);
        body_.comma();
        rm(wide, wide ? 2 : 1);
        return;
    case 0x8C:
        modrm();
        if (m_.reg >= 4)
            undocumented();
        name("mov");
        rm(true, 2);
        body_.comma();
        body_.put(seg_names[m_.reg & 3]);
        return;
    case 0x8D:
        modrm();
        name("lea");
        reg(true, m_.reg);
        body_.comma();
        if (m_.mod == 3) {
            undocumented();
            reg(true, m_.rm);
        } else {
            memory_text(); // an address, not read
        }
        return;
    case 0x8E:
        modrm();
        if (m_.reg >= 4 || (m_.reg & 3) == CS)
            undocumented();
        name("mov");
        body_.put(seg_names[m_.reg & 3]);
        body_.comma();
        rm(true, 2);
        return;
    case 0x8F:
        modrm();
        if (m_.reg != 0)
            undocumented();
        name("pop");
        rm(true, 2, "word");
        return;
    case 0x9A:
        name("call");
        far_pointer();
        return;
    case 0xA0:
    case 0xA1:
        name("mov");
        reg(wide, AX);
        body_.comma();
        direct();
        out_.width = wide ? 2 : 1;
        return;
    case 0xA2:
    case 0xA3:
        name("mov");
        direct();
        out_.width = wide ? 2 : 1;
        body_.comma();
        reg(wide, AX);
        return;
    case 0xA8:
    case 0xA9:
        name("test");
        reg(wide, AX);
        body_.comma();
        imm(wide);
        return;
    case 0xC0:
    case 0xC2:
    case 0xC8:
    case 0xCA: // C0h is C2h again, C8h CAh
        if ((op & 7) == 0)
            undocumented();
        name(op < 0xC8 ? "ret" : "retf");
        body_.hex(next16(), 4);
        return;
    case 0xC1:
    case 0xC9: // C3h and CBh again
        undocumented();
        name(op < 0xC8 ? "ret" : "retf");
        return;
    case 0xC4:
    case 0xC5:
        modrm();
        name(op == 0xC4 ? "les" : "lds");
        reg(true, m_.reg);
        body_.comma();
        if (m_.mod == 3)
            undocumented();
        rm(true, 4);
        return;
    case 0xC6:
    case 0xC7:
        modrm();
        if (m_.reg != 0)
            undocumented();
        name("mov");
        rm(wide, wide ? 2 : 1, wide ? "word" : "byte");
        body_.comma();
        imm(wide);
        return;
    case 0xCD:
        name("int");
        imm(false);
        return;
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3: {
        modrm();
        const auto shift = static_cast<Shift>(m_.reg);
        const bool by_cl = op & 2;
        if (shift == Shift::SETMO) {
            undocumented();
            name(by_cl ? "setmoc" : "setmo");
        } else {
            name(shift_names[m_.reg]);
        }
        rm(wide, wide ? 2 : 1, wide ? "word" : "byte");
        if (by_cl)
            body_.put(", cl");
        else if (shift != Shift::SETMO)
            body_.put(", 1");
        return;
    }
    case 0xD4:
    case 0xD5:
        name(op == 0xD4 ? "aam" : "aad");
        imm(false);
        return;
    case 0xD6:
        undocumented();
        name("salc");
        return;
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3: {
        static constexpr const char* names[4] = {"loopne", "loope", "loop", "jcxz"};
        name(names[op & 3]);
        short_target();
        return;
    }
    case 0xE4:
    case 0xE5:
        name("in");
        reg(wide, AX);
        body_.comma();
        imm(false);
        return;
    case 0xE6:
    case 0xE7:
        name("out");
        imm(false);
        body_.comma();
        reg(wide, AX);
        return;
    case 0xE8:
    case 0xE9:
        name(op == 0xE8 ? "call" : "jmp");
        target(next16());
        return;
    case 0xEA:
        name("jmp");
        far_pointer();
        return;
    case 0xEB:
        name("jmp");
        body_.put("short ");
        short_target();
        return;
    case 0xEC:
    case 0xED:
        name("in");
        reg(wide, AX);
        body_.put(", dx");
        return;
    case 0xEE:
    case 0xEF:
        name("out");
        body_.put("dx, ");
        reg(wide, AX);
        return;
    case 0xF6:
    case 0xF7: {
        modrm();
        const auto g = static_cast<Group3>(m_.reg);
        if (g == Group3::TEST_ALIAS)
            undocumented();
        name(group3_names[m_.reg]);
        rm(wide, wide ? 2 : 1, wide ? "word" : "byte");
        if (g == Group3::TEST || g == Group3::TEST_ALIAS) {
            body_.comma();
            imm(wide);
        }
        return;
    }
    default: // FEh, FFh
        group_ff(op);
        return;
    }
}

// FEh and FFh: INC, DEC, CALL, JMP, PUSH. Beside INC and DEC, FEh does
// the word forms again on a byte, which the text shows as such.
void Decoder::group_ff(std::uint8_t op)
{
    modrm();
    const bool wide = op & 1;
    const auto g = static_cast<Group5>(m_.reg);
    if ((!wide && m_.reg >= 2) || g == Group5::PUSH_ALIAS)
        undocumented();
    const unsigned width = wide ? 2 : 1;
    const char* size = wide ? "word" : "byte";
    switch (g) {
    case Group5::INC:
        name("inc");
        rm(wide, width, size);
        return;
    case Group5::DEC:
        name("dec");
        rm(wide, width, size);
        return;
    case Group5::PUSH:
    case Group5::PUSH_ALIAS:
        name("push");
        rm(wide, width, size);
        return;
    case Group5::CALL:
    case Group5::JMP:
        name(g == Group5::CALL ? "call" : "jmp");
        rm(wide, width, wide ? nullptr : size);
        return;
    case Group5::CALL_FAR:
    case Group5::JMP_FAR:
        name(g == Group5::CALL_FAR ? "call" : "jmp");
        if (m_.mod == 3)
            undocumented();
        body_.put("far ");
        rm(wide, wide ? 4 : 1, wide ? nullptr : size);
        return;
    }
}

// The prefixes that act go before the body, as nasm writes them: a segment
// inside the brackets where there is a memory operand, else in front.
void Decoder::finish(std::uint8_t op)
{
    Text text{out_.text};
    if (lock_)
        text.put("lock ");
    if (segment_ >= 0 && !segment_shown_) {
        text.put(seg_names[segment_]);
        text.put(' ');
    }
    if (rep_) {
        const bool compares = (op & 0xF6) == 0xA6; // CMPS, SCAS
        if (compares)
            text.put(rep_ == REP ? "repe " : "repne ");
        else if (is_string(op))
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

Instruction disassemble(const std::uint8_t* memory, std::uint16_t cs, std::uint16_t ip)
{
    Instruction out;
    Decoder(memory, cs, ip, out).run();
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
