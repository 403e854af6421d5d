// hexbits: reads four hex digits and writes the sixteen bits of their word.
#include "console.hpp"

#include <bit>
#include <cstdint>

int main(int argc, char* argv[])
{
    nybble::Console con = nybble::start(argc, argv,
        {"hexbits", nybble::Operands::none, "",
            "Read four hex digits from standard input; write the sixteen bits of their word.\n"
            "Exit status: 0 once the bits are written, and for --help and --version; 1 if\n"
            "input ends before the fourth byte, on a read or write error, or when the input\n"
            "read ahead cannot be given back; 2 on a usage error."});
    std::uint16_t accumulator = 0;
    for (std::uint8_t digits_left = 4; digits_left != 0; --digits_left) {
        const std::uint8_t c = con.con_in_echo();
        // Any byte goes through this arithmetic; only 0-9 and A-F mean a digit.
        const std::uint8_t digit = c <= 57 ? c - 48 : c - 55;
        const int shift_count = 4;
        accumulator = static_cast<std::uint16_t>(accumulator << shift_count);
        // An 8-bit add: a carry out of the low byte is dropped.
        const std::uint8_t low = static_cast<std::uint8_t>(accumulator + digit);
        accumulator = static_cast<std::uint16_t>((accumulator & 0xFF00) | low);
    }
    for (std::uint16_t bits_left = 16; bits_left != 0; --bits_left) {
        accumulator = std::rotl(accumulator, 1);
        con.con_out(static_cast<std::uint8_t>(48 + (accumulator & 1)));
    }
    con.terminate(0);
}
