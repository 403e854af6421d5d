// Code page 437, the PC's own characters, as Unicode: what a screen cell's
// byte shows, for every way dosrun shows the screen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

// The character byte shows on a PC's screen: 00h as a space, 01h-1Fh and
// 7Fh as their symbols (faces, suits, arrows, the house), 80h-FFh as the
// accented letters, box drawing, blocks and mathematics of the code page.
extern const char32_t cp437[256];

// The UTF-8 of byte's character into to, which has room for 4; returns how
// many bytes it took.
std::size_t cp437_utf8(std::uint8_t byte, char* to);

} // namespace nybble::dosrun
