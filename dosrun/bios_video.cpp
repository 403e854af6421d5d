// INT 10h and the teletype, on the adapter, with the BIOS data area.
#include "bios_video.hpp"
#include "font8x16.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nybble::dosrun {

using cpu::Reg;

namespace {

constexpr std::uint32_t bda = 0x400;
// The BIOS data area's video fields, from 0040:0000.
constexpr unsigned bda_mode = 0x49, bda_columns = 0x4A, bda_page_size = 0x4C, bda_page_offset = 0x4E,
                   bda_cursors = 0x50, bda_cursor_shape = 0x60, bda_page = 0x62, bda_crtc = 0x63,
                   bda_mode_control = 0x65, bda_colour_select = 0x66, bda_rows = 0x84, bda_char_height = 0x85,
                   bda_video_control = 0x87, bda_switches = 0x88, bda_vga_flags = 0x89, bda_equipment = 0x10;

constexpr std::uint8_t bel = 0x07, bs = 0x08, tab = 0x09, lf = 0x0A, cr = 0x0D;
constexpr std::uint32_t rom = 0xF0000;

// What a byte is, for the trace: "41h 'A'".
struct Shown {
    char text[12];
};
Shown shown(std::uint8_t c)
{
    Shown s;
    if (c >= 0x20 && c < 0x7F && c != '\'')
        std::snprintf(s.text, sizeof s.text, "%02Xh '%c'", c, c);
    else
        std::snprintf(s.text, sizeof s.text, "%02Xh", c);
    return s;
}

} // namespace

std::uint8_t BiosVideo::bda8(unsigned at) const
{
    return cpu_.memory()[bda + at];
}

std::uint16_t BiosVideo::bda16(unsigned at) const
{
    const std::uint8_t* m = cpu_.memory() + bda + at;
    return static_cast<std::uint16_t>(m[0] | m[1] << 8);
}

void BiosVideo::set_bda8(unsigned at, std::uint8_t v)
{
    cpu_.memory()[bda + at] = v;
}

void BiosVideo::set_bda16(unsigned at, std::uint16_t v)
{
    std::uint8_t* m = cpu_.memory() + bda + at;
    m[0] = static_cast<std::uint8_t>(v);
    m[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint8_t BiosVideo::peek(std::uint16_t seg, std::uint16_t offset) const
{
    return cpu_.memory()[((seg << 4) + offset) & (cpu::memory_size - 1)];
}

void BiosVideo::poke(std::uint16_t seg, std::uint16_t offset, std::uint8_t byte)
{
    const std::uint32_t at = ((seg << 4) + offset) & (cpu::memory_size - 1);
    if (at < rom)
        cpu_.memory()[at] = byte;
}

void BiosVideo::set8(Reg r, bool high, std::uint8_t v)
{
    const std::uint16_t old = cpu_.get(r);
    cpu_.set(r, static_cast<std::uint16_t>(high ? (old & 0x00FF) | v << 8 : (old & 0xFF00) | v));
}

const char* BiosVideo::say(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
    return text_;
}

void BiosVideo::furnish()
{
    std::uint8_t* m = cpu_.memory();
    // The fonts: 8x16 as it is; 8x14 without its top and bottom rows; 8x8
    // with each two rows as one.
    for (unsigned c = 0; c < 256; ++c) {
        const std::uint8_t* g = font8x16[c];
        std::memcpy(m + rom + font_8x16 + 16 * c, g, 16);
        std::memcpy(m + rom + font_8x14 + 14 * c, g + 1, 14);
        for (unsigned r = 0; r < 8; ++r)
            m[rom + font_8x8 + 8 * c + r] = static_cast<std::uint8_t>(g[2 * r] | g[2 * r + 1]);
    }
    // INT 43h leads to the 8x8 font graphics modes draw with, INT 1Fh to
    // its upper half, as on a PC.
    const auto vector = [m](unsigned v, std::uint16_t offset) {
        m[4 * v] = static_cast<std::uint8_t>(offset);
        m[4 * v + 1] = static_cast<std::uint8_t>(offset >> 8);
        m[4 * v + 2] = 0x00;
        m[4 * v + 3] = 0xF0;
    };
    vector(0x43, font_8x8);
    vector(0x1F, font_8x8 + 0x400);
    // An 80-column colour display, as the equipment word tells.
    set_bda16(bda_equipment, static_cast<std::uint16_t>((bda16(bda_equipment) & ~0x30) | 0x20));
    set_bda8(bda_switches, 0x09);
    set_bda8(bda_vga_flags, 0x11); // 400 lines, the palette loaded with each mode
    set_bda8(bda_page, 0);
    for (unsigned p = 0; p < Adapter::pages; ++p)
        set_bda16(bda_cursors + 2 * p, 0);
    const Mode& m3 = *find_mode(3);
    set_bda8(bda_mode, m3.number);
    set_bda16(bda_columns, m3.columns);
    set_bda16(bda_page_size, m3.page_size);
    set_bda16(bda_page_offset, 0);
    set_bda16(bda_cursor_shape, 0x0607);
    set_bda16(bda_crtc, 0x3D4);
    set_bda8(bda_mode_control, 0x29);
    set_bda8(bda_colour_select, 0x30);
    set_bda8(bda_rows, static_cast<std::uint8_t>(m3.rows - 1));
    set_bda16(bda_char_height, 16);
    set_bda8(bda_video_control, 0x60);
}

unsigned BiosVideo::active() const
{
    return bda8(bda_page) & (Adapter::pages - 1);
}

BiosVideo::Place BiosVideo::cursor(unsigned page) const
{
    const std::uint16_t v = bda16(bda_cursors + 2 * (page & (Adapter::pages - 1)));
    return {static_cast<unsigned>(v >> 8), static_cast<unsigned>(v & 0xFF)};
}

void BiosVideo::set_cursor(unsigned page, Place at)
{
    page &= Adapter::pages - 1;
    set_bda16(bda_cursors + 2 * page, static_cast<std::uint16_t>(at.row << 8 | at.column));
    if (page == active() && !graphics())
        adapter_.set_cursor(page * adapter_.mode().page_size / 2 + at.row * columns() + at.column);
}

void BiosVideo::set_mode(const Mode& m, bool keep)
{
    adapter_.set_mode(m, keep);
    set_bda8(bda_mode, m.number);
    set_bda16(bda_columns, m.columns);
    set_bda16(bda_page_size, m.page_size);
    set_bda16(bda_page_offset, 0);
    set_bda8(bda_page, 0);
    for (unsigned p = 0; p < Adapter::pages; ++p)
        set_bda16(bda_cursors + 2 * p, 0);
    set_bda16(bda_cursor_shape, m.mono ? 0x0B0C : 0x0607);
    set_bda16(bda_crtc, m.mono ? 0x3B4 : 0x3D4);
    static constexpr std::uint8_t mode_control[] = {0x2C, 0x28, 0x2D, 0x29};
    set_bda8(bda_mode_control, m.number < 4 ? mode_control[m.number] : m.mono ? 0x29 : 0x09);
    set_bda8(bda_rows, static_cast<std::uint8_t>(m.rows - 1));
    set_bda16(bda_char_height, m.kind == View::Kind::graphics ? 8 : 16);
    const std::uint8_t control = bda8(bda_video_control);
    set_bda8(bda_video_control, static_cast<std::uint8_t>(keep ? control | 0x80 : control & 0x7F));
}

void BiosVideo::glyph(Place at, std::uint8_t c, std::uint8_t colour)
{
    if (at.row >= height() || at.column >= columns())
        return;
    std::uint8_t* p = adapter_.page(0) + at.row * 8 * Adapter::width + at.column * 8;
    const std::uint8_t* g = cpu_.memory() + rom + font_8x8 + 8 * c;
    const bool xor_it = colour & 0x80;
    for (unsigned y = 0; y < 8; ++y, p += Adapter::width)
        for (unsigned x = 0; x < 8; ++x) {
            const bool on = g[y] & (0x80 >> x);
            if (xor_it)
                p[x] = static_cast<std::uint8_t>(p[x] ^ (on ? colour & 0x7F : 0));
            else
                p[x] = on ? colour : 0;
        }
}

void BiosVideo::put(unsigned page, Place at, std::uint8_t c, std::uint8_t attribute, bool with_attribute)
{
    if (graphics()) {
        glyph(at, c, attribute);
        return;
    }
    std::uint8_t* cell = adapter_.page(page) + (at.row * columns() + at.column) * 2;
    cell[0] = c;
    if (with_attribute)
        cell[1] = attribute;
}

void BiosVideo::scroll(
    unsigned page, Place top_left, Place bottom_right, unsigned lines, bool up, std::uint8_t attribute)
{
    if (bottom_right.row >= height())
        bottom_right.row = height() - 1;
    if (bottom_right.column >= columns())
        bottom_right.column = columns() - 1;
    if (top_left.row > bottom_right.row || top_left.column > bottom_right.column)
        return;
    const unsigned height = bottom_right.row - top_left.row + 1;
    if (lines == 0 || lines > height)
        lines = height;
    // In graphics a line is 8 rows of pixels, a column 8 pixels, 1 byte each;
    // in text a line is one row of cells, 2 bytes each.
    const unsigned unit_rows = graphics() ? 8 : 1, unit_bytes = graphics() ? 8 : 2;
    const unsigned stride = graphics() ? Adapter::width : columns() * 2;
    std::uint8_t* base = adapter_.page(graphics() ? 0 : page);
    const unsigned width = (bottom_right.column - top_left.column + 1) * unit_bytes;
    const auto row_at = [&](unsigned text_row, unsigned sub) {
        return base + (text_row * unit_rows + sub) * stride + top_left.column * unit_bytes;
    };
    const unsigned kept = height - lines;
    if (width == stride) {
        // Whole lines, one after the other in memory: the lines kept move
        // in one go, as DOS's output scrolls the screen at every wrap.
        const unsigned to = up ? top_left.row : top_left.row + lines, from = up ? to + lines : top_left.row;
        std::memmove(row_at(to, 0), row_at(from, 0), std::size_t{kept} * unit_rows * stride);
    } else {
        for (unsigned i = 0; i < kept; ++i) {
            const unsigned to = up ? top_left.row + i : bottom_right.row - i;
            const unsigned from = up ? to + lines : to - lines;
            for (unsigned sub = 0; sub < unit_rows; ++sub)
                std::memmove(row_at(to, sub), row_at(from, sub), width);
        }
    }
    const std::uint8_t blank[2] = {' ', attribute};
    for (unsigned i = 0; i < lines; ++i) {
        const unsigned row = up ? bottom_right.row - i : top_left.row + i;
        for (unsigned sub = 0; sub < unit_rows; ++sub) {
            std::uint8_t* p = row_at(row, sub);
            if (graphics()) {
                std::memset(p, attribute, width);
            } else {
                // One cell, then the cells so far copied after them, doubling.
                std::memcpy(p, blank, 2);
                for (unsigned done = 2; done < width; done *= 2)
                    std::memcpy(p + done, p, done < width - done ? done : width - done);
            }
        }
    }
}

void BiosVideo::tty(unsigned page, Place& at, std::uint8_t c, std::uint8_t attribute, bool with_attribute)
{
    switch (c) {
    case bel: return; // a beep, and nothing drawn
    case bs:
        if (at.column > 0)
            --at.column;
        return;
    case cr: at.column = 0; return;
    case lf: ++at.row; break;
    default:
        put(page, at, c, attribute, with_attribute);
        if (++at.column >= columns()) {
            at.column = 0;
            ++at.row;
        }
        break;
    }
    if (at.row >= height()) {
        // The new line takes the attribute of the cell the cursor is on, as
        // the BIOS's; in graphics it is black.
        std::uint8_t fill = 0;
        if (!graphics())
            fill = adapter_.page(page)[((height() - 1) * columns() + at.column) * 2 + 1];
        scroll(page, {0, 0}, {height() - 1, columns() - 1}, 1, true, fill);
        at.row = height() - 1;
    }
}

void BiosVideo::teletype(std::uint8_t byte, std::uint8_t colour)
{
    const unsigned page = active();
    Place at = cursor(page);
    tty(page, at, byte, colour, graphics());
    set_cursor(page, at);
}

void BiosVideo::dos_write(const std::uint8_t* bytes, std::size_t n)
{
    const unsigned page = active();
    Place at = cursor(page);
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == tab) {
            do
                tty(page, at, ' ', 0x0F, graphics());
            while (at.column % 8 != 0);
        } else {
            tty(page, at, bytes[i], 0x0F, graphics());
        }
    }
    set_cursor(page, at);
}

void BiosVideo::mode(Call& s)
{
    const std::uint8_t al = reg8(Reg::ax, false), n = al & 0x7F;
    const Mode* m = find_mode(n);
    if (!m) {
        s.stop(say("INT 10h 00h mode %02Xh (%s), which dosrun does not draw,", n, mode_name(n)));
        return;
    }
    set_mode(*m, al & 0x80);
    // AL as the VGA BIOS leaves it: 30h for the text modes, 20h above mode 7.
    set8(Reg::ax, false, n > 7 ? 0x20 : 0x30);
    s.text = say("mode %02Xh, %s%s", n, m->name, al & 0x80 ? ", its memory kept" : "");
}

void BiosVideo::cursor_shape(Call& s)
{
    const std::uint8_t start = reg8(Reg::cx, true), end = reg8(Reg::cx, false);
    set_bda16(bda_cursor_shape, cpu_.get(Reg::cx));
    adapter_.set_cursor_shape(start, end);
    adapter_.use();
    if (start & 0x20)
        s.text = say("cursor hidden (shape %02Xh to %02Xh)", start, end);
    else
        s.text = say("cursor shape lines %u to %u", start & 0x1F, end & 0x1F);
}

void BiosVideo::move_cursor(Call& s)
{
    const unsigned page = reg8(Reg::bx, true) & (Adapter::pages - 1);
    const Place at{reg8(Reg::dx, true), reg8(Reg::dx, false)};
    set_cursor(page, at);
    adapter_.use();
    if (page == active())
        s.text = say("cursor to row %u, column %u", at.row, at.column);
    else
        s.text = say("cursor of page %u to row %u, column %u", page, at.row, at.column);
}

void BiosVideo::read_cursor(Call& s)
{
    const unsigned page = reg8(Reg::bx, true) & (Adapter::pages - 1);
    const Place at = cursor(page);
    cpu_.set(Reg::dx, static_cast<std::uint16_t>(at.row << 8 | at.column));
    cpu_.set(Reg::cx, bda16(bda_cursor_shape));
    s.text = say("cursor at row %u, column %u, shape %04Xh", at.row, at.column, bda16(bda_cursor_shape));
}

void BiosVideo::show_page(Call& s)
{
    const unsigned page = reg8(Reg::ax, false);
    if (graphics() || page >= Adapter::pages) {
        s.text = say("page %u: no such page in this mode, nothing done", page);
        return;
    }
    set_bda8(bda_page, static_cast<std::uint8_t>(page));
    set_bda16(bda_page_offset, static_cast<std::uint16_t>(page * adapter_.mode().page_size));
    adapter_.show_page(page);
    set_cursor(page, cursor(page));
    adapter_.use();
    s.text = say("page %u shown", page);
}

void BiosVideo::scroll_window(Call& s, bool up)
{
    const unsigned lines = reg8(Reg::ax, false);
    const std::uint8_t attribute = reg8(Reg::bx, true);
    const Place top_left{reg8(Reg::cx, true), reg8(Reg::cx, false)};
    const Place bottom_right{reg8(Reg::dx, true), reg8(Reg::dx, false)};
    scroll(active(), top_left, bottom_right, lines, up, attribute);
    adapter_.use();
    if (lines == 0)
        s.text = say("rows %u-%u, columns %u-%u cleared, attribute %02Xh", top_left.row, bottom_right.row,
            top_left.column, bottom_right.column, attribute);
    else
        s.text = say("rows %u-%u, columns %u-%u scrolled %s %u line%s, attribute %02Xh", top_left.row, bottom_right.row,
            top_left.column, bottom_right.column, up ? "up" : "down", lines, lines == 1 ? "" : "s", attribute);
}

void BiosVideo::read_cell(Call& s)
{
    const unsigned page = reg8(Reg::bx, true) & (Adapter::pages - 1);
    const Place at = cursor(page);
    if (graphics()) {
        cpu_.set(Reg::ax, 0); // no glyph recognised
        s.text = "no character read in graphics";
        return;
    }
    const std::uint8_t* cell = adapter_.page(page) + (at.row * columns() + at.column) * 2;
    cpu_.set(Reg::ax, static_cast<std::uint16_t>(cell[1] << 8 | cell[0]));
    s.text = say("read %s, attribute %02Xh", shown(cell[0]).text, cell[1]);
}

void BiosVideo::write_cells(Call& s, bool with_attribute)
{
    const unsigned page = reg8(Reg::bx, true) & (Adapter::pages - 1);
    const std::uint8_t c = reg8(Reg::ax, false), attribute = reg8(Reg::bx, false);
    const unsigned count = cpu_.get(Reg::cx);
    const Place at = cursor(page);
    // Across the rows from the cursor, to the end of the page at most.
    const unsigned cells = height() * columns();
    unsigned cell = at.row * columns() + at.column;
    for (unsigned i = 0; i < count && cell < cells; ++i, ++cell)
        put(page, {cell / columns(), cell % columns()}, c, attribute, with_attribute || graphics());
    adapter_.use();
    if (with_attribute || graphics())
        s.text = say("wrote %s %u time%s, attribute %02Xh", shown(c).text, count, count == 1 ? "" : "s", attribute);
    else
        s.text = say("wrote %s %u time%s", shown(c).text, count, count == 1 ? "" : "s");
}

void BiosVideo::write_pixel(Call& s)
{
    const std::uint8_t colour = reg8(Reg::ax, false);
    const unsigned x = cpu_.get(Reg::cx), y = cpu_.get(Reg::dx);
    if (!graphics() || x >= Adapter::width || y >= Adapter::height) {
        s.text = say("no pixel at x %u, y %u in this mode", x, y);
        return;
    }
    std::uint8_t& p = adapter_.page(0)[y * Adapter::width + x];
    p = colour & 0x80 ? static_cast<std::uint8_t>(p ^ (colour & 0x7F)) : colour;
    s.text = say("pixel at x %u, y %u set to %02Xh", x, y, p);
}

void BiosVideo::read_pixel(Call& s)
{
    const unsigned x = cpu_.get(Reg::cx), y = cpu_.get(Reg::dx);
    if (!graphics() || x >= Adapter::width || y >= Adapter::height) {
        set8(Reg::ax, false, 0);
        s.text = say("no pixel at x %u, y %u in this mode", x, y);
        return;
    }
    const std::uint8_t p = adapter_.page(0)[y * Adapter::width + x];
    set8(Reg::ax, false, p);
    s.text = say("pixel at x %u, y %u is %02Xh", x, y, p);
}

void BiosVideo::teletype_call(Call& s)
{
    const std::uint8_t c = reg8(Reg::ax, false);
    if (con_ && !adapter_.used())
        con_->con_out(c);
    teletype(c, reg8(Reg::bx, false));
    s.done("wrote", c);
}

void BiosVideo::read_mode(Call& s)
{
    const std::uint8_t m = static_cast<std::uint8_t>(bda8(bda_mode) | (bda8(bda_video_control) & 0x80));
    cpu_.set(Reg::ax, static_cast<std::uint16_t>(bda16(bda_columns) << 8 | m));
    set8(Reg::bx, true, static_cast<std::uint8_t>(active()));
    s.text = say("mode %02Xh, %u columns, page %u", m, bda16(bda_columns), active());
}

void BiosVideo::colours(Call& s)
{
    const std::uint8_t al = reg8(Reg::ax, false), bl = reg8(Reg::bx, false), bh = reg8(Reg::bx, true);
    const std::uint16_t bx = cpu_.get(Reg::bx), cx = cpu_.get(Reg::cx);
    const std::uint16_t es = cpu_.get(Reg::es), dx = cpu_.get(Reg::dx);
    switch (al) {
    case 0x00:
        adapter_.set_palette(bl, bh);
        s.text = say("palette register %u set to %02Xh", bl & 15, bh & 63);
        break;
    case 0x01:
        adapter_.set_border(bh);
        s.text = say("border set to %02Xh", bh);
        break;
    case 0x02:
        for (unsigned i = 0; i < 16; ++i)
            adapter_.set_palette(static_cast<std::uint8_t>(i), peek(es, static_cast<std::uint16_t>(dx + i)));
        adapter_.set_border(peek(es, static_cast<std::uint16_t>(dx + 16)));
        s.text = say("palette registers and border set from %04X:%04X", es, dx);
        break;
    case 0x03:
        adapter_.set_blink(bl & 1);
        s.text = bl & 1 ? "attribute bit 7 blinks" : "attribute bit 7 makes the background bright";
        break;
    case 0x07:
        set8(Reg::bx, true, adapter_.palette(bl));
        s.text = say("palette register %u is %02Xh", bl & 15, adapter_.palette(bl));
        return;
    case 0x08:
        set8(Reg::bx, true, adapter_.border());
        s.text = say("border is %02Xh", adapter_.border());
        return;
    case 0x09:
        for (unsigned i = 0; i < 16; ++i)
            poke(es, static_cast<std::uint16_t>(dx + i), adapter_.palette(static_cast<std::uint8_t>(i)));
        poke(es, static_cast<std::uint16_t>(dx + 16), adapter_.border());
        s.text = say("palette registers and border read into %04X:%04X", es, dx);
        return;
    case 0x10:
        adapter_.set_dac(static_cast<std::uint8_t>(bx), reg8(Reg::dx, true), reg8(Reg::cx, true), reg8(Reg::cx, false));
        s.text = say("DAC entry %u set to red %u, green %u, blue %u", bx & 0xFF, reg8(Reg::dx, true) & 63,
            reg8(Reg::cx, true) & 63, reg8(Reg::cx, false) & 63);
        break;
    case 0x12:
        for (unsigned i = 0; i < cx; ++i) {
            const auto at = static_cast<std::uint16_t>(dx + 3 * i);
            adapter_.set_dac(static_cast<std::uint8_t>(bx + i), peek(es, at),
                peek(es, static_cast<std::uint16_t>(at + 1)), peek(es, static_cast<std::uint16_t>(at + 2)));
        }
        s.text = say("%u DAC entries from %u set from %04X:%04X", cx, bx & 0xFF, es, dx);
        break;
    case 0x15: {
        const std::uint8_t* c = adapter_.dac(static_cast<std::uint8_t>(bx));
        set8(Reg::dx, true, c[0]);
        cpu_.set(Reg::cx, static_cast<std::uint16_t>(c[1] << 8 | c[2]));
        s.text = say("DAC entry %u is red %u, green %u, blue %u", bx & 0xFF, c[0], c[1], c[2]);
        return;
    }
    case 0x17:
        for (unsigned i = 0; i < cx; ++i) {
            const std::uint8_t* c = adapter_.dac(static_cast<std::uint8_t>(bx + i));
            for (unsigned k = 0; k < 3; ++k)
                poke(es, static_cast<std::uint16_t>(dx + 3 * i + k), c[k]);
        }
        s.text = say("%u DAC entries from %u read into %04X:%04X", cx, bx & 0xFF, es, dx);
        return;
    default: s.stop(say("INT 10h 10h with AL = %02Xh, which is not served", al)); return;
    }
    adapter_.use();
}

void BiosVideo::font(Call& s)
{
    const std::uint8_t al = reg8(Reg::ax, false), bh = reg8(Reg::bx, true);
    if (al != 0x30) {
        s.stop(say("INT 10h 11h with AL = %02Xh, which is not served", al));
        return;
    }
    std::uint16_t seg = 0xF000, offset;
    const char* which;
    const auto vector = [&](unsigned v) {
        offset = static_cast<std::uint16_t>(
            peek(0, static_cast<std::uint16_t>(4 * v)) | peek(0, static_cast<std::uint16_t>(4 * v + 1)) << 8);
        seg = static_cast<std::uint16_t>(
            peek(0, static_cast<std::uint16_t>(4 * v + 2)) | peek(0, static_cast<std::uint16_t>(4 * v + 3)) << 8);
    };
    switch (bh) {
    case 0x00: vector(0x1F), which = "INT 1Fh's font"; break;
    case 0x01: vector(0x43), which = "INT 43h's font"; break;
    case 0x02:
    case 0x05: offset = font_8x14, which = "the 8x14 font"; break;
    case 0x03: offset = font_8x8, which = "the 8x8 font"; break;
    case 0x04: offset = font_8x8 + 0x400, which = "the 8x8 font's upper half"; break;
    case 0x06:
    case 0x07: offset = font_8x16, which = "the 8x16 font"; break;
    default: s.stop(say("INT 10h 11h 30h with BH = %02Xh, which is not served", bh)); return;
    }
    cpu_.set(Reg::es, seg);
    cpu_.set(Reg::bp, offset);
    cpu_.set(Reg::cx, bda16(bda_char_height));
    set8(Reg::dx, false, bda8(bda_rows));
    s.text = say("%s at %04X:%04X, %u lines a character, %u rows", which, seg, offset, bda16(bda_char_height),
        bda8(bda_rows) + 1u);
}

void BiosVideo::ega_information(Call& s)
{
    const std::uint8_t bl = reg8(Reg::bx, false);
    if (bl != 0x10) {
        s.stop(say("INT 10h 12h with BL = %02Xh, which is not served", bl));
        return;
    }
    const bool mono = adapter_.mode().mono;
    cpu_.set(Reg::bx, mono ? 0x0103 : 0x0003); // BH colour or mono, BL 256 KiB
    cpu_.set(Reg::cx, bda8(bda_switches)); // CH no feature bits, CL the switches
    s.text = mono ? "monochrome, 256 KiB" : "colour, 256 KiB";
}

void BiosVideo::write_string(Call& s)
{
    const std::uint8_t how = reg8(Reg::ax, false);
    const unsigned page = reg8(Reg::bx, true) & (Adapter::pages - 1);
    const std::uint8_t attribute = reg8(Reg::bx, false);
    const unsigned count = cpu_.get(Reg::cx);
    const std::uint16_t es = cpu_.get(Reg::es), bp = cpu_.get(Reg::bp);
    if (how > 3) {
        s.stop(say("INT 10h 13h with AL = %02Xh, which is not served", how));
        return;
    }
    const bool attributes = how & 2;
    const Place before = cursor(page);
    Place at{reg8(Reg::dx, true), reg8(Reg::dx, false)};
    std::uint16_t from = bp;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t c = peek(es, from++);
        const std::uint8_t a = attributes ? peek(es, from++) : attribute;
        string_[i] = c;
        tty(page, at, c, a, true);
    }
    set_cursor(page, how & 1 ? at : before);
    adapter_.use();
    s.done("wrote", string_, count);
}

void BiosVideo::display_combination(Call& s)
{
    const std::uint8_t al = reg8(Reg::ax, false);
    if (al > 1) {
        s.stop(say("INT 10h 1Ah with AL = %02Xh, which is not served", al));
        return;
    }
    set8(Reg::ax, false, 0x1A);
    if (al == 0) {
        cpu_.set(Reg::bx, 0x0008); // BL: a VGA with a colour display; BH: none other
        s.text = "VGA, colour display";
    } else {
        s.text = "display combination kept: VGA, colour display";
    }
}

// The rows, each a function as the IBM and VGA references document it.
std::span<const Service> BiosVideo::rows()
{
    static constexpr Service table[] = {
        {0x10, By::ah, 0x00, "set mode AL (bit 7: keep the screen): text 00h-03h, 07h; 13h", row<&BiosVideo::mode>},
        {0x10, By::ah, 0x01, "cursor shape CH to CL; bit 5 of CH hides it", row<&BiosVideo::cursor_shape>},
        {0x10, By::ah, 0x02, "cursor of page BH to row DH, column DL", row<&BiosVideo::move_cursor>},
        {0x10, By::ah, 0x03, "DH, DL the cursor of page BH, CX its shape", row<&BiosVideo::read_cursor>},
        {0x10, By::ah, 0x05, "show page AL", row<&BiosVideo::show_page>},
        {0x10, By::ah, 0x06, "scroll a window up by AL lines (0 clears it), new lines in BH",
            row<&BiosVideo::scroll_up>},
        {0x10, By::ah, 0x07, "scroll a window down by AL lines", row<&BiosVideo::scroll_down>},
        {0x10, By::ah, 0x08, "AL, AH the character and attribute at the cursor", row<&BiosVideo::read_cell>},
        {0x10, By::ah, 0x09, "write AL in attribute BL, CX times, the cursor kept", row<&BiosVideo::write_both>},
        {0x10, By::ah, 0x0A, "write AL, CX times, the attributes kept", row<&BiosVideo::write_character>},
        {0x10, By::ah, 0x0C, "pixel at CX, DX in colour AL (bit 7: XOR), in mode 13h", row<&BiosVideo::write_pixel>},
        {0x10, By::ah, 0x0D, "AL the pixel at CX, DX", row<&BiosVideo::read_pixel>},
        {0x10, By::ah, 0x0E, "write AL, as the teletype does", row<&BiosVideo::teletype_call>},
        {0x10, By::ah, 0x0F, "AL the mode, AH the columns, BH the page", row<&BiosVideo::read_mode>},
        {0x10, By::ah, 0x10, "palette and DAC: AL = 00h-03h, 07h-09h, 10h, 12h, 15h, 17h", row<&BiosVideo::colours>},
        {0x10, By::ah, 0x11, "AL = 30h: ES:BP a font, CX its height, DL the rows less 1", row<&BiosVideo::font>},
        {0x10, By::ah, 0x12, "BL = 10h: a VGA in colour with 256 KiB", row<&BiosVideo::ega_information>},
        {0x10, By::ah, 0x13, "write CX characters from ES:BP at DH, DL (AL = 0-3)", row<&BiosVideo::write_string>},
        {0x10, By::ah, 0x1A, "AL = 00h: BL = 08h, a VGA with a colour display", row<&BiosVideo::display_combination>},
    };
    return table;
}

} // namespace nybble::dosrun
