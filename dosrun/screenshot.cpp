// The screen as a picture, through libpng where it was found.
#include "screenshot.hpp"
#include "font8x16.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef NYBBLE_HAVE_PNG
#include <png.h>
#endif

namespace nybble::dosrun {

namespace {

std::uint8_t eight(std::uint8_t six)
{
    return static_cast<std::uint8_t>((six & 63) * 255 / 63);
}

void fill(std::uint8_t* rgb, const std::uint8_t* six)
{
    rgb[0] = eight(six[0]);
    rgb[1] = eight(six[1]);
    rgb[2] = eight(six[2]);
}

// A text cell's foreground and background, as 6-bit colours.
void cell_colours(const View& v, std::uint8_t a, const std::uint8_t*& fg, const std::uint8_t*& bg, bool& underline)
{
    static constexpr std::uint8_t black[3] = {0, 0, 0}, normal[3] = {42, 42, 42}, bright[3] = {63, 63, 63};
    underline = false;
    if (v.mono) {
        const std::uint8_t* on = a & 0x08 ? bright : normal;
        if ((a & 0x77) == 0x70) {
            fg = black, bg = normal;
        } else if ((a & 0x77) == 0) {
            fg = bg = black;
        } else {
            fg = on, bg = black;
            underline = (a & 0x07) == 0x01;
        }
        return;
    }
    fg = v.dac[v.palette[a & 15]];
    bg = v.dac[v.palette[v.blink ? a >> 4 & 7 : a >> 4]];
}

} // namespace

void draw(const View& v, std::uint8_t* rgb)
{
    constexpr unsigned w = screenshot_width, h = screenshot_height;
    if (v.kind == View::Kind::graphics) {
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                fill(rgb + (y * w + x) * 3, v.dac[v.pixels[(y / 2) * v.columns + x / 2]]);
        return;
    }
    const unsigned scale = w / (v.columns * 8); // 2 in 40 columns
    for (unsigned row = 0; row < v.rows && row * 16 < h; ++row)
        for (unsigned col = 0; col < v.columns; ++col) {
            const std::uint8_t* cell = v.cells + (row * v.columns + col) * 2;
            const std::uint8_t* fg;
            const std::uint8_t* bg;
            bool underline;
            cell_colours(v, cell[1], fg, bg, underline);
            const bool cursor = v.cursor_visible && row == v.cursor_row && col == v.cursor_column;
            for (unsigned y = 0; y < 16; ++y) {
                std::uint8_t bits = font8x16[cell[0]][y];
                if ((underline && y == 15) || (cursor && y >= 14))
                    bits = 0xFF;
                for (unsigned x = 0; x < 8 * scale; ++x) {
                    const bool on = bits & (0x80 >> (x / scale));
                    fill(rgb + ((row * 16 + y) * w + col * 8 * scale + x) * 3, on ? fg : bg);
                }
            }
        }
}

#ifdef NYBBLE_HAVE_PNG

bool can_write_png()
{
    return true;
}

const char* write_png(const View& v, const char* name)
{
    static std::uint8_t rgb[screenshot_width * screenshot_height * 3];
    draw(v, rgb);
    std::FILE* f = std::fopen(name, "wb");
    if (!f)
        return std::strerror(errno);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        return "out of memory";
    }
    // libpng reports its errors by longjmp: nothing here has a destructor.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return "cannot write the picture";
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, screenshot_width, screenshot_height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < screenshot_height; ++y)
        png_write_row(png, rgb + y * screenshot_width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    const int err = std::ferror(f) ? EIO : 0;
    if (std::fclose(f) != 0 || err)
        return std::strerror(err ? err : errno);
    return nullptr;
}

#else

bool can_write_png()
{
    return false;
}

const char* write_png(const View&, const char*)
{
    return "this dosrun was built without libpng, so it cannot write pictures";
}

#endif

} // namespace nybble::dosrun
