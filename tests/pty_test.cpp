// The programs on a pseudo-terminal, started as a job-control shell would:
// keys without Enter, one echo per key, bytes untranslated, and the
// terminal exactly as it was after every way out, stops included.
#include "harness.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace nybble::test {
namespace {

using namespace std::string_literals;

// How the program is started on the terminal.
enum class Start {
    foreground, // as a job-control shell starts a job
    background, // as with &
    orphaned, // by exec from the session leader, as tmux or ssh -t start it
    other_terminal, // as a job, but on a terminal other than its controlling one
};

// No core file from a program killed by a signal that would leave one.
void no_core()
{
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// In the child of forkpty: a tiny shell that starts the program as the
// foreground job and reports what becomes of it on `events`. With input
// >= 0, the job's standard input and output are that terminal instead.
[[noreturn]] void shell(char* const argv[], int commands, int events, int input)
{
    signal(SIGTTOU, SIG_IGN); // to hand the terminal back and forth
    char go; // 'g' to start the job in the foreground, 'h' in the background
    if (read(commands, &go, 1) != 1)
        _exit(120);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (go == 'g')
            tcsetpgrp(0, getpid());
        no_core();
        signal(SIGTTOU, SIG_DFL);
        if (input >= 0) {
            dup2(input, 0);
            dup2(input, 1);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    setpgid(pid, pid);
    char line[64];
    int n = std::snprintf(line, sizeof line, "P%d\n", pid);
    write(events, line, static_cast<std::size_t>(n));
    for (;;) {
        pollfd p{commands, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) {
            char c;
            if (read(commands, &c, 1) != 1)
                _exit(0);
            if (c == 'b') { // put the job in the background, and say so
                tcsetpgrp(0, getpgrp());
                write(events, "B\n", 2);
            } else if (c == 'f') { // bring it to the foreground, and say so
                tcsetpgrp(0, pid);
                write(events, "F\n", 2);
            } else if (c == 'r') { // read what the terminal still holds
                tcsetpgrp(0, getpgrp());
                Bytes got;
                pollfd t{0, POLLIN, 0};
                char buf[256];
                while (poll(&t, 1, 500) == 1) {
                    const ssize_t r = read(0, buf, sizeof buf);
                    if (r <= 0)
                        break;
                    got.append(buf, static_cast<std::size_t>(r));
                }
                const std::string msg = std::string("R") + hex(got) + "\n";
                write(events, msg.data(), msg.size());
            }
        }
        int st;
        const pid_t r = waitpid(pid, &st, WNOHANG | WUNTRACED);
        if (r != pid)
            continue;
        if (WIFSTOPPED(st))
            n = std::snprintf(line, sizeof line, "S%d\n", WSTOPSIG(st));
        else if (WIFEXITED(st))
            n = std::snprintf(line, sizeof line, "X%d\n", WEXITSTATUS(st));
        else
            n = std::snprintf(line, sizeof line, "K%d\n", WTERMSIG(st));
        write(events, line, static_cast<std::size_t>(n));
    }
}

// A line as the shell reports it: a tag, then what it is about.
std::string event_line(char tag, const std::string& about)
{
    std::string line(1, tag);
    line += about;
    return line;
}

class Terminal : public testing::Test {
protected:
    void start(const char* program, Start how = Start::foreground) { start(job(Build::native, program), how); }

    // Starts j on a new terminal. With line_editor, the terminal is in a
    // mode of its own while it starts, as a shell's line editor has it; the
    // test then puts it back as it was before the job gets the foreground.
    void start(const Job& j, Start how = Start::foreground, bool line_editor = false)
    {
        std::vector<char*> argv{const_cast<char*>(j.program.c_str())};
        for (const auto& arg : j.args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        int other = -1;
        if (how == Start::other_terminal) {
            ASSERT_EQ(0, openpty(&other_master_, &other, nullptr, nullptr, nullptr));
        }
        int commands[2], events[2];
        ASSERT_EQ(0, pipe2(commands, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(events, O_CLOEXEC));
        shell_ = forkpty(&master_, nullptr, nullptr, nullptr);
        ASSERT_NE(-1, shell_);
        if (shell_ == 0)
            default_signals();
        if (shell_ == 0 && how == Start::orphaned) {
            char go;
            if (read(commands[0], &go, 1) != 1)
                _exit(120);
            no_core();
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (shell_ == 0)
            shell(argv.data(), commands[0], events[1], other);
        close(commands[0]);
        close(events[1]);
        commands_ = commands[1];
        events_ = events[0];
        if (how == Start::other_terminal) {
            std::swap(master_, other_master_); // the program's terminal is the other one
            slave_ = other;
        } else {
            slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
        ASSERT_LE(0, slave_);
        ASSERT_EQ(0, tcgetattr(slave_, &before_));
        if (line_editor) {
            termios editing = before_;
            editing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOCTL);
            editing.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
            editing.c_cc[VMIN] = 1;
            ASSERT_EQ(0, tcsetattr(slave_, TCSANOW, &editing));
        }
        command(how == Start::background ? 'h' : 'g');
        if (how == Start::orphaned) {
            job_ = shell_;
            return;
        }
        const std::string p = event();
        ASSERT_EQ('P', p[0]) << p;
        job_ = std::atoi(p.c_str() + 1);
    }

    // How an orphaned program ended, told as the shell tells it.
    std::string ended(int timeout_ms = 5000)
    {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            int st;
            if (waitpid(shell_, &st, WNOHANG) == shell_) {
                shell_ = job_ = -1;
                return WIFEXITED(st) ? event_line('X', std::to_string(WEXITSTATUS(st)))
                                     : event_line('K', std::to_string(WTERMSIG(st)));
            }
            usleep(10000);
        }
        return "timeout";
    }

    void TearDown() override
    {
        if (job_ > 0)
            kill(job_, SIGKILL);
        if (shell_ > 0) {
            kill(shell_, SIGKILL);
            waitpid(shell_, nullptr, 0);
        }
        for (int fd : {master_, other_master_, slave_, commands_, events_})
            if (fd >= 0)
                close(fd);
    }

    void command(char c) { ASSERT_EQ(1, write(commands_, &c, 1)); }

    // The next line the shell reports, without its newline.
    std::string event(int timeout_ms = 5000)
    {
        std::string line;
        for (;;) {
            pollfd p{events_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) != 1)
                return "timeout";
            char c;
            if (read(events_, &c, 1) != 1)
                return "closed";
            if (c == '\n')
                return line;
            line += c;
        }
    }

    termios now()
    {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

    // Waits until the program has the terminal in its mode, or not.
    bool wait_mode(bool raw)
    {
        for (int i = 0; i < 500; ++i) {
            if (((now().c_lflag & ICANON) == 0) == raw)
                return true;
            usleep(10000);
        }
        return false;
    }

    void type(const Bytes& keys)
    {
        ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(master_, keys.data(), keys.size()));
    }

    // The next n bytes the program shows; fewer if they do not come.
    Bytes screen(std::size_t n, int timeout_ms = 5000) { return read_upto(master_, n, timeout_ms); }

    testing::AssertionResult restored() { return same_terminal(before_, now()); }

    pid_t shell_ = -1;
    pid_t job_ = -1;
    int master_ = -1, slave_ = -1, commands_ = -1, events_ = -1;
    int other_master_ = -1; // the controlling terminal, when the program's is another
    termios before_{};
};

class TerminalBuild : public Terminal, public testing::WithParamInterface<Build> { };

TEST_P(TerminalBuild, KeysWithoutEnterEachEchoedOnceAsTheyAre)
{
    start(job(GetParam(), "keyhex"));
    ASSERT_TRUE(wait_mode(true));
    // Each key's answer comes before the next is typed; no byte is
    // translated, stripped or swallowed.
    const std::pair<Bytes, Bytes> keys[] = {
        {"A", "A41"}, {"\n", "\n0A"}, // no CR added on output, no NL made of it
        {"\x13",
            "\x13"
            "13"}, // Ctrl-S
        {"\x11",
            "\x11"
            "11"}, // Ctrl-Q
        {"\x16",
            "\x16"
            "16"}, // Ctrl-V
        {"\x0f",
            "\x0f"
            "0F"}, // Ctrl-O
        {"\x7f",
            "\x7f"
            "7F"},
        {"\x80",
            "\x80"
            "80"},
        {"\xff",
            "\xff"
            "FF"},
        {"\x04",
            "\x04"
            "04"}, // Ctrl-D is a byte, not an end
    };
    for (const auto& [key, answer] : keys) {
        type(key);
        EXPECT_BYTES(answer, screen(answer.size()));
    }
    type("\r");
    EXPECT_BYTES("\r", screen(1));
    EXPECT_EQ("X13", event());
    EXPECT_BYTES("", screen(1, 200)); // nothing more: one echo per key
    EXPECT_TRUE(restored());
}

TEST_P(TerminalBuild, HexbitsAndTypeAheadKept)
{
    start(job(GetParam(), "hexbits"));
    ASSERT_TRUE(wait_mode(true));
    type("1A2FXYZ\n");
    EXPECT_BYTES("1A2F0001101000101111", screen(20));
    EXPECT_EQ("X0", event());
    EXPECT_TRUE(restored());
    command('r'); // the next reader of the terminal gets the rest
    EXPECT_EQ(event_line('R', hex("XYZ\n")), event());
}

TEST_F(Terminal, KeyhexLeavesTypeAhead)
{
    start("keyhex");
    ASSERT_TRUE(wait_mode(true));
    type("AB\rls\n");
    EXPECT_BYTES("A41B42\r", screen(7));
    EXPECT_EQ("X13", event());
    EXPECT_TRUE(restored());
    command('r');
    EXPECT_EQ(event_line('R', hex("ls\n")), event());
}

// dosrun's 3Fh from a terminal takes a whole line to edit it: what the
// program does not read of that line is lost at its end, as the README
// says, but what was typed after the line is the shell's.
TEST_F(Terminal, DosrunLeavesTheLinesAfterTheOneItRead)
{
    // mov ah, 3Fh; xor bx, bx; mov cx, 2; mov dx, 200h; int 21h, twice; int 20h
    const TempFile com(Bytes("\xB4\x3F\x31\xDB\xB9\x02\x00\xBA\x00\x02\xCD\x21\xB4\x3F\xCD\x21\xCD\x20", 18), ".com");
    start(Job{DOSRUN, {com.path()}, ""});
    ASSERT_TRUE(wait_mode(true));
    type("abcdef\rls\n");
    EXPECT_BYTES("abcdef\r\n", screen(8));
    EXPECT_EQ("X0", event());
    EXPECT_TRUE(restored());
    command('r');
    EXPECT_EQ(event_line('R', hex("ls\n")), event());
}

// The state letter of pid in /proc: T while it is stopped, S while it waits.
char state(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return '?';
    char stat[512] = "";
    const std::size_t n = std::fread(stat, 1, sizeof stat - 1, f);
    std::fclose(f);
    stat[n] = '\0';
    const char* paren = std::strrchr(stat, ')');
    return paren && paren[1] == ' ' ? paren[2] : '?';
}

// Every signal that ends it: the terminal first, then death by that signal.
struct Ending {
    const char* name;
    Bytes key; // typed, or else the signal is sent
    int signal;
};

const Ending endings[] = {
    {"ctrl_c", "\x03", SIGINT},
    {"ctrl_backslash", "\x1c", SIGQUIT},
    {"sigterm", "", SIGTERM},
    {"sighup", "", SIGHUP},
    {"sigpipe", "", SIGPIPE}, // as from a closed pipe on standard output
    {"sigxfsz", "", SIGXFSZ},
    {"sigusr1", "", SIGUSR1},
    {"sigio", "", SIGIO},
    {"sigpwr", "", SIGPWR},
    {"sigstkflt", "", SIGSTKFLT},
    {"sigrtmin", "", SIGRTMIN},
    {"sigrtmax", "", SIGRTMAX},
    {"sig32", "", 32}, // the two that the C library keeps for itself
    {"sig33", "", 33},
    // As a fault would raise them, in the program or in dosrun.
    {"sigsegv", "", SIGSEGV},
    {"sigbus", "", SIGBUS},
    {"sigill", "", SIGILL},
    {"sigfpe", "", SIGFPE},
    {"sigabrt", "", SIGABRT},
    {"sigsys", "", SIGSYS},
    {"sigtrap", "", SIGTRAP},
};

void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.name;
}

class TerminalEnding : public Terminal, public testing::WithParamInterface<std::tuple<Ending, Build>> { };

TEST_P(TerminalEnding, RestoresThenDiesBySignal)
{
    const auto& [e, build] = GetParam();
    start(job(build, "keyhex"));
    ASSERT_TRUE(wait_mode(true));
    type("A");
    EXPECT_BYTES("A41", screen(3));
    // Sent once it waits for the next key, where the handler acts itself.
    for (int i = 0; i < 500 && state(job_) != 'S'; ++i)
        usleep(1000);
    if (e.key.empty())
        kill(job_, e.signal);
    else
        type(e.key);
    EXPECT_EQ(event_line('K', std::to_string(e.signal)), event());
    EXPECT_TRUE(restored());
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalEnding,
    testing::Combine(testing::ValuesIn(endings), testing::ValuesIn(builds())),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

TEST_P(TerminalBuild, StopRestoresAndContinueResumes)
{
    start(job(GetParam(), "keyhex"));
    ASSERT_TRUE(wait_mode(true));
    type("A");
    EXPECT_BYTES("A41", screen(3));
    type("\x1a"); // Ctrl-Z
    EXPECT_EQ(event_line('S', std::to_string(SIGTSTP)), event());
    EXPECT_TRUE(restored());
    kill(job_, SIGCONT);
    ASSERT_TRUE(wait_mode(true));
    type("B");
    EXPECT_BYTES("B42", screen(3));
    type("\r");
    EXPECT_BYTES("\r", screen(1));
    EXPECT_EQ("X13", event());
    EXPECT_TRUE(restored());
}

// Stopped by a signal it cannot see, it finds the terminal as the shell
// left it, here in a mode of the shell's own: it sets its mode again, and
// puts back at the end the terminal as it had it first.
TEST_P(TerminalBuild, StoppedUnawaresThenResetByTheShellSetsItsModeAgain)
{
    start(job(GetParam(), "keyhex"));
    ASSERT_TRUE(wait_mode(true));
    type("A");
    EXPECT_BYTES("A41", screen(3));
    kill(job_, SIGSTOP);
    EXPECT_EQ(event_line('S', std::to_string(SIGSTOP)), event());
    command('b');
    ASSERT_EQ("B", event());
    termios shells = before_; // echo and lines, and a setting of its own
    shells.c_lflag |= ICANON | ECHO;
    shells.c_iflag |= ICRNL;
    shells.c_lflag ^= ECHOCTL;
    ASSERT_EQ(0, tcsetattr(slave_, TCSANOW, &shells));
    command('f');
    ASSERT_EQ("F", event());
    kill(job_, SIGCONT);
    ASSERT_TRUE(wait_mode(true));
    type("B");
    EXPECT_BYTES("B42", screen(3)); // not echoed by the terminal, nor kept for a line
    type("\r");
    EXPECT_BYTES("\r", screen(1));
    EXPECT_EQ("X13", event());
    EXPECT_TRUE(restored());
}

TEST_F(Terminal, RestoresFromTheBackgroundWithoutStoppingOnSigttou)
{
    start("keyhex");
    ASSERT_TRUE(wait_mode(true));
    kill(job_, SIGSTOP); // stopped with the terminal still in its mode
    EXPECT_EQ(event_line('S', std::to_string(SIGSTOP)), event());
    command('b');
    ASSERT_EQ("B", event());
    kill(job_, SIGCONT);
    // Reading in the background stops it by SIGTTIN, after it put the
    // terminal back; a restore that stopped on SIGTTOU would not have.
    EXPECT_EQ(event_line('S', std::to_string(SIGTTIN)), event());
    EXPECT_TRUE(restored());
    kill(job_, SIGTERM);
    kill(job_, SIGCONT);
    EXPECT_EQ(event_line('K', std::to_string(SIGTERM)), event());
    EXPECT_TRUE(restored());
}

TEST_F(Terminal, StartedInTheBackgroundWaitsForTheForeground)
{
    // It stops on SIGTTOU rather than change the terminal under the shell,
    // whose line editor has it in a mode of its own meanwhile; what it puts
    // back at the end is the terminal as it got it in the foreground.
    start(job(Build::native, "keyhex"), Start::background, true);
    EXPECT_EQ(event_line('S', std::to_string(SIGTTOU)), event());
    ASSERT_EQ(0, tcsetattr(slave_, TCSANOW, &before_)); // the shell hands it over
    EXPECT_TRUE(restored());
    command('f');
    ASSERT_EQ("F", event());
    kill(job_, SIGCONT);
    ASSERT_TRUE(wait_mode(true));
    type("A\r");
    EXPECT_BYTES("A41\r", screen(4));
    EXPECT_EQ("X13", event());
    EXPECT_TRUE(restored());
}

// A continue that comes while the stop is being handled is never lost: the
// program does not stay stopped. Sent 10 to 80 microseconds after the
// stop, it lands there often enough for a few thousand tries to find it.
TEST_F(Terminal, ContinueDuringTheStopIsNeverLost)
{
    start("keyhex");
    ASSERT_TRUE(wait_mode(true));
    std::minstd_rand random(1);
    for (int i = 0; i < 3000; ++i) {
        kill(job_, SIGTSTP);
        const auto until = std::chrono::steady_clock::now() +
            std::chrono::microseconds(std::uniform_int_distribution<int>(10, 80)(random));
        while (std::chrono::steady_clock::now() < until) { }
        kill(job_, SIGCONT);
        int waited = 0;
        while (state(job_) == 'T' && waited < 200) {
            usleep(1000);
            ++waited;
        }
        ASSERT_NE('T', state(job_)) << "left stopped at try " << i;
    }
    usleep(100000); // for the last continue to be taken
    ASSERT_TRUE(wait_mode(true));
    type("A\r");
    EXPECT_BYTES("A41\r", screen(4));
    std::string e;
    while ((e = event()) != "X13" && e != "timeout") { }
    EXPECT_EQ("X13", e);
    EXPECT_TRUE(restored());
}

// Ctrl-Z where no shell can continue it: the kernel drops the stop, and
// the program carries on in its mode.
TEST_P(TerminalBuild, CtrlZWhileOrphanedCarriesOn)
{
    start(job(GetParam(), "keyhex"), Start::orphaned);
    ASSERT_TRUE(wait_mode(true));
    type("A");
    EXPECT_BYTES("A41", screen(3));
    type("\x1a");
    usleep(200000); // no shell reports on it: give it time to act on the stop
    ASSERT_TRUE(wait_mode(true));
    type("B\r");
    EXPECT_BYTES("B42\r", screen(4));
    EXPECT_EQ("X13", ended());
    EXPECT_TRUE(restored());
}

// On a terminal other than its controlling one there is no job control on
// it, yet a stop and a continue leave it in the mode again.
TEST_P(TerminalBuild, OtherTerminalIsItsAgainAfterAStop)
{
    start(job(GetParam(), "keyhex"), Start::other_terminal);
    ASSERT_TRUE(wait_mode(true));
    type("A");
    EXPECT_BYTES("A41", screen(3));
    kill(job_, SIGTSTP);
    EXPECT_EQ(event_line('S', std::to_string(SIGTSTP)), event());
    EXPECT_TRUE(restored());
    kill(job_, SIGCONT);
    ASSERT_TRUE(wait_mode(true));
    type("B\r");
    EXPECT_BYTES("B42\r", screen(4));
    EXPECT_EQ("X13", event());
    EXPECT_TRUE(restored());
}

// A stop that its handler takes, away from a wait for a key: the terminal
// back, then the stop, and the mode again once continued. A continue that
// comes just before the handler queues the stop again cancels it, as the
// kernel cancels a pending stop; a stop the parent ignored stays ignored.
struct Stopping {
    const char* name;
    const char* how; // for signalled(), or nullptr
    bool ignored; // by the parent, a shell's trap
    bool stops;
};

const Stopping stoppings[] = {
    {"sigttin", nullptr, false, true},
    {"sigttin_continued_first", "continue-first", false, false},
    {"sigttin_ignored", nullptr, true, false},
};

void PrintTo(const Stopping& s, std::ostream* os)
{
    *os << s.name;
}

class TerminalStop : public Terminal, public testing::WithParamInterface<std::tuple<Stopping, Build>> { };

TEST_P(TerminalStop, StopsOnlyWhereItShould)
{
    const auto& [s, build] = GetParam();
    Job j = job(build, "keyhex");
    j.args.insert(j.args.begin(), j.program);
    if (s.ignored) {
        j.args.insert(j.args.begin(), {"-c", "trap '' TTIN; exec \"$0\" \"$@\""});
        j.program = "/bin/sh";
    }
    if (s.how) {
        const std::vector<std::string> env = signalled(s.how);
        j.args.insert(j.args.begin(), env.begin(), env.end());
        j.program = "/usr/bin/env";
    }
    if (j.program == j.args.front())
        j.args.erase(j.args.begin());
    start(j);
    ASSERT_TRUE(wait_mode(true));
    type("A");
    EXPECT_BYTES("A41", screen(3));
    kill(job_, SIGTTIN);
    if (s.stops) {
        EXPECT_EQ(event_line('S', std::to_string(SIGTTIN)), event());
        EXPECT_TRUE(restored());
        kill(job_, SIGCONT);
    } else {
        EXPECT_EQ("timeout", event(300));
    }
    ASSERT_TRUE(wait_mode(true));
    type("B\r");
    EXPECT_BYTES("B42\r", screen(4));
    EXPECT_EQ("X13", event());
    EXPECT_TRUE(restored());
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalStop,
    testing::Combine(testing::ValuesIn(stoppings), testing::ValuesIn(builds())),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

// A message on a terminal where the program's output left the cursor in
// the middle of a line begins on a fresh line; after a line end, or where
// the output went elsewhere, it begins where it is.
TEST(TerminalMessage, BeginsOnAFreshLine)
{
    const TempFile hi(Bytes("\xBA\x08\x01\xB4\x09\xCD\x21\xF4hi\r\n$", 14), ".com"); // 09h, then HLT
    const TempFile hi_no_end(Bytes("\xBA\x08\x01\xB4\x09\xCD\x21\xF4hi$", 12), ".com");
    const TempFile hi_to_error(Bytes("\xBB\x02\x00\xB9\x02\x00\xBA\x0E\x01\xB4\x40\xCD\x21\xF4hi", 16), ".com");
    const std::string end = "standard input: unexpected end of input\r\n";
    const std::string halt = ": HLT, with nothing to wake it at 1000:0107\r\n";
    struct Case {
        std::vector<std::string> args; // for sh -c
        Bytes screen;
    };
    std::vector<Case> cases = {
        {{"printf AB | exec \"$0\"", KEYHEX}, "A41B42\r\nkeyhex: " + end},
        {{"printf AB | \"$0\" | cat >/dev/null", KEYHEX}, "keyhex: " + end},
        {{"printf AB | exec \"$0\" >/dev/null", KEYHEX}, "keyhex: " + end}, // a device, not the terminal
        {{"exec \"$0\" \"$1\" </dev/null", DOSRUN, hi.path()}, "hi\r\r\ndosrun: " + hi.path() + halt},
        {{"exec \"$0\" \"$1\" </dev/null", DOSRUN, hi_no_end.path()}, "hi\r\ndosrun: " + hi_no_end.path() + halt},
        {{"exec \"$0\" \"$1\" </dev/null >/dev/null", DOSRUN, hi_to_error.path()}, // 40h to handle 2
            "hi\r\ndosrun: " + hi_to_error.path() + ": HLT, with nothing to wake it at 1000:010D\r\n"},
    };
    for (const Build build : builds())
        if (build == Build::dos) {
            const Job k = job(build, "keyhex");
            cases.push_back({{"printf AB | exec \"$0\" \"$1\"", k.program, k.args[0]}, "A41B42\r\nkeyhex: " + end});
        }
    for (const Case& c : cases) {
        Job j{"/bin/sh", {"-c"}, ""};
        j.args.insert(j.args.end(), c.args.begin(), c.args.end());
        Pty t(j);
        const Outcome o = t.finish();
        EXPECT_BYTES(c.screen, o.out) << c.args[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, TerminalBuild, testing::ValuesIn(builds()), [](const auto& info) { return name(info.param); });

} // namespace
} // namespace nybble::test
