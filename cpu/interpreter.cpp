// The interpreter: one switch over the opcode byte for the instructions
// programs run all the time, and one for the rare ones, compiled once for
// each processor (Core<Model>), so that nothing of the 80286's costs the
// 8086 anything. The 8086's run loop (Mode::hot) compiles only the first,
// with no prefixes and no trap flag, and leaves the rest to the full
// interpreter a whole instruction at a time; step() and that full
// interpreter compile both. The 80286 runs the full interpreter alone,
// rare286() and page0f() before the 8086's rare forms, with the fault
// state (FaultState) that puts an instruction back when it faults.
// cpu_test's CpuTable holds both to the one table of forms (opcodes.hpp).
//
// The 80286's ways, each pinned by the hardware cases in tests/80286 or by
// cpu_test's hand-worked ones (Quirks *_286, Cpu286, Interrupts *_286):
// its 80186 and 80286 instructions; INT 6 where the table has no form or a
// form that needs memory is given a register; shift counts and ENTER's
// level taken to 5 bits; PUSH SP as it was; a divide error, BOUND and its
// exceptions return to the instruction; flags bits 12 to 15 clear; AAA and
// AAS on the whole of AX, DAA and DAS correcting by AL above 99h and
// carrying out of the low digit; INT 13 for a word at offset FFFFh (a
// string instruction's pointer and count stepped all the same) and for an
// instruction past its segment's end or longer than 10 bytes; a frame
// that would fault shuts it down; the MSW, LIDT's table and its limit.
//
// The 8086 records the first opcode it runs that a later processor runs
// otherwise (Cpu::first_later), in its rare path alone: 60h to 6Fh and C1h
// are there, not in the run loop, for it.
//
// The 8086's quirks that this interpreter follows, each with what pins it
// (cpu_test's cases, or the hardware cases cpu_conformance runs, by file):
// - 60h to 6Fh are the conditional jumps 70h to 7Fh again (conformance 60-6F).
// - 0Fh is POP CS (Quirks pop_cs).
// - C0h, C1h, C8h and C9h are RET imm16, RET, RETF imm16 and RETF again
//   (Quirks c0_ret_imm16 to c9_retf; conformance C0, C1, C8, C9).
// - D6h is SALC: AL is all CF, and no flag changes (Quirks salc_*; conformance D6).
// - D0h to D3h /6 are SETMO and SETMOC: all ones, SETMOC only where CL is
//   not 0, with an OR's flags (Quirks setmo_*, setmoc_*; conformance D0.6-D3.6).
// - F6h and F7h /1 are TEST again; 8Fh is POP r/m whatever its reg field;
//   FFh /7 is PUSH again (conformance F6.1, F7.1, 8F, FF.7).
// - FEh /2 to /7 are FFh's forms on a byte: memory's high byte reads as
//   FFh, a register as its pair with the bytes swapped, and a far form
//   takes its segment's byte from the default segment whatever the prefix
//   (Quirks fe_*, es_fe_3_memory_bp).
// - 8Ch and 8Eh pick the segment register by two bits of reg (conformance 8C, 8E).
// - LEA, LES, LDS and the far CALL and JMP of FFh, given a register where
//   they need an address, take the register's value as the offset in DS
//   (conformance 8D, C4, C5, FF.3, FF.5).
// - PUSH SP pushes SP as it is after the decrement, as does FFh /6 on SP
//   (conformance 54, FF.6).
// - A REP or REPNE prefix before IMUL or IDIV negates the result; before MUL
//   and DIV it is nothing (Quirks rep_mul_*, rep_imul_*, repne_imul_byte;
//   conformance F6.5, F6.7, F7.5, F7.7).
// - REPNE before MOVS, LODS and STOS is REP; a REP with CX 0 does nothing
//   (Quirks repne_movsb, rep_movsb_cx_0).
// - A segment override before a string instruction moves its source, never
//   ES:DI (Quirks cs_movsb, ss_rep_movsw_wraps, cs_rep_movsb_backward_wraps).
// - F0h and F1h are both LOCK, which does nothing here (Budget lock_f1_rep).
// - D8h to DFh (ESC) decode their operand and do nothing; 9Bh (WAIT) does
//   nothing (conformance D8-DF).
// - AAM 0 is a divide error, its flags those of 0 - 0; divide errors return
//   past the instruction (Interrupts aam_0, div_*; Quirks aam_0).
// - DAA, DAS, AAA and AAS leave OF, and AAA and AAS SF, ZF and PF, as their
//   add or subtract of the correction sets them; DAA and DAS correct the
//   high digit by AL as it was (above 9Fh with AF set, above 99h with it
//   clear), never for a borrow out of the low digit (conformance 27, 2F,
//   37, 3F, every flag; Quirks daa_*, das_*).
// - SHL leaves AF as the ALU's add of the value to itself does; SHR and SAR
//   clear it (conformance D0.4, D1.4, D2.4, D3.4, every flag).
// - A trap follows an instruction begun with TF set, after any interrupt
//   it raised; a segment register load holds it off for one instruction
//   (Traps).
// - IN reads all ones from an empty bus (Ports).
// - Words wrap at the end of their segment and at the end of memory, and
//   code runs on across both, however it got there (Wrap, FarToTheEnd,
//   CpuDifferential).
#include "core.hpp"

namespace nybble::cpu {

// The six forms of an ALU operation, as opcodes 8 * op to 8 * op + 5 give
// them: r/m8, r8; r/m16, r16; r8, r/m8; r16, r/m16; AL, imm8; AX, imm16.
// CMP writes nothing back.
#define NYBBLE_ALU_FORMS(op)                                                                                           \
    case 8 * static_cast<int>(op): {                                                                                   \
        modrm<M>(p.over);                                                                                              \
        if (op == Alu::ADD && M != Mode::step && m.mod == 0 && m.reg == 0 && m.rm == 0 && !(at286 && fault))           \
            [[unlikely]] {                                                                                             \
            if (blank(c, mem, linear(CS, p.start))) {                                                                  \
                ip = p.start;                                                                                          \
                budget = before;                                                                                       \
                return Flow::blank;                                                                                    \
            }                                                                                                          \
        }                                                                                                              \
        const auto v = alu<false>(op, rm8(), r8(m.reg));                                                               \
        if (op != Alu::CMP)                                                                                            \
            set_rm8(static_cast<std::uint8_t>(v));                                                                     \
        break;                                                                                                         \
    }                                                                                                                  \
    case 8 * static_cast<int>(op) + 1: {                                                                               \
        modrm<M>(p.over);                                                                                              \
        const auto v = alu<true>(op, rm16(), r[m.reg]);                                                                \
        if (op != Alu::CMP)                                                                                            \
            set_rm16(static_cast<std::uint16_t>(v));                                                                   \
        break;                                                                                                         \
    }                                                                                                                  \
    case 8 * static_cast<int>(op) + 2: {                                                                               \
        modrm<M>(p.over);                                                                                              \
        const auto v = alu<false>(op, r8(m.reg), rm8());                                                               \
        if (op != Alu::CMP)                                                                                            \
            set_r8(m.reg, static_cast<std::uint8_t>(v));                                                               \
        break;                                                                                                         \
    }                                                                                                                  \
    case 8 * static_cast<int>(op) + 3: {                                                                               \
        modrm<M>(p.over);                                                                                              \
        const auto v = alu<true>(op, r[m.reg], rm16());                                                                \
        if (op != Alu::CMP)                                                                                            \
            r[m.reg] = static_cast<std::uint16_t>(v);                                                                  \
        break;                                                                                                         \
    }                                                                                                                  \
    case 8 * static_cast<int>(op) + 4: {                                                                               \
        const auto v = alu<false>(op, r8(AL), fetch8<M>());                                                            \
        if (op != Alu::CMP)                                                                                            \
            set_r8(AL, static_cast<std::uint8_t>(v));                                                                  \
        break;                                                                                                         \
    }                                                                                                                  \
    case 8 * static_cast<int>(op) + 5: {                                                                               \
        const auto v = alu<true>(op, r[AX], fetch16<M>());                                                             \
        if (op != Alu::CMP)                                                                                            \
            r[AX] = static_cast<std::uint16_t>(v);                                                                     \
        break;                                                                                                         \
    }

// One instruction, prefixes and all: next when it ran, leave when it ran
// and the run loop cannot take what follows, cold when the run loop leaves
// it to the full interpreter, or why the run stopped.
template<Model P> template<Mode M> [[gnu::always_inline]] inline Flow Cpu::Core<P>::instruction(std::uint64_t& budget)
{
    constexpr bool hot = M == Mode::hot;
    // The run loop takes no prefixes, so there the budget before the
    // instruction is always one more than after its opcode.
    const std::uint64_t before = budget;
    --budget;
    Prefixes p{ip, no_override, 0};
    const std::uint16_t start_cs = hot ? 0 : s[CS]; // for a trap, which may follow a far jump
    const bool trap = !hot && (f & TF);
    bool hold = false; // a segment register load holds off the trap
    if constexpr (at286) {
        start = ip;
        keep();
    }
    std::uint8_t op = fetch8<M>();
    // Prefixes belong to the instruction and each costs 1 more.
    if (!hot && is_prefix(op)) [[unlikely]] {
        do {
            if (budget == 0) {
                ip = p.start;
                return Flow::budget;
            }
            --budget;
            if (is_segment_prefix(op))
                p.over = prefix_segment(op);
            else if (op == REP || op == REPNE)
                p.rep = op;
            else if (!at286 && op == 0xF1)
                later(p.start, op);
            op = fetch8<M>();
        } while (is_prefix(op) && !(at286 && fault));
    }

    // The 80286 runs nothing of an instruction that faults in its prefixes.
    unsigned dispatch = op;
    if constexpr (at286)
        if (fault)
            dispatch = 0x90;
    switch (at286 ? dispatch : op) {
        NYBBLE_ALU_FORMS(Alu::ADD)
        NYBBLE_ALU_FORMS(Alu::OR)
        NYBBLE_ALU_FORMS(Alu::ADC)
        NYBBLE_ALU_FORMS(Alu::SBB)
        NYBBLE_ALU_FORMS(Alu::AND)
        NYBBLE_ALU_FORMS(Alu::SUB)
        NYBBLE_ALU_FORMS(Alu::XOR)
        NYBBLE_ALU_FORMS(Alu::CMP)

    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x47: r[op & 7] = static_cast<std::uint16_t>(inc<true>(r[op & 7])); break;
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4D:
    case 0x4E:
    case 0x4F: r[op & 7] = static_cast<std::uint16_t>(dec<true>(r[op & 7])); break;
    case 0x50:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x55:
    case 0x56:
    case 0x57: push(r[op & 7]); break;
    case 0x54: // the 8086 pushes SP as it is after the decrement, the 80286 as it was
        if constexpr (at286) {
            push(r[SP]);
            break;
        }
        r[SP] = static_cast<std::uint16_t>(r[SP] - 2);
        wr16(SS, r[SP], r[SP]);
        break;
    case 0x58:
    case 0x59:
    case 0x5A:
    case 0x5B:
    case 0x5C:
    case 0x5D:
    case 0x5E:
    case 0x5F: {
        const std::uint16_t v = pop();
        r[op & 7] = v;
        break;
    }

    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77:
    case 0x78:
    case 0x79:
    case 0x7A:
    case 0x7B:
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F: {
        const auto d = static_cast<std::int8_t>(fetch8<M>());
        if (condition(op & 0x0F))
            ip = static_cast<std::uint16_t>(ip + d);
        break;
    }

    case 0x80:
    case 0x82: { // 82h is 80h again
        modrm<M>(p.over);
        const auto group = static_cast<Alu>(m.reg);
        const auto v = alu<false>(group, rm8(), fetch8<M>());
        if (group != Alu::CMP)
            set_rm8(static_cast<std::uint8_t>(v));
        break;
    }
    case 0x81:
    case 0x83: {
        modrm<M>(p.over);
        const std::uint16_t imm =
            op == 0x81 ? fetch16<M>() : static_cast<std::uint16_t>(static_cast<std::int8_t>(fetch8<M>()));
        const auto group = static_cast<Alu>(m.reg);
        const auto v = alu<true>(group, rm16(), imm);
        if (group != Alu::CMP)
            set_rm16(static_cast<std::uint16_t>(v));
        break;
    }
    case 0x84:
        modrm<M>(p.over);
        logic<false>(rm8() & r8(m.reg));
        break;
    case 0x85:
        modrm<M>(p.over);
        logic<true>(rm16() & r[m.reg]);
        break;
    case 0x86: {
        modrm<M>(p.over);
        const std::uint8_t v = rm8();
        set_rm8(r8(m.reg));
        set_r8(m.reg, v);
        break;
    }
    case 0x87: {
        modrm<M>(p.over);
        const std::uint16_t v = rm16();
        set_rm16(r[m.reg]);
        r[m.reg] = v;
        break;
    }
    case 0x88:
        modrm<M>(p.over);
        set_rm8(r8(m.reg));
        break;
    case 0x89:
        modrm<M>(p.over);
        set_rm16(r[m.reg]);
        break;
    case 0x8A:
        modrm<M>(p.over);
        set_r8(m.reg, rm8());
        break;
    case 0x8B:
        modrm<M>(p.over);
        r[m.reg] = rm16();
        break;
    case 0x8D: // LEA
        modrm<M>(p.over);
        if (m.mod == 3) {
            if constexpr (at286) {
                raise(6, Cause::invalid_opcode, p);
                break;
            }
            address_of_register(m.rm, p.over);
        }
        r[m.reg] = ea;
        break;

    case 0x90: break;
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x94:
    case 0x95:
    case 0x96:
    case 0x97: {
        const std::uint16_t v = r[op & 7];
        r[op & 7] = r[AX];
        r[AX] = v;
        break;
    }
    case 0x98: set_r8(AH, (r8(AL) & 0x80) ? 0xFF : 0); break; // CBW
    case 0x99: r[DX] = (r[AX] & 0x8000) ? 0xFFFF : 0; break; // CWD
    case 0x9C: push(f); break;
    case 0x9D:
        f = flags_of<P>(pop());
        if (hot && !runs_hot()) [[unlikely]]
            return Flow::leave;
        break;

    case 0xA0: {
        const std::uint16_t a = fetch16<M>();
        set_r8(AL, rd8(data_seg(p.over), a));
        break;
    }
    case 0xA1: {
        const std::uint16_t a = fetch16<M>();
        r[AX] = rd16(data_seg(p.over), a);
        break;
    }
    case 0xA2: {
        const std::uint16_t a = fetch16<M>();
        wr8(data_seg(p.over), a, r8(AL));
        break;
    }
    case 0xA3: {
        const std::uint16_t a = fetch16<M>();
        wr16(data_seg(p.over), a, r[AX]);
        break;
    }
    case 0xA8: logic<false>(r8(AL) & fetch8<M>()); break;
    case 0xA9: logic<true>(r[AX] & fetch16<M>()); break;

    case 0xA4:
    case 0xA5:
    case 0xA6:
    case 0xA7:
    case 0xAA:
    case 0xAB:
    case 0xAC:
    case 0xAD:
    case 0xAE:
    case 0xAF:
        if constexpr (at286) {
            const Flow stop = string<M>(op, p, budget, before);
            if (stop != Flow::next)
                return stop;
            break;
        }
        if (!p.rep) {
            string_once(op, p.over);
            break;
        }
        while (r[CX] != 0) {
            if (budget == 0) { // resumes from its first prefix, as after an interrupt
                ip = p.start;
                return Flow::budget;
            }
            --budget;
            string_once(op, p.over);
            --r[CX];
            // CMPS and SCAS end where ZF is not as REPE or REPNE needs it
            if ((op & 0xF6) == 0xA6 && static_cast<bool>(f & ZF) != (p.rep == REP))
                break;
        }
        break;

    // One case for each, so that which half of which register is known.
    case 0xB0: set_r8(AL, fetch8<M>()); break;
    case 0xB1: set_r8(CL, fetch8<M>()); break;
    case 0xB2: set_r8(DL, fetch8<M>()); break;
    case 0xB3: set_r8(BL, fetch8<M>()); break;
    case 0xB4: set_r8(AH, fetch8<M>()); break;
    case 0xB5: set_r8(CH, fetch8<M>()); break;
    case 0xB6: set_r8(DH, fetch8<M>()); break;
    case 0xB7: set_r8(BH, fetch8<M>()); break;
    case 0xB8:
    case 0xB9:
    case 0xBA:
    case 0xBB:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF: r[op & 7] = fetch16<M>(); break;

    case 0xC3: ip = pop(); break;
    case 0xC6: {
        modrm<M>(p.over);
        if (at286 && m.reg != 0) {
            raise(6, Cause::invalid_opcode, p);
            break;
        }
        const std::uint8_t v = fetch8<M>();
        set_rm8(v);
        break;
    }
    case 0xC7: {
        modrm<M>(p.over);
        if (at286 && m.reg != 0) {
            raise(6, Cause::invalid_opcode, p);
            break;
        }
        const std::uint16_t v = fetch16<M>();
        set_rm16(v);
        break;
    }
    case 0xCD: {
        const std::uint8_t n = fetch8<M>();
        interrupt(n, Cause::int_n, s[CS], p.start);
        if (hot && !runs_hot()) [[unlikely]]
            return Flow::leave;
        break;
    }
    case 0xCF:
        interrupt_return();
        if (hot && !runs_hot()) [[unlikely]]
            return Flow::leave;
        break;

    case 0xE0:
    case 0xE1:
    case 0xE2: { // LOOPNZ, LOOPZ, LOOP
        const auto d = static_cast<std::int8_t>(fetch8<M>());
        --r[CX];
        const bool z = f & ZF;
        if (r[CX] != 0 && (op == 0xE2 || z == (op == 0xE1)))
            ip = static_cast<std::uint16_t>(ip + d);
        break;
    }
    case 0xE3: {
        const auto d = static_cast<std::int8_t>(fetch8<M>());
        if (r[CX] == 0)
            ip = static_cast<std::uint16_t>(ip + d);
        break;
    }
    case 0xE8: {
        const std::uint16_t d = fetch16<M>();
        push(ip);
        ip = static_cast<std::uint16_t>(ip + d);
        break;
    }
    case 0xE9: {
        const std::uint16_t d = fetch16<M>();
        ip = static_cast<std::uint16_t>(ip + d);
        break;
    }
    case 0xEB: {
        const auto d = static_cast<std::int8_t>(fetch8<M>());
        ip = static_cast<std::uint16_t>(ip + d);
        break;
    }

    case 0xF4: return Flow::halt;
    case 0xF6:
    case 0xF7: {
        modrm<M>(p.over);
        const bool w = op & 1;
        const auto group = static_cast<Group3>(m.reg);
        switch (group) {
        case Group3::TEST:
        case Group3::TEST_ALIAS:
            if (w)
                logic<true>(rm16() & fetch16<M>());
            else
                logic<false>(rm8() & fetch8<M>());
            break;
        case Group3::NOT:
            if (w)
                set_rm16(static_cast<std::uint16_t>(~rm16()));
            else
                set_rm8(static_cast<std::uint8_t>(~rm8()));
            break;
        case Group3::NEG:
            if (w)
                set_rm16(static_cast<std::uint16_t>(alu<true>(Alu::SUB, 0, rm16())));
            else
                set_rm8(static_cast<std::uint8_t>(alu<false>(Alu::SUB, 0, rm8())));
            break;
        case Group3::MUL:
        case Group3::IMUL:
            if (w)
                multiply<true>(group, rm16(), p.rep);
            else
                multiply<false>(group, rm8(), p.rep);
            break;
        case Group3::DIV:
        case Group3::IDIV:
            if (!(w ? divide<true>(group, rm16(), p.rep) : divide<false>(group, rm8(), p.rep))) {
                if constexpr (at286) // which returns to the divide
                    ip = p.start;
                interrupt(0, Cause::divide_error, s[CS], p.start);
                if (hot && !runs_hot()) [[unlikely]]
                    return Flow::leave;
            }
            break;
        }
        break;
    }
    case 0xF8: f &= ~CF; break;
    case 0xF9: f |= CF; break;
    case 0xFA: f &= ~IF; break;
    case 0xFB: f |= IF; break;
    case 0xFC: f &= ~DF; break;
    case 0xFD: f |= DF; break;
    case 0xFF: {
        modrm<M>(p.over);
        switch (static_cast<Group5>(m.reg)) {
        case Group5::INC: set_rm16(static_cast<std::uint16_t>(inc<true>(rm16()))); break;
        case Group5::DEC: set_rm16(static_cast<std::uint16_t>(dec<true>(rm16()))); break;
        case Group5::CALL:
        case Group5::JMP: {
            const std::uint16_t to = rm16();
            if (m.reg == static_cast<std::uint8_t>(Group5::CALL))
                push(ip);
            ip = to;
            break;
        }
        case Group5::CALL_FAR:
        case Group5::JMP_FAR: {
            if (m.mod == 3) {
                if constexpr (at286) {
                    raise(6, Cause::invalid_opcode, p);
                    break;
                }
                address_of_register(m.rm, p.over);
            }
            const std::uint16_t to_ip = rd16(eseg, ea);
            const std::uint16_t to_cs = rd16(eseg, static_cast<std::uint16_t>(ea + 2));
            far_to(to_cs, to_ip, m.reg == static_cast<std::uint8_t>(Group5::CALL_FAR));
            if (hot && !runs_hot()) [[unlikely]]
                return Flow::leave;
            break;
        }
        case Group5::PUSH:
        case Group5::PUSH_ALIAS: { // SP is decremented before the operand is read, on the 8086
            if constexpr (at286) {
                push(rm16());
                break;
            }
            r[SP] = static_cast<std::uint16_t>(r[SP] - 2);
            const std::uint16_t v = rm16();
            wr16(SS, r[SP], v);
            break;
        }
        }
        break;
    }

    default:
        if constexpr (hot) { // the whole instruction again, by the full interpreter
            ip = p.start;
            budget = before;
            return Flow::cold;
        } else {
            const Flow stop = rare<M>(op, p, budget, before, hold);
            if (stop != Flow::next)
                return stop;
        }
        break;
    }

    if constexpr (at286) {
        // A fault puts back what the instruction did and returns to it.
        if (fault) [[unlikely]] {
            put_back();
            raise(13, Cause::segment_overrun, p);
        }
        if (shut) [[unlikely]] {
            put_back();
            ip = p.start;
            shut = false;
            return Flow::shutdown;
        }
    }
    // A trap flag set when the instruction began single-steps it.
    if (!hot && trap && !hold) [[unlikely]]
        interrupt(1, Cause::trap, start_cs, p.start);
    return Flow::next;
}

#undef NYBBLE_ALU_FORMS

// The instructions the run loop leaves to the full interpreter: those that
// programs seldom run, or that stop it.
template<Model P>
template<Mode M>
[[gnu::always_inline]] inline Flow Cpu::Core<P>::rare(
    std::uint8_t op, const Prefixes& p, std::uint64_t& budget, std::uint64_t before, bool& hold)
{
    if constexpr (at286) {
        bool handled = true;
        const Flow stop = rare286<M>(op, p, budget, before, hold, handled);
        if (handled)
            return stop;
    } else if ((op & 0xF0) == 0x60 || op == 0xC0 || op == 0xC1 || op == 0xC8 || op == 0xC9 || op == 0x0F) {
        later(p.start, op);
    }
    switch (op) {
    // 60h to 6Fh are the conditional jumps again, C1h is RET again.
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F: {
        const auto d = static_cast<std::int8_t>(fetch8<M>());
        if (condition(op & 0x0F))
            ip = static_cast<std::uint16_t>(ip + d);
        break;
    }
    case 0xC1: ip = pop(); break;
    case 0x06:
    case 0x0E:
    case 0x16:
    case 0x1E: push(s[op >> 3]); break;
    case 0x07:
    case 0x0F:
    case 0x17:
    case 0x1F: // 0Fh is POP CS
        set_seg(op >> 3, pop());
        hold = true;
        break;

    case 0x27:
    case 0x2F: { // DAA, DAS: one add or subtract of the correction,
                 // which sets OF, SF, ZF and PF; AF and CF say which
                 // digits it corrected. The high digit is corrected by
                 // AL as it was, or by CF: on the 8086 where AL was above
                 // 9Fh with AF set, above 99h with AF clear (DAA of 9Ah
                 // with AF set is A0h, CF clear); on the 80286 where it
                 // was above 99h. The 80286 sets CF also for a carry or
                 // borrow out of the low digit's correction, the 8086
                 // never.
        const std::uint8_t al = r8(AL);
        const bool low = (al & 0x0F) > 9 || (f & AF);
        const bool high = al > (!at286 && (f & AF) ? 0x9F : 0x99) || (f & CF);
        const bool out = at286 && low && (op == 0x27 ? al >= 0xFA : al < 0x06);
        const std::uint8_t fix = static_cast<std::uint8_t>((low ? 0x06 : 0) | (high ? 0x60 : 0));
        set_r8(AL, static_cast<std::uint8_t>(alu<false>(op == 0x27 ? Alu::ADD : Alu::SUB, al, fix)));
        f = static_cast<std::uint16_t>((f & ~(AF | CF)) | (low ? AF : 0) | (high || out ? CF : 0));
        break;
    }
    case 0x37:
    case 0x3F: { // AAA, AAS: AL plus or minus 6 (or 0) by the ALU,
                 // which sets OF, SF, ZF and PF on the whole byte;
                 // then AH steps by one and AL keeps its low digit.
                 // The 80286 adds or subtracts the 6 on the whole of
                 // AX, so that AL's carry or borrow reaches AH too.
        const std::uint8_t al = r8(AL);
        const bool adjust = (al & 0x0F) > 9 || (f & AF);
        const auto v = alu<false>(op == 0x37 ? Alu::ADD : Alu::SUB, al, adjust ? 6 : 0);
        if (adjust) {
            if constexpr (at286)
                r[AX] = static_cast<std::uint16_t>(r[AX] + (op == 0x37 ? 6 : -6));
            set_r8(AH, static_cast<std::uint8_t>(r8(AH) + (op == 0x37 ? 1 : -1)));
        }
        set_r8(AL, static_cast<std::uint8_t>(v & 0x0F));
        f = static_cast<std::uint16_t>((f & ~(AF | CF)) | (adjust ? AF | CF : 0));
        break;
    }

    case 0x8C:
        modrm<M>(p.over);
        set_rm16(s[m.reg & 3]);
        break; // two bits pick the segment
    case 0x8E:
        modrm<M>(p.over);
        set_seg(m.reg & 3, rm16());
        hold = true;
        break;
    case 0x8F: { // POP r/m, whatever the reg field
        modrm<M>(p.over);
        const std::uint16_t v = pop();
        set_rm16(v);
        break;
    }
    case 0x9A: {
        const std::uint16_t new_ip = fetch16<M>();
        far_to(fetch16<M>(), new_ip, true);
        break;
    }
    case 0x9B: break; // WAIT: no coprocessor to wait for
    case 0x9E: f = flags_of<P>(static_cast<std::uint16_t>((f & 0xFF00) | r8(AH))); break; // SAHF
    case 0x9F: set_r8(AH, static_cast<std::uint8_t>(f)); break; // LAHF

    case 0xC0:
    case 0xC2: { // C0h is RET imm16 again
        const std::uint16_t n = fetch16<M>();
        ip = pop();
        r[SP] = static_cast<std::uint16_t>(r[SP] + n);
        break;
    }
    case 0xC4:
    case 0xC5: { // LES, LDS
        modrm<M>(p.over);
        if (m.mod == 3)
            address_of_register(m.rm, p.over);
        r[m.reg] = rd16(eseg, ea);
        set_seg(op == 0xC4 ? ES : DS, rd16(eseg, static_cast<std::uint16_t>(ea + 2)));
        break;
    }
    case 0xC8:
    case 0xCA: { // C8h is RETF imm16 again
        const std::uint16_t n = fetch16<M>();
        ip = pop();
        set_seg(CS, pop());
        r[SP] = static_cast<std::uint16_t>(r[SP] + n);
        break;
    }
    case 0xC9:
    case 0xCB: // C9h is RETF again
        ip = pop();
        set_seg(CS, pop());
        break;
    case 0xCC: interrupt(3, Cause::int3, s[CS], p.start); break;
    case 0xCE:
        if (f & OF)
            interrupt(4, Cause::into, s[CS], p.start);
        break;

    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3: {
        modrm<M>(p.over);
        const unsigned count = op & 2 ? r8(CL) : 1;
        const auto group = static_cast<Shift>(m.reg);
        if (op & 1)
            set_rm16(static_cast<std::uint16_t>(shift<true>(group, rm16(), count)));
        else
            set_rm8(static_cast<std::uint8_t>(shift<false>(group, rm8(), count)));
        break;
    }
    case 0xD4: { // AAM: a division, so a zero base is a divide error
        const std::uint8_t base = fetch8<M>();
        if (base == 0 && at286) { // before any step, and back to the AAM
            raise(0, Cause::divide_error, p);
            break;
        }
        if (base == 0) {
            // The division's first step, the dividend's high half less the
            // divisor, 0 - 0, sets the flags before the divide error.
            alu<false>(Alu::SUB, 0, 0);
            interrupt(0, Cause::divide_error, s[CS], p.start);
            break;
        }
        const std::uint8_t al = r8(AL);
        set_r8(AH, static_cast<std::uint8_t>(al / base));
        set_r8(AL, static_cast<std::uint8_t>(al % base));
        set_arith(szp<false>(r8(AL)));
        break;
    }
    case 0xD5: { // AAD
        const std::uint8_t base = fetch8<M>();
        const auto v = alu<false>(Alu::ADD, r8(AL), static_cast<std::uint8_t>(r8(AH) * base));
        r[AX] = static_cast<std::uint16_t>(v);
        break;
    }
    case 0xD6: set_r8(AL, (f & CF) ? 0xFF : 0); break; // SALC
    case 0xD7: set_r8(AL, rd8(data_seg(p.over), static_cast<std::uint16_t>(r[BX] + r8(AL)))); break; // XLAT
    case 0xD8:
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
        modrm<M>(p.over); // ESC: the address goes to a coprocessor there is not
        break;

    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF: {
        const std::uint16_t port = op < 0xEC ? fetch8<M>() : r[DX];
        if (at286 && fault)
            break;
        if constexpr (M != Mode::step) { // run() stops before it, and it costs nothing
            c.port_ = port;
            ip = p.start;
            budget = before;
            return Flow::port;
        }
        // An empty bus reads as all ones.
        if (op == 0xE4 || op == 0xEC)
            set_r8(AL, 0xFF);
        else if (op == 0xE5 || op == 0xED)
            r[AX] = 0xFFFF;
        break;
    }
    case 0xEA: {
        const std::uint16_t new_ip = fetch16<M>();
        far_to(fetch16<M>(), new_ip, false);
        break;
    }
    case 0xF5: f ^= CF; break;
    case 0xFE: {
        modrm<M>(p.over);
        switch (static_cast<Group5>(m.reg)) {
        case Group5::INC: set_rm8(static_cast<std::uint8_t>(inc<false>(rm8()))); break;
        case Group5::DEC: set_rm8(static_cast<std::uint8_t>(dec<false>(rm8()))); break;
        // The word forms again, on a byte: the high byte reads as FFh,
        // and a register reads as its pair with the bytes swapped.
        case Group5::CALL:
        case Group5::JMP: {
            const std::uint16_t to = m.mod == 3 ? static_cast<std::uint16_t>(std::rotl(r[m.rm & 3], 8))
                                                : static_cast<std::uint16_t>(0xFF00 | rd8(eseg, ea));
            if (m.reg == static_cast<std::uint8_t>(Group5::CALL))
                push(ip);
            ip = to;
            break;
        }
        case Group5::CALL_FAR:
        case Group5::JMP_FAR: {
            if (m.mod == 3)
                address_of_register(m.rm & 3, p.over);
            // the segment's byte comes from the default segment, override or not
            const bool by_bp = m.mod != 3 && forms[m.rm].segment == SS && !m.is_direct();
            const std::uint16_t to_ip = static_cast<std::uint16_t>(0xFF00 | rd8(eseg, ea));
            const std::uint16_t to_cs =
                static_cast<std::uint16_t>(0xFF00 | rd8(by_bp ? SS : DS, static_cast<std::uint16_t>(ea + 2)));
            far_to(to_cs, to_ip, m.reg == static_cast<std::uint8_t>(Group5::CALL_FAR));
            break;
        }
        case Group5::PUSH:
        case Group5::PUSH_ALIAS:
            r[SP] = static_cast<std::uint16_t>(r[SP] - 2);
            wr16(SS, r[SP], static_cast<std::uint16_t>(0xFF00 | rm8()));
            break;
        }
        break;
    }
    default: // none: the prefixes are taken before the switch
        break;
    }
    return Flow::next;
}

// The 80286's own instructions in real mode, and its forms of the 8086's
// that differ; handled is left true for those.
template<Model P>
template<Mode M>
[[gnu::always_inline]] inline Flow Cpu::Core<P>::rare286(
    std::uint8_t op, const Prefixes& p, std::uint64_t& budget, std::uint64_t before, bool& hold, bool& handled)
{
    const auto invalid = [&] { raise(6, Cause::invalid_opcode, p); };
    switch (op) {
    case 0x0F: return page0f<M>(p);
    case 0x60: { // PUSHA: SP as it was before the first push
        const std::uint16_t sp = r[SP];
        for (int n = AX; n <= DI; ++n)
            push(n == SP ? sp : r[n]);
        break;
    }
    case 0x61: // POPA: SP's word is skipped
        for (int n = DI; n >= AX; --n) {
            const std::uint16_t v = pop();
            if (n != SP)
                r[n] = v;
        }
        break;
    case 0x62: { // BOUND: the index signed, within two words at the operand
        modrm<M>(p.over);
        if (m.mod == 3) {
            invalid();
            break;
        }
        const auto lo = static_cast<std::int16_t>(rd16(eseg, ea));
        const auto hi = static_cast<std::int16_t>(rd16(eseg, static_cast<std::uint16_t>(ea + 2)));
        const auto index = static_cast<std::int16_t>(r[m.reg]);
        if (!fault && (index < lo || index > hi))
            raise(5, Cause::bound, p);
        break;
    }
    case 0x68: push(fetch16<M>()); break;
    case 0x6A: push(static_cast<std::uint16_t>(static_cast<std::int8_t>(fetch8<M>()))); break;
    case 0x69:
    case 0x6B: { // IMUL r16, r/m16, imm: CF and OF where the product does not fit
        modrm<M>(p.over);
        const auto a = static_cast<std::int16_t>(rm16());
        const auto b = static_cast<std::int16_t>(
            op == 0x69 ? fetch16<M>() : static_cast<std::uint16_t>(static_cast<std::int8_t>(fetch8<M>())));
        const std::int32_t q = std::int32_t{a} * b;
        r[m.reg] = static_cast<std::uint16_t>(q);
        f = static_cast<std::uint16_t>((f & ~arith) | szp<true>(static_cast<std::uint16_t>(q)) |
            (q != static_cast<std::int16_t>(q) ? CF | OF : 0));
        break;
    }
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F: return string<M>(op, p, budget, before);
    case 0x63: // ARPL, which real mode does not know
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67: invalid(); break;
    case 0x8C:
        modrm<M>(p.over);
        if (m.reg >= 4)
            invalid();
        else
            set_rm16(s[m.reg]);
        break;
    case 0x8E:
        modrm<M>(p.over);
        if (m.reg >= 4 || m.reg == CS) {
            invalid();
            break;
        }
        set_seg(m.reg, rm16());
        hold = true;
        break;
    case 0x8F: { // POP r/m: the word popped, then written, then SP stepped
        modrm<M>(p.over);
        if (m.reg != 0) {
            invalid();
            break;
        }
        const std::uint16_t v = rd16(SS, r[SP]);
        const std::uint16_t sp = r[SP];
        r[SP] = static_cast<std::uint16_t>(sp + 2); // an operand at [sp] is addressed by it as it was
        set_rm16(v);
        break;
    }
    case 0x9B: // WAIT
        if ((c.msw_ & 0xA) == 0xA) // MP and TS
            raise(7, Cause::no_coprocessor, p);
        break;
    case 0xC0:
    case 0xC1:
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3: { // the count taken to 5 bits; /6 is SHL again
        modrm<M>(p.over);
        unsigned count = 1;
        if (op < 0xC2)
            count = fetch8<M>();
        else if (op & 2)
            count = r8(CL);
        count &= 0x1F;
        auto group = static_cast<Shift>(m.reg);
        if (group == Shift::SETMO)
            group = Shift::SHL;
        if (op & 1)
            set_rm16(static_cast<std::uint16_t>(shift<true>(group, rm16(), count)));
        else
            set_rm8(static_cast<std::uint8_t>(shift<false>(group, rm8(), count)));
        break;
    }
    case 0xC4:
    case 0xC5: // LES, LDS
        modrm<M>(p.over);
        if (m.mod == 3) {
            invalid();
            break;
        }
        {
            const std::uint16_t v = rd16(eseg, ea);
            const std::uint16_t sg = rd16(eseg, static_cast<std::uint16_t>(ea + 2));
            r[m.reg] = v;
            set_seg(op == 0xC4 ? ES : DS, sg);
        }
        break;
    case 0xC8: { // ENTER size, level: a frame, and level - 1 frame pointers copied into it
        const std::uint16_t size = fetch16<M>();
        const unsigned level = fetch8<M>() & 0x1F;
        push(r[BP]);
        const std::uint16_t frame = r[SP];
        if (level > 0) {
            std::uint16_t bp = r[BP];
            for (unsigned n = 1; n < level; ++n) {
                bp = static_cast<std::uint16_t>(bp - 2);
                push(rd16(SS, bp));
            }
            push(frame);
        }
        r[BP] = frame;
        r[SP] = static_cast<std::uint16_t>(r[SP] - size);
        break;
    }
    case 0xC9: { // LEAVE
        const std::uint16_t v = rd16(SS, r[BP]);
        r[SP] = static_cast<std::uint16_t>(r[BP] + 2);
        r[BP] = v;
        break;
    }
    case 0xD8:
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF: // ESC: its operand's first word is addressed for a coprocessor there is not
        modrm<M>(p.over);
        if (c.msw_ & 0xC) // EM or TS
            raise(7, Cause::no_coprocessor, p);
        else if (m.mod != 3)
            overruns(ea);
        break;
    case 0xFE:
        modrm<M>(p.over);
        if (m.reg >= 2) {
            invalid();
            break;
        }
        set_rm8(static_cast<std::uint8_t>(m.reg == 0 ? inc<false>(rm8()) : dec<false>(rm8())));
        break;
    default: handled = false; break;
    }
    return Flow::next;
}

// The 80286's page of two-byte opcodes, 0Fh xx, as real mode has it: the
// descriptor tables' registers, the MSW and CLTS; the rest is protected
// mode's, invalid here.
template<Model P> template<Mode M> [[gnu::always_inline]] inline Flow Cpu::Core<P>::page0f(const Prefixes& p)
{
    const std::uint8_t op = fetch8<M>();
    if (op == 0x06) { // CLTS
        c.msw_ = static_cast<std::uint16_t>(c.msw_ & ~0x8);
        return Flow::next;
    }
    if (op != 0x01) {
        raise(6, Cause::invalid_opcode, p);
        return Flow::next;
    }
    modrm<M>(p.over);
    switch (m.reg) {
    case 0: // SGDT, SIDT: the limit, the base's three bytes, and FFh
    case 1: {
        if (m.mod == 3)
            break;
        const std::uint32_t b = m.reg == 0 ? c.gdt_base_ : c.idt_base_;
        wr16(eseg, ea, m.reg == 0 ? c.gdt_limit_ : c.idt_limit_);
        wr16(eseg, static_cast<std::uint16_t>(ea + 2), static_cast<std::uint16_t>(b));
        wr16(eseg, static_cast<std::uint16_t>(ea + 4), static_cast<std::uint16_t>(0xFF00 | b >> 16));
        return Flow::next;
    }
    case 2: // LGDT, LIDT
    case 3: {
        if (m.mod == 3)
            break;
        const std::uint16_t limit = rd16(eseg, ea);
        const std::uint16_t low = rd16(eseg, static_cast<std::uint16_t>(ea + 2));
        const std::uint32_t b = low | std::uint32_t{rd8(eseg, static_cast<std::uint16_t>(ea + 4))} << 16;
        if (fault)
            return Flow::next;
        (m.reg == 2 ? c.gdt_limit_ : c.idt_limit_) = limit;
        (m.reg == 2 ? c.gdt_base_ : c.idt_base_) = b;
        return Flow::next;
    }
    case 4: set_rm16(c.msw_); return Flow::next; // SMSW
    case 6: { // LMSW: PE, once set, stays; protected mode is not run here
        const std::uint16_t v = rm16();
        if (fault)
            return Flow::next;
        if (v & 1) {
            ip = p.start;
            return Flow::protected_mode;
        }
        c.msw_ = static_cast<std::uint16_t>((c.msw_ & ~0xE) | (v & 0xE));
        return Flow::next;
    }
    default: break;
    }
    raise(6, Cause::invalid_opcode, p);
    return Flow::next;
}

// A string instruction on the 80286, with or without a repeat: each
// access and then its pointer's step, so that a word at offset FFFFh
// faults with its pointer (and a repeat's count) stepped, which the fault
// keeps. INS and OUTS are ports, which run() stops at as at IN and OUT.
template<Model P>
template<Mode M>
[[gnu::always_inline]] inline Flow Cpu::Core<P>::string(
    std::uint8_t op, const Prefixes& p, std::uint64_t& budget, std::uint64_t before)
{
    const bool ports = op < 0x70;
    if (ports && M != Mode::step) {
        c.port_ = r[DX];
        ip = p.start;
        budget = before;
        return Flow::port;
    }
    const bool w = op & 1;
    const auto d = static_cast<std::uint16_t>((f & DF) ? (w ? -2 : -1) : (w ? 2 : 1));
    const int src = data_seg(p.over);
    const auto read = [&](int sg, std::uint16_t off) -> std::uint16_t { return w ? rd16(sg, off) : rd8(sg, off); };
    const auto write = [&](int sg, std::uint16_t off, std::uint16_t v) {
        if (w)
            wr16(sg, off, v);
        else
            wr8(sg, off, static_cast<std::uint8_t>(v));
    };
    const auto step = [&](int n) { r[n] = static_cast<std::uint16_t>(r[n] + d); };
    const auto compare = [&](std::uint16_t a, std::uint16_t b) {
        if (w)
            alu<true>(Alu::CMP, a, b);
        else
            alu<false>(Alu::CMP, a, b);
    };
    const auto once = [&] {
        switch (op) {
        case 0x6C:
        case 0x6D: // INS, from an empty bus
            write(ES, r[DI], w ? 0xFFFF : 0xFF);
            step(DI);
            break;
        case 0x6E:
        case 0x6F: // OUTS, to nowhere
            read(src, r[SI]);
            step(SI);
            break;
        case 0xA4:
        case 0xA5: {
            const std::uint16_t v = read(src, r[SI]);
            step(SI);
            if (fault)
                break;
            write(ES, r[DI], v);
            step(DI);
            break;
        }
        case 0xA6:
        case 0xA7: {
            const std::uint16_t b = read(ES, r[DI]);
            step(DI);
            if (fault)
                break;
            const std::uint16_t a = read(src, r[SI]);
            step(SI);
            if (!fault)
                compare(a, b);
            break;
        }
        case 0xAA:
        case 0xAB:
            write(ES, r[DI], r[AX]);
            step(DI);
            break;
        case 0xAC:
        case 0xAD: {
            const std::uint16_t v = read(src, r[SI]);
            step(SI);
            if (fault)
                break;
            if (w)
                r[AX] = v;
            else
                set_r8(AL, static_cast<std::uint8_t>(v));
            break;
        }
        default: { // SCAS
            const std::uint16_t v = read(ES, r[DI]);
            step(DI);
            if (!fault)
                compare(w ? r[AX] : r8(AL), v);
            break;
        }
        }
    };
    // What a fault keeps of the steps.
    const auto keep_steps = [&] {
        this->saved[SI] = r[SI];
        this->saved[DI] = r[DI];
        this->saved[CX] = r[CX];
    };
    if (!p.rep) {
        once();
        if (fault)
            keep_steps();
        return Flow::next;
    }
    const bool compares = (op & 0xF6) == 0xA6;
    while (r[CX] != 0) {
        if (budget == 0) { // resumes from its first prefix, as after an interrupt
            ip = p.start;
            return Flow::budget;
        }
        --budget;
        once();
        --r[CX];
        if (fault) {
            keep_steps();
            break;
        }
        // CMPS and SCAS end where ZF is not as REPE or REPNE needs it
        if (compares && static_cast<bool>(f & ZF) != (p.rep == REP))
            break;
    }
    return Flow::next;
}

// The interpreter's loop: in the run loop, instruction after instruction
// until a stop, or until what it cannot run on; else one instruction.
template<Model P> template<Mode M> [[gnu::always_inline]] inline Flow Cpu::Core<P>::execute(std::uint64_t& budget)
{
    for (;;) {
        if (budget == 0) [[unlikely]]
            return Flow::budget;
        const Flow stop = instruction<M>(budget);
        if constexpr (M != Mode::hot) {
            return stop;
        } else {
            if (stop == Flow::next) [[likely]]
                continue;
            if (stop == Flow::leave)
                return Flow::next;
            if (stop != Flow::cold)
                return stop;
            save();
            const One done = one(c, budget);
            load();
            budget = done.left;
            if (done.stop != Flow::next || !runs_hot())
                return done.stop;
        }
    }
}

template<Model P> typename Cpu::Core<P>::One Cpu::Core<P>::one(Cpu& cpu, std::uint64_t budget)
{
    Core core(cpu);
    const Flow stop = core.template execute<Mode::one>(budget);
    core.save();
    return One{stop, budget};
}

template<Model P> typename Cpu::Core<P>::One Cpu::Core<P>::watched(Cpu& cpu, std::uint64_t budget, Watcher& watcher)
{
    Core core(cpu, &watcher);
    const Flow stop = core.template execute<Mode::one>(budget);
    core.save();
    return One{stop, budget};
}

// The 80286's run: the full interpreter, an instruction at a time.
template<Model P> typename Cpu::Core<P>::One Cpu::Core<P>::all(Cpu& cpu, std::uint64_t budget)
{
    Core core(cpu);
    Flow stop = Flow::next;
    while (stop == Flow::next)
        stop = core.template execute<Mode::one>(budget);
    core.save();
    return One{stop, budget};
}

// The 8086's run: its run loop, and the full interpreter where the run
// loop cannot go.
template<Model P> Stop Cpu::Core<P>::run(Cpu& cpu, std::uint64_t& budget)
{
    Core core(cpu);
    std::uint64_t left = budget;
    Flow stop = Flow::next;
    while (stop == Flow::next) {
        // Where the run loop cannot go, the full interpreter runs an
        // instruction at a time.
        if (!core.runs_hot()) {
            core.save();
            const One done = one(cpu, left);
            core.load();
            left = done.left;
            stop = done.stop;
        } else {
            stop = core.template execute<Mode::hot>(left);
        }
    }
    core.save();
    budget = left;
    return stop_of(stop);
}

Stop Cpu::run(std::uint64_t& budget)
{
    if (model_ == Model::i8086)
        return Core<Model::i8086>::run(*this, budget);
    const auto done = Core<Model::i80286>::all(*this, budget);
    budget = done.left;
    return stop_of(done.stop);
}

namespace {
template<typename Done> std::optional<Stop> stop_after_one(const Done& done, std::uint64_t& budget)
{
    budget = done.left;
    if (done.stop == Flow::next)
        return std::nullopt;
    return stop_of(done.stop);
}
} // namespace

std::optional<Stop> Cpu::run_one(std::uint64_t& budget, Watcher& watcher)
{
    if (model_ != Model::i8086)
        return stop_after_one(Core<Model::i80286>::watched(*this, budget, watcher), budget);
    return stop_after_one(Core<Model::i8086>::watched(*this, budget, watcher), budget);
}

std::optional<Stop> Cpu::run_one(std::uint64_t& budget)
{
    if (model_ != Model::i8086)
        return stop_after_one(Core<Model::i80286>::one(*this, budget), budget);
    return stop_after_one(Core<Model::i8086>::one(*this, budget), budget);
}

void Cpu::step()
{
    // Enough for a REP of 65536 and a segment of prefixes; a segment of
    // nothing but prefixes has no end and is left where it began.
    std::uint64_t budget = 1u << 20;
    if (model_ != Model::i8086) {
        Core<Model::i80286> core(*this);
        core.execute<Mode::step>(budget);
        core.save();
        return;
    }
    Core<Model::i8086> core(*this);
    core.execute<Mode::step>(budget);
    core.save();
}

} // namespace nybble::cpu
