// The PC's screen, live on a terminal: ECMA-48 cursor moves and SGR
// colours, as every terminal in use takes them, and xterm's alternate
// screen. Text as code page 437 in UTF-8, each cell where the PC has it;
// mode 13h as half blocks, two pixels a cell, in 24-bit colour.
#include "terminal_screen.hpp"

#include "cp437.hpp"
#include "final_screen.hpp"
#include "machine.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace nybble::dosrun {

namespace {

// The one screen on the terminal, for the console's hooks.
TerminalScreen* the = nullptr;
// The terminal's display is to be drawn again whole (after a stop, a resize).
volatile sig_atomic_t lost = 0;
// The display is left for good: nothing more is drawn.
volatile sig_atomic_t gone = 0;

// The final screen, as the scrollback gets it on the way out: two buffers,
// one made while a handler may write the other.
constexpr std::size_t final_room = 1 << 20;
static_assert(final_room >= final_screen_room);
char finals[2][final_room];
std::size_t final_size[2] = {0, 0};
volatile sig_atomic_t final_ready = 0; // the buffer a handler writes

constexpr char leave_bytes[] = "\x1b[0m\x1b[?25h\x1b[?1049l"; // plain pen, cursor shown, normal screen
constexpr char enter_bytes[] = "\x1b[?1049h\x1b[?25l"; // the alternate screen, no cursor yet

// What a handler may do: write the bytes out, however long it takes.
void write_out(const char* bytes, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = write(1, bytes, n);
        if (w > 0) {
            bytes += w;
            n -= static_cast<std::size_t>(w);
        } else if (w == 0 || errno != EINTR) {
            return;
        }
    }
}

constexpr std::uint32_t rgb_of(const std::uint8_t (&c)[3])
{
    const auto eight = [](std::uint8_t v) { return static_cast<std::uint32_t>((v & 63) << 2 | (v & 63) >> 4); };
    return eight(c[0]) << 16 | eight(c[1]) << 8 | eight(c[2]);
}

using Cell = TerminalScreen::Cell;
constexpr Cell beyond{0, 0, ' ', TerminalScreen::plain};

using Colours = TerminalScreen::Colours;

Colours colours_of(const View& v)
{
    Colours c{};
    if (v.dac && v.palette)
        for (unsigned n = 0; n < 16; ++n)
            std::memcpy(c.rgb[n], v.dac[v.palette[n]], 3);
    c.blink = v.blink;
    c.mono = v.mono;
    c.grey = v.grey;
    return c;
}

// SGR for a cell's pen, whole, from the plain pen: into to, with room for 64.
std::size_t pen_of(const View& v, const Cell& c, char* to)
{
    if (c.style & TerminalScreen::text)
        return sgr(v, static_cast<std::uint8_t>(c.fg), to);
    if (c.style & TerminalScreen::rgb)
        return static_cast<std::size_t>(std::snprintf(to, 64, "\x1b[0;38;2;%u;%u;%u;48;2;%u;%u;%um", c.fg >> 16,
            c.fg >> 8 & 255, c.fg & 255, c.bg >> 16, c.bg >> 8 & 255, c.bg & 255));
    const char* plain_pen = c.style & TerminalScreen::inverse ? "\x1b[0;7m" : "\x1b[0m";
    std::memcpy(to, plain_pen, std::strlen(plain_pen));
    return std::strlen(plain_pen);
}

bool same_pen(const Cell& a, const Cell& b)
{
    return a.fg == b.fg && a.bg == b.bg && a.style == b.style;
}

// A picture's cells as lines for the scrollback, into to (room bytes);
// black rows at its end left out, and black cells at the end of each row.
// Returns the bytes it took.
std::size_t lines(const View& v, const Cell* cells, unsigned width, unsigned rows, char* to, std::size_t room)
{
    const auto blank = [](const Cell& c) { return c.style & TerminalScreen::plain || (c.fg == 0 && c.bg == 0); };
    while (rows > 0) {
        const Cell* row = cells + (rows - 1) * width;
        unsigned c = 0;
        while (c < width && blank(row[c]))
            ++c;
        if (c < width)
            break;
        --rows;
    }
    std::size_t n = 0;
    for (unsigned r = 0; r < rows; ++r) {
        const Cell* row = cells + r * width;
        unsigned end = width;
        while (end > 0 && blank(row[end - 1]))
            --end;
        // A row at most: each cell's pen and its character.
        if (n + end * 72 + 16 > room)
            break;
        Cell pen = beyond;
        for (unsigned c = 0; c < end; ++c) {
            if (!same_pen(row[c], pen)) {
                pen = row[c];
                n += pen_of(v, pen, to + n);
            }
            n += cp437_utf8(row[c].ch, to + n);
        }
        if (!same_pen(pen, beyond)) {
            std::memcpy(to + n, "\x1b[0m", 4);
            n += 4;
        }
        to[n++] = '\n';
    }
    return n;
}

std::int64_t now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

constexpr DisplayHooks display{
    TerminalScreen::Hooks::leave, TerminalScreen::Hooks::enter, TerminalScreen::Hooks::redraw};

} // namespace

void TerminalScreen::Hooks::leave(bool stop)
{
    write_out(leave_bytes, sizeof leave_bytes - 1);
    if (!stop) {
        gone = 1;
        const int i = final_ready;
        write_out(finals[i], final_size[i]);
    }
}

void TerminalScreen::Hooks::enter()
{
    if (gone)
        return;
    write_out(enter_bytes, sizeof enter_bytes - 1);
    lost = 1;
}

void TerminalScreen::Hooks::redraw()
{
    if (lost && the) {
        the->inside_console_ = true;
        the->draw();
        the->inside_console_ = false;
    }
}

TerminalScreen::TerminalScreen(Machine& machine, Screen& screen) : screen_(screen), con_(machine.console())
{
    the = this;
    machine.before_input(before_input, this);
    machine.between(between, this);
    machine.at_exit(at_exit, this);
}

void TerminalScreen::before_input(void* owner)
{
    auto* t = static_cast<TerminalScreen*>(owner);
    t->inside_console_ = true;
    if (flush_is_due())
        t->draw();
    else
        t->tick();
    t->inside_console_ = false;
}

void TerminalScreen::at_exit(void* owner)
{
    static_cast<TerminalScreen*>(owner)->draw();
}

void TerminalScreen::between(void* owner)
{
    static_cast<TerminalScreen*>(owner)->tick();
}

TerminalScreen::~TerminalScreen()
{
    delete[] shown_;
    delete[] wanted_;
}

void TerminalScreen::compose(
    const View& v, unsigned width, unsigned height, Cell* cells, int& cursor_row, int& cursor_column)
{
    for (unsigned i = 0; i < width * height; ++i)
        cells[i] = beyond;
    cursor_row = cursor_column = -1;
    if (width == 0 || height == 0)
        return;
    if (v.kind == View::Kind::graphics) {
        // Half blocks, each cell two pixels high and about as wide as
        // one is high: the picture at 4:3, as the PC's monitor shows it,
        // as big as fits, each sample the mean of the pixels it covers.
        std::uint32_t rgb[256];
        for (unsigned i = 0; i < 256; ++i)
            rgb[i] = v.dac ? rgb_of(v.dac[i]) : 0;
        unsigned w = width, h = w * 3 / 4;
        if (h > 2 * height) {
            h = 2 * height;
            w = h * 4 / 3;
        }
        if (w == 0 || h == 0 || !v.pixels)
            return;
        const unsigned left = (width - w) / 2;
        const auto sample = [&](unsigned x, unsigned y) -> std::uint32_t {
            const unsigned x0 = x * v.columns / w, y0 = y * v.rows / h;
            unsigned x1 = (x + 1) * v.columns / w, y1 = (y + 1) * v.rows / h;
            x1 = x1 > x0 ? x1 : x0 + 1;
            y1 = y1 > y0 ? y1 : y0 + 1;
            std::uint32_t r = 0, g = 0, b = 0;
            for (unsigned py = y0; py < y1; ++py)
                for (unsigned px = x0; px < x1; ++px) {
                    const std::uint32_t c = rgb[v.pixels[py * v.columns + px]];
                    r += c >> 16;
                    g += c >> 8 & 255;
                    b += c & 255;
                }
            const std::uint32_t n = (x1 - x0) * (y1 - y0);
            return (r + n / 2) / n << 16 | (g + n / 2) / n << 8 | (b + n / 2) / n;
        };
        for (unsigned row = 0; 2 * row < h; ++row)
            for (unsigned x = 0; x < w; ++x) {
                Cell& c = cells[row * width + left + x];
                c.ch = 0xDF; // the upper half block
                c.fg = sample(x, 2 * row);
                c.bg = 2 * row + 1 < h ? sample(x, 2 * row + 1) : 0;
                c.style = TerminalScreen::rgb;
            }
        return;
    }
    const unsigned columns = v.columns, screen_rows = v.rows;
    const bool small = width < columns || height < screen_rows;
    // Too small: one line says so, below what is drawn, or in the last row.
    const unsigned message_row = height > screen_rows ? screen_rows : height - 1;
    const unsigned rows = small ? (screen_rows < message_row ? screen_rows : message_row) : screen_rows;
    const unsigned shown_columns = columns < width ? columns : width;
    if (v.cells)
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned c = 0; c < shown_columns; ++c) {
                const std::uint8_t* cell = v.cells + 2 * (r * columns + c);
                cells[r * width + c] = {cell[1], 0, cell[0], text};
            }
    if (small) {
        char line[160];
        std::snprintf(line, sizeof line,
            "dosrun: this terminal is %ux%u, smaller than the PC's %ux%u screen; enlarge it to see all", width, height,
            columns, screen_rows);
        for (unsigned c = 0; c < width && line[c]; ++c)
            cells[message_row * width + c] = {0, 0, static_cast<std::uint8_t>(line[c]), plain | inverse};
    }
    if (v.cursor_visible && v.cursor_row < rows && v.cursor_column < shown_columns) {
        cursor_row = static_cast<int>(v.cursor_row);
        cursor_column = static_cast<int>(v.cursor_column);
    }
}

void TerminalScreen::put(const char* bytes, std::size_t n)
{
    if (out_n_ + n > sizeof out_)
        send();
    std::memcpy(out_ + out_n_, bytes, n);
    out_n_ += n;
}

void TerminalScreen::put(const char* text)
{
    put(text, std::strlen(text));
}

void TerminalScreen::send()
{
    // Whole, or not at all once a handler has left the display for good:
    // no handler runs while it goes out.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    if (!gone && out_n_ > 0 && !failed_) {
        if (!inside_console_)
            con_.hold_input(); // inside, the console has held it
        failed_ = write_all(1, out_, out_n_);
    }
    out_n_ = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // The console's cursors are its own while it calls: it is told once it has them back.
    if (failed_ && !inside_console_)
        con_.fail(1, "dosrun", "write error", std::strerror(failed_));
}

void TerminalScreen::pen(const View& v, const Cell& c)
{
    if (pen_known_ && same_pen(c, pen_))
        return;
    char bytes[64];
    put(bytes, pen_of(v, c, bytes));
    pen_ = c;
    pen_known_ = true;
}

void TerminalScreen::glyph(const Cell& c)
{
    char bytes[4];
    put(bytes, cp437_utf8(c.ch, bytes));
}

void TerminalScreen::start()
{
    if (!inside_console_)
        con_.flush(); // what the program streamed before goes first; inside, it is out
    set_display(&display);
    struct sigaction sa { };
    sa.sa_handler = on_resize;
    sigfillset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr); // no SA_RESTART: a wait for a key wakes to draw
    put(enter_bytes, sizeof enter_bytes - 1);
    lost = 1;
    live_ = true;
}

void TerminalScreen::on_resize(int)
{
    lost = 1;
}

void TerminalScreen::draw()
{
    draw(now_ms());
}

void TerminalScreen::draw(std::int64_t ms)
{
    drawn_at_ = ms;
    if (gone)
        return;
    const View& v = screen_.look();
    if (!live_) {
        if (!v.used)
            return;
        start();
    }
    winsize ws{};
    unsigned width = 80, height = 24;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        width = ws.ws_col;
        height = ws.ws_row;
    }
    if (width != width_ || height != height_) {
        if (width * height > room_) {
            delete[] shown_;
            delete[] wanted_;
            room_ = width * height;
            shown_ = new Cell[room_];
            wanted_ = new Cell[room_];
        }
        width_ = width;
        height_ = height;
        lost = 1;
    }
    if (const Colours now = colours_of(v); !(now == colours_)) {
        colours_ = now; // an attribute's colours are others now
        lost = 1;
    }
    const bool whole = lost;
    if (!whole && v.changes == changes_)
        return;
    changes_ = v.changes;
    int cursor_row, cursor_column;
    compose(v, width, height, wanted_, cursor_row, cursor_column);
    if (whole) {
        lost = 0;
        put("\x1b[0m\x1b[H\x1b[2J");
        pen_ = beyond;
        pen_known_ = true;
        at_known_ = false;
        cursor_known_ = false;
        for (unsigned i = 0; i < width * height; ++i)
            shown_[i] = beyond;
    }
    bool hidden = cursor_known_ && cursor_row_ < 0;
    for (unsigned r = 0; r < height; ++r)
        for (unsigned c = 0; c < width; ++c) {
            const Cell& want = wanted_[r * width + c];
            Cell& is = shown_[r * width + c];
            if (want == is)
                continue;
            if (!hidden) {
                put("\x1b[?25l"); // no cursor running over the screen as it is drawn
                hidden = true;
            }
            if (!at_known_ || at_row_ != r || at_column_ != c) {
                char move[24];
                put(move, static_cast<std::size_t>(std::snprintf(move, sizeof move, "\x1b[%u;%uH", r + 1, c + 1)));
            }
            pen(v, want);
            glyph(want);
            is = want;
            at_row_ = r;
            at_column_ = c + 1; // past the last column the next cell is moved to anyway
            at_known_ = true;
        }
    if (cursor_row >= 0) {
        if (!at_known_ || at_row_ != static_cast<unsigned>(cursor_row) ||
            at_column_ != static_cast<unsigned>(cursor_column)) {
            char move[24];
            put(move,
                static_cast<std::size_t>(
                    std::snprintf(move, sizeof move, "\x1b[%d;%dH", cursor_row + 1, cursor_column + 1)));
            at_row_ = static_cast<unsigned>(cursor_row);
            at_column_ = static_cast<unsigned>(cursor_column);
            at_known_ = true;
        }
        if (hidden)
            put("\x1b[?25h");
    } else if (!hidden) {
        put("\x1b[?25l");
    }
    cursor_row_ = cursor_row;
    cursor_known_ = true;
    send();
    keep_final(v);
}

void TerminalScreen::keep_final(const View& v)
{
    const int spare = 1 - final_ready;
    auto* to = finals[spare];
    if (v.kind == View::Kind::graphics) // the picture as drawn, at the terminal's size
        final_size[spare] = lines(v, wanted_, width_, height_, to, final_room);
    else // the whole screen, whatever fitted on the terminal
        final_size[spare] = final_screen(v, true, reinterpret_cast<std::uint8_t*>(to));
    final_ready = spare;
}

} // namespace nybble::dosrun
