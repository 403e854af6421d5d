// The screen as text, for the end of a run whose output is not a terminal:
// its rows in UTF-8, each ended by a line feed, trailing blanks and
// trailing empty rows dropped; with colours, as SGR sequences.
#pragma once

#include "video.hpp"

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

// The most final_screen() writes: every cell of 80 by 25 with its colours.
inline constexpr std::size_t final_screen_room = 25 * 80 * 48 + 25 * 8;

// The text screen v shows, into out (final_screen_room bytes); returns its
// length. Graphics have no text: 0.
std::size_t final_screen(const View& v, bool colours, std::uint8_t* out);

// An attribute's colours as an SGR sequence, for the colours in v:
// "\x1B[0;37;40m", with 24-bit colours where the program has changed the
// palette or the DAC from the BIOS's. Returns its length; out has room for 48.
std::size_t sgr(const View& v, std::uint8_t attribute, char* out);

} // namespace nybble::dosrun
