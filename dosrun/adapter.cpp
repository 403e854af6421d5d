// The video adapter: modes, memory, the CRT controller, the colours.
#include "adapter.hpp"

#include <cstring>

namespace nybble::dosrun {

namespace {

constexpr std::uint32_t colour_text = 0xB8000, mono_text = 0xB0000, graphics = 0xA0000;
constexpr std::uint32_t text_span = 0x8000; // each text adapter's memory: 8 pages of 80x25

constexpr Mode modes[] = {
    {0x00, View::Kind::text, 40, 25, colour_text, 0x0800, true, false, "40x25 grey text"},
    {0x01, View::Kind::text, 40, 25, colour_text, 0x0800, false, false, "40x25 text"},
    {0x02, View::Kind::text, 80, 25, colour_text, 0x1000, true, false, "80x25 grey text"},
    {0x03, View::Kind::text, 80, 25, colour_text, 0x1000, false, false, "80x25 text"},
    {0x07, View::Kind::text, 80, 25, mono_text, 0x1000, false, true, "80x25 monochrome text"},
    {0x13, View::Kind::graphics, 40, 25, graphics, 0xFA00, false, false, "320x200 256-colour graphics"},
};

// The retrace, as a VGA's at 70 frames a second of 449 lines, 400 of them
// shown, timed by the program's instructions as if it ran 5 million a
// second: the same on every run, and a wait for it always ends.
constexpr std::uint64_t frame = 5'000'000 / 70;
constexpr std::uint64_t lines = 449, shown_lines = 400, retrace_line = 412, retrace_lines = 2;

// The EGA's 64 colours, as the VGA's DAC holds them in text modes: bits 0-2
// blue, green and red at two thirds, bits 3-5 the same at one third.
void ega_colour(unsigned i, std::uint8_t* rgb)
{
    for (unsigned c = 0; c < 3; ++c) {
        const unsigned strong = i >> (2 - c) & 1, weak = i >> (5 - c) & 1;
        rgb[c] = static_cast<std::uint8_t>(42 * strong + 21 * weak);
    }
}

// The DAC as the BIOS loads it for mode 13h: the 16 colours, 16 greys, then
// 24 hues round the colour wheel at 3 saturations and 3 brightnesses, then
// black.
void default_dac(std::uint8_t (*dac)[3])
{
    static constexpr std::uint8_t ega16[16] = {
        0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    for (unsigned i = 0; i < 16; ++i)
        ega_colour(ega16[i], dac[i]);
    static constexpr std::uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (unsigned i = 0; i < 16; ++i)
        dac[16 + i][0] = dac[16 + i][1] = dac[16 + i][2] = greys[i];
    // For each brightness, the 5 steps from the low component to the high.
    static constexpr std::uint8_t steps[3][3][5] = {
        {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}},
        {{0, 7, 14, 21, 28}, {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28}},
        {{0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}},
    };
    unsigned n = 32;
    for (const auto& brightness : steps)
        for (const auto& s : brightness)
            for (unsigned hue = 0; hue < 24; ++hue, ++n) {
                // Six runs of four: red up, blue down, green up, red down,
                // blue up, green down, from blue.
                const unsigned run = hue / 4, k = hue % 4;
                const std::uint8_t up = s[k], down = s[4 - k], hi = s[4], lo = s[0];
                std::uint8_t r, g, b;
                switch (run) {
                case 0: r = up, g = lo, b = hi; break;
                case 1: r = hi, g = lo, b = down; break;
                case 2: r = hi, g = up, b = lo; break;
                case 3: r = down, g = hi, b = lo; break;
                case 4: r = lo, g = hi, b = up; break;
                default: r = lo, g = down, b = hi; break;
                }
                dac[n][0] = r, dac[n][1] = g, dac[n][2] = b;
            }
    for (; n < 256; ++n)
        dac[n][0] = dac[n][1] = dac[n][2] = 0;
}

// A colour as grey, as the BIOS sums them for the grey modes: 30% red, 59%
// green, 11% blue.
void to_grey(std::uint8_t* rgb)
{
    const unsigned g = (30 * rgb[0] + 59 * rgb[1] + 11 * rgb[2] + 50) / 100;
    rgb[0] = rgb[1] = rgb[2] = static_cast<std::uint8_t>(g);
}

} // namespace

const Mode* find_mode(std::uint8_t n)
{
    for (const Mode& m : modes)
        if (m.number == n)
            return &m;
    return nullptr;
}

const char* mode_name(std::uint8_t n)
{
    if (const Mode* m = find_mode(n))
        return m->name;
    switch (n) {
    case 0x04: return "320x200 4-colour CGA graphics";
    case 0x05: return "320x200 4-grey CGA graphics";
    case 0x06: return "640x200 2-colour CGA graphics";
    case 0x0D: return "320x200 16-colour EGA graphics";
    case 0x0E: return "640x200 16-colour EGA graphics";
    case 0x0F: return "640x350 monochrome EGA graphics";
    case 0x10: return "640x350 16-colour EGA graphics";
    case 0x11: return "640x480 2-colour VGA graphics";
    case 0x12: return "640x480 16-colour VGA graphics";
    default: return "no mode of the VGA's";
    }
}

Adapter::Adapter(cpu::Cpu& cpu, bool watch) : cpu_(cpu), memory_(cpu.memory()), mode_(find_mode(3)), watching_(watch)
{
    for (std::uint32_t i = 0; i < text_span; i += 2) {
        memory_[colour_text + i] = ' ';
        memory_[colour_text + i + 1] = 0x07;
    }
    reset_colours();
    std::memcpy(shadow_, memory_ + colour_text, visible_size());
    if (watching_) {
        cpu_.note_writes(colour_text, colour_text + text_span);
        cpu_.take_noted_write();
    }
    quiet_ = watching_;
}

bool Adapter::differs() const
{
    // Page 0 of mode 3, as the screen is until it is used.
    return std::memcmp(memory_ + colour_text, shadow_, visible_size()) != 0;
}

void Adapter::settle()
{
    if (!view_.used && !watching_)
        std::memcpy(shadow_, memory_ + colour_text, visible_size());
}

void Adapter::use()
{
    if (view_.used)
        return;
    if (quiet_)
        cursor_ = static_cast<std::uint16_t>(memory_[0x451] * 80 + memory_[0x450]);
    quiet_ = false;
    if (watching_) // found: the processor's writes there go the quick way again
        cpu_.note_writes(cpu::memory_size, cpu::memory_size);
    view_.used = true;
    ++view_.changes;
}

std::uint8_t* Adapter::page(unsigned p)
{
    return memory_ + mode_->memory + (mode_->kind == View::Kind::text ? p * mode_->page_size : 0);
}

std::uint8_t* Adapter::visible()
{
    if (mode_->kind == View::Kind::graphics)
        return memory_ + graphics;
    return memory_ + mode_->memory + (start_ * 2u & (text_span - 1));
}

std::uint32_t Adapter::visible_size() const
{
    return mode_->kind == View::Kind::graphics ? width * height : mode_->columns * mode_->rows * 2u;
}

const View& Adapter::look()
{
    check();
    if (view_.used) {
        std::uint8_t* v = visible();
        const std::uint32_t n = visible_size();
        // A page that runs past the end of the text memory is not looked at
        // past it: the CRT controller would wrap, which no BIOS call asks for.
        const bool fits = mode_->kind == View::Kind::graphics || v + n <= memory_ + mode_->memory + text_span;
        if (fits && std::memcmp(v, shadow_, n) != 0) {
            std::memcpy(shadow_, v, n);
            ++view_.changes;
        }
        view_.cells = mode_->kind == View::Kind::text ? v : nullptr;
        view_.pixels = mode_->kind == View::Kind::graphics ? v : nullptr;
    } else {
        view_.cells = page(0);
        view_.pixels = nullptr;
    }
    view_.kind = mode_->kind;
    view_.mode = mode_->number;
    const bool text = mode_->kind == View::Kind::text;
    view_.columns = text ? mode_->columns : width;
    view_.rows = text ? mode_->rows : height;
    view_.dac = dac_;
    view_.palette = palette_;
    if (quiet_) // the BIOS's quick writes leave the cursor to the BIOS data area
        cursor_ = static_cast<std::uint16_t>(memory_[0x451] * 80 + memory_[0x450]);
    const unsigned at = static_cast<std::uint16_t>(cursor_ - start_);
    view_.cursor_row = at / mode_->columns;
    view_.cursor_column = at % mode_->columns;
    view_.cursor_visible =
        text && !(cursor_start_ & 0x20) && cursor_start_ <= cursor_end_ && view_.cursor_row < mode_->rows;
    view_.mono = mode_->mono;
    view_.grey = mode_->grey;
    return view_;
}

void Adapter::set_mode(const Mode& m, bool keep)
{
    use();
    mode_ = &m;
    start_ = 0;
    cursor_ = 0;
    crtc_index_ = 0;
    if (m.mono)
        cursor_start_ = 0x0B, cursor_end_ = 0x0C;
    else
        cursor_start_ = 6, cursor_end_ = 7;
    if (!keep) {
        if (m.kind == View::Kind::text) {
            for (std::uint32_t i = 0; i < text_span; i += 2) {
                memory_[m.memory + i] = ' ';
                memory_[m.memory + i + 1] = 0x07;
            }
        } else {
            std::memset(memory_ + graphics, 0, 0x10000);
        }
    }
    reset_colours();
    changed();
}

void Adapter::reset_colours()
{
    if (mode_->kind == View::Kind::graphics) {
        default_dac(dac_);
        for (unsigned i = 0; i < 16; ++i)
            palette_[i] = static_cast<std::uint8_t>(i);
    } else {
        for (unsigned i = 0; i < 256; ++i)
            ega_colour(i & 63, dac_[i]);
        static constexpr std::uint8_t text_palette[16] = {
            0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
        std::memcpy(palette_, text_palette, sizeof palette_);
    }
    if (mode_->grey)
        for (auto& c : dac_)
            to_grey(c);
    view_.blink = true;
    border_ = 0;
    dac_read_ = dac_write_ = dac_read_part_ = dac_write_part_ = 0;
}

void Adapter::show_page(unsigned p)
{
    const auto start = static_cast<std::uint16_t>(p * mode_->page_size / 2);
    if (start != start_) {
        start_ = start;
        changed();
    }
}

void Adapter::set_cursor_shape(std::uint8_t start, std::uint8_t end)
{
    if (start != cursor_start_ || end != cursor_end_) {
        cursor_start_ = start;
        cursor_end_ = end;
        changed();
    }
}

void Adapter::set_dac(std::uint8_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::uint8_t rgb[3] = {
        static_cast<std::uint8_t>(r & 63), static_cast<std::uint8_t>(g & 63), static_cast<std::uint8_t>(b & 63)};
    if (std::memcmp(rgb, dac_[i], 3) != 0) {
        std::memcpy(dac_[i], rgb, 3);
        changed();
    }
}

void Adapter::set_palette(std::uint8_t i, std::uint8_t value)
{
    value &= 63;
    if (palette_[i & 15] != value) {
        palette_[i & 15] = value;
        changed();
    }
}

void Adapter::set_blink(bool blink)
{
    if (view_.blink != blink) {
        view_.blink = blink;
        changed();
    }
}

bool Adapter::serves(std::uint16_t port)
{
    switch (port) {
    case 0x3C6: // the DAC's mask
    case 0x3C7: // the DAC's read index, and its state
    case 0x3C8: // its write index
    case 0x3C9: // its data
    case 0x3DA: // input status: the retrace
    case 0x3BA:
    case 0x3D4: // the CRT controller's index and data
    case 0x3D5:
    case 0x3B4:
    case 0x3B5: return true;
    default: return false;
    }
}

bool Adapter::in(std::uint16_t port, std::uint64_t count, std::uint8_t& value)
{
    switch (port) {
    case 0x3C6: value = 0xFF; return true;
    case 0x3C7: value = dac_read_part_ == 0xFF ? 0 : 3; return true;
    case 0x3C8: value = dac_write_; return true;
    case 0x3C9:
        value = dac_[dac_read_][dac_read_part_ % 3];
        if (++dac_read_part_ == 3) {
            dac_read_part_ = 0;
            ++dac_read_;
        }
        return true;
    case 0x3DA:
    case 0x3BA: {
        const std::uint64_t at = count % frame;
        const std::uint64_t line = at * lines / frame;
        const std::uint64_t in_line = at * lines % frame; // of frame, a line's length
        const bool retrace = line >= retrace_line && line < retrace_line + retrace_lines;
        const bool blank = line >= shown_lines || in_line >= frame * 4 / 5;
        value = static_cast<std::uint8_t>((retrace ? 0x08 : 0) | (blank ? 0x01 : 0));
        return true;
    }
    case 0x3D4:
    case 0x3B4: value = crtc_index_; return true;
    case 0x3D5:
    case 0x3B5:
        switch (crtc_index_) {
        case 0x0A: value = cursor_start_; return true;
        case 0x0B: value = cursor_end_; return true;
        case 0x0C: value = static_cast<std::uint8_t>(start_ >> 8); return true;
        case 0x0D: value = static_cast<std::uint8_t>(start_); return true;
        case 0x0E: value = static_cast<std::uint8_t>(cursor_ >> 8); return true;
        case 0x0F: value = static_cast<std::uint8_t>(cursor_); return true;
        default: return false;
        }
    default: return false;
    }
}

bool Adapter::out(std::uint16_t port, std::uint8_t value)
{
    switch (port) {
    case 0x3C6: return true; // every bit of a colour counts, whatever the mask
    case 0x3C7:
        dac_read_ = value;
        dac_read_part_ = 0;
        return true;
    case 0x3C8:
        dac_write_ = value;
        dac_write_part_ = 0;
        return true;
    case 0x3C9:
        dac_latch_[dac_write_part_] = value;
        if (++dac_write_part_ == 3) {
            set_dac(dac_write_, dac_latch_[0], dac_latch_[1], dac_latch_[2]);
            dac_write_part_ = 0;
            ++dac_write_;
        }
        use();
        return true;
    case 0x3D4:
    case 0x3B4: crtc_index_ = value; return true;
    case 0x3D5:
    case 0x3B5:
        switch (crtc_index_) {
        case 0x0A: set_cursor_shape(value, cursor_end_); break;
        case 0x0B: set_cursor_shape(cursor_start_, value); break;
        case 0x0C: start_ = static_cast<std::uint16_t>((start_ & 0x00FF) | value << 8), changed(); break;
        case 0x0D: start_ = static_cast<std::uint16_t>((start_ & 0xFF00) | value), changed(); break;
        case 0x0E: set_cursor(static_cast<std::uint16_t>((cursor_ & 0x00FF) | value << 8)); break;
        case 0x0F: set_cursor(static_cast<std::uint16_t>((cursor_ & 0xFF00) | value)); break;
        default: return false;
        }
        use();
        return true;
    default: return false;
    }
}

} // namespace nybble::dosrun
