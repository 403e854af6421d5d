// Runs a built program the way a shell would: standard input from a pipe or
// a regular file, output collected, and whatever input it left unread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <spawn.h>
#include <termios.h>

namespace nybble::test {

using Bytes = std::string;

// How standard input reaches the program: a seqpacket socket carries it in
// messages of chunk bytes, a pipe in packet mode (O_DIRECT) in packets; a
// datagram socket (of the system's own, or UDP on the loopback) carries
// Job::messages, and has no end.
enum class Feed { pipe, file, socket, seqpacket, packets, datagram, udp };

// Where standard output goes: full_pipe is a non-blocking pipe found full,
// which standard error then is too, and which is drained once it has started.
enum class Sink { pipe, full, closed, broken, full_pipe };

struct Outcome {
    Bytes out;
    Bytes err;
    int status = -1; // exit status, or -1 when a signal ended it
    int signal = 0; // the signal that ended it, or 0
    Bytes unread; // what standard input still held after it
};

struct Job {
    std::string program;
    std::vector<std::string> args;
    Bytes input;
    Feed feed = Feed::pipe;
    Sink sink = Sink::pipe;
    bool nonblocking = false; // standard input has O_NONBLOCK set
    std::size_t chunk = 0; // through a pipe: writes of 1 to chunk bytes, with some pauses; 0 for all at once
    std::vector<std::string> env = {}; // NAME=value, added to the environment
    // For seqpacket, datagram and udp: sent one message each before the program
    // starts, in place of input.
    std::vector<Bytes> messages = {};
};

// For Job::env: loads the shim in tests/ that makes the calls named fail
// with their errno, as "tee=38,lseek=5".
std::vector<std::string> failing(const std::string& calls);

// For Job::env: loads the shim, which signals the program just after its
// first read of standard input that brings bytes, as how says: "kill=N",
// "queue=N" or "fault"; "default=N" sends none. N starts at its default,
// or ignored with "ignored-" before.
std::vector<std::string> signalled(const std::string& how);

Outcome run(const Job& how);

// The signals a program starts with, as a shell on a terminal starts it:
// the usual ones at their defaults and none blocked, however the tests
// were started (a script's & leaves SIGINT and SIGQUIT ignored). In a
// child before exec, or for posix_spawn through attr.
void default_signals();
void default_signals(posix_spawnattr_t& attr);

// The two builds of each program: native, and the DOS .COM under dosrun.
enum class Build { native, dos };

// The builds there are: the DOS one where nasm was found.
std::vector<Build> builds();
const char* name(Build build);
inline void PrintTo(Build build, std::ostream* os)
{
    *os << name(build);
}

// A job that runs program ("keyhex", "hexbits" or "wordhex") of the build,
// with its word for wordhex.
Job job(Build build, const std::string& program, const char* word = nullptr);

// Runs keyhex or hexbits of the build on input fed the given way.
Outcome run(Build build, const std::string& program, const Bytes& input, Feed feed);

// A program driven a little at a time through pipes, as a script would.
class Session {
public:
    explicit Session(const std::string& program, bool nonblocking = false);
    explicit Session(const Job& job);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void send(const Bytes& bytes);
    void kill(int signal);
    // The next n bytes of output; fewer if none come within timeout_ms.
    Bytes read(std::size_t n, int timeout_ms = 5000);
    // Closes its input and waits for it to end; what it left unread of
    // its input is in the outcome.
    Outcome finish();

private:
    int pid_ = -1;
    int in_r_ = -1; // kept, to read the rest from
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// A program on a pseudo-terminal of its own, which is its controlling
// terminal and its standard input and output, with no shell to put the
// terminal back after it, as tmux or ssh -t start one.
class Pty {
public:
    explicit Pty(const Job& job);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Waits until the program has the terminal in its key-at-a-time mode,
    // or out of it.
    bool wait_mode(bool raw);
    void type(const Bytes& keys);
    // The next n bytes the program shows; fewer if they do not come.
    Bytes screen(std::size_t n, int timeout_ms = 5000);
    void kill(int signal);
    // Waits for it to end, then takes what was typed and not read: the
    // outcome's unread. Its out is whatever more it showed.
    Outcome finish(int timeout_ms = 5000);
    // Whether the terminal is as it was before the program started.
    testing::AssertionResult restored();

private:
    int pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    termios before_{};
};

// Whether a terminal's settings are the same as before; if not, how.
testing::AssertionResult same_terminal(const termios& before, const termios& now);

// The next n bytes from fd; fewer if none come within timeout_ms.
Bytes read_upto(int fd, std::size_t n, int timeout_ms);

// Waits for pid; fills status or signal.
void reap(int pid, Outcome& outcome);

const char* name(Feed feed);
inline void PrintTo(Feed feed, std::ostream* os)
{
    *os << name(feed);
}

// n bytes of anything but a carriage return, the same for the same seed.
Bytes noise(std::size_t n, unsigned seed);

// What keyhex shows for bytes with no carriage return among them: each
// byte, then its two hex digits.
Bytes shown(const Bytes& bytes);

// The bytes as hex pairs, for messages.
std::string hex(const Bytes& bytes);

// For EXPECT_PRED_FORMAT2: on a mismatch, shows both sides in hex.
testing::AssertionResult same_bytes(
    const char* expected_expr, const char* actual_expr, const Bytes& expected, const Bytes& actual);

#define EXPECT_BYTES(expected, actual) EXPECT_PRED_FORMAT2(::nybble::test::same_bytes, expected, actual)

// A file with these bytes whose name ends in suffix, removed again at the
// end of the test.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes, const std::string& suffix = "");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A folder of the test's own, removed with all in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes or reads the file name in it.
    void put(const std::string& name, const Bytes& bytes) const;
    Bytes get(const std::string& name) const;

private:
    std::string path_;
};

// A program's one-line message: "name: ..." ending in one newline.
testing::AssertionResult one_line_message(const std::string& program, const Bytes& err);

} // namespace nybble::test
