// The screen's font: code page 437 in 8 by 16 pixels, as a VGA's text
// modes draw it.
#pragma once

#include <cstdint>

namespace nybble::dosrun {

extern const std::uint8_t font8x16[256][16];

} // namespace nybble::dosrun
