// keyhex: echoes every byte it reads and follows it with the byte's two
// hex digits, until Enter.
#include "console.hpp"

#include <cstdint>

namespace {

// Writes the hex digits of high, then of low.
void write_hex_pair(nybble::Console& con, std::uint8_t high, std::uint8_t low)
{
    con.con_out(high < 10 ? high + 48 : high + 55);
    con.con_out(low < 10 ? low + 48 : low + 55);
}

} // namespace

int main(int argc, char* argv[])
{
    nybble::Console con = nybble::start(argc, argv,
        {"keyhex", nybble::Operands::none, "",
            "Echo each byte of standard input followed by its two hex digits, until Enter.\n"
            "Exit status: 13 once Enter is read; 0 for --help and --version; 1 if input ends\n"
            "first, on a read or write error, or when the input read ahead cannot be given\n"
            "back; 2 on a usage error."});
    for (;;) {
        // The fast path: every byte already read ahead, up to the next
        // Enter, goes through the steps below at once, as one run.
        con.echo_hex_until(13);
        const std::uint8_t divisor = 16;
        const std::uint8_t byte = con.con_in_echo();
        if (byte == 13)
            con.terminate(byte);
        write_hex_pair(con, byte / divisor, byte % divisor);
    }
}
