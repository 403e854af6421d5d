// The forms of the 8086's and the 80286's instructions, each written once,
// with the processors that have it; each processor's map is built from
// them at compile time.
#include "opcodes.hpp"

namespace nybble::cpu::opcodes {
namespace {

using O = Operand;

constexpr const char* alu[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
constexpr const char* shifts[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", nullptr, "sar"};
constexpr const char* jcc[16] = {
    "jo", "jno", "jb", "jae", "jz", "jnz", "jbe", "ja", "js", "jns", "jp", "jnp", "jl", "jge", "jle", "jg"};
constexpr const char* group3[8] = {"test", "test", "not", "neg", "mul", "imul", "div", "idiv"};

struct Builder {
    Map m{};
    std::uint8_t cpu;

    // A form, if the processor has it.
    static constexpr Form form(const char* mnemonic, O a = O::none, O b = O::none, O c = O::none,
        std::uint8_t width = 0, std::uint8_t processors = on_all)
    {
        Form f;
        f.mnemonic = mnemonic;
        f.operands[0] = a;
        f.operands[1] = b;
        f.operands[2] = c;
        f.width = width;
        f.processors = processors;
        return f;
    }
    constexpr void put(std::uint8_t op, Form f)
    {
        if (!(f.processors & cpu))
            return;
        for (auto& slot : m.one[op])
            slot = f;
    }
    constexpr void put(std::uint8_t op, unsigned reg, Form f)
    {
        if (f.processors & cpu) {
            m.group[op] = true;
            m.one[op][reg] = f;
        }
    }
    constexpr void put2(std::uint8_t op, unsigned reg, Form f)
    {
        if (f.processors & cpu) {
            m.group2[op] = true;
            m.two[op][reg] = f;
        }
    }
    static constexpr Form undocumented(Form f)
    {
        f.documented = false;
        return f;
    }
    static constexpr Form flow(Form f)
    {
        f.flow = true;
        return f;
    }
    static constexpr Form prefix(Form f)
    {
        f.prefix = true;
        return f;
    }

    constexpr void build()
    {
        constexpr std::uint8_t P86 = on_8086, P286 = on_80286, ALL = on_all;
        for (unsigned n = 0; n < 8; ++n) {
            const auto op = static_cast<std::uint8_t>(n * 8);
            put(op, form(alu[n], O::Eb, O::Gb, O::none, 1));
            put(op + 1, form(alu[n], O::Ev, O::Gv, O::none, 2));
            put(op + 2, form(alu[n], O::Gb, O::Eb, O::none, 1));
            put(op + 3, form(alu[n], O::Gv, O::Ev, O::none, 2));
            put(op + 4, form(alu[n], O::AL, O::Ib, O::none, 1));
            put(op + 5, form(alu[n], O::AX, O::Iv, O::none, 2));
        }
        constexpr const char* segments[4] = {"es", "cs", "ss", "ds"};
        for (unsigned n = 0; n < 4; ++n) {
            const auto op = static_cast<std::uint8_t>(n * 8 + 6);
            put(op, form("push", O::Zs, O::none, O::none, 2));
            if (n != 1)
                put(op + 1, form("pop", O::Zs, O::none, O::none, 2));
            put(static_cast<std::uint8_t>(0x26 + n * 8), prefix(form(segments[n])));
        }
        put(0x0F, undocumented(form("pop", O::Zs, O::none, O::none, 2, P86))); // POP CS; the 80286's page
        put(0x27, form("daa", O::none, O::none, O::none, 1));
        put(0x2F, form("das", O::none, O::none, O::none, 1));
        put(0x37, form("aaa", O::none, O::none, O::none, 1));
        put(0x3F, form("aas", O::none, O::none, O::none, 1));
        for (unsigned r = 0; r < 8; ++r) {
            put(static_cast<std::uint8_t>(0x40 + r), form("inc", O::Zv, O::none, O::none, 2));
            put(static_cast<std::uint8_t>(0x48 + r), form("dec", O::Zv, O::none, O::none, 2));
            put(static_cast<std::uint8_t>(0x50 + r), form("push", O::Zv, O::none, O::none, 2));
            put(static_cast<std::uint8_t>(0x58 + r), form("pop", O::Zv, O::none, O::none, 2));
        }
        for (unsigned cc = 0; cc < 16; ++cc) {
            put(static_cast<std::uint8_t>(0x70 + cc), flow(form(jcc[cc], O::Jb)));
            put(static_cast<std::uint8_t>(0x60 + cc),
                undocumented(flow(form(jcc[cc], O::Jb, O::none, O::none, 0, P86))));
        }
        // The 80186's and 80286's instructions where the 8086 has its aliases.
        put(0x60, form("pusha", O::none, O::none, O::none, 2, P286));
        put(0x61, form("popa", O::none, O::none, O::none, 2, P286));
        put(0x62, form("bound", O::Gv, O::Ma, O::none, 2, P286));
        put(0x68, form("push", O::Iv, O::none, O::none, 2, P286));
        put(0x69, form("imul", O::Gv, O::Ev, O::Iv, 2, P286));
        put(0x6A, form("push", O::Ibs, O::none, O::none, 2, P286));
        put(0x6B, form("imul", O::Gv, O::Ev, O::Ibs, 2, P286));
        put(0x6C, form("insb", O::none, O::none, O::none, 1, P286));
        put(0x6D, form("insw", O::none, O::none, O::none, 2, P286));
        put(0x6E, form("outsb", O::none, O::none, O::none, 1, P286));
        put(0x6F, form("outsw", O::none, O::none, O::none, 2, P286));
        for (unsigned reg = 0; reg < 8; ++reg) {
            put(0x80, reg, form(alu[reg], O::Eb, O::Ib, O::none, 1));
            put(0x81, reg, form(alu[reg], O::Ev, O::Iv, O::none, 2));
            put(0x82, reg, undocumented(form(alu[reg], O::Eb, O::Ib, O::none, 1)));
            put(0x83, reg, form(alu[reg], O::Ev, O::Ibs, O::none, 2));
        }
        put(0x84, form("test", O::Eb, O::Gb, O::none, 1));
        put(0x85, form("test", O::Ev, O::Gv, O::none, 2));
        put(0x86, form("xchg", O::Gb, O::Eb, O::none, 1));
        put(0x87, form("xchg", O::Gv, O::Ev, O::none, 2));
        put(0x88, form("mov", O::Eb, O::Gb, O::none, 1));
        put(0x89, form("mov", O::Ev, O::Gv, O::none, 2));
        put(0x8A, form("mov", O::Gb, O::Eb, O::none, 1));
        put(0x8B, form("mov", O::Gv, O::Ev, O::none, 2));
        // MOV to and from a segment register: the 8086 takes two bits of
        // reg and loads CS; the 80286 refuses both.
        for (unsigned reg = 0; reg < 8; ++reg) {
            const Form from = form("mov", O::Ev, O::Sw, O::none, 2, reg < 4 ? ALL : P86);
            put(0x8C, reg, reg < 4 ? from : undocumented(from));
            const Form to = form("mov", O::Sw, O::Ev, O::none, 2, reg < 4 && reg != 1 ? ALL : P86);
            put(0x8E, reg, reg < 4 && reg != 1 ? to : undocumented(to));
            const Form pop = form("pop", O::Ev, O::none, O::none, 2, reg == 0 ? ALL : P86);
            put(0x8F, reg, reg == 0 ? pop : undocumented(pop));
        }
        put(0x8D, form("lea", O::Gv, O::M, O::none, 2));
        put(0x90, form("nop"));
        for (unsigned r = 1; r < 8; ++r)
            put(static_cast<std::uint8_t>(0x90 + r), form("xchg", O::Zv, O::AX, O::none, 2));
        put(0x98, form("cbw", O::none, O::none, O::none, 1));
        put(0x99, form("cwd", O::none, O::none, O::none, 2));
        put(0x9A, flow(form("call", O::Ap)));
        put(0x9B, form("wait"));
        put(0x9C, form("pushf", O::none, O::none, O::none, 2));
        put(0x9D, form("popf", O::none, O::none, O::none, 2));
        put(0x9E, form("sahf", O::none, O::none, O::none, 1));
        put(0x9F, form("lahf", O::none, O::none, O::none, 1));
        put(0xA0, form("mov", O::AL, O::Ob, O::none, 1));
        put(0xA1, form("mov", O::AX, O::Ov, O::none, 2));
        put(0xA2, form("mov", O::Ob, O::AL, O::none, 1));
        put(0xA3, form("mov", O::Ov, O::AX, O::none, 2));
        constexpr const char* strings[12] = {
            "movsb", "movsw", "cmpsb", "cmpsw", nullptr, nullptr, "stosb", "stosw", "lodsb", "lodsw", "scasb", "scasw"};
        for (unsigned n = 0; n < 12; ++n)
            if (strings[n])
                put(static_cast<std::uint8_t>(0xA4 + n), form(strings[n], O::none, O::none, O::none, n % 2 + 1));
        put(0xA8, form("test", O::AL, O::Ib, O::none, 1));
        put(0xA9, form("test", O::AX, O::Iv, O::none, 2));
        for (unsigned r = 0; r < 8; ++r) {
            put(static_cast<std::uint8_t>(0xB0 + r), form("mov", O::Zb, O::Ib, O::none, 1));
            put(static_cast<std::uint8_t>(0xB8 + r), form("mov", O::Zv, O::Iv, O::none, 2));
        }
        put(0xC0, undocumented(flow(form("ret", O::Iv, O::none, O::none, 0, P86))));
        put(0xC1, undocumented(flow(form("ret", O::none, O::none, O::none, 0, P86))));
        put(0xC2, flow(form("ret", O::Iv)));
        put(0xC3, flow(form("ret")));
        put(0xC4, form("les", O::Gv, O::Mp, O::none, 2));
        put(0xC5, form("lds", O::Gv, O::Mp, O::none, 2));
        for (unsigned reg = 0; reg < 8; ++reg) {
            const Form b = form("mov", O::Eb, O::Ib, O::none, 1, reg == 0 ? ALL : P86);
            const Form w = form("mov", O::Ev, O::Iv, O::none, 2, reg == 0 ? ALL : P86);
            put(0xC6, reg, reg == 0 ? b : undocumented(b));
            put(0xC7, reg, reg == 0 ? w : undocumented(w));
        }
        put(0xC8, undocumented(flow(form("retf", O::Iv, O::none, O::none, 0, P86))));
        put(0xC9, undocumented(flow(form("retf", O::none, O::none, O::none, 0, P86))));
        put(0xC8, form("enter", O::Iv, O::Ib, O::none, 2, P286));
        put(0xC9, form("leave", O::none, O::none, O::none, 2, P286));
        put(0xCA, flow(form("retf", O::Iv)));
        put(0xCB, flow(form("retf")));
        put(0xCC, flow(form("int3")));
        put(0xCD, flow(form("int", O::Ib)));
        put(0xCE, flow(form("into")));
        put(0xCF, flow(form("iret")));
        // The shifts and rotates; /6 is the 8086's SETMO and SETMOC and the
        // 80286's SHL again. C0h and C1h count by an immediate byte.
        for (unsigned reg = 0; reg < 8; ++reg) {
            const O counts[4] = {O::One, O::One, O::CL, O::CL};
            for (unsigned n = 0; n < 4; ++n) {
                const auto op = static_cast<std::uint8_t>(0xD0 + n);
                const O rm = n % 2 ? O::Ev : O::Eb;
                const auto width = static_cast<std::uint8_t>(n % 2 + 1);
                if (reg == 6) {
                    put(op, reg,
                        undocumented(n < 2 ? form("setmo", rm, O::none, O::none, width, P86)
                                           : form("setmoc", rm, O::CL, O::none, width, P86)));
                    put(op, reg, undocumented(form("shl", rm, counts[n], O::none, width, P286)));
                } else {
                    put(op, reg, form(shifts[reg], rm, counts[n], O::none, width));
                }
            }
            const char* name = reg == 6 ? "shl" : shifts[reg];
            const Form b = form(name, O::Eb, O::Ib, O::none, 1, P286), w = form(name, O::Ev, O::Ib, O::none, 2, P286);
            put(0xC0, reg, reg == 6 ? undocumented(b) : b);
            put(0xC1, reg, reg == 6 ? undocumented(w) : w);
        }
        put(0xD4, form("aam", O::Ib, O::none, O::none, 1));
        put(0xD5, form("aad", O::Ib, O::none, O::none, 1));
        put(0xD6, undocumented(form("salc", O::none, O::none, O::none, 1)));
        put(0xD7, form("xlatb", O::none, O::none, O::none, 1));
        for (unsigned n = 0; n < 8; ++n)
            put(static_cast<std::uint8_t>(0xD8 + n), form("esc", O::Esc, O::none, O::none, 2));
        put(0xE0, flow(form("loopne", O::Jb)));
        put(0xE1, flow(form("loope", O::Jb)));
        put(0xE2, flow(form("loop", O::Jb)));
        put(0xE3, flow(form("jcxz", O::Jb)));
        put(0xE4, form("in", O::AL, O::Ib, O::none, 1));
        put(0xE5, form("in", O::AX, O::Ib, O::none, 2));
        put(0xE6, form("out", O::Ib, O::AL, O::none, 1));
        put(0xE7, form("out", O::Ib, O::AX, O::none, 2));
        put(0xE8, flow(form("call", O::Jv)));
        put(0xE9, flow(form("jmp", O::Jv)));
        put(0xEA, flow(form("jmp", O::Ap)));
        put(0xEB, flow(form("jmp", O::Jb_short)));
        put(0xEC, form("in", O::AL, O::DX, O::none, 1));
        put(0xED, form("in", O::AX, O::DX, O::none, 2));
        put(0xEE, form("out", O::DX, O::AL, O::none, 1));
        put(0xEF, form("out", O::DX, O::AX, O::none, 2));
        put(0xF0, prefix(form("lock")));
        put(0xF1, undocumented(prefix(form("lock")))); // LOCK again
        put(0xF2, prefix(form("repne")));
        put(0xF3, prefix(form("rep")));
        put(0xF4, form("hlt"));
        put(0xF5, form("cmc"));
        for (unsigned reg = 0; reg < 8; ++reg) {
            const Form b =
                reg < 2 ? form("test", O::Eb, O::Ib, O::none, 1) : form(group3[reg], O::Eb, O::none, O::none, 1);
            const Form w =
                reg < 2 ? form("test", O::Ev, O::Iv, O::none, 2) : form(group3[reg], O::Ev, O::none, O::none, 2);
            put(0xF6, reg, reg == 1 ? undocumented(b) : b);
            put(0xF7, reg, reg == 1 ? undocumented(w) : w);
        }
        put(0xF8, form("clc"));
        put(0xF9, form("stc"));
        put(0xFA, form("cli"));
        put(0xFB, form("sti"));
        put(0xFC, form("cld"));
        put(0xFD, form("std"));
        // FEh: INC and DEC of a byte, and on the 8086 FFh's other forms again on a byte.
        put(0xFE, 0, form("inc", O::Eb, O::none, O::none, 1));
        put(0xFE, 1, form("dec", O::Eb, O::none, O::none, 1));
        put(0xFE, 2, undocumented(flow(form("call", O::Eb, O::none, O::none, 1, P86))));
        put(0xFE, 3, undocumented(flow(form("call", O::Ep_byte, O::none, O::none, 1, P86))));
        put(0xFE, 4, undocumented(flow(form("jmp", O::Eb, O::none, O::none, 1, P86))));
        put(0xFE, 5, undocumented(flow(form("jmp", O::Ep_byte, O::none, O::none, 1, P86))));
        put(0xFE, 6, undocumented(form("push", O::Eb, O::none, O::none, 1, P86)));
        put(0xFE, 7, undocumented(form("push", O::Eb, O::none, O::none, 1, P86)));
        put(0xFF, 0, form("inc", O::Ev, O::none, O::none, 2));
        put(0xFF, 1, form("dec", O::Ev, O::none, O::none, 2));
        put(0xFF, 2, flow(form("call", O::Ev_near, O::none, O::none, 2)));
        put(0xFF, 3, flow(form("call", O::Ep, O::none, O::none, 2)));
        put(0xFF, 4, flow(form("jmp", O::Ev_near, O::none, O::none, 2)));
        put(0xFF, 5, flow(form("jmp", O::Ep, O::none, O::none, 2)));
        put(0xFF, 6, form("push", O::Ev, O::none, O::none, 2));
        put(0xFF, 7, undocumented(form("push", O::Ev, O::none, O::none, 2)));

        // The 80286's 0Fh page, as real mode has it: the descriptor tables'
        // registers, the MSW and CLTS. The rest (0Fh 00h, LAR, LSL, LOADALL)
        // is protected mode's, or undocumented and not run here.
        constexpr const char* tables[4] = {"sgdt", "sidt", "lgdt", "lidt"};
        for (unsigned reg = 0; reg < 4; ++reg)
            put2(0x01, reg, form(tables[reg], O::Ms, O::none, O::none, 0, P286));
        put2(0x01, 4, form("smsw", O::Ev, O::none, O::none, 2, P286));
        put2(0x01, 6, form("lmsw", O::Ev, O::none, O::none, 2, P286));
        m.paged = cpu & P286;
        m.strict = cpu & P286;
        if (cpu & P286)
            for (auto& slot : m.two[0x06])
                slot = form("clts", O::none, O::none, O::none, 0, P286);
    }
};

constexpr Map build(std::uint8_t cpu)
{
    Builder b{{}, cpu};
    b.build();
    return b.m;
}

constexpr Map map_8086 = build(on_8086);
constexpr Map map_80286 = build(on_80286);

} // namespace

const Map& map(Model model)
{
    return model == Model::i8086 ? map_8086 : map_80286;
}

} // namespace nybble::cpu::opcodes
