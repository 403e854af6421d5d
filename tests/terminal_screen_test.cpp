// What the terminal is to show for a view of the PC's screen: a table of
// attributes against the terminal's colours, a terminal too small, and
// mode 13h scaled into half blocks.
#include "terminal_screen.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nybble::dosrun {
namespace {

using Cell = TerminalScreen::Cell;

// A text view of 80 by 25 cells, blank in grey on black.
struct Text {
    std::uint8_t cells[80 * 25 * 2];
    View view;
    Text()
    {
        for (unsigned i = 0; i < 80 * 25; ++i) {
            cells[2 * i] = ' ';
            cells[2 * i + 1] = 0x07;
        }
        view.used = true;
        view.cells = cells;
    }
    void put(unsigned row, unsigned column, std::uint8_t ch, std::uint8_t attr)
    {
        cells[2 * (row * 80 + column)] = ch;
        cells[2 * (row * 80 + column) + 1] = attr;
    }
};

std::vector<Cell> composed(const View& v, unsigned width, unsigned height, int* row = nullptr, int* column = nullptr)
{
    std::vector<Cell> cells(width * height);
    int r, c;
    TerminalScreen::compose(v, width, height, cells.data(), r, c);
    if (row)
        *row = r;
    if (column)
        *column = c;
    return cells;
}

// Each cell where the PC has it, with its attribute for its pen; beyond
// the PC's screen, the terminal's own colours.
TEST(TerminalScreen, CellsWhereThePcHasThem)
{
    Text t;
    t.put(3, 5, 'A', 0x1E);
    t.put(24, 79, 0xC9, 0x9C);
    const auto cells = composed(t.view, 100, 30);
    EXPECT_TRUE(cells[3 * 100 + 5] == Cell({0x1E, 0, 'A', TerminalScreen::text}));
    EXPECT_TRUE(cells[24 * 100 + 79] == Cell({0x9C, 0, 0xC9, TerminalScreen::text}));
    EXPECT_TRUE(cells[0] == Cell({0x07, 0, ' ', TerminalScreen::text}));
    EXPECT_EQ(cells[3 * 100 + 80].style, TerminalScreen::plain);
    EXPECT_EQ(cells[25 * 100].style, TerminalScreen::plain);
}

TEST(TerminalScreen, CursorWhereTheBiosHasItAndHidden)
{
    Text t;
    t.view.cursor_row = 24;
    t.view.cursor_column = 79;
    int row, column;
    composed(t.view, 80, 25, &row, &column);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(column, 79);
    t.view.cursor_visible = false;
    composed(t.view, 80, 25, &row, &column);
    EXPECT_EQ(row, -1);
}

// On 80x24 the last row says so and the 23 above are drawn; on a narrow
// terminal, the columns that fit and the line below the screen.
TEST(TerminalScreen, TerminalTooSmallSaysSoInOneLine)
{
    Text t;
    for (unsigned r = 0; r < 25; ++r)
        t.put(r, 0, static_cast<std::uint8_t>('A' + r), 0x07);
    t.put(22, 39, '!', 0x07);
    t.view.cursor_row = 23;
    int row;
    auto cells = composed(t.view, 80, 24, &row);
    EXPECT_EQ(cells[22 * 80].ch, 'A' + 22);
    EXPECT_EQ(cells[23 * 80].ch, 'd'); // "dosrun: ..."
    EXPECT_EQ(row, -1); // its row is not drawn
    std::string line;
    for (unsigned c = 0; c < 80; ++c)
        line += static_cast<char>(cells[23 * 80 + c].ch);
    EXPECT_NE(line.find("80x24"), std::string::npos) << line;
    cells = composed(t.view, 40, 30);
    EXPECT_EQ(cells[22 * 40 + 39].ch, '!');
    EXPECT_EQ(cells[24 * 40].ch, 'A' + 24);
    EXPECT_EQ(cells[25 * 40].ch, 'd');
    EXPECT_EQ(cells[26 * 40].ch, ' ');
    composed(t.view, 80, 25, &row);
    EXPECT_EQ(row, 23);
}

// 320x200 in half blocks at 4:3, centred, each sample the mean of its pixels.
TEST(TerminalScreen, Mode13hInHalfBlocksScaledToFit)
{
    std::vector<std::uint8_t> pixels(320 * 200);
    std::uint8_t dac[256][3] = {};
    dac[1][0] = 63; // red
    dac[2][2] = 63; // blue
    for (unsigned y = 0; y < 200; ++y)
        for (unsigned x = 0; x < 320; ++x)
            pixels[y * 320 + x] = y < 100 ? 1 : (x % 2 ? 2 : 0); // red above, blue and black striped below
    View v;
    v.used = true;
    v.kind = View::Kind::graphics;
    v.mode = 0x13;
    v.columns = 320;
    v.rows = 200;
    v.pixels = pixels.data();
    v.dac = dac;
    int row;
    const auto cells = composed(v, 80, 24, &row);
    EXPECT_EQ(row, -1);
    // 64 samples across, 48 down: columns 8 to 71, rows 0 to 23.
    EXPECT_TRUE(cells[0] == cells[7]);
    EXPECT_EQ(cells[8].ch, 0xDF);
    EXPECT_EQ(cells[8].fg, 0xFF0000u);
    EXPECT_EQ(cells[8].bg, 0xFF0000u);
    EXPECT_EQ(cells[23 * 80 + 71].ch, 0xDF);
    EXPECT_TRUE(cells[72] == cells[0]);
    // Two pixels across a sample: half blue, half black.
    const auto half = composed(v, 160, 60);
    EXPECT_EQ(half[59 * 160 + 3].fg, 0x000080u);
    EXPECT_EQ(half[0].fg, 0xFF0000u);
    // A terminal big enough for every pixel shows each one.
    const auto big = composed(v, 320, 120);
    EXPECT_EQ(big[99 * 320 + 1].bg, 0x0000FFu);
    EXPECT_EQ(big[99 * 320].bg, 0u);
    EXPECT_EQ(big[49 * 320].bg, 0xFF0000u);
}

} // namespace
} // namespace nybble::dosrun
