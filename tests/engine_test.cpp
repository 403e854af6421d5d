// The engine under --debug and --gdb on a host of the test's own: going
// back exactly over random code, step over, breakpoints and watchpoints
// either way, the record's bound, changes by hand.
#include "engine.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using nybble::cpu::Cpu;
using nybble::cpu::Reg;
using nybble::cpu::Registers;
using nybble::dosrun::Address;
using nybble::dosrun::Engine;
using nybble::dosrun::Host;
using nybble::dosrun::linear;
using nybble::dosrun::StopReason;
using nybble::dosrun::Watch;
using Kind = StopReason::Kind;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t mib = nybble::cpu::memory_size;

// A host whose ROM serves INT 21h 02h (DL to out) and 4Ch (the end), and
// stops on anything else, as dosrun does. Vector 21h leads to F000:0000,
// a HLT then an IRET.
struct TestHost final : Host {
    std::unique_ptr<Cpu> c = std::make_unique<Cpu>();
    std::string out;
    char line[64] = {};
    std::uint64_t runaway = 10'000'000;
    bool stop_while_served = false; // a request to stop comes while 02h is served

    TestHost()
    {
        std::uint8_t* m = c->memory();
        m[0x84] = 0;
        m[0x85] = 0;
        m[0x86] = 0x00;
        m[0x87] = 0xF0;
        m[0xF0000] = 0xF4;
        m[0xF0001] = 0xCF;
        c->set_rom(0xF0000);
    }
    Cpu& cpu() override { return *c; }
    std::uint64_t budget() const override { return runaway; }
    bool in_rom(Address a) const override { return a >= 0xF0000; }
    Served serve(nybble::cpu::Stop why, Writes&) override
    {
        Served s;
        const Address at = linear(c->get(Reg::cs), static_cast<std::uint16_t>(c->get(Reg::ip) - 1));
        const std::uint16_t ax = c->get(Reg::ax);
        if (why == nybble::cpu::Stop::halt && at == 0xF0000 && ax >> 8 == 0x02) {
            out += static_cast<char>(c->get(Reg::dx) & 0xFF);
            if (stop_while_served)
                Engine::request_stop();
        } else if (why == nybble::cpu::Stop::halt && at == 0xF0000 && ax >> 8 == 0x4C) {
            s.kind = Served::Kind::ended;
            s.status = static_cast<std::uint8_t>(ax);
        } else {
            std::snprintf(line, sizeof line, "stopped at %05X", at);
            s.kind = Served::Kind::stopped;
            s.line = line;
        }
        return s;
    }
};

// Code at 1000:0100, the stack at 2000:FFFE.
struct Bench {
    TestHost host;
    std::unique_ptr<Engine> engine;
    explicit Bench(const Bytes& code, std::uint64_t history = 1000)
    {
        std::memcpy(host.c->memory() + 0x10100, code.data(), code.size());
        Registers r{};
        r.cs = r.ds = r.es = 0x1000;
        r.ss = 0x2000;
        r.sp = 0xFFFE;
        r.ip = 0x100;
        r.flags = 0xF202;
        host.c->set_registers(r);
        engine = std::make_unique<Engine>(host, history);
    }
    std::uint16_t ip() const { return host.c->get(Reg::ip); }
    // Changes through the engine, which its record then holds.
    void set(Reg n, std::uint16_t v)
    {
        Registers r = engine->registers();
        std::uint16_t* const p[] = {
            &r.ax, &r.cx, &r.dx, &r.bx, &r.sp, &r.bp, &r.si, &r.di, &r.es, &r.cs, &r.ss, &r.ds, &r.ip, &r.flags};
        *p[static_cast<unsigned>(n)] = v;
        engine->set_registers(r);
    }
    std::uint16_t sp() const { return host.c->get(Reg::sp); }
};

// Random memory and registers, as the processor's differential test has
// them, run under the engine: n steps forward then n back gives every
// register and byte back; forward again, the same as a run with no record.
TEST(EngineBack, RandomCodeBackAndForthIsExact)
{
    std::vector<std::uint8_t> start(mib), ahead(mib);
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        TestHost recorded, plain;
        for (std::uint32_t i = 0; i < 0xF0000; i += 4) {
            const std::uint32_t v = random();
            std::memcpy(recorded.c->memory() + i, &v, 4);
        }
        std::memcpy(plain.c->memory(), recorded.c->memory(), mib);
        Registers r{};
        for (std::uint16_t* p : {&r.ax, &r.bx, &r.cx, &r.dx, &r.sp, &r.bp, &r.si, &r.di, &r.ds, &r.es, &r.ss})
            *p = static_cast<std::uint16_t>(random());
        r.cx &= 0x00FF;
        r.cs = static_cast<std::uint16_t>(random() % 0xE000);
        r.ip = static_cast<std::uint16_t>(random());
        r.flags = static_cast<std::uint16_t>(random() & ~0x100u);
        recorded.c->set_registers(r);
        plain.c->set_registers(r);
        Engine a(recorded, 1'000'000), b(plain, 0);
        std::memcpy(start.data(), recorded.c->memory(), mib);
        const Registers at_start = recorded.c->registers();

        const unsigned n = 200;
        unsigned done = 0;
        for (; done < n; ++done) {
            const StopReason got = a.step();
            b.step();
            if (got.kind != Kind::step)
                break;
        }
        const Registers at_end = recorded.c->registers();
        std::memcpy(ahead.data(), recorded.c->memory(), mib);
        const Registers by_plain = plain.c->registers();
        ASSERT_EQ(std::memcmp(&at_end, &by_plain, sizeof at_end), 0);
        ASSERT_EQ(std::memcmp(recorded.c->memory(), plain.c->memory(), mib), 0);
        const unsigned entries = done + (done < n ? 1 : 0); // the step that stopped it too
        const std::uint64_t spent = a.steps_behind();
        EXPECT_EQ(a.step_back(entries + 1).kind, Kind::record_start) << done << " steps";
        const Registers back = recorded.c->registers();
        ASSERT_EQ(std::memcmp(&back, &at_start, sizeof back), 0) << "registers after " << done << " steps back";
        ASSERT_EQ(std::memcmp(recorded.c->memory(), start.data(), mib), 0) << "memory after " << done << " back";
        EXPECT_EQ(a.steps_ahead(), spent);
        // Forward again to where it was; then half back and forward.
        for (unsigned k = 0; k < entries; ++k) {
            const StopReason again = a.step();
            if (k < done) {
                ASSERT_EQ(again.kind, Kind::step) << "step " << k << " again";
            }
        }
        a.step_back(done / 2);
        for (unsigned k = 0; k < done / 2; ++k)
            a.step();
        const Registers again = recorded.c->registers();
        ASSERT_EQ(std::memcmp(&again, &at_end, sizeof again), 0);
        ASSERT_EQ(std::memcmp(recorded.c->memory(), ahead.data(), mib), 0);
    }
}

// A CALL whose callee pushes, pops and recurses once: step over comes
// back at the instruction after it, SP where it was.
TEST(EngineStepOver, ACallWhoseCalleePushesAndPops)
{
    // 100: call 108; 103: mov dl, 41h ... 108: push ax; push bx; dec cx;
    // jz 111; call 108; 111: pop bx; pop ax; ret
    const Bytes code = {0xE8, 0x05, 0x00, 0xB2, 0x41, 0x90, 0x90, 0x90, 0x50, 0x53, 0x49, 0x74, 0x03, 0xE8, 0xF8, 0xFF,
        0x5B, 0x58, 0xC3};
    Bench b(code);
    b.set(Reg::cx, 2);
    const std::uint16_t sp = b.sp();
    EXPECT_EQ(b.engine->step_over().kind, Kind::step);
    EXPECT_EQ(b.ip(), 0x103);
    EXPECT_EQ(b.sp(), sp);
    EXPECT_EQ(b.engine->steps_taken(), 1u + 5 + 4 + 3 + 3);
    // A breakpoint in the callee stops the step over there, the stack of
    // calls showing the two calls in.
    EXPECT_EQ(b.engine->step_back(100).kind, Kind::record_start);
    Registers r2 = b.engine->registers();
    r2.cx = 2;
    b.engine->set_registers(r2);
    const int n = b.engine->add_breakpoint(linear(0x1000, 0x111));
    const StopReason r = b.engine->step_over();
    EXPECT_EQ(r.kind, Kind::breakpoint);
    EXPECT_EQ(r.number, n);
    ASSERT_EQ(b.engine->calls().size(), 2u);
    EXPECT_EQ(b.engine->calls()[0].return_ip, 0x103);
    EXPECT_EQ(b.engine->calls()[1].return_ip, 0x110);
}

TEST(EngineStepOver, LoopAndRepRunToTheirEnd)
{
    // 100: mov cx, 3; 103: loop 103; 105: mov cx, 4; 108: rep stosb; 10A: nop
    const Bytes code = {0xB9, 0x03, 0x00, 0xE2, 0xFE, 0xB9, 0x04, 0x00, 0xF3, 0xAA, 0x90};
    Bench b(code);
    b.engine->step();
    EXPECT_EQ(b.engine->step_over().kind, Kind::step);
    EXPECT_EQ(b.ip(), 0x105);
    EXPECT_EQ(b.host.c->get(Reg::cx), 0);
    b.engine->step();
    b.engine->step_over();
    EXPECT_EQ(b.ip(), 0x10A);
}

struct WatchCase {
    const char* name;
    Bytes code;
    Watch kind;
    unsigned length;
    Address address; // the byte it stops for
    bool read;
    std::uint16_t ip; // where it stops: after the instruction
    std::uint16_t old_value, new_value;
};

class Watches : public testing::TestWithParam<WatchCase> { };

// DS:0200 holds 1234h; AX = 5678h.
TEST_P(Watches, StopAfterTheStepThatTouchesThemAndBackBeforeIt)
{
    const WatchCase& c = GetParam();
    Bench b(c.code);
    const std::uint8_t word[] = {0x34, 0x12};
    ASSERT_TRUE(b.engine->write(0x10200, word, 2));
    b.set(Reg::ax, 0x5678);
    const int n = b.engine->add_watchpoint(0x10200, c.length, c.kind);
    StopReason r = b.engine->run();
    ASSERT_EQ(r.kind, Kind::watchpoint);
    EXPECT_EQ(r.number, n);
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.read, c.read);
    EXPECT_EQ(r.old_value, c.old_value);
    EXPECT_EQ(r.new_value, c.new_value);
    EXPECT_EQ(b.ip(), c.ip);
    if (!c.read) {
        // Run on to the end, then back to before the write.
        EXPECT_EQ(b.engine->run().kind, Kind::ended);
        r = b.engine->run_back();
        ASSERT_EQ(r.kind, Kind::watchpoint);
        EXPECT_EQ(r.old_value, c.old_value);
        EXPECT_EQ(b.host.c->memory()[c.address], c.old_value & 0xFF);
    }
}

// Each: nop; the access; nop; mov ah, 4Ch; int 21h
INSTANTIATE_TEST_SUITE_P(Engine, Watches,
    testing::Values(WatchCase{"byte_write", {0x90, 0xA2, 0x00, 0x02, 0x90, 0xB4, 0x4C, 0xCD, 0x21}, Watch::write, 1,
                        0x10200, false, 0x104, 0x34, 0x78},
        WatchCase{"word_write", {0x90, 0xA3, 0x00, 0x02, 0x90, 0xB4, 0x4C, 0xCD, 0x21}, Watch::write, 2, 0x10200, false,
            0x104, 0x1234, 0x5678},
        WatchCase{"write_into_a_range", {0x90, 0xA2, 0x01, 0x02, 0x90, 0xB4, 0x4C, 0xCD, 0x21}, Watch::access, 4,
            0x10201, false, 0x104, 0x12, 0x78},
        WatchCase{"read", {0x90, 0xA0, 0x00, 0x02, 0x90, 0xB4, 0x4C, 0xCD, 0x21}, Watch::read, 1, 0x10200, true, 0x104,
            0x34, 0x34},
        WatchCase{"read_not_seen_by_a_write_watch", {0x8A, 0x1E, 0x00, 0x02, 0xA2, 0x00, 0x02, 0xB4, 0x4C, 0xCD, 0x21},
            Watch::write, 1, 0x10200, false, 0x107, 0x34, 0x78}),
    [](const auto& info) { return info.param.name; });

// A served call is one step, and the program's end is reached once:
// every run after it says so again, and going back leaves it.
TEST(EngineCalls, AServedCallIsOneStepAndTheEndStays)
{
    // mov dl, 41h; mov ah, 2; int 21h; mov ax, 4C07h; int 21h
    const Bytes code = {0xB2, 0x41, 0xB4, 0x02, 0xCD, 0x21, 0xB8, 0x07, 0x4C, 0xCD, 0x21};
    Bench b(code);
    b.engine->step();
    b.engine->step();
    EXPECT_EQ(b.engine->step().kind, Kind::step);
    EXPECT_EQ(b.ip(), 0x106);
    EXPECT_EQ(b.host.out, "A");
    StopReason r = b.engine->run();
    EXPECT_EQ(r.kind, Kind::ended);
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(b.engine->finished());
    EXPECT_EQ(b.engine->step().kind, Kind::ended);
    // Back over the write and forward again: written once.
    EXPECT_EQ(b.engine->step_back(3).kind, Kind::step);
    EXPECT_EQ(b.ip(), 0x104);
    EXPECT_FALSE(b.engine->finished());
    r = b.engine->run();
    EXPECT_EQ(r.kind, Kind::ended);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(b.host.out, "A");
}

TEST(EngineBreakpoints, RunStopsBeforeOneAndGoesOnPastIt)
{
    // 100: inc ax; 101: inc ax; 102: jmp 100
    Bench b({0x40, 0x40, 0xEB, 0xFC});
    const int n = b.engine->add_breakpoint(linear(0x1000, 0x101));
    for (int k = 1; k <= 3; ++k) {
        const StopReason r = b.engine->run();
        ASSERT_EQ(r.kind, Kind::breakpoint);
        EXPECT_EQ(r.number, n);
        EXPECT_EQ(b.ip(), 0x101);
        EXPECT_EQ(b.host.c->get(Reg::ax), 2 * k - 1);
    }
    // Backward to it, past the one it stands on.
    const StopReason r = b.engine->run_back();
    EXPECT_EQ(r.kind, Kind::breakpoint);
    EXPECT_EQ(b.host.c->get(Reg::ax), 3);
    EXPECT_EQ(b.engine->run_to(linear(0x1000, 0x102)).kind, Kind::step);
    EXPECT_EQ(b.host.c->get(Reg::ax), 4);
    EXPECT_TRUE(b.engine->remove(n));
    EXPECT_FALSE(b.engine->remove(n));
    Engine::request_stop();
    EXPECT_EQ(b.engine->run().kind, Kind::interrupted);
}

// A request to stop that comes while a call is served stops the run after
// the INT, in the program, never in the handler's ROM, where no step ends.
TEST(EngineBreakpoints, AStopWhileACallIsServedIsInTheProgram)
{
    // mov ah, 2; mov dl, 41h; int 21h; 106: jmp 106
    Bench b({0xB4, 0x02, 0xB2, 0x41, 0xCD, 0x21, 0xEB, 0xFE});
    b.host.stop_while_served = true;
    EXPECT_EQ(b.engine->run().kind, Kind::interrupted);
    EXPECT_EQ(b.host.c->get(Reg::cs), 0x1000);
    EXPECT_EQ(b.ip(), 0x106);
    EXPECT_EQ(b.host.out, "A");
}

// A breakpoint's byte the program writes over is the program's.
TEST(EngineBreakpoints, AByteWrittenOverIsTheProgramsOwn)
{
    // mov byte [120h], 42h; mov ax, 4C00h; int 21h
    Bench b({0xC6, 0x06, 0x20, 0x01, 0x42, 0xB8, 0x00, 0x4C, 0xCD, 0x21});
    b.engine->add_breakpoint(0x10120);
    EXPECT_EQ(b.engine->run().kind, Kind::ended);
    EXPECT_EQ(b.host.c->memory()[0x10120], 0x42);
}

// The record reaches back history steps and not much more: going back
// stops at its oldest, far from the start of a long run.
TEST(EngineBack, TheRecordIsBounded)
{
    // mov dx, 80h; 103: mov cx, 0; 106: loop 106; dec dx; jnz 103; 10B: nop
    Bench b({0xBA, 0x80, 0x00, 0xB9, 0x00, 0x00, 0xE2, 0xFE, 0x4A, 0x75, 0xF8, 0x90}, 1'000'000);
    b.engine->add_breakpoint(linear(0x1000, 0x10B));
    ASSERT_EQ(b.engine->run().kind, Kind::breakpoint);
    EXPECT_GT(b.engine->steps_taken(), 8'000'000u);
    EXPECT_GE(b.engine->steps_behind(), 1'000'000u);
    EXPECT_LE(b.engine->steps_behind(), 4'000'000u);
    EXPECT_EQ(b.engine->step_back(20'000'000).kind, Kind::record_start);
    EXPECT_GT(b.engine->steps_taken(), 4'000'000u);
    EXPECT_NE(b.host.c->get(Reg::dx), 0x80);
    // Forward again to where it was, exactly.
    EXPECT_EQ(b.engine->run().kind, Kind::breakpoint);
    EXPECT_EQ(b.ip(), 0x10B);
    EXPECT_EQ(b.host.c->get(Reg::dx), 0);
}

// A byte and a register changed by hand are taken back with the step
// before them, and put back going forward; a change in the past drops
// what was ahead.
TEST(EngineBack, ChangesByHandGoBackWithTheirStep)
{
    Bench b({0x40, 0x40, 0x40});
    b.engine->step();
    const std::uint8_t byte = 0x99;
    ASSERT_TRUE(b.engine->write(0x10200, &byte, 1));
    Registers r = b.engine->registers();
    r.bx = 0x1234;
    b.engine->set_registers(r);
    b.engine->step();
    b.engine->step_back(1);
    EXPECT_EQ(b.host.c->get(Reg::bx), 0x1234);
    b.engine->step_back(1);
    EXPECT_EQ(b.host.c->get(Reg::bx), 0);
    EXPECT_EQ(b.host.c->memory()[0x10200], 0);
    EXPECT_EQ(b.engine->steps_taken(), 0u);
    b.engine->step();
    EXPECT_EQ(b.host.c->get(Reg::bx), 0x1234);
    EXPECT_EQ(b.host.c->memory()[0x10200], 0x99);
    EXPECT_EQ(b.engine->steps_ahead(), 1u);
    r.bx = 0x4321;
    b.engine->set_registers(r);
    EXPECT_EQ(b.engine->steps_ahead(), 0u);
    EXPECT_FALSE(b.engine->write(0xF0000, &byte, 1));
}

} // namespace
