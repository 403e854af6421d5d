// The PC's screen drawn live on the terminal of standard output: from the
// program's first use of the screen on the terminal's alternate screen,
// changes drawn as differences, and at the end (on every way out) the
// terminal as it was, with the final screen in its scrollback.
#pragma once

#include "console.hpp"
#include "video.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace nybble::dosrun {

class Machine;

class TerminalScreen {
public:
    // Draws screen on standard output, a terminal, for the program on
    // machine: as it runs, before it waits for input, and at its end.
    TerminalScreen(Machine& machine, Screen& screen);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // While the program runs, called often: draws what changed, at most 60
    // times a second.
    void tick()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        const std::int64_t ms = now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
        if (ms - drawn_at_ >= 16 || ms < drawn_at_)
            draw(ms);
    }
    // Before the program waits for a key, and at the end: draws what changed now.
    void draw();

    // One terminal cell as drawn: a code page 437 character and its pen.
    struct Cell {
        std::uint32_t fg = 0, bg = 0; // text: fg the attribute; rgb: 24-bit colours
        std::uint8_t ch = ' ';
        std::uint8_t style = 0;
        bool operator==(const Cell&) const = default;
    };
    // What decides the colours of the text attributes: when it changes,
    // the whole screen is drawn again.
    struct Colours {
        std::uint8_t rgb[16][3];
        bool blink, mono, grey;
        bool operator==(const Colours&) const = default;
    };
    enum Style : std::uint8_t {
        text = 1, // a text cell, with its attribute
        rgb = 2, // half a block of each colour
        plain = 4, // beyond the PC's screen, in the terminal's own colours
        inverse = 8, // plain, inverse: the line that says the terminal is too small
    };

    // The terminal cells a view comes to on a terminal of width by height,
    // into cells (width * height of them), and the cursor there, or -1 for
    // none shown.
    static void compose(
        const View& view, unsigned width, unsigned height, Cell* cells, int& cursor_row, int& cursor_column);

private:
    void draw(std::int64_t ms);
    void start();
    // The machine's hooks.
    static void before_input(void* owner);
    static void at_exit(void* owner);
    static void between(void* owner);
    // Appends to the output, written out when full or by send.
    void put(const char* bytes, std::size_t n);
    void put(const char* text);
    void send();
    // The pen for cell c, in SGR, where it is not the pen now.
    void pen(const View& v, const Cell& c);
    void glyph(const Cell& c);
    // The final screen as the scrollback gets it, made ready for a handler.
    void keep_final(const View& view);
    static void on_resize(int);

public:
    // The console's hooks for its DisplayHooks.
    struct Hooks {
        static void leave(bool stop);
        static void enter();
        static void redraw();
    };

private:
    Screen& screen_;
    Console& con_;
    bool live_ = false;
    // In a hook that the console calls, where its cursors are its own.
    bool inside_console_ = false;
    int failed_ = 0; // the errno of a write that failed
    std::int64_t drawn_at_ = 0;
    std::uint64_t changes_ = ~0ULL; // the view's count when last drawn
    unsigned width_ = 0, height_ = 0; // the terminal's, as drawn on
    Cell* shown_ = nullptr; // what the terminal shows, width_ * height_
    Cell* wanted_ = nullptr;
    std::size_t room_ = 0; // cells in each
    Cell pen_;
    Colours colours_{};
    bool pen_known_ = false;
    int cursor_row_ = -1; // of the cursor shown, -1 hidden
    bool cursor_known_ = false;
    unsigned at_row_ = 0, at_column_ = 0; // where the terminal's cursor is now
    bool at_known_ = false;
    char out_[64 * 1024];
    std::size_t out_n_ = 0;
};

} // namespace nybble::dosrun
