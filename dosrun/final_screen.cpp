// The final screen as text.
#include "final_screen.hpp"
#include "cp437.hpp"

#include <cstdio>
#include <cstring>

namespace nybble::dosrun {

namespace {

// The PC's colours 0-7 as the terminal numbers them.
constexpr unsigned ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The 16 colours as the BIOS loads them, red, green, blue, 0-63.
constexpr std::uint8_t bios_colours[16][3] = {{0, 0, 0}, {0, 0, 42}, {0, 42, 0}, {0, 42, 42}, {42, 0, 0}, {42, 0, 42},
    {42, 21, 0}, {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63},
    {63, 63, 21}, {63, 63, 63}};

bool blank(std::uint8_t c)
{
    return c == 0x00 || c == ' ' || c == 0xFF;
}

// Whether a cell shows nothing but black: a blank on a black background, or
// in mono a hidden character.
bool empty(const View& v, const std::uint8_t* cell, bool colours)
{
    if (!colours)
        return blank(cell[0]);
    const std::uint8_t a = cell[1];
    if (v.mono)
        return (blank(cell[0]) && (a & 0x70) != 0x70) || (a & 0x77) == 0;
    const unsigned background = v.blink ? a >> 4 & 7 : a >> 4;
    const std::uint8_t* c = v.dac[v.palette[background]];
    return blank(cell[0]) && c[0] == 0 && c[1] == 0 && c[2] == 0;
}

// Colour n of an attribute: its SGR number from base (30 foreground, 40
// background), or 24-bit where it is not the BIOS's.
int colour(const View& v, unsigned n, unsigned base, char* out, std::size_t room)
{
    const std::uint8_t* c = v.dac[v.palette[n & 15]];
    if (std::memcmp(c, bios_colours[n & 15], 3) == 0 && !v.grey)
        return std::snprintf(out, room, ";%u", (n & 8 ? base + 60 : base) + ansi[n & 7]);
    const auto eight = [](std::uint8_t six) { return six * 255u / 63u; };
    return std::snprintf(out, room, ";%u;2;%u;%u;%u", base + 8, eight(c[0]), eight(c[1]), eight(c[2]));
}

} // namespace

std::size_t sgr(const View& v, std::uint8_t a, char* out)
{
    constexpr std::size_t room = 48;
    int n = std::snprintf(out, room, "\x1B[0");
    if (v.mono) {
        if ((a & 0x77) == 0x70)
            n += std::snprintf(out + n, room - n, ";7");
        else if ((a & 0x07) == 0x01)
            n += std::snprintf(out + n, room - n, ";4");
        if (a & 0x08)
            n += std::snprintf(out + n, room - n, ";1");
        if ((a & 0x80) && v.blink)
            n += std::snprintf(out + n, room - n, ";5");
        if ((a & 0x77) == 0)
            n += std::snprintf(out + n, room - n, ";8");
    } else {
        n += colour(v, a & 15, 30, out + n, room - n);
        n += colour(v, v.blink ? a >> 4 & 7 : a >> 4, 40, out + n, room - n);
        if ((a & 0x80) && v.blink)
            n += std::snprintf(out + n, room - n, ";5");
    }
    n += std::snprintf(out + n, room - n, "m");
    return static_cast<std::size_t>(n);
}

std::size_t final_screen(const View& v, bool colours, std::uint8_t* out)
{
    if (v.kind != View::Kind::text || !v.cells)
        return 0;
    std::size_t n = 0, kept = 0; // kept: the length up to the last row with something in it
    for (unsigned row = 0; row < v.rows; ++row) {
        const std::uint8_t* cells = v.cells + row * v.columns * 2;
        unsigned end = v.columns;
        while (end > 0 && empty(v, cells + (end - 1) * 2, colours))
            --end;
        int last = -1;
        for (unsigned col = 0; col < end; ++col) {
            const std::uint8_t* cell = cells + col * 2;
            if (colours && cell[1] != last) {
                n += sgr(v, cell[1], reinterpret_cast<char*>(out + n));
                last = cell[1];
            }
            n += cp437_utf8(cell[0], reinterpret_cast<char*>(out + n));
        }
        if (colours && last >= 0) {
            std::memcpy(out + n, "\x1B[0m", 4);
            n += 4;
        }
        out[n++] = '\n';
        if (end > 0)
            kept = n;
    }
    return kept;
}

} // namespace nybble::dosrun
