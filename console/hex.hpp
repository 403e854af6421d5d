// A whole run of bytes, each followed by its two hex digits: the byte
// itself, then the digit of its high four bits, then that of its low four,
// capitals for 10 to 15. keyhex's fast path over buffered input.
#pragma once

#include "detail.hpp"

#include <cstddef>
#include <cstdint>

namespace nybble::detail {

// Writes the 3 * n bytes for in[0] to in[n - 1] at out, which must not
// overlap in; returns the end of what it wrote.
using HexWriter = std::uint8_t* (*)(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// The ways of writing them: scalar everywhere, the vector ones where the
// processor has them.
enum class HexPath : std::uint8_t { scalar, ssse3, avx2, neon };

// The writer of path, or nullptr where this build or processor cannot run it.
HexWriter hex_writer(HexPath path);

// As a HexWriter, by the fastest path this processor runs, chosen on the
// first call.
std::uint8_t* echo_hex(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// The console's fast path: echoes each fetched byte before the first stop,
// or all fetched when there is none, with its two hex digits behind it,
// and steps the cursors past them.
Cursors echo_hex_run(Cursors c, std::uint8_t stop);

// From now on echo_hex goes by path, which hex_writer must have; for tests
// that run every path.
void use_hex_path(HexPath path);

} // namespace nybble::detail
