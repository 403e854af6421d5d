// The screen's model: INT 10h calls against the cells, attributes, cursor
// and BIOS data area they leave; the adapter's ports; the final screen as
// text; the picture.
#include "bios_video.hpp"
#include "served.hpp"
#include "final_screen.hpp"
#include "screenshot.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace nybble::dosrun {
namespace {

using cpu::Reg;

// A call: its registers, and a string at 1000:0200 for ES:BP or ES:DX.
struct Regs {
    std::uint16_t ax, bx = 0, cx = 0, dx = 0;
    std::string data = "";
};

// What a word of memory must hold after the calls: a cell (character in
// the low byte, attribute in the high) or a field of the BIOS data area.
struct Word {
    std::uint32_t at;
    std::uint16_t is;
    unsigned size = 2; // or 1, for a byte
};

constexpr std::uint32_t cell(unsigned row, unsigned column, unsigned page = 0)
{
    return 0xB8000 + page * 0x1000 + (row * 80 + column) * 2;
}
constexpr std::uint32_t cursor_of(unsigned page)
{
    return 0x450 + 2 * page;
}
constexpr std::uint16_t at(unsigned row, unsigned column)
{
    return static_cast<std::uint16_t>(row << 8 | column);
}

struct Pc {
    std::unique_ptr<cpu::Cpu> cpu = std::make_unique<cpu::Cpu>();
    Adapter adapter{*cpu, false};
    BiosVideo bios{*cpu, adapter};
    Table table;
    Pc()
    {
        bios.furnish();
        table.add(BiosVideo::rows(), &bios);
    }

    // The call as the machine serves it, through the table.
    dosrun::Call call(const Regs& c)
    {
        cpu->set(Reg::ax, c.ax);
        cpu->set(Reg::bx, c.bx);
        cpu->set(Reg::cx, c.cx);
        cpu->set(Reg::dx, c.dx);
        cpu->set(Reg::es, 0x1000);
        cpu->set(Reg::bp, 0x200);
        std::memcpy(cpu->memory() + 0x10200, c.data.data(), c.data.size());
        dosrun::Call served;
        served.entry = 0x10;
        served.function = static_cast<std::uint8_t>(c.ax >> 8);
        const Table::Slot* slot = table.find(0x10, served.function);
        if (slot && slot->handler)
            slot->handler(slot->owner, served);
        else
            served.stop("not served");
        return served;
    }
    std::uint16_t word(std::uint32_t a) const
    {
        const std::uint8_t* m = cpu->memory();
        return static_cast<std::uint16_t>(m[a] | m[a + 1] << 8);
    }
};

struct Case {
    const char* name;
    std::vector<Regs> calls;
    std::vector<Word> words;
    const char* trace; // the last call's
};

const Case cases[] = {
    {"set_mode_3_clears_and_homes", {{0x0E41}, {0x0200, 0, 0, at(3, 4)}, {0x0003}},
        {{cell(0, 0), 0x0720}, {cursor_of(0), 0}, {0x449, 3, 1}, {0x44A, 80}, {0x44C, 0x1000}, {0x462, 0, 1},
            {0x463, 0x3D4}, {0x484, 24, 1}, {0x460, 0x0607}},
        "mode 03h, 80x25 text"},
    {"set_mode_keeps_memory_with_bit_7", {{0x0E41}, {0x0083}}, {{cell(0, 0), 0x0741}, {0x449, 3, 1}},
        "mode 03h, 80x25 text, its memory kept"},
    {"mode_1_is_40_columns", {{0x0001}, {0x0200, 0, 0, at(1, 2)}, {0x0E41}},
        {{0x44A, 40}, {0x44C, 0x0800}, {0xB8000 + (40 + 2) * 2, 0x0741}, {cursor_of(0), at(1, 3)}}, "wrote 41h 'A'"},
    {"mode_7_is_mono_at_b0000", {{0x0007}, {0x0E41}},
        {{0xB0000, 0x0741}, {0x463, 0x3B4}, {0x460, 0x0B0C}, {0x449, 7, 1}}, "wrote 41h 'A'"},
    {"cursor_moves_on_its_page", {{0x0200, 0x0100, 0, at(5, 10)}, {0x0200, 0, 0, at(2, 3)}},
        {{cursor_of(1), at(5, 10)}, {cursor_of(0), at(2, 3)}}, "cursor to row 2, column 3"},
    {"read_cursor", {{0x0100, 0, 0x2000}, {0x0200, 0, 0, at(7, 8)}, {0x0300}}, {{cursor_of(0), at(7, 8)}},
        "cursor at row 7, column 8, shape 2000h"},
    {"write_attribute_cx_times_cursor_stays", {{0x0200, 0, 0, at(0, 78)}, {0x0958, 0x001E, 3}},
        {{cell(0, 78), 0x1E58}, {cell(0, 79), 0x1E58}, {cell(1, 0), 0x1E58}, {cell(1, 1), 0x0720},
            {cursor_of(0), at(0, 78)}},
        "wrote 58h 'X' 3 times, attribute 1Eh"},
    {"write_character_only_keeps_attribute", {{0x0958, 0x004F, 2}, {0x0A59, 0x0012, 1}},
        {{cell(0, 0), 0x4F59}, {cell(0, 1), 0x4F58}}, "wrote 59h 'Y' 1 time"},
    {"read_cell", {{0x0200, 0, 0, at(2, 2)}, {0x0941, 0x0071, 1}, {0x0800}}, {{cell(2, 2), 0x7141}},
        "read 41h 'A', attribute 71h"},
    // The new line takes the attribute under the cursor.
    {"teletype_wraps_and_scrolls_at_the_bottom",
        {{0x0600, 0x1F00, 0, at(24, 79)}, {0x0958, 0x0017, 1}, {0x0200, 0, 0, at(24, 79)}, {0x0E5A}},
        {{cell(23, 79), 0x1F5A}, {cell(24, 0), 0x1F20}, {cell(0, 0), 0x1F20}, {cursor_of(0), at(24, 0)}},
        "wrote 5Ah 'Z'"},
    {"write_attribute_stops_at_the_end_of_the_page", {{0x0200, 0, 0, at(24, 79)}, {0x0958, 0x001E, 3}},
        {{cell(24, 79), 0x1E58}, {0xB8000 + 4000, 0x0720}}, "wrote 58h 'X' 3 times, attribute 1Eh"},
    {"teletype_controls",
        {{0x0E41}, {0x0E42}, {0x0E08}, {0x0E43}, {0x0E0D}, {0x0E44}, {0x0E0A}, {0x0E07}, {0x0E08}, {0x0E08}},
        {{cell(0, 0), 0x0744}, {cell(0, 1), 0x0743}, {cell(1, 0), 0x0720}, {cursor_of(0), at(1, 0)}}, "wrote 08h"},
    {"scroll_up_a_window",
        {{0x0200, 0, 0, at(1, 1)}, {0x0941, 0x0007, 1}, {0x0200, 0, 0, at(2, 1)}, {0x0942, 0x0007, 1},
            {0x0601, 0x1E00, at(1, 1), at(2, 2)}},
        {{cell(1, 1), 0x0742}, {cell(2, 1), 0x1E20}, {cell(2, 3), 0x0720}},
        "rows 1-2, columns 1-2 scrolled up 1 line, attribute 1Eh"},
    {"scroll_down_a_window", {{0x0200, 0, 0, at(1, 1)}, {0x0941, 0x0007, 1}, {0x0701, 0x4000, at(1, 0), at(3, 79)}},
        {{cell(1, 1), 0x4020}, {cell(2, 1), 0x0741}, {cell(0, 1), 0x0720}},
        "rows 1-3, columns 0-79 scrolled down 1 line, attribute 40h"},
    {"clear_with_06h_al_0", {{0x0E41}, {0x0600, 0x1F00, 0, at(24, 79)}}, {{cell(0, 0), 0x1F20}, {cell(24, 79), 0x1F20}},
        "rows 0-24, columns 0-79 cleared, attribute 1Fh"},
    {"clear_past_the_edge_clamps", {{0x0600, 0x2F00, at(24, 0), 0xFFFF}},
        {{cell(24, 79), 0x2F20}, {cell(23, 79), 0x0720}}, "rows 24-255, columns 0-255 cleared, attribute 2Fh"},
    {"show_page", {{0x0200, 0x0200, 0, at(4, 4)}, {0x0502}, {0x0E41}},
        {{0x462, 2, 1}, {0x44E, 0x2000}, {cell(4, 4, 2), 0x0741}, {cursor_of(2), at(4, 5)}}, "wrote 41h 'A'"},
    {"string_with_attribute_moves_cursor", {{0x1301, 0x001E, 3, at(10, 20), "Hi\n"}},
        {{cell(10, 20), 0x1E48}, {cell(10, 21), 0x1E69}, {cursor_of(0), at(11, 22)}}, "wrote 3 bytes \"Hi\\n\""},
    {"string_of_pairs_leaves_cursor",
        {{0x0200, 0, 0, at(1, 1)},
            {0x1302, 0, 2, at(3, 0),
                "A\x4F"
                "B\x2A"}},
        {{cell(3, 0), 0x4F41}, {cell(3, 1), 0x2A42}, {cursor_of(0), at(1, 1)}}, "wrote 2 bytes \"AB\""},
    {"read_mode", {{0x0001}, {0x0F00}}, {}, "mode 01h, 40 columns, page 0"},
    {"mode_13h_pixel", {{0x0013}, {0x0C2A, 0, 10, 20}, {0x0D00, 0, 10, 20}},
        {{0x449, 0x13, 1}, {0xA0000 + 20 * 320 + 10, 0x002A}}, "pixel at x 10, y 20 is 2Ah"},
    {"mode_13h_glyph_in_colour", {{0x0013}, {0x0941, 0x000C, 1}},
        {{0xA0000 + 2 * 320 + 1, 0x0C0C}, {0xA0000 + 2 * 320 + 3, 0x0C00}}, "wrote 41h 'A' 1 time, attribute 0Ch"},
    {"font_information", {{0x1130, 0x0600}}, {}, "the 8x16 font at F000:A000, 16 lines a character, 25 rows"},
    {"dac_entry", {{0x1010, 5, 0x0102, 0x3F00}, {0x1015, 5}}, {}, "DAC entry 5 is red 63, green 1, blue 2"},
    {"display_combination", {{0x1A00}}, {}, "VGA, colour display"},
};

class Int10h : public testing::TestWithParam<Case> { };

TEST_P(Int10h, leaves)
{
    const Case& c = GetParam();
    Pc m;
    dosrun::Call s;
    for (const Regs& call : c.calls) {
        s = m.call(call);
        ASSERT_NE(s.kind, dosrun::Call::Kind::stop) << s.text;
    }
    for (const Word& w : c.words)
        EXPECT_EQ(w.size == 1 ? m.word(w.at) & 0xFF : m.word(w.at), w.is) << std::hex << "at " << w.at;
    // The trace's words for what the last call did.
    std::string text = s.text ? s.text : "";
    char b[16];
    if (s.kind == dosrun::Call::Kind::byte) {
        std::snprintf(b, sizeof b, s.byte >= 0x20 ? "%02Xh '%c'" : "%02Xh", s.byte, s.byte);
        text = std::string("wrote ") + b;
    } else if (s.kind == dosrun::Call::Kind::bytes) {
        text = "wrote " + std::to_string(s.n) + " bytes \"";
        for (std::size_t i = 0; i < s.n; ++i)
            text += s.bytes[i] == '\n' ? std::string("\\n") : std::string(1, static_cast<char>(s.bytes[i]));
        text += "\"";
    }
    EXPECT_EQ(text, c.trace);
}

INSTANTIATE_TEST_SUITE_P(Calls, Int10h, testing::ValuesIn(cases), [](const auto& info) { return info.param.name; });

// Calls that stop the run, with the line that says why.
TEST(Int10h, refuses_what_it_does_not_serve)
{
    const struct {
        Regs call;
        const char* why;
    } refused[] = {
        {{0x0004}, "INT 10h 00h mode 04h (320x200 4-colour CGA graphics), which dosrun does not draw,"},
        {{0x0012}, "INT 10h 00h mode 12h (640x480 16-colour VGA graphics), which dosrun does not draw,"},
        {{0x4F02}, "not served"},
        {{0x1111}, "INT 10h 11h with AL = 11h, which is not served"},
        {{0x1020}, "INT 10h 10h with AL = 20h, which is not served"},
    };
    for (const auto& r : refused) {
        Pc m;
        const dosrun::Call s = m.call(r.call);
        EXPECT_EQ(s.kind, dosrun::Call::Kind::stop);
        EXPECT_STREQ(s.text, r.why);
    }
}

TEST(Screen, is_used_by_a_call_that_shows_or_by_a_write_into_it)
{
    Pc m;
    m.call({0x0E41});
    m.call({0x0F00});
    m.call({0x0300});
    EXPECT_FALSE(m.adapter.look().used);
    m.call({0x0200, 0, 0, at(1, 1)});
    EXPECT_TRUE(m.adapter.look().used);

    Pc w;
    w.bios.dos_write(reinterpret_cast<const std::uint8_t*>("ab\tc"), 4);
    w.adapter.settle();
    EXPECT_FALSE(w.adapter.look().used);
    EXPECT_EQ(w.word(cell(0, 8)), 0x0763); // the tab's stop
    w.cpu->memory()[cell(3, 3)] = '!';
    EXPECT_TRUE(w.adapter.look().used);
}

// The program's first write into the screen is found by the processor's
// note of it: the BIOS's own writes before it stay the screen's, in memory
// for the program to read, and a read is no use of the screen.
TEST(Screen, watch_finds_the_first_write)
{
    auto cpu = std::make_unique<cpu::Cpu>();
    Adapter a{*cpu, true};
    BiosVideo bios{*cpu, a};
    bios.furnish();
    const auto run = [&](std::initializer_list<std::uint8_t> code) {
        std::copy(code.begin(), code.end(), cpu->memory() + 0x10100);
        cpu::Registers r{};
        r.cs = r.ds = r.ss = 0x1000;
        r.es = 0xB800;
        r.ip = 0x100;
        r.sp = 0xFFFE;
        cpu->set_registers(r);
        std::uint64_t budget = 10;
        EXPECT_EQ(cpu->run(budget), cpu::Stop::halt);
    };
    bios.dos_write(reinterpret_cast<const std::uint8_t*>("hi"), 2);
    a.check();
    EXPECT_FALSE(a.used());
    run({0x26, 0xA0, 0x00, 0x00, 0xF4}); // MOV AL,[ES:0]; HLT
    EXPECT_EQ(cpu->get(cpu::Reg::ax) & 0xFF, 'h');
    a.check();
    EXPECT_FALSE(a.used());
    bios.dos_write(reinterpret_cast<const std::uint8_t*>("!"), 1);
    EXPECT_FALSE(a.used());
    run({0x26, 0xC6, 0x06, 0xA0, 0x00, 'X', 0xF4}); // MOV BYTE [ES:160],'X'; HLT
    a.check();
    EXPECT_TRUE(a.used());
    const View& v = a.look();
    EXPECT_EQ(v.cells[0], 'h');
    EXPECT_EQ(v.cells[4], '!');
    EXPECT_EQ(v.cells[160], 'X');
}

TEST(Ports, dac_through_3c8h_and_3c9h_and_back)
{
    Pc m;
    m.adapter.out(0x3C8, 7);
    for (std::uint8_t v : {1, 2, 3, 4, 5, 6})
        m.adapter.out(0x3C9, v);
    EXPECT_EQ(m.adapter.dac(7)[2], 3);
    EXPECT_EQ(m.adapter.dac(8)[0], 4);
    m.adapter.out(0x3C7, 8);
    std::uint8_t v[3];
    for (auto& b : v)
        m.adapter.in(0x3C9, 0, b);
    EXPECT_EQ(v[0] << 16 | v[1] << 8 | v[2], 0x040506);
    EXPECT_TRUE(m.adapter.used());
}

TEST(Ports, retrace_comes_and_goes_70_times_in_5_million_instructions)
{
    Pc m;
    unsigned starts = 0;
    bool was = false;
    for (std::uint64_t count = 0; count < 5'000'000; count += 50) {
        std::uint8_t v;
        m.adapter.in(0x3DA, count, v);
        const bool now = v & 0x08;
        starts += now && !was;
        was = now;
        if (now) {
            EXPECT_TRUE(v & 0x01); // in the retrace the display is blanked
        }
    }
    EXPECT_EQ(starts, 70u);
}

TEST(Ports, crtc_moves_the_cursor_and_refuses_other_registers)
{
    Pc m;
    m.adapter.out(0x3D4, 0x0E);
    m.adapter.out(0x3D5, 0x01);
    m.adapter.out(0x3D4, 0x0F);
    m.adapter.out(0x3D5, 0x45); // 325: row 4, column 5
    const View& v = m.adapter.look();
    EXPECT_EQ(v.cursor_row, 4u);
    EXPECT_EQ(v.cursor_column, 5u);
    m.adapter.out(0x3D4, 0x14);
    EXPECT_FALSE(m.adapter.out(0x3D5, 0));
}

TEST(FinalScreen, text_rows_without_trailing_blanks_and_with_colours)
{
    Pc m;
    m.call({0x0003});
    m.call({0x0200, 0, 0, at(0, 2)});
    m.call({0x09C9, 0x001E, 1}); // ╔ yellow on blue
    m.call({0x0200, 0, 0, at(2, 0)});
    m.call({0x0941, 0x0007, 1});
    std::vector<std::uint8_t> out(final_screen_room);
    std::size_t n = final_screen(m.adapter.look(), false, out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), "  \u2554\n\nA\n");
    n = final_screen(m.adapter.look(), true, out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + n),
        "\x1B[0;37;40m  \x1B[0;93;44m\u2554\x1B[0m\n\n\x1B[0;37;40mA\x1B[0m\n");
    m.call({0x1003, 0x0000}); // bright backgrounds
    m.call({0x0200, 0, 0, at(0, 0)});
    m.call({0x0920, 0x00C0, 1});
    n = final_screen(m.adapter.look(), true, out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + 14), "\x1B[0;30;101m \x1B[");
}

TEST(Picture, text_in_the_font_and_mode_13h_doubled)
{
    Pc m;
    m.call({0x0003});
    m.call({0x0100, 0, 0x2000}); // no cursor in the picture
    m.call({0x09DB, 0x001C, 1}); // a full block, bright red on blue
    std::vector<std::uint8_t> rgb(screenshot_width * screenshot_height * 3);
    draw(m.adapter.look(), rgb.data());
    const auto pixel = [&](unsigned x, unsigned y) {
        const std::uint8_t* p = &rgb[(y * screenshot_width + x) * 3];
        return p[0] << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(pixel(0, 0), 0xFF5555);
    EXPECT_EQ(pixel(7, 15), 0xFF5555);
    EXPECT_EQ(pixel(8, 0), 0x000000);

    m.call({0x0013});
    m.call({0x1010, 100, 0x0000, 0x3F00});
    m.call({0x0C64, 0, 319, 199});
    draw(m.adapter.look(), rgb.data());
    EXPECT_EQ(pixel(639, 399), 0xFF0000);
    EXPECT_EQ(pixel(638, 398), 0xFF0000);
    EXPECT_EQ(pixel(637, 399), 0x000000);
}

} // namespace
} // namespace nybble::dosrun
