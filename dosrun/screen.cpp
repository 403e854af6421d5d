// The screen's device, as it registers with the machine.
#include "screen.hpp"
#include "final_screen.hpp"
#include "screenshot.hpp"

#include <cstdio>

namespace nybble::dosrun {

using cpu::Reg;

PcScreen::PcScreen(Machine& machine, Show show, const char* screenshot)
    : machine_(machine), adapter_(machine.cpu(), true), bios_(machine.cpu(), adapter_), timer_(machine.cpu().memory()),
      show_(show), screenshot_(screenshot)
{
    bios_.furnish();
    bios_.stream_to(&machine.console());
    bda_ = machine.cpu().memory() + 0x400;
    quick_cells_ = adapter_.quiet_page();
    quiet_ = adapter_.quiet();
    cpu_ = &machine.cpu();
    machine.serve(BiosVideo::rows(), &bios_);
    machine.serve(rows(), this);
    machine.answer_ports(0x3B4, 0x3B5, port, this);
    machine.answer_ports(0x3BA, 0x3BA, port, this);
    machine.answer_ports(0x3C6, 0x3C9, port, this);
    machine.answer_ports(0x3D4, 0x3D5, port, this);
    machine.answer_ports(0x3DA, 0x3DA, port, this);
    machine.between(between, this);
    machine.waited_on(0x46C, 0x470); // the tick count and the midnight flag
    machine.at_exit(at_end, this);
    machine.on_rewind([](void* s) { static_cast<PcScreen*>(s)->adapter_.settle(); }, this);
}

// A word goes to the port and the one after it, as the bus splits it: OUT
// DX, AX to 3D4h selects a register in AL and writes AH to it.
void PcScreen::port(void* owner, Port& p)
{
    auto* s = static_cast<PcScreen*>(owner);
    s->adapter_.check();
    const std::uint64_t count = s->machine_.instructions();
    for (unsigned i = 0; i < (p.word ? 2u : 1u); ++i) {
        const auto port = static_cast<std::uint16_t>(p.port + i);
        if (p.out) {
            s->adapter_.out(port, static_cast<std::uint8_t>(p.value >> 8 * i));
        } else {
            std::uint8_t v = 0;
            s->adapter_.in(port, count, v);
            p.value = static_cast<std::uint16_t>(i ? (p.value & 0x00FF) | v << 8 : v);
        }
    }
}

void PcScreen::between(void* owner)
{
    static_cast<PcScreen*>(owner)->timer_.tick();
}

void PcScreen::at_end(void* owner)
{
    auto* s = static_cast<PcScreen*>(owner);
    const View& v = s->adapter_.look();
    if (v.used && s->show_ != Show::none) {
        static std::uint8_t text[final_screen_room];
        const std::size_t n = final_screen(v, s->show_ == Show::ansi, text);
        s->machine_.console().con_write(text, n);
    }
    if (s->screenshot_) {
        if (const char* why = write_png(v, s->screenshot_)) {
            char line[256];
            const int n = std::snprintf(line, sizeof line, "dosrun: %s: %s\n", s->screenshot_, why);
            s->machine_.console().con_write_error(
                reinterpret_cast<const std::uint8_t*>(line), static_cast<std::size_t>(n));
        }
    }
}

std::span<const Service> PcScreen::rows()
{
    static constexpr Service table[] = {
        {0x1A, By::ah, 0x00, "CX:DX the ticks since midnight, AL the midnight flag", handler<&PcScreen::ticks>},
        {0x1A, By::ah, 0x02, "CH, CL, DH the time in BCD", handler<&PcScreen::time>},
        {0x1A, By::ah, 0x04, "CH, CL, DH, DL the date in BCD", handler<&PcScreen::date>},
    };
    return table;
}

void PcScreen::answer(const Timer::Answer& a, Call& c)
{
    cpu::Cpu& cpu = machine_.cpu();
    cpu.set(Reg::cx, a.cx);
    cpu.set(Reg::dx, a.dx);
    c.text = a.text;
}

void PcScreen::ticks(Call& c)
{
    static Timer::Answer a;
    timer_.ticks(a);
    machine_.cpu().set(Reg::ax, static_cast<std::uint16_t>((machine_.cpu().get(Reg::ax) & 0xFF00) | a.al));
    answer(a, c);
}

void PcScreen::time(Call& c)
{
    static Timer::Answer a;
    timer_.time(a);
    answer(a, c);
}

void PcScreen::date(Call& c)
{
    static Timer::Answer a;
    timer_.date(a);
    answer(a, c);
}

} // namespace nybble::dosrun
