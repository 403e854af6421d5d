// The screen as a picture: --screenshot FILE.png. Mode 13h at 320 by 200,
// each pixel doubled to 640 by 400, in the DAC's colours; text modes in an
// 8 by 16 font (each cell 16 wide in 40 columns), in the VGA's colours,
// with the cursor where it shows.
#pragma once

#include "video.hpp"

#include <cstdint>

namespace nybble::dosrun {

inline constexpr unsigned screenshot_width = 640, screenshot_height = 400;

// The picture of v, rows of red, green and blue bytes, into rgb
// (screenshot_width * screenshot_height * 3 bytes).
void draw(const View& v, std::uint8_t* rgb);

// Whether this dosrun was built with libpng, and so can write pictures.
bool can_write_png();
// Writes v as a PNG file called name; nullptr, or why not.
const char* write_png(const View& v, const char* name);

} // namespace nybble::dosrun
