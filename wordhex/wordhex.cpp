// wordhex: writes the word it is handed as four hex digits.
#include "console.hpp"

#include <bit>
#include <cstdint>

int main(int argc, char* argv[])
{
    nybble::Console con = nybble::start(argc, argv,
        {"wordhex", nybble::Operands::word, "WORD",
            "Write WORD (0 to 65535, decimal or hex after 0x or 0X) as four hex digits.\n"
            "Exit status: 48 to 57, 65 to 70, the code of the last digit written (0-9, A-F);\n"
            "0 for --help and --version; 1 on a write error; 2 on a usage error."});
    std::uint16_t word = con.entry_word();
    std::uint8_t c = 0;
    for (std::uint16_t digits_left = 4; digits_left != 0; --digits_left) {
        word = std::rotl(word, 4);
        const std::uint8_t v = word & 15;
        c = static_cast<std::uint8_t>(v + 48);
        if (c > 57)
            c += 7;
        con.con_out(c);
    }
    con.terminate(c);
}
