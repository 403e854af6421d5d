// The PC's screen as users drive dosrun: the tutorial-style programs in
// tests/dos, into a pipe, where what they stream comes first and their
// final screen after it, byte for byte; the stops of what is not served;
// and the picture of --screenshot, decoded and its pixels compared.
#include "harness.hpp"

#include <png.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace nybble::test {
namespace {

std::string fixture(const char* name)
{
    return std::string(FIXTURE_DIR "/") + name + ".com";
}

std::string repeat(const char* s, unsigned n)
{
    std::string r;
    for (unsigned i = 0; i < n; ++i)
        r += s;
    return r;
}

std::string spaces(unsigned n)
{
    return std::string(n, ' ');
}

struct Case {
    const char* name;
    Bytes input;
    Bytes out;
};

const Case cases[] = {
    {"box", "",
        "\n\n" + spaces(5) + "\u2554" + repeat("\u2550", 18) + "\u2557\n" + spaces(5) +
            "\u2551 nybble in a box  \u2551\n" + spaces(5) + "\u255A" + repeat("\u2550", 18) + "\u255D\n"},
    {"menu", "2",
        "\n" + spaces(17) + "Main menu\n\n" + spaces(18) + "1. No\n" + spaces(18) + "2. Quit\n\n" + spaces(18) +
            "Choice: 2\n"},
    // What streamed before the clear stays; the screen follows.
    {"clear", "", "Before the clear\r\nA clean screen\n"},
    {"b800", "", "Hi!\n\n" + spaces(5) + repeat("\u2588", 10) + "\n"},
    // The key's echo streams and is on the screen, under the program's Z.
    {"key_then_b800", "x", "xZ\nY\n"},
    {"mixed", "",
        "Form\r\nForm\n\n\n\n\n" + spaces(5) + "Name:" + spaces(22) + "a" + spaces(7) + "b\n\n" + spaces(5) +
            "Age:\nnext line\n"},
    // Graphics have no text.
    {"gradient", "", ""},
    {"wrap", "", std::string(81, 'x') + std::string(80, 'x') + "\nx!\n"},
    // The tick count advances with the host's clock while the program
    // waits on it: a wait, not a runaway.
    {"tick_wait", "", "waited"},
};

class Tutorial : public testing::TestWithParam<Case> { };

TEST_P(Tutorial, StreamsThenItsFinalScreen)
{
    const Case& c = GetParam();
    const Outcome o = run({DOSRUN, {fixture(c.name)}, c.input});
    EXPECT_BYTES(c.out, o.out);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Tutorial, testing::ValuesIn(cases), [](const auto& info) { return info.param.name; });

// --screen ansi: the same rows with their colours as SGR sequences.
TEST(Screen, AnsiGivesTheColours)
{
    const Outcome o = run({DOSRUN, {"--screen", "ansi", fixture("b800")}, ""});
    EXPECT_BYTES("\x1B[0;93;41mH\x1B[0;97;42mi\x1B[0;37;40m!\x1B[0m\n\n\x1B[0;37;40m     \x1B[0;94;40m" +
            repeat("\u2588", 10) + "\x1B[0m\n",
        o.out);
    EXPECT_EQ(o.status, 0);
}

TEST(Screen, StopsWhereItCannotDraw)
{
    const struct {
        Bytes program;
        const char* line;
    } stops[] = {
        {Bytes("\xB8\x04\x00\xCD\x10", 5),
            "INT 10h 00h mode 04h (320x200 4-colour CGA graphics), which dosrun does not draw, at 1000:0103"},
        {Bytes("\xB8\x12\x00\xCD\x10", 5),
            "INT 10h 00h mode 12h (640x480 16-colour VGA graphics), which dosrun does not draw, at 1000:0103"},
        {"\xB4\x4F\xCD\x10", "INT 10h function 4Fh, which is not served at 1000:0102"},
        {"\xBA\xC0\x03\xEE", "I/O port 03C0h accessed by out dx, al at 1000:0103"},
    };
    for (const auto& s : stops) {
        TempFile com(s.program, ".com");
        const Outcome o = run({DOSRUN, {com.path()}, ""});
        EXPECT_EQ(o.status, 125);
        EXPECT_EQ(o.err, "dosrun: " + com.path() + ": " + s.line + "\n");
    }
}

std::string text_of(const std::string& path)
{
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// INT 1Ah's date and time in BCD, as the trace shows the registers after.
TEST(Timer, DateAndTimeInBcd)
{
    TempFile com(Bytes("\xB4\x04\xCD\x1A\x90\xB4\x00\xCD\x1A\x90\xC3", 11), ".com");
    TempFile trace("", ".trace");
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const Outcome o = run({DOSRUN, {"--trace", trace.path(), com.path()}, ""});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string text = text_of(trace.path());
    char date[64], cx[32], dx[32];
    std::snprintf(date, sizeof date, "; INT 1Ah 04h %04d-%02d-%02d\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(cx, sizeof cx, "CX=%04d", t.tm_year + 1900);
    std::snprintf(dx, sizeof dx, "DX=%02d%02d", t.tm_mon + 1, t.tm_mday);
    EXPECT_NE(text.find(date), std::string::npos) << text;
    EXPECT_NE(text.find(cx), std::string::npos) << text;
    EXPECT_NE(text.find(dx), std::string::npos) << text;
    EXPECT_NE(text.find(" ticks since midnight\n"), std::string::npos) << text;
}

// Each video call served has its line in the trace.
TEST(Trace, SaysWhatEachVideoCallDid)
{
    TempFile trace("", ".trace");
    const Outcome o = run({DOSRUN, {"--trace", trace.path(), fixture("box")}, ""});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string text = text_of(trace.path());
    for (const char* line :
        {"; INT 10h 00h mode 03h, 80x25 text\n", "; INT 10h 06h rows 0-24, columns 0-79 cleared, attribute 1Fh\n",
            "; INT 10h 02h cursor to row 2, column 5\n", "; INT 10h 09h wrote CDh 18 times, attribute 1Eh\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The picture, decoded: rows of red, green, blue.
std::vector<std::uint8_t> decode(const std::string& file, unsigned& width, unsigned& height)
{
    std::vector<std::uint8_t> rgb;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return rgb;
    image.format = PNG_FORMAT_RGB;
    width = image.width;
    height = image.height;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        rgb.clear();
    return rgb;
}

TEST(Screenshot, ModeThirteenDoubledInItsPalette)
{
    TempFile png("", ".png");
    const Outcome o = run({DOSRUN, {"--screenshot", png.path(), fixture("gradient")}, ""});
    ASSERT_EQ(o.status, 0) << o.err;
    unsigned w = 0, h = 0;
    const auto rgb = decode(png.path(), w, h);
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 400u);
    const auto pixel = [&](unsigned x, unsigned y) {
        const std::uint8_t* p = &rgb[(y * w + x) * 3];
        return p[0] << 16 | p[1] << 8 | p[2];
    };
    // Row y of the 200 is DAC entry y / 4, set to red y / 4 of 63.
    for (unsigned y : {0u, 7u, 8u, 101u, 199u}) {
        const unsigned red = (y / 4) * 255 / 63;
        EXPECT_EQ(pixel(0, 2 * y), static_cast<int>(red << 16)) << "row " << y;
        EXPECT_EQ(pixel(300, 2 * y + 1), static_cast<int>(red << 16)) << "row " << y;
    }
    EXPECT_EQ(pixel(638, 398), 0xFFFFFF); // entry 100, white, plotted by INT 10h 0Ch
    EXPECT_EQ(pixel(639, 399), 0xFFFFFF);
    EXPECT_EQ(pixel(637, 399), static_cast<int>(49 * 255 / 63) << 16);
}

TEST(Screenshot, TextInTheFontAndColours)
{
    TempFile png("", ".png");
    const Outcome o = run({DOSRUN, {"--screenshot", png.path(), fixture("box")}, ""});
    ASSERT_EQ(o.status, 0) << o.err;
    unsigned w = 0, h = 0;
    const auto rgb = decode(png.path(), w, h);
    ASSERT_EQ(rgb.size(), 640u * 400 * 3);
    const auto pixel = [&](unsigned x, unsigned y) {
        const std::uint8_t* p = &rgb[(y * w + x) * 3];
        return p[0] << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(pixel(0, 0), 0x0000AA); // cleared to blue
    // Row 2, column 10: ═ in yellow, its two lines across the cell.
    unsigned yellow = 0;
    for (unsigned y = 32; y < 48; ++y)
        yellow += pixel(10 * 8 + 3, y) == 0xFFFF55;
    EXPECT_EQ(yellow, 2u);
}

TEST(Screenshot, AFileThatCannotBeWrittenSaysSo)
{
    const Outcome o = run({DOSRUN, {"--screenshot", "/nonexistent/x.png", fixture("b800")}, ""});
    EXPECT_EQ(o.err, "dosrun: /nonexistent/x.png: No such file or directory\n");
}

} // namespace
} // namespace nybble::test
