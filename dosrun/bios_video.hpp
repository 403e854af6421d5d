// INT 10h, the BIOS's video services, as the IBM and VGA BIOS references
// document them, on the adapter (adapter.hpp), with the BIOS data area at
// 0040:0000 kept true as programs read it; and the teletype that DOS's
// console output goes through, onto the same screen at the same cursor.
#pragma once

#include "adapter.hpp"
#include "console.hpp"
#include "cpu.hpp"
#include "served.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace nybble::dosrun {

class BiosVideo {
public:
    BiosVideo(cpu::Cpu& cpu, Adapter& adapter) : cpu_(cpu), memory_(cpu.memory()), adapter_(adapter) { }
    BiosVideo(const BiosVideo&) = delete;
    BiosVideo& operator=(const BiosVideo&) = delete;

    // The BIOS data area's video fields as the BIOS leaves them for mode 3,
    // the fonts in the ROM, and the vectors that lead to them (1Fh, 43h).
    void furnish();

    // Its rows of the table of what dosrun serves: INT 10h's functions.
    static std::span<const Service> rows();

    // Whether what the program writes still goes into the stream of bytes
    // (standard output) as well as onto the screen: until it uses the screen.
    bool streams() const { return !adapter_.used(); }
    // Bytes DOS writes to the console: onto the active page at the cursor,
    // through the teletype, a tab as spaces to the next stop of 8.
    void dos_write(const std::uint8_t* bytes, std::size_t n);
    // The BIOS teletype: byte on the active page at its cursor; BEL, BS,
    // CR and LF as the BIOS takes them; at the bottom the page scrolls.
    // colour: the foreground in graphics.
    void teletype(std::uint8_t byte, std::uint8_t colour = 0x0F);

    // The console the teletype's bytes stream to, until the screen is used.
    void stream_to(Console* con) { con_ = con; }

    // Where the fonts lie in the ROM (F000:offset), for INT 10h 11h 30h.
    static constexpr std::uint16_t font_8x16 = 0xA000, font_8x8 = 0xB000, font_8x14 = 0xB800;

private:
    struct Place {
        unsigned row, column;
    };
    // The BIOS data area.
    std::uint8_t bda8(unsigned at) const;
    std::uint16_t bda16(unsigned at) const;
    void set_bda8(unsigned at, std::uint8_t v);
    void set_bda16(unsigned at, std::uint16_t v);

    unsigned columns() const { return adapter_.mode().columns; }
    unsigned height() const { return adapter_.mode().rows; }
    bool graphics() const { return adapter_.mode().kind == View::Kind::graphics; }
    unsigned active() const;
    Place cursor(unsigned page) const;
    void set_cursor(unsigned page, Place at);
    // Mode m as function 00h sets it, its memory cleared unless keep.
    void set_mode(const Mode& m, bool keep);

    // A cell's character and attribute, or in graphics its 8x8 glyph.
    void put(unsigned page, Place at, std::uint8_t c, std::uint8_t attribute, bool with_attribute);
    void glyph(Place at, std::uint8_t c, std::uint8_t colour);
    // Scrolls the window from top left to bottom right by lines (0: clears
    // it), up or down, the new lines in attribute.
    void scroll(unsigned page, Place top_left, Place bottom_right, unsigned lines, bool up, std::uint8_t attribute);
    // One byte as the teletype takes it, at at, which it moves on.
    void tty(unsigned page, Place& at, std::uint8_t c, std::uint8_t attribute, bool with_attribute);

    // A function of INT 10h, served: the screen looked at first for what the
    // program wrote into it, and what the BIOS wrote counted as the BIOS's.
    template<void (BiosVideo::*f)(Call&)> void served(Call& c)
    {
        adapter_.check();
        (this->*f)(c);
        adapter_.settle();
    }
    template<void (BiosVideo::*f)(Call&)> static void row(void* owner, Call& c)
    {
        static_cast<BiosVideo*>(owner)->served<f>(c);
    }

public:
    // The functions, by AH: each a row of INT 10h.
    void mode(Call& c);
    void cursor_shape(Call& c);
    void move_cursor(Call& c);
    void read_cursor(Call& c);
    void show_page(Call& c);
    void scroll_up(Call& c) { scroll_window(c, true); }
    void scroll_down(Call& c) { scroll_window(c, false); }
    void read_cell(Call& c);
    void write_both(Call& c) { write_cells(c, true); }
    void write_character(Call& c) { write_cells(c, false); }
    void write_pixel(Call& c);
    void read_pixel(Call& c);
    void teletype_call(Call& c);
    void read_mode(Call& c);
    void colours(Call& c);
    void font(Call& c);
    void ega_information(Call& c);
    void write_string(Call& c);
    void display_combination(Call& c);

private:
    void scroll_window(Call& c, bool up);
    void write_cells(Call& c, bool with_attribute);

    std::uint8_t reg8(cpu::Reg r, bool high) const
    {
        const std::uint16_t v = cpu_.get(r);
        return static_cast<std::uint8_t>(high ? v >> 8 : v);
    }
    void set8(cpu::Reg r, bool high, std::uint8_t v);
    std::uint8_t peek(std::uint16_t seg, std::uint16_t offset) const;
    void poke(std::uint16_t seg, std::uint16_t offset, std::uint8_t byte);
    [[gnu::format(printf, 2, 3)]] const char* say(const char* format, ...);

    cpu::Cpu& cpu_;
    std::uint8_t* const memory_; // the machine's, which the BIOS data area is in
    Adapter& adapter_;
    Console* con_ = nullptr;
    char text_[128] = {};
    static inline std::uint8_t string_[0x10000]; // function 13h's, for the trace
};

} // namespace nybble::dosrun
