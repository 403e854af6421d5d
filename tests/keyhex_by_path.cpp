// keyhex's loop with the way it writes runs of buffered input named on the
// command line, for tests that hold every path against the one that takes
// each byte by itself:
//   keyhex_by_path bytes|scalar|ssse3|avx2|neon
#include "console.hpp"
#include "hex.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

int main(int argc, char* argv[])
{
    using nybble::detail::HexPath;
    constexpr std::pair<const char*, HexPath> paths[] = {
        {"scalar", HexPath::scalar}, {"ssse3", HexPath::ssse3}, {"avx2", HexPath::avx2}, {"neon", HexPath::neon}};
    const char* name = argc == 2 ? argv[1] : "";
    const bool bulk = std::strcmp(name, "bytes") != 0;
    if (bulk) {
        const auto* path = std::find_if(
            std::begin(paths), std::end(paths), [name](const auto& p) { return std::strcmp(p.first, name) == 0; });
        if (path == std::end(paths) || !nybble::detail::hex_writer(path->second))
            return 125;
        nybble::detail::use_hex_path(path->second);
    }
    nybble::Console con = nybble::attach("keyhex", 0);
    for (;;) {
        if (bulk)
            con.echo_hex_until(13);
        const std::uint8_t byte = con.con_in_echo();
        if (byte == 13)
            con.terminate(byte);
        con.con_out("0123456789ABCDEF"[byte >> 4]);
        con.con_out("0123456789ABCDEF"[byte & 15]);
    }
}
