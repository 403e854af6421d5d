// What the hardware cases cannot show and a host relies on: the budget and
// where a stop leaves CS:IP, the 1 MiB wrap, interrupts through the vector
// table and what they record, ROM, and the 8086's quirks that no hardware
// case covers, worked out by hand.
#include "cpu.hpp"
#include "disasm.hpp"
#include "encoding.hpp"
#include "opcodes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

namespace {

using nybble::cpu::Cause;
using nybble::cpu::Cpu;
using nybble::cpu::Model;
using nybble::cpu::Reg;
using nybble::cpu::Registers;
using nybble::cpu::Stop;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t code_seg = 0x1000, stack_seg = 0x3000;
using nybble::cpu::DF;
using nybble::cpu::IF;
using nybble::cpu::TF;

std::uint32_t at(std::uint16_t seg, std::uint16_t off)
{
    return (std::uint32_t{seg} << 4) + off;
}

// A machine with code at 1000:0100, data at 2000:0, stack at 3000:FFFE.
struct Machine {
    std::unique_ptr<Cpu> cpu;
    std::uint8_t* mem;
    Registers r{};

    explicit Machine(const Bytes& code, Model model = Model::i8086)
        : cpu(std::make_unique<Cpu>(model)), mem(cpu->memory())
    {
        std::memcpy(mem + at(code_seg, 0x100), code.data(), code.size());
        r.cs = code_seg;
        r.ip = 0x100;
        r.ds = r.es = 0x2000;
        r.ss = stack_seg;
        r.sp = 0xFFFE;
        r.flags = 0xF002;
    }
    void start() { cpu->set_registers(r); }
    Registers regs() const { return cpu->registers(); }
    std::uint16_t word(std::uint32_t a) const { return static_cast<std::uint16_t>(mem[a] | mem[a + 1] << 8); }
};

// --- one register at a time ------------------------------------------------

TEST(CpuRegisters, OneAtATimeAsAllAtOnce)
{
    const Registers all{
        0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, 0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD, 0x0FFF};
    const std::pair<Reg, std::uint16_t Registers::*> names[] = {{Reg::ax, &Registers::ax}, {Reg::bx, &Registers::bx},
        {Reg::cx, &Registers::cx}, {Reg::dx, &Registers::dx}, {Reg::sp, &Registers::sp}, {Reg::bp, &Registers::bp},
        {Reg::si, &Registers::si}, {Reg::di, &Registers::di}, {Reg::cs, &Registers::cs}, {Reg::ds, &Registers::ds},
        {Reg::es, &Registers::es}, {Reg::ss, &Registers::ss}, {Reg::ip, &Registers::ip},
        {Reg::flags, &Registers::flags}};
    auto whole = std::make_unique<Cpu>(), single = std::make_unique<Cpu>();
    whole->set_registers(all);
    for (const auto& [n, field] : names)
        single->set(n, all.*field);
    const Registers a = whole->registers(), b = single->registers();
    EXPECT_EQ(a.flags, 0xFFD7); // the flags as the 8086 has them, either way
    for (const auto& [n, field] : names) {
        EXPECT_EQ(b.*field, a.*field) << static_cast<int>(n);
        EXPECT_EQ(single->get(n), a.*field) << static_cast<int>(n);
        EXPECT_EQ(whole->get(n), a.*field) << static_cast<int>(n);
    }
}

TEST(CpuRegisters, ASegmentSetAloneIsTheOneThatRuns)
{
    Machine m({});
    m.start();
    const std::uint8_t code[] = {0xA0, 0x00, 0x00, 0xF4}; // MOV AL,[0]; HLT
    std::memcpy(m.mem + at(0x4000, 0x20), code, sizeof code);
    m.mem[at(0x2345, 0)] = 0x5A;
    m.cpu->set(Reg::cs, 0x4000);
    m.cpu->set(Reg::ip, 0x20);
    m.cpu->set(Reg::ds, 0x2345);
    std::uint64_t budget = 10;
    EXPECT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.cpu->get(Reg::ax) & 0xFF, 0x5A);
    EXPECT_EQ(m.cpu->get(Reg::cs), 0x4000);
    EXPECT_EQ(m.cpu->get(Reg::ip), 0x24);
}

// --- the budget --------------------------------------------------------------

struct BudgetCase {
    const char* name;
    Bytes code;
    std::uint16_t cx;
    std::uint64_t budget;
    Stop stop;
    std::uint16_t ip; // where the run left IP
    std::uint64_t left; // the budget left
    std::uint16_t cx_after;
};

class Budget : public testing::TestWithParam<BudgetCase> { };

TEST_P(Budget, StopsWhereTheUnfinishedInstructionBegan)
{
    const BudgetCase& c = GetParam();
    Machine m(c.code);
    m.r.cx = c.cx;
    m.start();
    std::uint64_t budget = c.budget;
    EXPECT_EQ(m.cpu->run(budget), c.stop);
    EXPECT_EQ(m.regs().ip, c.ip);
    EXPECT_EQ(m.regs().cs, code_seg);
    EXPECT_EQ(budget, c.left);
    EXPECT_EQ(m.regs().cx, c.cx_after);
}

Bytes with_prefixes(std::size_t n, const Bytes& tail)
{
    Bytes b(n, 0x26);
    for (std::uint8_t t : tail)
        b.push_back(t);
    return b;
}

INSTANTIATE_TEST_SUITE_P(Cpu, Budget,
    testing::Values(
        // NOP NOP HLT: 1 each
        BudgetCase{"halt", {0x90, 0x90, 0xF4}, 0, 10, Stop::halt, 0x103, 7, 0},
        BudgetCase{"spent_before_hlt", {0x90, 0x90, 0xF4}, 0, 2, Stop::budget, 0x102, 0, 0},
        BudgetCase{"nothing_to_spend", {0xF4}, 0, 0, Stop::budget, 0x100, 0, 0},
        // 300 ES prefixes cost 300 more than their NOP
        BudgetCase{"long_prefix_run_cut", with_prefixes(300, {0x90, 0xF4}), 0, 300, Stop::budget, 0x100, 0, 0},
        BudgetCase{"long_prefix_run_paid", with_prefixes(300, {0x90, 0xF4}), 0, 302, Stop::halt, 0x100 + 302, 0, 0},
        // LOCK, F1h and REP are prefixes too; JMP $ runs until the budget ends
        BudgetCase{"lock_f1_rep", {0xF0, 0xF1, 0xF3, 0x90, 0xF4}, 0, 5, Stop::halt, 0x105, 0, 0},
        BudgetCase{"jmp_self", {0xEB, 0xFE}, 0, 1000, Stop::budget, 0x100, 0, 0},
        // REP STOSB: 1, 1 for REP, 1 a repetition; CX counts down to where it stopped
        BudgetCase{"rep_whole", {0xF3, 0xAA, 0xF4}, 5, 8, Stop::halt, 0x103, 0, 0},
        BudgetCase{"rep_cut", {0xF3, 0xAA, 0xF4}, 5, 5, Stop::budget, 0x100, 0, 2},
        BudgetCase{"rep_cx_zero", {0xF3, 0xAA, 0xF4}, 0, 3, Stop::halt, 0x103, 0, 0},
        // REPE CMPSB ends at the first difference (memory is all zero here: never)
        BudgetCase{"repe_cmpsb", {0xF3, 0xA6, 0xF4}, 4, 7, Stop::halt, 0x103, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(CpuBudget, ASegmentOfPrefixesEndsBounded)
{
    Machine m({});
    std::memset(m.mem + at(code_seg, 0), 0x2E, 0x10000);
    m.start();
    std::uint64_t budget = 1'000'000;
    EXPECT_EQ(m.cpu->run(budget), Stop::budget);
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(m.regs().ip, 0x100);
    m.cpu->step(); // has no end either: left where it began
    EXPECT_EQ(m.regs().ip, 0x100);
}

// Bytes 00 00 in the blank memory the host names stop every run before
// they run, on both processors; elsewhere, after a prefix, or by step()
// they run. The image: inc ax; 00 00 at 102h, which is outside the blank.
TEST(CpuBlank, ZerosInTheBlankStopBeforeTheyRun)
{
    for (const Model model : {Model::i8086, Model::i80286}) {
        SCOPED_TRACE(model == Model::i8086 ? "8086" : "80286");
        Machine m({0x40, 0x90, 0x00, 0x00, 0x2E, 0x00, 0x00}, model); // zeros run on from 107h
        m.cpu->set_blank(at(code_seg, 0x104), at(code_seg, 0x200));
        for (const bool one : {false, true}) {
            m.r.ax = 0;
            m.start();
            std::uint64_t budget = 100;
            std::optional<Stop> stop;
            if (one) {
                while (!(stop = m.cpu->run_one(budget)))
                    ;
            } else {
                stop = m.cpu->run(budget);
            }
            EXPECT_EQ(stop, Stop::blank);
            EXPECT_EQ(m.regs().ip, 0x107); // the prefixed pair at 104h ran
            EXPECT_EQ(budget, 100u - 5); // inc, nop, add, cs: add
            EXPECT_EQ(m.regs().ax, 1);
        }
        m.cpu->step();
        EXPECT_EQ(m.regs().ip, 0x109);
    }
}

TEST(CpuBudget, RepResumesAfterABudgetStop)
{
    // ES: REP MOVSW from DS:SI to ES:DI, then HLT
    Machine m({0x26, 0xF3, 0xA5, 0xF4});
    for (int i = 0; i < 20; ++i)
        m.mem[at(0x2000, 0x10) + i] = static_cast<std::uint8_t>(0xA0 + i);
    m.r.es = 0x2000;
    m.r.ds = 0x5000; // not the source: the prefix makes it ES
    m.r.cx = 10;
    m.r.si = 0x10;
    m.r.di = 0x40;
    m.start();
    std::uint64_t budget = 3 + 4; // the instruction and its two prefixes, then 4 words
    ASSERT_EQ(m.cpu->run(budget), Stop::budget);
    Registers r = m.regs();
    EXPECT_EQ(r.ip, 0x100);
    EXPECT_EQ(r.cx, 6);
    EXPECT_EQ(r.si, 0x18);
    EXPECT_EQ(r.di, 0x48);
    budget = 100;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    r = m.regs();
    EXPECT_EQ(r.cx, 0);
    EXPECT_EQ(r.si, 0x24);
    EXPECT_EQ(r.di, 0x54);
    EXPECT_EQ(budget, 100u - 3 - 6 - 1);
    EXPECT_EQ(std::memcmp(m.mem + at(0x2000, 0x40), m.mem + at(0x2000, 0x10), 20), 0);
}

// Whatever the bytes, every run ends within its budget, inside the 1 MiB
// (the sanitizer build checks the host's memory).
TEST(CpuBudget, RandomBytesEndWithinTheBudget)
{
    std::mt19937 random(8086);
    auto cpu = std::make_unique<Cpu>();
    std::uint8_t* mem = cpu->memory();
    for (int round = 0; round < 8; ++round) {
        for (std::uint32_t i = 0; i < nybble::cpu::memory_size; ++i)
            mem[i] = static_cast<std::uint8_t>(random());
        Registers r{};
        for (std::uint16_t* p :
            {&r.ax, &r.bx, &r.cx, &r.dx, &r.sp, &r.bp, &r.si, &r.di, &r.cs, &r.ds, &r.es, &r.ss, &r.ip, &r.flags})
            *p = static_cast<std::uint16_t>(random());
        cpu->set_registers(r);
        cpu->set_rom(random() % (nybble::cpu::memory_size + 1));
        for (int run = 0; run < 100; ++run) {
            std::uint64_t budget = 2000;
            const Stop stop = cpu->run(budget);
            ASSERT_LE(budget, 2000u);
            if (stop == Stop::budget) {
                ASSERT_EQ(budget, 0u);
            } else if (stop == Stop::port) {
                cpu->step();
            }
        }
    }
}

// --- ports -------------------------------------------------------------------

struct PortCase {
    const char* name;
    Bytes code;
    std::uint16_t dx;
    std::uint16_t port;
    std::uint16_t ax_after_step;
    Model model = Model::i8086;
};

class Ports : public testing::TestWithParam<PortCase> { };

TEST_P(Ports, StopBeforeRunningAndStepOnAnEmptyBus)
{
    const PortCase& c = GetParam();
    Machine m(c.code, c.model);
    m.r.dx = c.dx;
    m.r.ax = 0x1234;
    m.start();
    std::uint64_t budget = 10;
    EXPECT_EQ(m.cpu->run(budget), Stop::port);
    EXPECT_EQ(m.cpu->port(), c.port);
    EXPECT_EQ(m.regs().ip, 0x100);
    EXPECT_EQ(m.regs().ax, 0x1234);
    EXPECT_EQ(budget, 10u);
    m.cpu->step();
    EXPECT_EQ(m.regs().ax, c.ax_after_step);
    EXPECT_EQ(m.regs().ip, 0x100 + c.code.size());
}

INSTANTIATE_TEST_SUITE_P(Cpu, Ports,
    testing::Values(PortCase{"in_al_imm", {0xE4, 0x60}, 0, 0x60, 0x12FF},
        PortCase{"in_ax_dx", {0xED}, 0x3F8, 0x3F8, 0xFFFF}, PortCase{"out_imm_ax", {0xE7, 0x43}, 0, 0x43, 0x1234},
        PortCase{"prefixed_out_dx_al", {0x2E, 0xF0, 0xEE}, 0x80, 0x80, 0x1234},
        // the 80286's INS and OUTS are ports too; INS stores the empty bus's
        // all ones at ES:DI, as step() shows
        PortCase{"insb_286", {0x6C}, 0x60, 0x60, 0x1234, Model::i80286},
        PortCase{"rep_outsw_286", {0xF3, 0x6F}, 0x3F8, 0x3F8, 0x1234, Model::i80286}),
    [](const auto& info) { return info.param.name; });

// --- addresses -----------------------------------------------------------------

struct WrapCase {
    const char* name;
    std::uint16_t ds;
    std::uint16_t offset;
    std::uint32_t low, high; // where the word's two bytes are
};

class Wrap : public testing::TestWithParam<WrapCase> { };

TEST_P(Wrap, AWordReadAndWrittenAcrossTheEdge)
{
    const WrapCase& c = GetParam();
    // MOV AX,[BX]; MOV [BX],CX; HLT
    Machine m({0x8B, 0x07, 0x89, 0x0F, 0xF4});
    m.mem[c.low] = 0x34;
    m.mem[c.high] = 0x12;
    m.r.ds = c.ds;
    m.r.bx = c.offset;
    m.r.cx = 0xBEEF;
    m.start();
    std::uint64_t budget = 10;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.regs().ax, 0x1234);
    EXPECT_EQ(m.mem[c.low], 0xEF);
    EXPECT_EQ(m.mem[c.high], 0xBE);
}

INSTANTIATE_TEST_SUITE_P(Cpu, Wrap,
    testing::Values(WrapCase{"offset_ffff", 0x2000, 0xFFFF, 0x2FFFF, 0x20000},
        WrapCase{"past_1_mib", 0xFFFF, 0x0010, 0x00000, 0x00001},
        WrapCase{"at_fffff", 0xF000, 0xFFFF, 0xFFFFF, 0xF0000},
        WrapCase{"straddling_1_mib", 0xFFFF, 0x000F, 0xFFFFF, 0x00000}),
    [](const auto& info) { return info.param.name; });

// Each way to FFFF:000Eh, where MOV AL,42h ends at FFFFFh and HLT is at 0:
// the run loop, which fetches without a mask, must not follow.
struct FarCase {
    const char* name;
    Bytes code;
    std::uint64_t left; // of 20
};

class FarToTheEnd : public testing::TestWithParam<FarCase> { };

TEST_P(FarToTheEnd, CodeRunsOnAcrossTheEndOfMemory)
{
    const FarCase& c = GetParam();
    Machine m(c.code);
    for (const std::uint32_t a : {0x84u, at(0x2000, 0x84)}) { // INT 21h's vector, and DS:0084h
        m.mem[a] = 0x0E;
        m.mem[a + 1] = 0x00;
        m.mem[a + 2] = 0xFF;
        m.mem[a + 3] = 0xFF;
    }
    m.mem[0xFFFFE] = 0xB0;
    m.mem[0xFFFFF] = 0x42;
    m.mem[0x00000] = 0xF4;
    m.start();
    std::uint64_t budget = 20;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.regs().ax & 0xFF, 0x42);
    EXPECT_EQ(m.regs().cs, 0xFFFF);
    EXPECT_EQ(m.regs().ip, 0x0011);
    EXPECT_EQ(budget, c.left);
}

INSTANTIATE_TEST_SUITE_P(Cpu, FarToTheEnd,
    testing::Values(FarCase{"int_21h", {0xCD, 0x21}, 17}, FarCase{"jmp_far_memory", {0xFF, 0x2E, 0x84, 0x00}, 17},
        FarCase{"call_far_memory", {0xFF, 0x1E, 0x84, 0x00}, 17},
        // PUSHF; MOV AX,FFFFh; PUSH AX; MOV AX,000Eh; PUSH AX; IRET (or RETF, without PUSHF)
        FarCase{"iret", {0x9C, 0xB8, 0xFF, 0xFF, 0x50, 0xB8, 0x0E, 0x00, 0x50, 0xCF}, 12},
        FarCase{"retf", {0xB8, 0xFF, 0xFF, 0x50, 0xB8, 0x0E, 0x00, 0x50, 0xCB}, 13}),
    [](const auto& info) { return info.param.name; });

TEST(CpuRom, WritesFromItsStartAreDropped)
{
    // MOV [BX],AX; MOV DS,CX; MOV [BX],AX; MOV SS,DX; PUSH AX; HLT
    Machine m({0x89, 0x07, 0x8E, 0xD9, 0x89, 0x07, 0x8E, 0xD2, 0x50, 0xF4});
    m.r.ds = 0xEFFF;
    m.r.bx = 0xFFFF; // EFFF:FFFF is FFFEFh, in ROM; EFFF:0000 is below it
    m.r.cx = 0x2000;
    m.r.dx = 0xF000; // a stack in ROM
    m.r.ax = 0xA55A;
    m.start();
    m.cpu->set_rom(0xF0000);
    std::uint64_t budget = 20;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.mem[0xFFFEF], 0);
    EXPECT_EQ(m.mem[0xEFFF0], 0xA5);
    EXPECT_EQ(m.mem[0x2FFFF], 0x5A);
    EXPECT_EQ(m.mem[0x20000], 0xA5);
    EXPECT_EQ(m.word(0xFFFFC), 0);
    EXPECT_EQ(m.regs().sp, 0xFFFC);
}

TEST(CpuRom, AWordAcrossItsStartKeepsOnlyItsLowByte)
{
    // MOV [BX],AX; PUSH AX; HLT: each word's high byte is the ROM's first
    Machine m({0x89, 0x07, 0x50, 0xF4});
    m.r.bx = 0xFFFF - 0x10; // 2000:FFEF is 2FFEFh
    m.r.ss = 0x2000;
    m.r.sp = 0xFFF3; // the push writes at 2FFF1h
    m.r.ax = 0xA55A;
    m.start();
    m.cpu->set_rom(0x2FFF0);
    std::uint64_t budget = 20;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.mem[0x2FFEF], 0x5A);
    EXPECT_EQ(m.mem[0x2FFF0], 0);
    EXPECT_EQ(m.mem[0x2FFF1], 0);
    m.cpu->set_rom(0x2FFF2);
    m.start();
    budget = 20;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.mem[0x2FFF0], 0xA5);
    EXPECT_EQ(m.mem[0x2FFF1], 0x5A);
    EXPECT_EQ(m.mem[0x2FFF2], 0);
}

// Writes from a start to an end are noted, as a screen's memory needs, and
// still made; those outside and those the ROM drops are not.
struct NotedCase {
    const char* name;
    Bytes code;
    std::uint16_t ds, bx, ss, sp;
    bool noted;
    std::uint32_t at; // a byte written, or kept by the ROM
    std::uint8_t value; // as it is after
};

class CpuNotedWrites : public testing::TestWithParam<std::tuple<NotedCase, Model>> { };

TEST_P(CpuNotedWrites, AsTheirAddressesSay)
{
    const auto& [c, model] = GetParam();
    Machine m(c.code, model);
    m.r.ds = c.ds;
    m.r.bx = c.bx;
    m.r.ss = c.ss;
    m.r.sp = c.sp;
    m.r.ax = 0xA55A;
    m.r.es = c.ds;
    m.r.di = c.bx;
    m.r.cx = 4;
    // INT 3 leads to a HLT at 1000:0200
    const std::uint8_t vector_3[] = {0x00, 0x02, 0x00, 0x10};
    std::memcpy(m.mem + 3 * 4, vector_3, 4);
    m.mem[at(code_seg, 0x200)] = 0xF4;
    m.start();
    m.cpu->set_rom(0xF0000);
    m.cpu->note_writes(0xB8000, 0xC0000);
    std::uint64_t budget = 20;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.cpu->take_noted_write(), c.noted);
    EXPECT_FALSE(m.cpu->take_noted_write()) << "taken once";
    EXPECT_EQ(m.mem[c.at], c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, CpuNotedWrites,
    testing::Combine(
        testing::Values(
            // MOV [BX],AL; HLT
            NotedCase{"byte_below", {0x88, 0x07, 0xF4}, 0xB000, 0x7FFF, 0x3000, 0xFFFE, false, 0xB7FFF, 0x5A},
            NotedCase{"byte_at_start", {0x88, 0x07, 0xF4}, 0xB800, 0x0000, 0x3000, 0xFFFE, true, 0xB8000, 0x5A},
            NotedCase{"byte_in_rom", {0x88, 0x07, 0xF4}, 0xF000, 0x0010, 0x3000, 0xFFFE, false, 0xF0010, 0},
            // MOV [BX],AX; HLT: a word across the start
            NotedCase{"word_across", {0x89, 0x07, 0xF4}, 0xB000, 0x7FFF, 0x3000, 0xFFFE, true, 0xB7FFF, 0x5A},
            NotedCase{"word_below", {0x89, 0x07, 0xF4}, 0xB000, 0x7FFD, 0x3000, 0xFFFE, false, 0xB7FFD, 0x5A},
            // PUSH AX; HLT, and INT 3's frame, on a stack in the window
            NotedCase{"push", {0x50, 0xF4}, 0x2000, 0, 0xB800, 0x0010, true, 0xB800E, 0x5A},
            NotedCase{"interrupt_frame", {0xCC}, 0x2000, 0, 0xB800, 0x0010, true, 0xB800A, 0x01},
            // REP STOSB; HLT
            NotedCase{"rep_stosb", {0xF3, 0xAA, 0xF4}, 0xB800, 0x0100, 0x3000, 0xFFFE, true, 0xB8103, 0x5A}),
        testing::Values(Model::i8086, Model::i80286)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
            (std::get<1>(info.param) == Model::i8086 ? "_8086" : "_80286");
    });

// --- interrupts ------------------------------------------------------------------

struct InterruptCase {
    const char* name;
    Bytes code;
    std::uint16_t ax, dx, bx, flags;
    std::uint8_t vector;
    std::uint16_t return_ip; // pushed: where the handler returns to
    nybble::cpu::Cause cause;
    Model model = Model::i8086;
};

class Interrupts : public testing::TestWithParam<InterruptCase> { };

TEST_P(Interrupts, GoThroughTheVectorTable)
{
    const InterruptCase& c = GetParam();
    Machine m(c.code, c.model);
    const std::uint32_t v = std::uint32_t{c.vector} * 4;
    m.mem[v] = 0x34; // the handler at 5678:1234

    m.mem[v + 1] = 0x12;
    m.mem[v + 2] = 0x78;
    m.mem[v + 3] = 0x56;
    m.mem[at(0x5678, 0x1234)] = 0xF4; // the handler: HLT
    m.r.ax = c.ax;
    m.r.dx = c.dx;
    m.r.bx = c.bx;
    m.r.flags = c.flags;
    m.start();
    std::uint64_t budget = 10;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    const Registers r = m.regs();
    EXPECT_EQ(r.cs, 0x5678);
    EXPECT_EQ(r.ip, 0x1235);
    EXPECT_EQ(r.sp, 0xFFF8);
    EXPECT_EQ(m.word(at(stack_seg, 0xFFF8)), c.return_ip);
    EXPECT_EQ(m.word(at(stack_seg, 0xFFFA)), code_seg);
    EXPECT_EQ(m.word(at(stack_seg, 0xFFFC)) & (TF | IF | DF), c.flags & (TF | IF | DF));
    // the flags' bits 12 to 15 as the processor has them
    EXPECT_EQ(m.word(at(stack_seg, 0xFFFC)) & 0xF000, c.model == Model::i8086 ? 0xF000 : 0);
    EXPECT_EQ(r.flags & (TF | IF), 0);
    const auto& taken = m.cpu->last_interrupt();
    EXPECT_EQ(taken.vector, c.vector);
    EXPECT_EQ(taken.cause, c.cause);
    EXPECT_EQ(taken.cs, code_seg);
    EXPECT_EQ(taken.ip, 0x100);
    EXPECT_EQ(taken.ss, stack_seg);
    EXPECT_EQ(taken.sp, 0xFFF8);
    EXPECT_EQ(taken.number, 1u);
    EXPECT_EQ(m.cpu->interrupts_taken(), 1u);
    EXPECT_EQ(&m.cpu->last_interrupt(c.vector), &taken);
}

INSTANTIATE_TEST_SUITE_P(Cpu, Interrupts,
    testing::Values(InterruptCase{"int_21h", {0xCD, 0x21}, 0, 0, 0, 0xF602, 0x21, 0x102, Cause::int_n},
        InterruptCase{"int_3", {0x2E, 0xCC}, 0, 0, 0, 0xF202, 3, 0x102, Cause::int3},
        InterruptCase{"into_with_of", {0xCE}, 0, 0, 0, 0xFA02, 4, 0x101, Cause::into},
        // divide errors return past the instruction, as the 8086 does
        InterruptCase{"div_by_zero", {0xF6, 0xF3}, 0x1234, 0, 0, 0xF202, 0, 0x102, Cause::divide_error},
        InterruptCase{"div_quotient_too_big", {0xF7, 0xF3}, 0, 0x0005, 0x0005, 0xF202, 0, 0x102, Cause::divide_error},
        InterruptCase{"idiv_most_negative_by_minus_1", {0xF7, 0xFB}, 0x0000, 0x8000, 0xFFFF, 0xF202, 0, 0x102,
            Cause::divide_error},
        InterruptCase{"idiv_byte_minus_128", {0xF6, 0xFB}, 0xFF80, 0, 0x0001, 0xF202, 0, 0x102, Cause::divide_error},
        InterruptCase{"aam_0", {0xF3, 0xD4, 0x00}, 0, 0, 0, 0xF202, 0, 0x103, Cause::divide_error},
        InterruptCase{"int_3_as_cd_03", {0xCD, 0x03}, 0, 0, 0, 0xF202, 3, 0x102, Cause::int_n},
        // single step: the trap follows the instruction
        InterruptCase{"trap_after_nop", {0x90}, 0, 0, 0, 0xF302, 1, 0x101, Cause::trap},
        // the 80286's divide errors and exceptions return to the instruction, prefixes and all
        InterruptCase{
            "div_by_zero_286", {0xF6, 0xF3}, 0x1234, 0, 0, 0x0202, 0, 0x100, Cause::divide_error, Model::i80286},
        InterruptCase{"aam_0_286", {0xF3, 0xD4, 0x00}, 0, 0, 0, 0x0202, 0, 0x100, Cause::divide_error, Model::i80286},
        InterruptCase{"bound_below_286", {0x62, 0x07}, 0xFFFF, 0, 0x10, 0x0202, 5, 0x100, Cause::bound, Model::i80286},
        InterruptCase{"into_286", {0xCE}, 0, 0, 0, 0x0A02, 4, 0x101, Cause::into, Model::i80286},
        InterruptCase{"sldt_286", {0x0F, 0x00, 0xC0}, 0, 0, 0, 0x0202, 6, 0x100, Cause::invalid_opcode, Model::i80286},
        InterruptCase{"lar_286", {0x0F, 0x02, 0xC0}, 0, 0, 0, 0x0202, 6, 0x100, Cause::invalid_opcode, Model::i80286},
        InterruptCase{"loadall_286", {0x0F, 0x05}, 0, 0, 0, 0x0202, 6, 0x100, Cause::invalid_opcode, Model::i80286},
        InterruptCase{"0f_ff_286", {0x0F, 0xFF}, 0, 0, 0, 0x0202, 6, 0x100, Cause::invalid_opcode, Model::i80286},
        InterruptCase{
            "smsw_5_286", {0x0F, 0x01, 0xE8}, 0, 0, 0, 0x0202, 6, 0x100, Cause::invalid_opcode, Model::i80286},
        InterruptCase{
            "lidt_register_286", {0x0F, 0x01, 0xD8}, 0, 0, 0, 0x0202, 6, 0x100, Cause::invalid_opcode, Model::i80286},
        InterruptCase{"arpl_286", {0x63, 0xC0}, 0, 0, 0, 0x0202, 6, 0x100, Cause::invalid_opcode, Model::i80286},
        InterruptCase{
            "fs_prefix_286", {0x2E, 0x64, 0x90}, 0, 0, 0, 0x0202, 6, 0x100, Cause::invalid_opcode, Model::i80286},
        InterruptCase{
            "operand_size_286", {0x66, 0x90}, 0, 0, 0, 0x0202, 6, 0x100, Cause::invalid_opcode, Model::i80286},
        InterruptCase{"fe_2_286", {0xFE, 0xD0}, 0, 0, 0, 0x0202, 6, 0x100, Cause::invalid_opcode, Model::i80286},
        // a word at offset FFFFh, and an instruction past the segment's end or longer than 10 bytes
        InterruptCase{
            "word_at_ffff_286", {0x8B, 0x07}, 0, 0, 0xFFFF, 0x0202, 13, 0x100, Cause::segment_overrun, Model::i80286},
        InterruptCase{"eleven_bytes_286", {0x26, 0x26, 0x26, 0x26, 0x26, 0x81, 0x84, 0x00, 0x10, 0x34, 0x12}, 0, 0, 0,
            0x0202, 13, 0x100, Cause::segment_overrun, Model::i80286},
        InterruptCase{"ten_bytes_run_286", {0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0xCD, 0x21}, 0, 0, 0,
            0x0202, 0x21, 0x10A, Cause::int_n, Model::i80286}),
    [](const auto& info) { return info.param.name; });

// INT and IRET with their three words where the stack wraps, at its
// segment's end or at the end of memory, or reaches the ROM.
struct FrameCase {
    const char* name;
    std::uint16_t ss, sp;
    std::uint32_t rom;
};

class Frames : public testing::TestWithParam<FrameCase> { };

TEST_P(Frames, IntAndIretAgreeWithMemory)
{
    const FrameCase& c = GetParam();
    Machine m({0xCD, 0x21, 0xF4}); // INT 21h; HLT
    m.mem[0x21 * 4] = 0x34; // the handler at 5678:1234: HLT; IRET
    m.mem[0x21 * 4 + 1] = 0x12;
    m.mem[0x21 * 4 + 2] = 0x78;
    m.mem[0x21 * 4 + 3] = 0x56;
    m.mem[at(0x5678, 0x1234)] = 0xF4;
    m.mem[at(0x5678, 0x1235)] = 0xCF;
    m.r.ss = c.ss;
    m.r.sp = c.sp;
    m.r.flags = 0xFAD7; // IF and every other flag that reads back
    m.start();
    m.cpu->set_rom(c.rom);
    std::uint64_t budget = 10;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.regs().ip, 0x1235);
    EXPECT_EQ(m.regs().sp, static_cast<std::uint16_t>(c.sp - 6));
    const auto byte_at = [&](int k) { // byte k of the frame: IP, CS, flags
        return (at(c.ss, static_cast<std::uint16_t>(c.sp - 6 + k)) & 0xFFFFF);
    };
    const std::uint8_t pushed[6] = {0x02, 0x01, 0x00, 0x10, 0xD7, 0xFA};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(m.mem[byte_at(k)], byte_at(k) < c.rom ? pushed[k] : 0) << k;
    const auto word = [&](int k) { return static_cast<std::uint16_t>(m.mem[byte_at(k)] | m.mem[byte_at(k + 1)] << 8); };
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    const Registers r = m.regs();
    EXPECT_EQ(r.ip, static_cast<std::uint16_t>(word(0) + 1));
    EXPECT_EQ(r.cs, word(2));
    EXPECT_EQ(r.flags, (word(4) & 0x0FD5) | 0xF002);
    EXPECT_EQ(r.sp, c.sp);
}

INSTANTIATE_TEST_SUITE_P(Cpu, Frames,
    testing::Values(FrameCase{"plain", stack_seg, 0xFFFE, 0x100000}, FrameCase{"sp_0", stack_seg, 0x0000, 0x100000},
        FrameCase{"sp_2_wraps_the_segment", stack_seg, 0x0002, 0x100000},
        FrameCase{"sp_5_wraps_the_segment", stack_seg, 0x0005, 0x100000},
        FrameCase{"sp_6", stack_seg, 0x0006, 0x100000}, FrameCase{"wraps_the_end_of_memory", 0xFFFF, 0x0013, 0x100000},
        FrameCase{"ends_at_the_end_of_memory", 0xFFFF, 0x0010, 0x100000},
        FrameCase{"flags_high_byte_in_rom", stack_seg, 0xFFFE, 0x3FFFD},
        FrameCase{"ends_at_the_rom", stack_seg, 0xFFFE, 0x3FFFE}),
    [](const auto& info) { return info.param.name; });

// A trap flag set as the run goes: the trap follows the next instruction
// (or the one after it, past a load of SS) and returns past it.
struct TrapCase {
    const char* name;
    Bytes code;
    std::uint16_t trapped; // where the instruction that trapped began, in code_seg
    std::uint16_t return_ip; // pushed
    std::uint16_t return_cs = code_seg;
    bool pushed_tf = true; // an INT before the trap has cleared it
};

class Traps : public testing::TestWithParam<TrapCase> { };

TEST_P(Traps, FollowTheInstructionAfter)
{
    const TrapCase& c = GetParam();
    Machine m(c.code);
    m.mem[4] = 0x34; // INT 1's handler at 5678:1234: HLT
    m.mem[5] = 0x12;
    m.mem[6] = 0x78;
    m.mem[7] = 0x56;
    m.mem[at(0x5678, 0x1234)] = 0xF4;
    m.start();
    std::uint64_t budget = 20;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.regs().cs, 0x5678);
    EXPECT_EQ(m.cpu->last_interrupt().vector, 1);
    EXPECT_EQ(m.cpu->last_interrupt().cause, Cause::trap);
    EXPECT_EQ(m.cpu->last_interrupt().cs, code_seg);
    EXPECT_EQ(m.cpu->last_interrupt().ip, c.trapped);
    EXPECT_EQ(m.word(at(stack_seg, m.regs().sp)), c.return_ip);
    EXPECT_EQ(m.word(at(stack_seg, m.regs().sp + 2)), c.return_cs);
    EXPECT_EQ((m.word(at(stack_seg, m.regs().sp + 4)) & TF) != 0, c.pushed_tf);
    EXPECT_EQ(m.regs().flags & TF, 0);
}

INSTANTIATE_TEST_SUITE_P(Cpu, Traps,
    testing::Values(
        // MOV AX,F302h; PUSH AX; POPF; NOP; HLT
        TrapCase{"popf", {0xB8, 0x02, 0xF3, 0x50, 0x9D, 0x90, 0xF4}, 0x105, 0x106},
        // MOV AX,F302h; PUSH AX; PUSH CS; MOV BX,10Ah; PUSH BX; IRET; NOP; HLT
        TrapCase{"iret", {0xB8, 0x02, 0xF3, 0x50, 0x0E, 0xBB, 0x0A, 0x01, 0x53, 0xCF, 0x90, 0xF4}, 0x10A, 0x10B},
        // MOV AX,F302h; PUSH AX; MOV AX,SS; POPF; MOV SS,AX; NOP; HLT
        TrapCase{
            "mov_ss_holds_it_off", {0xB8, 0x02, 0xF3, 0x50, 0x8C, 0xD0, 0x9D, 0x8E, 0xD0, 0x90, 0xF4}, 0x109, 0x10A},
        // MOV AX,F302h; PUSH AX; POPF; ES: NOP; HLT
        TrapCase{"prefixed", {0xB8, 0x02, 0xF3, 0x50, 0x9D, 0x26, 0x90, 0xF4}, 0x105, 0x107},
        // ...; POPF; JMP 1001h:0102h: the trap is the jump's, where it began
        TrapCase{"far_jump", {0xB8, 0x02, 0xF3, 0x50, 0x9D, 0xEA, 0x02, 0x01, 0x01, 0x10}, 0x105, 0x102, 0x1001},
        // ...; POPF; INT 3, whose handler at 0000:0000 the trap comes first in
        TrapCase{"int3", {0xB8, 0x02, 0xF3, 0x50, 0x9D, 0xCC}, 0x105, 0x0000, 0x0000, false}),
    [](const auto& info) { return info.param.name; });

TEST(CpuInterrupts, IntoWithoutOverflowRunsOn)
{
    Machine m({0xCE, 0xF4});
    m.start();
    std::uint64_t budget = 10;
    ASSERT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.regs().ip, 0x102);
    EXPECT_EQ(m.regs().sp, 0xFFFE);
}

// --- behaviours no hardware case shows, worked out by hand -------------------

// A byte of memory, by segment and offset.
struct Cell {
    std::uint16_t seg, off;
    std::uint8_t value;
};
using Regs = std::vector<std::pair<Reg, std::uint16_t>>;

struct QuirkCase {
    const char* name;
    Bytes code; // at 1000:0100, with DS = ES = 2000h, SS = 3000h, SP = FFFEh
    Regs set; // registers other than those
    std::vector<Cell> memory; // bytes other than the code
    std::uint64_t cost; // the budget the instruction takes
    Regs want; // the registers that change (IP always does)
    std::vector<Cell> written; // the bytes that change
    std::uint16_t flags_checked = 0xFFFF;
    Model model = Model::i8086;
};

void PrintTo(const QuirkCase& c, std::ostream* os)
{
    *os << c.name;
}

class Quirks : public testing::TestWithParam<QuirkCase> { };

// Runs the instruction by step() and by run() with its cost, and compares
// every register and every byte of memory with what the case works out.
TEST_P(Quirks, AsWorkedOutByHand)
{
    const QuirkCase& c = GetParam();
    for (const bool by_run : {false, true}) {
        SCOPED_TRACE(by_run ? "run" : "step");
        Machine m(c.code, c.model);
        m.start();
        for (const auto& [n, v] : c.set)
            m.cpu->set(n, v);
        for (const Cell& b : c.memory)
            m.mem[(at(b.seg, b.off)) & 0xFFFFF] = b.value;
        Registers want = m.regs();
        std::vector<std::uint8_t> image(m.mem, m.mem + nybble::cpu::physical_size);
        for (const Cell& b : c.written)
            image[at(b.seg, b.off) & 0xFFFFF] = b.value;
        if (by_run) {
            std::uint64_t budget = c.cost;
            EXPECT_EQ(m.cpu->run(budget), Stop::budget);
        } else {
            m.cpu->step();
        }
        const Cpu* cpu = m.cpu.get();
        for (const auto& [n, v] : c.want) {
            if (n == Reg::flags)
                EXPECT_EQ(cpu->get(n) & c.flags_checked, v & c.flags_checked) << "flags";
            else
                EXPECT_EQ(cpu->get(n), v) << "register " << static_cast<int>(n);
        }
        const Registers got = cpu->registers();
        const auto listed = [&](Reg n) {
            for (const auto& [r, v] : c.want)
                if (r == n)
                    return true;
            return false;
        };
        const std::pair<Reg, std::uint16_t Registers::*> all[] = {{Reg::ax, &Registers::ax}, {Reg::bx, &Registers::bx},
            {Reg::cx, &Registers::cx}, {Reg::dx, &Registers::dx}, {Reg::sp, &Registers::sp}, {Reg::bp, &Registers::bp},
            {Reg::si, &Registers::si}, {Reg::di, &Registers::di}, {Reg::cs, &Registers::cs}, {Reg::ds, &Registers::ds},
            {Reg::es, &Registers::es}, {Reg::ss, &Registers::ss}, {Reg::flags, &Registers::flags}};
        for (const auto& [n, field] : all) {
            if (!listed(n)) {
                EXPECT_EQ(got.*field, want.*field) << "register " << static_cast<int>(n) << " changed";
            }
        }
        if (!listed(Reg::ip))
            ADD_FAILURE() << "the case must say where IP goes";
        for (std::uint32_t a = 0; a < nybble::cpu::physical_size; ++a)
            if (m.mem[a] != image[a]) {
                ADD_FAILURE() << std::hex << "byte " << a << ": want " << int{image[a]} << " got " << int{m.mem[a]};
                break;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cpu, Quirks,
    testing::Values(
        // MOVSB and MOVSW: a segment override names the source; ES:DI is
        // always the destination; SI and DI wrap at 64 KiB.
        QuirkCase{"movsb", {0xA4}, {{Reg::si, 0x10}, {Reg::di, 0x20}}, {{0x2000, 0x10, 0x5A}}, 1,
            {{Reg::ip, 0x101}, {Reg::si, 0x11}, {Reg::di, 0x21}}, {{0x2000, 0x20, 0x5A}}},
        QuirkCase{"movsb_backward", {0xA4}, {{Reg::si, 0x10}, {Reg::di, 0x20}, {Reg::flags, 0xF402}},
            {{0x2000, 0x10, 0x5A}}, 1, {{Reg::ip, 0x101}, {Reg::si, 0x0F}, {Reg::di, 0x1F}}, {{0x2000, 0x20, 0x5A}}},
        QuirkCase{"cs_movsb", {0x2E, 0xA4}, {{Reg::si, 0x200}, {Reg::di, 0x20}},
            {{0x1000, 0x200, 0x77}, {0x2000, 0x200, 0x11}}, 2, {{Reg::ip, 0x102}, {Reg::si, 0x201}, {Reg::di, 0x21}},
            {{0x2000, 0x20, 0x77}}},
        QuirkCase{"movsw_si_wraps", {0xA5}, {{Reg::si, 0xFFFF}, {Reg::di, 0x20}},
            {{0x2000, 0xFFFF, 0x34}, {0x2000, 0x0000, 0x12}}, 1, {{Reg::ip, 0x101}, {Reg::si, 0x0001}, {Reg::di, 0x22}},
            {{0x2000, 0x20, 0x34}, {0x2000, 0x21, 0x12}}},
        QuirkCase{"ss_movsw_backward", {0x36, 0xA5}, {{Reg::si, 0x10}, {Reg::di, 0x0001}, {Reg::flags, 0xF402}},
            {{0x3000, 0x10, 0xCD}, {0x3000, 0x11, 0xAB}}, 2, {{Reg::ip, 0x102}, {Reg::si, 0x0E}, {Reg::di, 0xFFFF}},
            {{0x2000, 0x01, 0xCD}, {0x2000, 0x02, 0xAB}}},
        // SS: REP MOVSW, 2 words from SS:FFFFh, the first across the
        // segment's end, to ES:FFFEh, the second past it
        QuirkCase{"ss_rep_movsw_wraps", {0x36, 0xF3, 0xA5},
            {{Reg::es, 0x4000}, {Reg::cx, 2}, {Reg::si, 0xFFFF}, {Reg::di, 0xFFFE}},
            {{0x3000, 0xFFFF, 0x01}, {0x3000, 0x0000, 0x02}, {0x3000, 0x0001, 0x03}, {0x3000, 0x0002, 0x04}}, 5,
            {{Reg::ip, 0x103}, {Reg::cx, 0}, {Reg::si, 0x0003}, {Reg::di, 0x0002}},
            {{0x4000, 0xFFFE, 0x01}, {0x4000, 0xFFFF, 0x02}, {0x4000, 0x0000, 0x03}, {0x4000, 0x0001, 0x04}}},
        // CS: REP MOVSB backward, 3 bytes, SI and DI going below 0
        QuirkCase{"cs_rep_movsb_backward_wraps", {0x2E, 0xF3, 0xA4},
            {{Reg::cx, 3}, {Reg::si, 0x0001}, {Reg::di, 0x0001}, {Reg::flags, 0xF402}},
            {{0x1000, 0x0001, 0xA1}, {0x1000, 0x0000, 0xA0}, {0x1000, 0xFFFF, 0xAF}}, 6,
            {{Reg::ip, 0x103}, {Reg::cx, 0}, {Reg::si, 0xFFFE}, {Reg::di, 0xFFFE}},
            {{0x2000, 0x0001, 0xA1}, {0x2000, 0x0000, 0xA0}, {0x2000, 0xFFFF, 0xAF}}},
        QuirkCase{"rep_movsb_cx_0", {0xF3, 0xA4}, {{Reg::si, 0x10}, {Reg::di, 0x20}}, {{0x2000, 0x10, 0x5A}}, 2,
            {{Reg::ip, 0x102}}, {}},
        // REPNE is REP on MOVS: CX alone ends it
        QuirkCase{"repne_movsb", {0xF2, 0xA4}, {{Reg::cx, 2}, {Reg::si, 0x10}, {Reg::di, 0x20}},
            {{0x2000, 0x10, 0x5A}, {0x2000, 0x11, 0x5B}}, 4,
            {{Reg::ip, 0x102}, {Reg::cx, 0}, {Reg::si, 0x12}, {Reg::di, 0x22}},
            {{0x2000, 0x20, 0x5A}, {0x2000, 0x21, 0x5B}}},

        // POP CS
        QuirkCase{"pop_cs", {0x0F}, {}, {{0x3000, 0xFFFE, 0x45}, {0x3000, 0xFFFF, 0x23}}, 1,
            {{Reg::ip, 0x101}, {Reg::cs, 0x2345}, {Reg::sp, 0x0000}}, {}},

        // FE /2 to /7: the word forms, on a byte. From memory the high byte
        // reads as FFh; a register reads as its pair (AL and AH as AX...)
        // with the bytes swapped; a far form's segment byte comes from the
        // default segment, override or not.
        QuirkCase{"fe_2_register", {0xFE, 0xD0}, {{Reg::ax, 0x1234}}, {}, 1, {{Reg::ip, 0x3412}, {Reg::sp, 0xFFFC}},
            {{0x3000, 0xFFFC, 0x02}, {0x3000, 0xFFFD, 0x01}}},
        QuirkCase{"fe_2_memory", {0xFE, 0x17}, {{Reg::bx, 0x10}}, {{0x2000, 0x10, 0x56}, {0x2000, 0x11, 0x99}}, 1,
            {{Reg::ip, 0xFF56}, {Reg::sp, 0xFFFC}}, {{0x3000, 0xFFFC, 0x02}, {0x3000, 0xFFFD, 0x01}}},
        QuirkCase{"fe_3_register", {0xFE, 0xD8}, {{Reg::ax, 0x10}},
            {{0x2000, 0x10, 0x11}, {0x2000, 0x11, 0x99}, {0x2000, 0x12, 0x22}}, 1,
            {{Reg::ip, 0xFF11}, {Reg::cs, 0xFF22}, {Reg::sp, 0xFFFA}},
            {{0x3000, 0xFFFA, 0x02}, {0x3000, 0xFFFB, 0x01}, {0x3000, 0xFFFC, 0x00}, {0x3000, 0xFFFD, 0x10}}},
        QuirkCase{"es_fe_3_memory_bp", {0x26, 0xFE, 0x5E, 0x00}, {{Reg::bp, 0x10}, {Reg::es, 0x4000}},
            {{0x4000, 0x10, 0x33}, {0x4000, 0x12, 0x99}, {0x3000, 0x12, 0x44}}, 2,
            {{Reg::ip, 0xFF33}, {Reg::cs, 0xFF44}, {Reg::sp, 0xFFFA}},
            {{0x3000, 0xFFFA, 0x04}, {0x3000, 0xFFFB, 0x01}, {0x3000, 0xFFFC, 0x00}, {0x3000, 0xFFFD, 0x10}}},
        QuirkCase{"fe_4_register", {0xFE, 0xE3}, {{Reg::bx, 0xABCD}}, {}, 1, {{Reg::ip, 0xCDAB}}, {}},
        QuirkCase{"fe_4_memory", {0xFE, 0x27}, {{Reg::bx, 0x10}}, {{0x2000, 0x10, 0x80}}, 1, {{Reg::ip, 0xFF80}}, {}},
        QuirkCase{"fe_5_register_ah", {0xFE, 0xEC}, {{Reg::ax, 0x20}}, {{0x2000, 0x20, 0x01}, {0x2000, 0x22, 0x02}}, 1,
            {{Reg::ip, 0xFF01}, {Reg::cs, 0xFF02}}, {}},
        QuirkCase{"fe_5_memory", {0xFE, 0x2F}, {{Reg::bx, 0x30}}, {{0x2000, 0x30, 0x05}, {0x2000, 0x32, 0x06}}, 1,
            {{Reg::ip, 0xFF05}, {Reg::cs, 0xFF06}}, {}},
        QuirkCase{"fe_6_register", {0xFE, 0xF1}, {{Reg::cx, 0x1234}}, {}, 1, {{Reg::ip, 0x102}, {Reg::sp, 0xFFFC}},
            {{0x3000, 0xFFFC, 0x34}, {0x3000, 0xFFFD, 0xFF}}},
        QuirkCase{"fe_6_memory", {0xFE, 0x37}, {{Reg::bx, 0x10}}, {{0x2000, 0x10, 0x42}}, 1,
            {{Reg::ip, 0x102}, {Reg::sp, 0xFFFC}}, {{0x3000, 0xFFFC, 0x42}, {0x3000, 0xFFFD, 0xFF}}},
        QuirkCase{"fe_7_register", {0xFE, 0xFD}, {{Reg::cx, 0x1234}}, {}, 1, {{Reg::ip, 0x102}, {Reg::sp, 0xFFFC}},
            {{0x3000, 0xFFFC, 0x12}, {0x3000, 0xFFFD, 0xFF}}},
        QuirkCase{"fe_7_memory", {0xFE, 0x3F}, {{Reg::bx, 0x10}}, {{0x2000, 0x10, 0x07}}, 1,
            {{Reg::ip, 0x102}, {Reg::sp, 0xFFFC}}, {{0x3000, 0xFFFC, 0x07}, {0x3000, 0xFFFD, 0xFF}}},

        // REP before MUL is nothing; before IMUL it negates the product.
        QuirkCase{"rep_mul_byte", {0xF3, 0xF6, 0xE3}, {{Reg::ax, 0x10}, {Reg::bx, 0x20}}, {}, 2,
            {{Reg::ip, 0x103}, {Reg::ax, 0x0200}, {Reg::flags, 0xF803}}, {}},
        QuirkCase{"rep_mul_word", {0xF3, 0xF7, 0xE3}, {{Reg::ax, 0x1234}, {Reg::bx, 0x100}}, {}, 2,
            {{Reg::ip, 0x103}, {Reg::ax, 0x3400}, {Reg::dx, 0x0012}, {Reg::flags, 0xF807}}, {}},
        QuirkCase{"rep_imul_byte", {0xF3, 0xF6, 0xEB}, {{Reg::ax, 0x10}, {Reg::bx, 0x03}}, {}, 2,
            {{Reg::ip, 0x103}, {Reg::ax, 0xFFD0}, {Reg::flags, 0xF002}}, {}, 0x0801},
        QuirkCase{"repne_imul_byte", {0xF2, 0xF6, 0xEB}, {{Reg::ax, 0xFF10}, {Reg::bx, 0xFD}}, {}, 2,
            {{Reg::ip, 0x103}, {Reg::ax, 0x0030}, {Reg::flags, 0xF002}}, {}, 0x0801},
        QuirkCase{"rep_imul_word", {0xF3, 0xF7, 0xEB}, {{Reg::ax, 0x0100}, {Reg::bx, 0x0100}}, {}, 2,
            {{Reg::ip, 0x103}, {Reg::ax, 0x0000}, {Reg::dx, 0xFFFF}, {Reg::flags, 0xF803}}, {}, 0x0801},

        // C0h, C1h, C8h and C9h are RET imm16, RET, RETF imm16 and RETF again.
        QuirkCase{"c0_ret_imm16", {0xC0, 0x04, 0x00}, {{Reg::sp, 0xFFF0}},
            {{0x3000, 0xFFF0, 0x45}, {0x3000, 0xFFF1, 0x03}}, 1, {{Reg::ip, 0x0345}, {Reg::sp, 0xFFF6}}, {}},
        QuirkCase{"c1_ret", {0xC1}, {{Reg::sp, 0xFFF0}}, {{0x3000, 0xFFF0, 0x45}, {0x3000, 0xFFF1, 0x03}}, 1,
            {{Reg::ip, 0x0345}, {Reg::sp, 0xFFF2}}, {}},
        QuirkCase{"c8_retf_imm16", {0xC8, 0x04, 0x00}, {{Reg::sp, 0xFFF0}},
            {{0x3000, 0xFFF0, 0x45}, {0x3000, 0xFFF1, 0x03}, {0x3000, 0xFFF2, 0x00}, {0x3000, 0xFFF3, 0x20}}, 1,
            {{Reg::ip, 0x0345}, {Reg::cs, 0x2000}, {Reg::sp, 0xFFF8}}, {}},
        QuirkCase{"c9_retf", {0xC9}, {{Reg::sp, 0xFFF0}},
            {{0x3000, 0xFFF0, 0x45}, {0x3000, 0xFFF1, 0x03}, {0x3000, 0xFFF2, 0x00}, {0x3000, 0xFFF3, 0x20}}, 1,
            {{Reg::ip, 0x0345}, {Reg::cs, 0x2000}, {Reg::sp, 0xFFF4}}, {}},

        // AAM 0: the flags of 0 - 0, then a divide error past it, to 0000:0000
        QuirkCase{"aam_0", {0xD4, 0x00}, {{Reg::flags, 0xF8D3}}, {}, 1,
            {{Reg::ip, 0x0000}, {Reg::cs, 0x0000}, {Reg::sp, 0xFFF8}, {Reg::flags, 0xF046}},
            {{0x3000, 0xFFF8, 0x02}, {0x3000, 0xFFF9, 0x01}, {0x3000, 0xFFFA, 0x00}, {0x3000, 0xFFFB, 0x10},
                {0x3000, 0xFFFC, 0x46}, {0x3000, 0xFFFD, 0xF0}}},

        // SALC: AL is all CF, and no flag changes.
        QuirkCase{"salc_carry", {0xD6}, {{Reg::ax, 0x1234}, {Reg::flags, 0xF8D7}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x12FF}}, {}},
        QuirkCase{"salc_no_carry", {0xD6}, {{Reg::ax, 0x1234}, {Reg::flags, 0xF8D6}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x1200}}, {}},

        // SETMO (D0h, D1h /6) sets all ones; SETMOC (D2h, D3h /6) does when
        // CL is not 0. The flags are an OR's: SF and PF, the rest clear.
        QuirkCase{"setmo_byte_register", {0xD0, 0xF0}, {{Reg::ax, 0x1200}, {Reg::flags, 0xF8D3}}, {}, 1,
            {{Reg::ip, 0x102}, {Reg::ax, 0x12FF}, {Reg::flags, 0xF086}}, {}},
        QuirkCase{"setmo_word_memory", {0xD1, 0x37}, {{Reg::bx, 0x10}}, {{0x2000, 0x10, 0x00}}, 1,
            {{Reg::ip, 0x102}, {Reg::flags, 0xF086}}, {{0x2000, 0x10, 0xFF}, {0x2000, 0x11, 0xFF}}},
        QuirkCase{"setmoc_cl_0", {0xD2, 0xF0}, {{Reg::ax, 0x1234}, {Reg::cx, 0x0100}, {Reg::flags, 0xF8D3}}, {}, 1,
            {{Reg::ip, 0x102}}, {}},
        QuirkCase{"setmoc_byte_memory", {0xD2, 0x37}, {{Reg::bx, 0x10}, {Reg::cx, 0x0003}}, {{0x2000, 0x10, 0x40}}, 1,
            {{Reg::ip, 0x102}, {Reg::flags, 0xF086}}, {{0x2000, 0x10, 0xFF}}},
        QuirkCase{"setmoc_word_cx", {0xD3, 0xF1}, {{Reg::cx, 0x0005}}, {}, 1,
            {{Reg::ip, 0x102}, {Reg::cx, 0xFFFF}, {Reg::flags, 0xF086}}, {}},

        // DAA and DAS: with AF set the 8086 corrects the high digit only
        // above 9Fh (or with CF), with AF clear above 99h; the 80286 above
        // 99h either way, and takes CF from the low digit's borrow too.
        QuirkCase{"daa_9a_af", {0x27}, {{Reg::ax, 0x009A}, {Reg::flags, 0xF012}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x00A0}, {Reg::flags, 0xF096}}, {}, 0xF7FF},
        QuirkCase{"daa_9f_af", {0x27}, {{Reg::ax, 0x009F}, {Reg::flags, 0xF012}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x00A5}, {Reg::flags, 0xF096}}, {}, 0xF7FF},
        QuirkCase{"daa_a0_af", {0x27}, {{Reg::ax, 0x00A0}, {Reg::flags, 0xF012}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x0006}, {Reg::flags, 0xF017}}, {}, 0xF7FF},
        QuirkCase{"daa_9a_no_af", {0x27}, {{Reg::ax, 0x009A}, {Reg::flags, 0xF002}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x0000}, {Reg::flags, 0xF057}}, {}, 0xF7FF},
        QuirkCase{"das_9e_af", {0x2F}, {{Reg::ax, 0x009E}, {Reg::flags, 0xF012}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x0098}, {Reg::flags, 0xF092}}, {}, 0xF7FF},
        QuirkCase{"das_9a_no_af", {0x2F}, {{Reg::ax, 0x009A}, {Reg::flags, 0xF002}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x0034}, {Reg::flags, 0xF013}}, {}, 0xF7FF},
        QuirkCase{"das_9e_af_286", {0x2F}, {{Reg::ax, 0x009E}, {Reg::flags, 0x0012}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x0038}, {Reg::flags, 0x0013}}, {}, 0xF7FF, Model::i80286},
        QuirkCase{"das_00_af_286", {0x2F}, {{Reg::ax, 0x0000}, {Reg::flags, 0x0012}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x00FA}, {Reg::flags, 0x0097}}, {}, 0xF7FF, Model::i80286},
        // the 80286's AAA and AAS step the whole of AX by 6
        QuirkCase{"aaa_fc_286", {0x37}, {{Reg::ax, 0x01FC}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x0302}, {Reg::flags, 0x0013}}, {}, 0x0011, Model::i80286},
        QuirkCase{"aas_04_af_286", {0x3F}, {{Reg::ax, 0x1D04}, {Reg::flags, 0x0012}}, {}, 1,
            {{Reg::ip, 0x101}, {Reg::ax, 0x1B0E}, {Reg::flags, 0x0013}}, {}, 0x0011, Model::i80286},

        // ENTER, which the 80286's cases lack: BP pushed and the frame's
        // start made BP; at level n the n - 1 frame pointers above it
        // copied from the caller's frame and the new one pushed after
        // them; then SP lowered by the size. The level is taken to 5 bits.
        QuirkCase{"enter_level_0", {0xC8, 0x08, 0x00, 0x00}, {{Reg::bp, 0x1234}}, {}, 1,
            {{Reg::ip, 0x104}, {Reg::bp, 0xFFFC}, {Reg::sp, 0xFFF4}}, {{0x3000, 0xFFFC, 0x34}, {0x3000, 0xFFFD, 0x12}},
            0xFFFF, Model::i80286},
        QuirkCase{"enter_level_1", {0xC8, 0x04, 0x00, 0x01}, {{Reg::bp, 0x1234}}, {}, 1,
            {{Reg::ip, 0x104}, {Reg::bp, 0xFFFC}, {Reg::sp, 0xFFF6}},
            {{0x3000, 0xFFFC, 0x34}, {0x3000, 0xFFFD, 0x12}, {0x3000, 0xFFFA, 0xFC}, {0x3000, 0xFFFB, 0xFF}}, 0xFFFF,
            Model::i80286},
        QuirkCase{"enter_level_3", {0xC8, 0x02, 0x00, 0x03}, {{Reg::bp, 0xFFF0}, {Reg::sp, 0xFFE0}},
            {{0x3000, 0xFFEE, 0x11}, {0x3000, 0xFFEF, 0x11}, {0x3000, 0xFFEC, 0x22}, {0x3000, 0xFFED, 0x22}}, 1,
            {{Reg::ip, 0x104}, {Reg::bp, 0xFFDE}, {Reg::sp, 0xFFD6}},
            {{0x3000, 0xFFDE, 0xF0}, {0x3000, 0xFFDF, 0xFF}, {0x3000, 0xFFDC, 0x11}, {0x3000, 0xFFDD, 0x11},
                {0x3000, 0xFFDA, 0x22}, {0x3000, 0xFFDB, 0x22}, {0x3000, 0xFFD8, 0xDE}, {0x3000, 0xFFD9, 0xFF}},
            0xFFFF, Model::i80286},
        QuirkCase{"enter_level_33_is_1", {0xC8, 0x00, 0x00, 0x21}, {{Reg::bp, 0x1234}}, {}, 1,
            {{Reg::ip, 0x104}, {Reg::bp, 0xFFFC}, {Reg::sp, 0xFFFA}},
            {{0x3000, 0xFFFC, 0x34}, {0x3000, 0xFFFD, 0x12}, {0x3000, 0xFFFA, 0xFC}, {0x3000, 0xFFFB, 0xFF}}, 0xFFFF,
            Model::i80286},
        QuirkCase{"leave_286", {0xC9}, {{Reg::bp, 0xFFF0}}, {{0x3000, 0xFFF0, 0x78}, {0x3000, 0xFFF1, 0x56}}, 1,
            {{Reg::ip, 0x101}, {Reg::bp, 0x5678}, {Reg::sp, 0xFFF2}}, {}, 0xFFFF, Model::i80286},

        // The MSW as SMSW stores it, and the descriptor tables' registers
        // as SIDT and SGDT do: limit, base, FFh.
        QuirkCase{"smsw_ax_286", {0x0F, 0x01, 0xE0}, {}, {}, 1, {{Reg::ip, 0x103}, {Reg::ax, 0xFFF0}}, {}, 0xFFFF,
            Model::i80286},
        QuirkCase{"sidt_286", {0x0F, 0x01, 0x0F}, {{Reg::bx, 0x10}}, {}, 1, {{Reg::ip, 0x103}},
            {{0x2000, 0x10, 0xFF}, {0x2000, 0x11, 0x03}, {0x2000, 0x15, 0xFF}}, 0xFFFF, Model::i80286},
        // PUSH SP and PUSH r/m of SP push SP as it was
        QuirkCase{"push_sp_286", {0x54}, {}, {}, 1, {{Reg::ip, 0x101}, {Reg::sp, 0xFFFC}},
            {{0x3000, 0xFFFC, 0xFE}, {0x3000, 0xFFFD, 0xFF}}, 0xFFFF, Model::i80286},
        QuirkCase{"ff_6_sp_286", {0xFF, 0xF4}, {}, {}, 1, {{Reg::ip, 0x102}, {Reg::sp, 0xFFFC}},
            {{0x3000, 0xFFFC, 0xFE}, {0x3000, 0xFFFD, 0xFF}}, 0xFFFF, Model::i80286},
        // the shift count taken to 5 bits: 33 is 1
        QuirkCase{"shl_by_33_286", {0xC1, 0xE0, 0x21}, {{Reg::ax, 0x4001}}, {}, 1,
            {{Reg::ip, 0x103}, {Reg::ax, 0x8002}, {Reg::flags, 0x0882}}, {}, 0x08C5, Model::i80286},
        // a word across the end of a segment faults instead of wrapping;
        // a string instruction's pointer steps all the same
        QuirkCase{"lodsw_at_ffff_286", {0xAD}, {{Reg::si, 0xFFFF}}, {}, 1,
            {{Reg::ip, 0x0000}, {Reg::cs, 0x0000}, {Reg::si, 0x0001}, {Reg::sp, 0xFFF8}},
            {{0x3000, 0xFFF8, 0x00}, {0x3000, 0xFFF9, 0x01}, {0x3000, 0xFFFA, 0x00}, {0x3000, 0xFFFB, 0x10},
                {0x3000, 0xFFFC, 0x02}, {0x3000, 0xFFFD, 0x00}},
            0xFFFF, Model::i80286}),
    [](const auto& info) { return info.param.name; });

// --- the 80286's own state -------------------------------------------------------

// A 286 whose INT n handlers are each HLT at F000:n, for tests that see
// which vector an instruction took.
struct Machine286 : Machine {
    explicit Machine286(const Bytes& code) : Machine(code, Model::i80286)
    {
        for (unsigned v = 0; v < 256; ++v) {
            mem[v * 4] = static_cast<std::uint8_t>(v);
            mem[v * 4 + 1] = 0;
            mem[v * 4 + 2] = 0x00;
            mem[v * 4 + 3] = 0xF0;
            mem[at(0xF000, static_cast<std::uint16_t>(v))] = 0xF4;
        }
        r.flags = 0x0002;
    }
    // Runs to a stop; the vector a HLT in F000:00xx stands for, or -1.
    int run(Stop want = Stop::halt)
    {
        start();
        std::uint64_t budget = 100;
        EXPECT_EQ(cpu->run(budget), want);
        const Registers g = regs();
        return g.cs == 0xF000 && g.ip <= 0x100 ? g.ip - 1 : -1;
    }
};

TEST(Cpu286, FlagsBits12To15ReadAsClearAndThe8086sAsSet)
{
    Machine286 m({0x9C, 0x9D, 0xF4}); // PUSHF, POPF
    m.r.flags = 0xFEFF; // all but TF
    m.start();
    EXPECT_EQ(m.regs().flags, 0x0ED7);
    std::uint64_t budget = 10;
    EXPECT_EQ(m.cpu->run(budget), Stop::halt);
    EXPECT_EQ(m.word(at(stack_seg, 0xFFFC)), 0x0ED7);
    EXPECT_EQ(m.regs().flags, 0x0ED7);
    EXPECT_EQ(std::make_unique<Cpu>()->registers().flags, 0xF002);
    EXPECT_EQ(std::make_unique<Cpu>(Model::i80286)->registers().flags, 0x0002);
}

TEST(Cpu286, TheMswAsLmswAndCltsSetIt)
{
    // LMSW AX (MP, EM, TS), ESC: INT 7
    Machine286 esc({0x0F, 0x01, 0xF0, 0xD8, 0x07});
    esc.r.ax = 0x000E;
    EXPECT_EQ(esc.run(), 7);
    EXPECT_EQ(esc.cpu->msw(), 0xFFFE);
    EXPECT_EQ(esc.cpu->last_interrupt().cause, Cause::no_coprocessor);
    EXPECT_EQ(esc.word(at(stack_seg, 0xFFF8)), 0x103); // back to the ESC
    // MP and TS: WAIT is INT 7; CLTS clears TS, and WAIT runs on
    Machine286 wait({0x0F, 0x01, 0xF0, 0x9B});
    wait.r.ax = 0x000A;
    EXPECT_EQ(wait.run(), 7);
    Machine286 clts({0x0F, 0x01, 0xF0, 0x0F, 0x06, 0x9B, 0xF4});
    clts.r.ax = 0x000A;
    EXPECT_EQ(clts.run(), -1);
    EXPECT_EQ(clts.cpu->msw(), 0xFFF2);
    // no MSW: ESC does nothing
    Machine286 none({0xD8, 0x07, 0xF4});
    EXPECT_EQ(none.run(), -1);
    EXPECT_EQ(none.regs().ip, 0x103);
    // PE: protected mode, which is not run; the LMSW is where it stopped
    Machine286 pe({0x0F, 0x01, 0xF0});
    pe.r.ax = 0x0001;
    pe.run(Stop::protected_mode);
    EXPECT_EQ(pe.regs().ip, 0x100);
    EXPECT_EQ(pe.cpu->msw(), 0xFFF0);
    EXPECT_EQ(std::make_unique<Cpu>()->msw(), 0);
}

TEST(Cpu286, InterruptsGoWhereLidtPutTheTable)
{
    // LIDT [BX]: limit 0087h, base 012345h; INT 21h through 012345h + 84h
    Machine286 m({0x0F, 0x01, 0x1F, 0xCD, 0x21});
    m.r.bx = 0x10;
    const std::uint8_t table[6] = {0x87, 0x00, 0x45, 0x23, 0x01, 0x00};
    std::memcpy(m.mem + at(0x2000, 0x10), table, 6);
    const std::uint8_t vector[4] = {0x21, 0x00, 0x00, 0xF0};
    std::memcpy(m.mem + 0x12345 + 0x84, vector, 4);
    m.mem[0x84] = 0x99; // the table at 0 is not the one used
    EXPECT_EQ(m.run(), 0x21);
    // beyond the limit: INT 8, back to the INT; INT 8 beyond it too: shutdown
    Machine286 over({0x0F, 0x01, 0x1F, 0xCD, 0x22});
    over.r.bx = 0x10;
    std::memcpy(over.mem + at(0x2000, 0x10), table, 2);
    EXPECT_EQ(over.run(), 8);
    EXPECT_EQ(over.cpu->last_interrupt().cause, Cause::vector_limit);
    EXPECT_EQ(over.word(at(stack_seg, 0xFFF8)), 0x103);
    Machine286 none({0x0F, 0x01, 0x1F, 0xCD, 0x22});
    none.r.bx = 0x10;
    const std::uint8_t tiny[6] = {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(none.mem + at(0x2000, 0x10), tiny, 6);
    none.run(Stop::shutdown);
    EXPECT_EQ(none.regs().ip, 0x103);
}

TEST(Cpu286, AFaultWhileTakingOneShutsDown)
{
    // PUSH AX at SP 1 faults on the word at FFFFh, and so would the
    // frame of the fault: the processor shuts down, nothing run
    Machine286 push({0x50});
    push.r.sp = 0x0001;
    push.run(Stop::shutdown);
    EXPECT_EQ(push.regs().ip, 0x100);
    EXPECT_EQ(push.regs().sp, 0x0001);
    Machine286 frame({0xCD, 0x21});
    frame.r.sp = 0x0003;
    frame.run(Stop::shutdown);
    EXPECT_EQ(frame.regs().ip, 0x100);
}

TEST(Cpu286, AnInstructionPastTheSegmentsEndFaults)
{
    // MOV AX, imm16 at FFFEh: its last byte would be at 0000h. At FFFDh it fits.
    Machine286 m({});
    m.r.ip = 0xFFFE;
    m.mem[at(code_seg, 0xFFFE)] = 0xB8;
    m.mem[at(code_seg, 0xFFFF)] = 0x34;
    m.mem[at(code_seg, 0x0000)] = 0x12;
    EXPECT_EQ(m.run(), 13);
    EXPECT_EQ(m.word(at(stack_seg, 0xFFF8)), 0xFFFE);
    EXPECT_EQ(m.regs().ax, 0);
    Machine286 fits({});
    fits.r.ip = 0xFFFD;
    const std::uint8_t code[4] = {0xB8, 0x34, 0x12, 0xF4};
    std::memcpy(fits.mem + at(code_seg, 0xFFFD), code, 3);
    fits.mem[at(code_seg, 0)] = 0xF4;
    EXPECT_EQ(fits.run(), -1);
    EXPECT_EQ(fits.regs().ax, 0x1234);
}

TEST(Cpu286, A20OnReachesPast1MiBAndOffWrapsThere)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "A20 on" : "A20 off");
        Machine m({0xA1, 0x20, 0x00, 0xF4}, Model::i80286); // MOV AX, [FFFF:0020]
        m.r.ds = 0xFFFF;
        m.mem[0x100010] = 0x34;
        m.mem[0x100011] = 0x12;
        m.mem[0x000010] = 0x78;
        m.mem[0x000011] = 0x56;
        m.cpu->set_a20(on);
        EXPECT_EQ(m.cpu->a20(), on);
        m.start();
        std::uint64_t budget = 10;
        EXPECT_EQ(m.cpu->run(budget), Stop::halt);
        EXPECT_EQ(m.regs().ax, on ? 0x1234 : 0x5678);
    }
    auto i8086 = std::make_unique<Cpu>();
    i8086->set_a20(true);
    EXPECT_FALSE(i8086->a20());
}

// --- what the 8086 ran that a later processor runs otherwise ---------------------

TEST(CpuLater, TheFirstNewerByteIsRecordedOnTheRunAndTheFullPath)
{
    struct {
        Bytes code;
        bool seen;
        std::uint16_t ip;
        std::uint8_t first;
    } const cases[] = {
        {{0x90, 0x60, 0x00, 0xF4}, true, 0x101, 0x60}, // jo, by the run loop
        {{0x61, 0x00, 0x60, 0x00, 0xF4}, true, 0x100, 0x61}, // the first of two
        {{0x2E, 0x6A, 0x00, 0xF4}, true, 0x100, 0x6A}, // behind a prefix, where it began
        {{0xB8, 0x04, 0x01, 0x50, 0xC1}, true, 0x104, 0xC1}, // C1h: ret, to 104h, itself again
        {{0xF1, 0x90, 0xF4}, true, 0x100, 0xF1}, {{0x0E, 0x0F, 0xF4}, true, 0x101, 0x0F}, // push cs; pop cs
        {{0x70, 0x00, 0x90, 0xF4}, false, 0, 0}, // jo and nop: nothing newer
    };
    for (const auto& c : cases) {
        for (const bool by_step : {false, true}) {
            Machine m(c.code);
            m.start();
            std::uint64_t budget = 6;
            if (by_step)
                for (int n = 0; n < 3; ++n)
                    m.cpu->step();
            else
                m.cpu->run(budget);
            const nybble::cpu::Later& l = m.cpu->first_later();
            EXPECT_EQ(l.seen, c.seen) << int{c.code[0]};
            if (c.seen) {
                EXPECT_EQ(l.cs, code_seg);
                EXPECT_EQ(l.ip, c.ip);
                EXPECT_EQ(l.bytes[0], c.first);
            }
        }
    }
    Machine on_286({0x60, 0x61, 0xF4}, Model::i80286);
    on_286.start();
    std::uint64_t budget = 5;
    on_286.cpu->run(budget);
    EXPECT_FALSE(on_286.cpu->first_later().seen);
}

// --- the interpreter against the one table of forms ---------------------------

// Every opcode, and every reg of a group opcode, with a memory operand and
// with a register, run once by step(): on the 80286 what the table has no
// form for (or a form that needs memory, given a register) raises INT 6 at
// the instruction, and nothing else does; and an instruction that neither
// transfers control nor takes an interrupt ends where the disassembler,
// which the table drives, says it does.
TEST(CpuTable, TheInterpreterRunsTheFormsOfTheTableAndNoOthers)
{
    namespace op = nybble::cpu::opcodes;
    for (const Model model : {Model::i8086, Model::i80286}) {
        const op::Map& map = op::map(model);
        for (unsigned page = 0; page < (map.paged ? 2u : 1u); ++page)
            for (unsigned code = 0; code < 256; ++code) {
                const bool group = page ? map.group2[code] : map.group[code];
                auto cpu = std::make_unique<Cpu>(model);
                std::uint8_t* mem = cpu->memory();
                for (unsigned v = 0; v < 256; ++v) { // every vector to a HLT at F000:0000
                    mem[v * 4 + 3] = 0xF0;
                    mem[at(0xF000, 0)] = 0xF4;
                }
                for (unsigned reg = 0; reg < (group ? 8u : 1u); ++reg)
                    for (const unsigned mod : {0u, 3u}) {
                        const op::Form& f = page ? map.two[code][reg] : map.one[code][reg];
                        if (f.prefix || (page == 0 && code == 0x0F && map.paged))
                            continue;
                        SCOPED_TRACE(testing::Message()
                            << (model == Model::i8086 ? "8086 " : "80286 ") << (page ? "0F " : "") << std::hex << code
                            << " /" << reg << (mod == 3 ? " register" : " memory"));
                        std::uint8_t bytes[8] = {0x0F};
                        unsigned n = page;
                        bytes[n++] = static_cast<std::uint8_t>(code);
                        bytes[n++] = static_cast<std::uint8_t>(mod << 6 | reg << 3 | (mod == 3 ? 0 : 7));
                        bytes[n] = 0x02; // and zeros: the immediates and displacements
                        std::memcpy(mem + at(code_seg, 0x100), bytes, sizeof bytes);
                        for (unsigned k = 0; k < 8; ++k)
                            mem[at(0x2000, 0x10 + k)] = 0x02;
                        cpu->set_registers({0x0002, 0x0010, 0x0001, 0, 0xFFF0, 0, 0, 0, code_seg, 0x2000, 0x2000,
                            stack_seg, 0x100, 2});
                        const std::uint64_t taken = cpu->interrupts_taken();
                        const std::uint64_t invalid = cpu->last_interrupt(6).number;
                        const std::uint16_t length =
                            static_cast<std::uint16_t>(nybble::cpu::disassemble(mem, code_seg, 0x100, model).length);
                        cpu->step();
                        const bool refused =
                            model != Model::i8086 && (!f.mnemonic || (mod == 3 && op::needs_memory(f)));
                        EXPECT_EQ(cpu->last_interrupt(6).number != invalid, refused)
                            << (f.mnemonic ? f.mnemonic : "no form");
                        if (refused) {
                            EXPECT_EQ(cpu->last_interrupt(6).ip, 0x100);
                        } else if (!f.flow && cpu->interrupts_taken() == taken) {
                            EXPECT_EQ(cpu->get(Reg::ip), 0x100 + length) << f.mnemonic;
                        }
                    }
            }
    }
}

// --- the run loop against the full interpreter -------------------------------

// One step(), and what run() would charge for it: 1, 1 a prefix, 1 a
// repetition of a REP string instruction.
std::uint64_t step_and_cost(Cpu& cpu)
{
    namespace enc = nybble::cpu::encoding;
    const std::uint8_t* mem = cpu.memory();
    const std::uint16_t cs = cpu.get(Reg::cs), ip = cpu.get(Reg::ip), cx = cpu.get(Reg::cx);
    std::uint64_t cost = 1;
    bool rep = false;
    std::uint16_t off = ip;
    std::uint8_t op = mem[at(cs, off) & 0xFFFFF];
    while (enc::is_prefix(op)) {
        ++cost;
        rep = rep || op == enc::REP || op == enc::REPNE;
        op = mem[at(cs, ++off) & 0xFFFFF];
    }
    cpu.step();
    if (rep && ((op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF)))
        cost += static_cast<std::uint16_t>(cx - cpu.get(Reg::cx));
    return cost;
}

// The byte after an instruction's prefixes at CS:IP.
std::uint8_t opcode_at(const Cpu& cpu, const std::uint8_t* mem)
{
    std::uint16_t off = cpu.get(Reg::ip);
    const std::uint16_t cs = cpu.get(Reg::cs);
    for (int n = 0; n < 64 && nybble::cpu::encoding::is_prefix(mem[at(cs, off) & 0xFFFFF]); ++n)
        ++off;
    return mem[at(cs, off) & 0xFFFFF];
}

bool is_port_access(std::uint8_t op)
{
    return (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF);
}

// Random code, from random places near the ends of a segment and of memory:
// a few instructions by step() on one Cpu, then run() on another with just
// their cost must leave every register and byte the same.
TEST(CpuDifferential, RunAgreesWithStepOnRandomCode)
{
    auto by_step = std::make_unique<Cpu>(), by_run = std::make_unique<Cpu>();
    std::uint8_t* const a = by_step->memory();
    std::uint8_t* const b = by_run->memory();
    const std::uint16_t places[][2] = {
        {0x1000, 0xFFC0}, {0xF000, 0xFF80}, {0xFFFF, 0xFF00}, {0xFFF0, 0xFFF0}, {0x0000, 0x0400}, {0x8000, 0x0000}};
    for (std::uint32_t seed = 1; seed <= 128; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        for (std::uint32_t i = 0; i < nybble::cpu::memory_size; i += 4) {
            const std::uint32_t v = random();
            std::memcpy(a + i, &v, 4);
        }
        std::memcpy(b, a, nybble::cpu::memory_size);
        Registers r{};
        for (std::uint16_t* p : {&r.ax, &r.bx, &r.cx, &r.dx, &r.sp, &r.bp, &r.si, &r.di, &r.ds, &r.es, &r.ss})
            *p = static_cast<std::uint16_t>(random());
        r.cx &= 0x00FF; // REPs of a sensible length
        r.cs = places[seed % 6][0];
        r.ip = places[seed % 6][1];
        r.flags = static_cast<std::uint16_t>(random() & ~0x100u); // the trap flag only as the code sets it
        by_step->set_registers(r);
        by_run->set_registers(r);
        const std::uint32_t rom = seed % 3 == 0 ? 0xF0000 : nybble::cpu::memory_size;
        by_step->set_rom(rom);
        by_run->set_rom(rom);
        if (seed % 2) // noting writes changes none
            by_run->note_writes(0xB8000, 0xC0000);
        for (int stop = 0; stop < 100; ++stop) {
            std::uint64_t cost = 0;
            bool halted = false, port = false;
            for (int k = random() % 24 + 1; k > 0; --k) {
                const std::uint8_t op = opcode_at(*by_step, a);
                if (is_port_access(op)) { // run() stops before it
                    port = true;
                    break;
                }
                cost += step_and_cost(*by_step);
                if (op == 0xF4) {
                    halted = true;
                    break;
                }
            }
            // An IN or OUT stops the run before it, at no cost, if the budget reaches it.
            const std::uint64_t spare = port ? 1000 : 0;
            std::uint64_t budget = cost + spare;
            const Stop got = by_run->run(budget);
            ASSERT_EQ(got, halted ? Stop::halt : port ? Stop::port : Stop::budget) << "stop " << stop;
            ASSERT_EQ(budget, spare) << "stop " << stop;
            if (port) {
                by_step->step();
                by_run->step();
            }
            const Registers x = by_step->registers(), y = by_run->registers();
            ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "stop " << stop << std::hex << ": CS:IP " << x.cs << ":"
                                                        << x.ip << " by step, " << y.cs << ":" << y.ip << " by run";
            ASSERT_EQ(std::memcmp(a, b, nybble::cpu::memory_size), 0) << "stop " << stop;
            ASSERT_EQ(by_step->interrupts_taken(), by_run->interrupts_taken()) << "stop " << stop;
        }
    }
}

// --- what an instruction reads and writes, for a debugger ---------------------

// Every byte read and written, in order, with the value before each write.
struct Seen final : nybble::cpu::Watcher {
    std::vector<std::uint32_t> reads;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> writes;
    void read(std::uint32_t a) override { reads.push_back(a); }
    void wrote(std::uint32_t a, std::uint8_t old) override { writes.emplace_back(a, old); }
};

// Random code, watched on one Cpu and run plainly on another: the same
// result, and the writes told, undone last first, give back memory exactly
// as it was before the instruction.
TEST(CpuWatcher, WritesToldUndoEachInstructionExactly)
{
    auto watched = std::make_unique<Cpu>(), plain = std::make_unique<Cpu>();
    std::uint8_t* const a = watched->memory();
    std::uint8_t* const b = plain->memory();
    std::vector<std::uint8_t> before(nybble::cpu::memory_size);
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        for (std::uint32_t i = 0; i < nybble::cpu::memory_size; i += 4) {
            const std::uint32_t v = random();
            std::memcpy(a + i, &v, 4);
        }
        std::memcpy(b, a, nybble::cpu::memory_size);
        Registers r{};
        for (std::uint16_t* p : {&r.ax, &r.bx, &r.cx, &r.dx, &r.sp, &r.bp, &r.si, &r.di, &r.ds, &r.es, &r.ss, &r.cs})
            *p = static_cast<std::uint16_t>(random());
        r.cx &= 0x00FF;
        r.ip = static_cast<std::uint16_t>(random());
        r.flags = static_cast<std::uint16_t>(random() & ~0x100u);
        watched->set_registers(r);
        plain->set_registers(r);
        const std::uint32_t rom = seed % 2 ? 0xF0000 : nybble::cpu::memory_size;
        watched->set_rom(rom);
        plain->set_rom(rom);
        for (int n = 0; n < 64; ++n) {
            std::memcpy(before.data(), a, nybble::cpu::memory_size);
            Seen seen;
            std::uint64_t left_a = 1 << 20, left_b = 1 << 20;
            const auto got = watched->run_one(left_a, seen);
            const auto want = plain->run_one(left_b);
            ASSERT_EQ(got, want) << "instruction " << n;
            ASSERT_EQ(left_a, left_b) << "instruction " << n;
            const Registers x = watched->registers(), y = plain->registers();
            ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "instruction " << n;
            ASSERT_EQ(std::memcmp(a, b, nybble::cpu::memory_size), 0) << "instruction " << n;
            for (auto w = seen.writes.rbegin(); w != seen.writes.rend(); ++w) {
                ASSERT_LT(w->first, rom) << "instruction " << n << ": a write to the ROM told";
                a[w->first] = w->second;
            }
            ASSERT_EQ(std::memcmp(a, before.data(), nybble::cpu::memory_size), 0)
                << "instruction " << n << ": " << seen.writes.size() << " writes told do not undo it";
            std::memcpy(a, b, nybble::cpu::memory_size);
            if (got == Stop::port) {
                watched->step();
                plain->step();
                std::memcpy(a, b, nybble::cpu::memory_size);
            }
        }
    }
}

struct AccessCase {
    const char* name;
    Bytes code;
    std::vector<std::pair<Reg, std::uint16_t>> regs;
    std::vector<std::uint32_t> reads; // in order
    std::vector<std::uint32_t> writes; // in order
};

class Accesses : public testing::TestWithParam<AccessCase> { };

// Code at 1000:0100, DS = ES = 2000h, SS = 3000h, SP = FFFEh; the ROM from
// F0000h. Fetches are no reads, and a write the ROM drops no write.
TEST_P(Accesses, EachByteReadAndWrittenIsTold)
{
    const AccessCase& c = GetParam();
    Machine m(c.code);
    m.start();
    for (const auto& [reg, v] : c.regs)
        m.cpu->set(reg, v);
    m.cpu->set_rom(0xF0000);
    Seen seen;
    std::uint64_t budget = 1000;
    m.cpu->run_one(budget, seen);
    EXPECT_EQ(seen.reads, c.reads);
    std::vector<std::uint32_t> writes;
    for (const auto& w : seen.writes)
        writes.push_back(w.first);
    EXPECT_EQ(writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(CpuWatcher, Accesses,
    testing::Values(AccessCase{"mov_al_from_memory", {0x8A, 0x07}, {{Reg::bx, 0x10}}, {0x20010}, {}},
        AccessCase{"mov_word_wraps_in_its_segment", {0x8B, 0x07}, {{Reg::bx, 0xFFFF}}, {0x2FFFF, 0x20000}, {}},
        AccessCase{"mov_immediate_is_no_read", {0xB8, 0x34, 0x12}, {}, {}, {}},
        AccessCase{"add_to_memory_reads_then_writes", {0x00, 0x07}, {{Reg::bx, 4}}, {0x20004}, {0x20004}},
        AccessCase{"push", {0x50}, {}, {}, {0x3FFFC, 0x3FFFD}}, AccessCase{"pop", {0x58}, {}, {0x3FFFE, 0x3FFFF}, {}},
        AccessCase{"call_near", {0xE8, 0x00, 0x00}, {}, {}, {0x3FFFC, 0x3FFFD}},
        AccessCase{"int_reads_its_vector_writes_its_frame", {0xCD, 0x21}, {}, {0x84, 0x85, 0x86, 0x87},
            {0x3FFF8, 0x3FFF9, 0x3FFFA, 0x3FFFB, 0x3FFFC, 0x3FFFD}},
        AccessCase{"iret", {0xCF}, {{Reg::sp, 0x100}}, {0x30100, 0x30101, 0x30102, 0x30103, 0x30104, 0x30105}, {}},
        AccessCase{"movsb", {0xA4}, {{Reg::si, 1}, {Reg::di, 2}}, {0x20001}, {0x20002}},
        AccessCase{"rep_lodsb", {0xF3, 0xAC}, {{Reg::cx, 3}}, {0x20000, 0x20001, 0x20002}, {}},
        AccessCase{"rep_stosw", {0xF3, 0xAB}, {{Reg::cx, 2}}, {}, {0x20000, 0x20001, 0x20002, 0x20003}},
        AccessCase{"write_to_rom_dropped", {0x88, 0x07}, {{Reg::ds, 0xF000}}, {}, {}},
        AccessCase{"word_across_rom_start", {0x89, 0x07}, {{Reg::ds, 0xEFFF}, {Reg::bx, 0xF}}, {}, {0xEFFFF}}),
    [](const auto& info) { return info.param.name; });

} // namespace
