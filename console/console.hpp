// The console services every nybble program reaches the world through:
// read a byte with echo, write a byte, end with a status, the word at entry.
#pragma once

#include "detail.hpp"
#include "hex.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <sys/types.h>

namespace nybble {

// What start-up accepts on the command line besides --help and --version.
enum class Operands { none, word };

// An option that takes a value, given as NAME VALUE or NAME=VALUE.
struct Option {
    const char* name; // "--bx"
    const char* value; // what its value is called in messages, "WORD"; nullptr for a flag, which takes none
};

struct Program {
    const char* name; // for messages, --help and --version
    Operands operands; // what start() takes; Scanner leaves operands to its user
    const char* synopsis; // operands as --help shows them, "" for none
    const char* summary; // one line for --help
    const Option* options = nullptr; // options with a value, besides --help and --version
    std::size_t option_count = 0;
    int usage_status = 2; // the exit status of a bad command line
    // Options end at the first operand, as for a program that runs another
    // with its own arguments (env, timeout): all after it are operands.
    bool options_end_at_operand = false;
};

// How a system call handed to retry may wait.
enum class Wait : std::uint8_t {
    in_call, // in the call itself: it takes no input that is given back
             // (a write, a peek, a read from a terminal)
    before, // in poll before the call, which takes input (a read): so a
            // signal that ends the program never finds input taken unawares
    none, // not at all: the call takes input but cannot block (a read
          // of a regular file, a splice or recv told not to), so it is
          // made at once, once a signal that came before has been acted on;
          // after EAGAIN it is polled for, as with before
};

// For output of the program's own besides standard output, such as a log:
// the console calls flush before it may wait for input, and on every way
// out but a signal, so that all of it is out by then. flush keeps a
// failure for the program to act on; only before a wait may it end the
// program, by Console::fail, with nothing of the input taken.
void also_flush(void (*flush)());
// Inside that flush: whether all must be out now, as before a wait for
// input and on the way out, or may wait a little, as before a look at
// whether input is there, which a program may make many times a second.
bool flush_is_due();
// Inside that flush: whether a wait for input comes next, not a way out.
bool flush_before_wait();

// A display that the program draws on the terminal of standard output, as
// dosrun draws the PC's screen. leave puts the terminal's display back as
// it was: for a stop, or for good (then the display is no longer shown);
// enter takes it again once the program goes on after a stop. Both may be
// called from a signal handler, so they do only what a handler may (a
// write(2) of bytes made ready before). redraw is called out of any
// handler while the program waits for a key, after a stop or another
// signal, to draw again what needs it.
struct DisplayHooks {
    void (*leave)(bool stop);
    void (*enter)();
    void (*redraw)();
};

// From now on display is shown (it must stay valid until it is not): the
// console leaves it wherever it puts the terminal back, on every way out,
// and takes it again after a stop. It takes standard input as at the
// first read, so that every signal that could end the program is caught.
// nullptr: none is shown.
void set_display(const DisplayHooks* display);

// For a debugger that runs a program on the console: from now on SIGINT
// does not end the program but calls handler, in the signal handler, so
// it must be async-signal-safe; check is called before each wait for
// input and after a signal cuts one short, where no input has been taken,
// and may leave the console by siglongjmp.
void interrupt_waits(void (*handler)(), void (*check)());
// A debugger's prompt on the same terminal: the terminal as it was
// before the program took it, until resume_terminal() gives the program
// its mode again. Neither does anything where the program has not taken it.
void pause_terminal();
void resume_terminal();
// For a debugger that must tell of the end (gdb's stub): called last on
// every way out but a signal, with the exit status, message and all done.
void tell_exit(void (*tell)(int status));
// For a log of the run (dosrun's trace): how the run really ended, on
// every way out. After a signal, status is -1 and sig the signal, and tell
// runs where only async-signal-safe work may be done; otherwise sig is 0,
// and what and why are the message's, or nullptr where there is none.
void tell_end(void (*tell)(int status, int sig, const char* what, const char* why));

// One system call, made until it is done: again after EINTR, and after
// EAGAIN once poll finds fd ready for events (POLLIN or POLLOUT). call makes
// the call and returns its result, with errno set as the call left it.
// Returns that result, or -errno once it fails for good. A signal that ends
// the program and comes while it waits ends it here: the input read ahead is
// given back and the terminal put back first.
template<class Call> ssize_t retry(int fd, short events, Wait wait, Call&& call)
{
    using C = std::remove_reference_t<Call>;
    return detail::retry(
        fd, events, wait, [](void* c) -> ssize_t { return (*static_cast<C*>(c))(); },
        const_cast<void*>(static_cast<const void*>(&call)));
}

// Writes all n bytes to fd, each write through retry. Returns 0, or why it
// failed as -errno: that of the write, or -EIO for one that wrote nothing.
int write_all(int fd, const void* bytes, std::size_t n);

// The console of a program; one per program, so it cannot be copied: two
// copies would share the buffers with cursors of their own. It can be
// handed on by a move, after which the one moved from is not used again;
// the move is what keeps it trivial to return, so that the program's own
// copy of the cursors stays in registers.
class Console {
public:
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    Console(Console&&) = default;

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

    // The fast path over a run of input: for every byte already fetched
    // before the next stop, what con_in_echo and con_out of its two hex
    // digits would write, high digit first, all at once. It never fetches,
    // so never waits; the stop and what follows it stay unread.
    void echo_hex_until(std::uint8_t stop)
    {
        if (cur_.in != cur_.in_end)
            cur_ = detail::echo_hex_run(cur_, stop);
    }

    // Writes out everything written so far, for a host that shows each
    // byte at once.
    void flush() { cur_ = detail::flush(cur_); }

    // Records where the program stands in its input, for a caller about to
    // wait in a call of its own through retry (the write of a log): an
    // ending signal there gives back just the input not read.
    void hold_input() const { detail::hold_input(cur_); }

    // Around a long stretch of the program's own work with no console
    // call, as dosrun's processor runs: an ending signal that comes there
    // ends the program at once, the input given back, where elsewhere it
    // waits for the next console call.
    void begin_computing() const
    {
        detail::computing_at = &cur_;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (detail::pending_signal) [[unlikely]]
            detail::end_by_pending(cur_);
    }
    void end_computing() const
    {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        detail::computing_at = nullptr;
    }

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

    // Beyond the four operations, for dosrun's DOS and BIOS services.

    // Waits for the next byte of input and returns it, without echo.
    std::uint8_t con_in()
    {
        if (cur_.in == cur_.in_end) [[unlikely]]
            cur_ = detail::refill(flush_first());
        return *cur_.in++;
    }

    // Whether a byte of input is there now, for con_in to take; never waits,
    // and takes no byte from a terminal or device. At the end of input the
    // program ends, as con_in ends it there.
    bool con_ready() { return cur_.in != cur_.in_end || more(detail::More::look) != detail::Ahead::none; }

    // As con_ready, and sets byte to the one there, which stays next.
    bool con_peek(std::uint8_t& byte)
    {
        if (cur_.in == cur_.in_end && more(detail::More::now) == detail::Ahead::none)
            return false;
        byte = *cur_.in;
        return true;
    }

    // Reads up to n bytes into to: waits for one, then takes as many as are
    // there now. Returns how many, 0 only at the end of input.
    std::size_t con_read(std::uint8_t* to, std::size_t n)
    {
        std::size_t got = 0;
        for (detail::More how = detail::More::wait; got < n; how = detail::More::now) {
            if (cur_.in == cur_.in_end) {
                detail::Ahead ahead;
                cur_ = detail::fetch_more(flush_first(), how, ahead);
                if (ahead != detail::Ahead::fetched)
                    break;
            }
            while (got < n && cur_.in != cur_.in_end)
                to[got++] = *cur_.in++;
        }
        return got;
    }

    // Drops the keys typed ahead on a terminal; elsewhere no byte was.
    void con_discard() { cur_ = detail::discard(cur_); }

    // Whether input comes from a terminal, where a person types it.
    bool con_terminal() const { return detail::input_is_terminal(); }

    // Writes n bytes behind everything written before.
    void con_write(const std::uint8_t* bytes, std::size_t n) { cur_ = detail::write_bytes(cur_, bytes, n); }

    // Writes n bytes to standard error, after all output so far.
    void con_write_error(const std::uint8_t* bytes, std::size_t n) { cur_ = detail::write_error(cur_, bytes, n); }

private:
    Console(detail::Cursors cur, std::uint16_t word) : cur_(cur), word_(word) { }
    // Output out before a fetch, so that the also_flush hook, which may
    // end the program by fail(), finds the cursors as they are.
    detail::Cursors flush_first() { return cur_ = detail::flush(cur_); }
    // Fetches more once every byte fetched is read; ends the program at the
    // end of input.
    detail::Ahead more(detail::More how)
    {
        detail::Ahead ahead;
        cur_ = detail::fetch_more(flush_first(), how, ahead);
        if (ahead == detail::Ahead::ended)
            detail::end_of_input(cur_);
        return ahead;
    }
    friend Console attach(const char* name, std::uint16_t word);

    detail::Cursors cur_;
    std::uint16_t word_;
};

// Reads a command line one argument at a time. It answers --help and
// --version, and takes an unknown option or one without its value for a
// usage error; each of these ends the program, and all of them are dealt
// with, in order, when it is made, before its user sees any operand. "--"
// ends the options; "-" is an operand.
class Scanner {
public:
    Scanner(int argc, char* const argv[], const Program& program);
    // Steps to the next operand, or option of program.options with its
    // value; false after the last.
    bool next();
    // The option stepped to, or nullptr for an operand.
    const Option* option() const { return option_; }
    // The option's value, or the operand.
    const char* value() const { return value_; }

private:
    char* const* arg_;
    char* const* end_;
    const Program& program_;
    const Option* option_ = nullptr;
    const char* value_ = nullptr;
    bool options_ = true;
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
