// INT 10h, the BIOS's video services, as the IBM and VGA BIOS references
// document them, on the adapter (adapter.hpp), with the BIOS data area at
// 0040:0000 kept true as programs read it; and the teletype that DOS's
// console output goes through, onto the same screen at the same cursor.
#pragma once

#include "adapter.hpp"
#include "cpu.hpp"
#include "services.hpp"

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

class BiosVideo {
public:
    BiosVideo(cpu::Cpu& cpu, Adapter& adapter) : cpu_(cpu), adapter_(adapter) { }
    BiosVideo(const BiosVideo&) = delete;
    BiosVideo& operator=(const BiosVideo&) = delete;

    // The BIOS data area's video fields as the BIOS leaves them for mode 3,
    // the fonts in the ROM, and the vectors that lead to them (1Fh, 43h).
    void furnish();

    // The call AH asks for; its trace line in the Served.
    Served int_10h();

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
    unsigned rows() const { return adapter_.mode().rows; }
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

    // The functions, by AH.
    void mode(Served& s);
    void cursor_shape(Served& s);
    void move_cursor(Served& s);
    void read_cursor(Served& s);
    void show_page(Served& s);
    void scroll_window(Served& s, bool up);
    void read_cell(Served& s);
    void write_cells(Served& s, bool with_attribute);
    void write_pixel(Served& s);
    void read_pixel(Served& s);
    void teletype_call(Served& s);
    void read_mode(Served& s);
    void colours(Served& s);
    void font(Served& s);
    void ega_information(Served& s);
    void write_string(Served& s);
    void display_combination(Served& s);
    void not_served(Served& s, const char* what);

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
    Adapter& adapter_;
    char text_[128] = {};
    static inline std::uint8_t string_[0x10000]; // function 13h's, for the trace
};

} // namespace nybble::dosrun
