// The Cpu as its host sees it: memory, registers and ROM. The interpreter
// is in interpreter.cpp, on the machinery in core.hpp.
#include "cpu.hpp"
#include "encoding.hpp"

#include <algorithm>

namespace nybble::cpu {

using namespace encoding;

Cpu::Cpu(Model model) : model_(model)
{
    if (model == Model::i80286) {
        flags_ = flags_of<Model::i80286>(flags_);
        msw_ = 0xFFF0;
        a20_mask_ = ~0u;
    }
    for (unsigned v = 0; v < 256; ++v)
        interrupts_[v] = Interrupt{static_cast<std::uint8_t>(v), 0, 0, Cause::int_n, 0, 0, 0};
}

std::uint8_t* Cpu::memory()
{
    return reinterpret_cast<std::uint8_t*>(memory_);
}

Registers Cpu::registers() const
{
    return Registers{reg_[AX], reg_[BX], reg_[CX], reg_[DX], reg_[SP], reg_[BP], reg_[SI], reg_[DI], seg_[CS], seg_[DS],
        seg_[ES], seg_[SS], ip_, flags_};
}

void Cpu::set_registers(const Registers& r)
{
    reg_[AX] = r.ax;
    reg_[BX] = r.bx;
    reg_[CX] = r.cx;
    reg_[DX] = r.dx;
    reg_[SP] = r.sp;
    reg_[BP] = r.bp;
    reg_[SI] = r.si;
    reg_[DI] = r.di;
    seg_[CS] = r.cs;
    seg_[DS] = r.ds;
    seg_[ES] = r.es;
    seg_[SS] = r.ss;
    for (int n = 0; n < 4; ++n)
        base_[n] = std::uint32_t{seg_[n]} << 4;
    ip_ = r.ip;
    flags_ = normal_flags(r.flags);
}

void Cpu::set_a20(bool on)
{
    if (model_ != Model::i8086)
        a20_mask_ = on ? ~0u : memory_size - 1;
}

void Cpu::set_rom(std::uint32_t start)
{
    rom_ = start;
    plain_ = std::min(rom_, noted_from_);
}

void Cpu::note_writes(std::uint32_t start, std::uint32_t end)
{
    noted_from_ = start;
    noted_to_ = end;
    plain_ = std::min(rom_, noted_from_);
}

std::uint16_t Cpu::port() const
{
    return port_;
}

// The interrupt records keep no note of which was last, which would cost
// every interrupt a store: the last is the one with the highest number.
const Interrupt& Cpu::last_interrupt() const
{
    const Interrupt* last = &interrupts_[0];
    for (const Interrupt& i : interrupts_)
        if (i.number > last->number)
            last = &i;
    return *last;
}

} // namespace nybble::cpu
