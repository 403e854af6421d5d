// The console layer's inner parts that console.hpp's inline code calls:
// the buffers, the cursors over them, and the cold paths. No program calls
// these itself.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace nybble {

// How a system call handed to retry may wait; console.hpp tells.
enum class Wait : std::uint8_t;

namespace detail {

// Where the hot path stands in the input and output buffers. The cold paths
// take it and hand it back by value and never see the Console that holds it,
// so a Console in the program's own frame keeps these in registers.
struct Cursors {
    std::uint8_t* in; // next byte the program has not read
    std::uint8_t* in_end; // end of the bytes fetched so far
    std::uint8_t* out; // next free byte of output
};

// The output buffer. Its end is a constant, so checking against it takes
// neither a register nor a load.
inline constexpr std::size_t out_size = 256 * 1024;
extern std::uint8_t out_buf[out_size];

ssize_t retry(int fd, short events, Wait wait, ssize_t (*call)(void*), void* context);

// Flushes output, gives up the input read so far and fetches more;
// at end of input or on an error it ends the program.
[[gnu::cold]] Cursors refill(Cursors c);
// Writes out the whole output buffer.
[[gnu::cold]] Cursors flush(Cursors c);
// Flushes, gives back unread input, restores the terminal and exits.
[[noreturn]] void finish(Cursors c, std::uint8_t status);

// For the DOS services beyond a byte with echo. How fetch_more fetches:
// wait for input as refill does; take what is there now, never waiting; or
// only look, where a read would take the byte for good (a terminal, a
// device), and fetch what can be given back.
enum class More : std::uint8_t { wait, now, look };
// What it found: nothing there now, a byte there still to read, bytes
// fetched, or the end of input.
enum class Ahead : std::uint8_t { none, ready, fetched, ended };
// With every fetched byte read: flushes output and fetches more as how
// says. A read error ends the program; the end of input is left to the caller.
[[gnu::cold]] Cursors fetch_more(Cursors c, More how, Ahead& ahead);
// Ends the program as refill does at the end of input.
[[noreturn]] void end_of_input(Cursors c);
// Drops what was typed ahead on a terminal, fetched or not.
[[gnu::cold]] Cursors discard(Cursors c);
// Whether standard input is a terminal.
bool input_is_terminal();
// Copies n bytes to the output buffer, flushing it as it fills.
Cursors write_bytes(Cursors c, const std::uint8_t* bytes, std::size_t n);
// Flushes output, then writes n bytes to standard error at once.
[[gnu::cold]] Cursors write_error(Cursors c, const std::uint8_t* bytes, std::size_t n);
// As finish, then one line "signer: what: why" on standard error.
[[noreturn]] void fail(Cursors c, int status, const char* signer, const char* what, const char* why);
// Records what giving back would undo if the program ended with cursors c.
void hold_input(Cursors c);
// The first ending signal recorded and not yet acted on, or 0, and while
// the program computes with no console call, its cursors, for the handler
// to end it at once from there (signals.cpp).
extern volatile sig_atomic_t pending_signal;
extern const Cursors* volatile computing_at;
// Ends the program by the pending signal, the input given back as c holds it.
[[noreturn, gnu::cold]] void end_by_pending(Cursors c);
} // namespace detail

} // namespace nybble
