// The console services every nybble program reaches the world through:
// read a byte with echo, write a byte, end with a status, the word at entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nybble {

// Where the hot path stands in the input and output buffers. The cold paths
// take it and hand it back by value and never see the Console that holds it,
// so a Console in the program's own frame keeps these in registers.
struct Cursors {
    std::uint8_t* in;     // next byte the program has not read
    std::uint8_t* in_end; // end of the bytes fetched so far
    std::uint8_t* out;    // next free byte of output
};

// What start-up accepts on the command line besides --help and --version.
enum class Operands { none, word };

struct Program {
    const char* name;    // for messages, --help and --version
    Operands operands;
    const char* synopsis; // operands as --help shows them, "" for none
    const char* summary; // one line for --help
};

namespace detail {
// The output buffer. Its end is a constant, so checking against it takes
// neither a register nor a load.
inline constexpr std::size_t out_size = 256 * 1024;
extern std::uint8_t out_buf[out_size];

// Flushes output, gives up the input read so far and fetches more;
// at end of input or on an error it ends the program.
[[gnu::cold]] Cursors refill(Cursors c);
// Writes out the whole output buffer.
[[gnu::cold]] Cursors flush(Cursors c);
// Flushes, gives back unread input, restores the terminal and exits.
[[noreturn]] void finish(Cursors c, std::uint8_t status);
// As finish, then one line "signer: what: why" on standard error.
[[noreturn]] void fail(Cursors c, int status, const char* signer, const char* what, const char* why);
} // namespace detail

class Console {
public:
    // Waits for the next byte of input, echoes it, and returns it.
    std::uint8_t con_in_echo()
    {
        if (cur_.in == cur_.in_end) [[unlikely]]
            cur_ = detail::refill(cur_);
        const std::uint8_t byte = *cur_.in++;
        con_out(byte);
        return byte;
    }

    // Writes one byte behind everything written before.
    void con_out(std::uint8_t byte)
    {
        if (cur_.out == detail::out_buf + detail::out_size) [[unlikely]]
            cur_ = detail::flush(cur_);
        *cur_.out++ = byte;
    }

    // Writes out everything written so far, for a host that shows each
    // byte at once.
    void flush() { cur_ = detail::flush(cur_); }

    // Ends the program with the given exit status.
    [[noreturn]] void terminate(std::uint8_t status) { detail::finish(cur_, status); }

    // Ends as terminate does, but for a failure that the line
    // "signer: what: why" on standard error explains.
    [[noreturn]] void fail(int status, const char* signer, const char* what, const char* why)
    {
        detail::fail(cur_, status, signer, what, why);
    }

    // The word handed over at start.
    std::uint16_t entry_word() const { return word_; }

private:
    Console(Cursors cur, std::uint16_t word) : cur_(cur), word_(word) {}
    friend Console attach(const char* name, std::uint16_t word);

    Cursors cur_;
    std::uint16_t word_;
};

// Handles --help, --version and bad operands (each ends the program), sets
// up standard input and output, and hands back the console to work with.
Console start(int argc, char* argv[], const Program& program);

// For a command line of another shape: each writes its answer or its
// one-line complaint and ends the program.
[[noreturn]] void help(const Program& program);
[[noreturn]] void version(const Program& program);
[[noreturn]] void usage_error(const Program& program, int status, const char* what, const char* arg, const char* why);

// Sets up standard input and output for the program called name, whose
// messages it signs, and hands back the console with word at entry.
Console attach(const char* name, std::uint16_t word);

// Parses WORD as decimal, or as hex after 0x or 0X, from 0 to 65535.
// Returns nullptr when it is one, else why it is not.
const char* parse_word(const char* text, std::uint16_t& word);

} // namespace nybble
