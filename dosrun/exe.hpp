// An MZ (.EXE) file loaded as DOS loads it: the image after the header at
// the load segment, its relocations applied there, and the memory its
// header asks for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

// Whether a file's first bytes make it an MZ file, by either signature.
bool is_mz(const std::uint8_t* file, std::size_t size);

// What loading leaves for the program's start.
struct ExeStart {
    std::uint16_t cs, ip, ss, sp;
    std::uint16_t paragraphs; // the program's block, PSP included
    std::uint16_t load; // the segment the load module begins at
    std::uint32_t image; // its bytes
};

// Loads the MZ file for a PSP at segment psp, whose block may grow to
// available paragraphs (the PSP's included), into memory. Returns nullptr,
// or what is wrong with the file, for its one line.
const char* load_exe(const std::uint8_t* file, std::size_t size, std::uint8_t* memory, std::uint16_t psp,
    std::uint32_t available, ExeStart& start);

} // namespace nybble::dosrun
