// The PC's video adapter, as a VGA presents itself to a DOS program: the
// text modes at B8000h (and B0000h for mode 7) with their pages, mode 13h
// at A0000h, the CRT controller's cursor and start address, the DAC and the
// attribute controller's palette, and the ports a program reaches them by.
// Video memory is the machine's own memory: the program writes it as it
// writes any other, and the adapter finds its first write there by the
// processor's note of writes from B8000h up (cpu.hpp), which costs the
// processor nothing below it, and later ones by looking (look()).
#pragma once

#include "cpu.hpp"
#include "video.hpp"

#include <cstdint>

namespace nybble::dosrun {

// A mode the BIOS can set, as INT 10h 00h takes it.
struct Mode {
    std::uint8_t number;
    View::Kind kind;
    std::uint8_t columns, rows; // cells, or for graphics 40 by 25 cells of 8 by 8 pixels
    std::uint32_t memory; // where its pages start
    std::uint16_t page_size; // bytes a page
    bool grey, mono;
    const char* name; // "80x25 text", for the trace
};

// The mode numbered n, or nullptr for one dosrun does not draw.
const Mode* find_mode(std::uint8_t n);
// What mode n is, for a line that refuses it: "320x200 4-colour CGA graphics".
const char* mode_name(std::uint8_t n);

class Adapter final : public Screen {
public:
    static constexpr unsigned pages = 8;
    static constexpr unsigned width = 320, height = 200; // of mode 13h

    // cpu: the machine's processor, whose memory holds the screen. The
    // adapter starts in mode 3, its screen clear, as DOS leaves it; watch:
    // whether to find the program's first write into the screen by the
    // processor's note of it rather than by comparing at every check(), for
    // a host that writes the memory itself.
    Adapter(cpu::Cpu& cpu, bool watch);
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    const View& look() override;

    // Finds whether the program has written into the screen since the last
    // check, and if it has, counts the screen used. Cheap when it has not:
    // for every call the program makes.
    void check()
    {
        if (!view_.used && (watching_ ? cpu_.take_noted_write() : differs()))
            use();
    }
    // After the BIOS has written into the screen, before the program runs
    // on: what is there now is the BIOS's, not the program's.
    void settle();
    bool used() const { return view_.used; }
    // The program did something only a screen shows.
    void use();

    // Sets mode m, its memory cleared unless keep; the palette and the DAC
    // as the BIOS loads them for it.
    void set_mode(const Mode& m, bool keep);
    const Mode& mode() const { return *mode_; }

    // Page p's cells (text) or pixels (graphics), where the BIOS reads and
    // writes them.
    std::uint8_t* page(unsigned p);
    // Shows page p: the CRT controller's start address.
    void show_page(unsigned p);
    // The cursor, in cells from the start of video memory, as the CRT
    // controller has it; and its shape, start and end lines.
    void set_cursor(unsigned cell)
    {
        if (cell != cursor_) {
            cursor_ = static_cast<std::uint16_t>(cell);
            changed();
        }
    }
    // Page 0's cells of mode 3, and whether the screen is unused, watched
    // and shows them: where DOS's output may go the quick way (display.hpp).
    std::uint8_t* quiet_page() { return memory_ + 0xB8000; }
    const bool* quiet() const { return &quiet_; }
    void set_cursor_shape(std::uint8_t start, std::uint8_t end);

    // The colours: DAC entry i, palette register i, blink or bright background.
    void set_dac(std::uint8_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b);
    const std::uint8_t* dac(std::uint8_t i) const { return dac_[i]; }
    void set_palette(std::uint8_t i, std::uint8_t value);
    std::uint8_t palette(std::uint8_t i) const { return palette_[i & 15]; }
    void set_blink(bool blink);
    std::uint8_t border() const { return border_; }
    void set_border(std::uint8_t colour) { border_ = colour; }

    // The ports, by IN and OUT of a byte: whether port is the adapter's.
    // count: the program's instructions so far, which the retrace follows.
    static bool serves(std::uint16_t port);
    // False for a CRT controller register other than the cursor's or the
    // start address, which the adapter does not take.
    bool in(std::uint16_t port, std::uint64_t count, std::uint8_t& value);
    bool out(std::uint16_t port, std::uint8_t value);
    // The CRT controller register last selected, for a refusal's message.
    std::uint8_t crtc_index() const { return crtc_index_; }

    // Something visible changed that the adapter cannot see by looking.
    void changed() { ++view_.changes; }

private:
    bool differs() const;
    void reset_colours();
    std::uint8_t* visible();
    std::uint32_t visible_size() const;

    cpu::Cpu& cpu_;
    std::uint8_t* const memory_;
    const Mode* mode_;
    const bool watching_; // by the processor's note, else by comparing
    bool quiet_ = false; // not yet used, watched, and in mode 3 on page 0: what quiet_page() needs
    View view_;
    // Before the screen is used and where it is not watched, page 0 as the
    // BIOS left it, to find the program's first write by comparing; after,
    // the screen as last looked at, to find what the program changed since.
    std::uint8_t shadow_[width * height] = {};

    std::uint16_t start_ = 0; // CRT controller: start address, in cells
    std::uint16_t cursor_ = 0; // cursor location, in cells
    std::uint8_t cursor_start_ = 6, cursor_end_ = 7;
    std::uint8_t crtc_index_ = 0;

    std::uint8_t dac_[256][3] = {};
    std::uint8_t palette_[16] = {};
    std::uint8_t border_ = 0;
    // The DAC's ports: the entry read or written next, and which of its
    // three colours.
    std::uint8_t dac_read_ = 0, dac_write_ = 0, dac_read_part_ = 0, dac_write_part_ = 0;
    std::uint8_t dac_latch_[3] = {};
};

} // namespace nybble::dosrun
