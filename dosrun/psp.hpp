// What DOS puts in a program's Program Segment Prefix before it starts: the
// command tail, the two FCBs parsed from it, the handle table, and the
// segment of the environment block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

// The longest command tail, without its count and CR.
inline constexpr std::size_t tail_room = 126;
// The most an environment block holds, as DOS allows.
inline constexpr std::size_t environment_room = 32768;
// A program's handles, and how many of them the devices hold at start.
inline constexpr unsigned handle_count = 20;

// The command tail as COMMAND.COM builds it at PSP:80h: the count, then
// each argument after one space, then CR. Returns false when the text is
// longer than tail_room.
bool command_tail(const char* const* args, std::size_t n, std::uint8_t (&tail)[128]);

// Parses a file name from text into the drive, name and extension of an
// FCB, as INT 21h 29h does with AL = 01h: leading separators skipped, the
// name and extension uppercased and padded with blanks, * filled with ?.
// Returns what 29h leaves in AL: 0, 1 where there is a wildcard, FFh for a
// drive that is not C:. end is where parsing stopped.
std::uint8_t parse_fcb(const char* text, std::uint8_t (&fcb)[12], const char** end = nullptr);

// The environment block: each NAME=VALUE and its NUL, a NUL, the word 1,
// then the program's full name and its NUL, as DOS 3 and later put it.
// Returns its size, or 0 when it does not fit room.
std::size_t environment(
    const char* const* vars, std::size_t n, const char* program, std::uint8_t* to, std::size_t room);

// Whether "NAME=VALUE" is one --env can add: a name of printable
// characters, no '=' and not empty; the value may be empty.
const char* environment_entry_error(const char* entry);

struct Psp {
    std::uint16_t segment; // where it is
    std::uint16_t memory_end; // the first segment past the program's memory
    std::uint16_t environment; // the environment block's segment
    const std::uint8_t* cpm_call; // the 5 bytes of the far call at PSP:5
    std::uint32_t int_22h, int_23h, int_24h; // the vectors as they stand, segment:offset
    std::uint8_t tail[128];
};

// Writes the PSP into memory at p.segment; returns the AX a program starts
// with: AL, AH FFh where the first, second FCB names a drive there is not.
std::uint16_t write_psp(std::uint8_t* memory, const Psp& p);

} // namespace nybble::dosrun
