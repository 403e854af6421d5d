// The PC's screen as a renderer sees it: what the video adapter shows now,
// read-only, kept by dosrun's model of the adapter (adapter.hpp). A
// renderer (the terminal, the final screen in a pipe, a picture) asks the
// Screen for it and draws from it; it changes nothing.
#pragma once

#include <cstdint>

namespace nybble::dosrun {

struct View {
    // Whether the program has used the screen: set a mode, moved the
    // cursor, scrolled, written a character with an attribute, written
    // into video memory or set the palette. Until then nothing need be
    // drawn, and what the program writes goes on as a stream of bytes.
    bool used = false;

    enum class Kind : std::uint8_t {
        text, // cells of a character and its attribute
        graphics, // mode 13h: a byte a pixel, each a DAC entry
    };
    Kind kind = Kind::text;
    std::uint8_t mode = 3; // the BIOS's mode number, as INT 10h 0Fh gives it
    // Text: cells across and down (80 or 40, 25). Graphics: pixels (320, 200).
    unsigned columns = 80, rows = 25;

    // Text: the page shown, rows of columns cells, each its character
    // (code page 437, cp437.hpp) then its attribute: bits 0-3 the
    // foreground colour, 4-6 the background, 7 blink or bright background
    // as blink says. In mono (mode 7) an attribute is the MDA's instead:
    // 00h, 08h, 80h and 88h hide the character, 70h and F0h show it
    // inverse, a foreground of 1 underlines it, bit 3 is bright.
    const std::uint8_t* cells = nullptr;
    // Graphics: rows of columns pixels, each the DAC entry of its colour.
    const std::uint8_t* pixels = nullptr;

    // The VGA's colours. dac: 256 entries of red, green, blue, 0-63 each.
    // palette: the attribute controller's 16 registers: in text modes
    // colour n of an attribute shows as DAC entry palette[n].
    const std::uint8_t (*dac)[3] = nullptr;
    const std::uint8_t* palette = nullptr;

    // The BIOS's cursor on the page shown; hidden when the program has
    // hidden it (cursor shape with bit 5 of its start set), and never
    // shown in graphics.
    unsigned cursor_row = 0, cursor_column = 0;
    bool cursor_visible = true;

    bool blink = true; // bit 7 of an attribute blinks (the BIOS's default), or makes the background bright
    bool mono = false; // mode 7: the MDA's attributes, in its one colour
    bool grey = false; // modes 0 and 2: colours shown as greys

    // Changes whenever anything visible changes: a renderer with nothing
    // to draw since it last looked sees the same number.
    std::uint64_t changes = 0;
};

// The model as a renderer reaches it.
class Screen {
public:
    // The screen as it is now. The program's writes into video memory are
    // found here, by looking at the memory, so each look counts them in
    // changes; the View stays valid (and its pointers true) until the
    // program runs again.
    virtual const View& look() = 0;

protected:
    ~Screen() = default;
};

} // namespace nybble::dosrun
