// dosrun --gdb, driven as a learner drives it: Debian's own gdb in batch
// mode over TCP and a Unix socket, with dosrun.gdb loaded; gdb's TUI under
// tmux; and the protocol's bytes straight from a socket, bad ones too.
#include "harness.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nybble::test {
namespace {

const std::string dos = DOS_DIR "/";
const std::string fixtures = FIXTURE_DIR "/";
const std::string steps = fixtures + "steps.com";
const std::string script = GDB_SCRIPT;

// steps.com, as linear addresses in its segment, 1000h.
constexpr unsigned start = 0x10100, call_bump = 0x10103, read_back = 0x10106, bump = 0x10113, inc_value = 0x10114,
                   value = 0x1011A;

testing::AssertionResult has(const std::string& text, const std::string& part)
{
    if (text.find(part) != std::string::npos)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no [" << part << "] in:\n" << text;
}

// A process with its standard input, output and error on pipes of ours;
// stderr goes with stdout when merged.
class Process {
public:
    Process(const std::vector<std::string>& args, bool merged)
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, merged ? out[1] : err[1], 2);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        default_signals(attr);
        if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ))
            throw std::runtime_error("posix_spawn " + args[0]);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Process()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Outcome o;
            reap(pid_, o);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0)
                close(fd);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void send(const Bytes& bytes)
    {
        if (write(in_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "cannot write to the program's input";
    }
    void close_input()
    {
        close(in_);
        in_ = -1;
    }
    void signal(int sig) { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }

    // Reads from standard output, or error, until text has come, or until
    // timeout_ms; all read so far is in out() or err().
    bool wait_for(const std::string& text, bool from_err, int timeout_ms = 10000)
    {
        std::string& got = from_err ? err_text_ : out_text_;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(from_err ? err_ : out_, got, static_cast<int>(left.count())))
                return false;
        }
        return true;
    }

    // Waits for the end, up to timeout_ms, then kills it; what it wrote
    // and its status are in the outcome.
    Outcome finish(int timeout_ms = 20000)
    {
        if (in_ >= 0)
            close_input();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        bool out_open = true, err_open = true;
        while (out_open || err_open) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ADD_FAILURE() << "still running after " << timeout_ms << " ms: killed";
                ::kill(pid_, SIGKILL);
                break;
            }
            pollfd fds[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(left.count())) <= 0)
                continue;
            if (fds[0].revents && !read_some(out_, out_text_, 0))
                out_open = false;
            if (fds[1].revents && !read_some(err_, err_text_, 0))
                err_open = false;
        }
        Outcome o;
        reap(pid_, o);
        pid_ = -1;
        o.out = out_text_;
        o.err = err_text_;
        return o;
    }

    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

private:
    static bool read_some(int fd, std::string& to, int timeout_ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        to.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_text_, err_text_;
};

// How many threads the process has now, as /proc shows them.
int threads(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return 0;
}

// A name for a Unix socket, removed again at the end.
class SocketName {
public:
    SocketName()
    {
        char dir[] = "/tmp/nybble-gdb-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("mkdtemp");
        dir_ = dir;
        path_ = dir_ + "/dos.sock";
    }
    ~SocketName()
    {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    SocketName(const SocketName&) = delete;
    SocketName& operator=(const SocketName&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

// dosrun --gdb ENDPOINT PROGRAM, waiting for gdb; target() is where.
class Stub {
public:
    Stub(const std::string& endpoint, const std::string& program, const std::vector<std::string>& more = {})
        : process_(
              [&] {
                  std::vector<std::string> args{DOSRUN, "--gdb", endpoint};
                  args.insert(args.end(), more.begin(), more.end());
                  args.push_back(program);
                  return args;
              }(),
              false)
    {
        const std::string waiting = "waiting for gdb on ";
        if (!process_.wait_for("\n", true)) {
            ADD_FAILURE() << "dosrun said nothing: " << process_.err();
            return;
        }
        const std::string& err = process_.err();
        const auto at = err.find(waiting);
        if (at == std::string::npos) {
            ADD_FAILURE() << "dosrun did not say where it waits: " << err;
            return;
        }
        target_ = err.substr(at + waiting.size(), err.find('\n', at) - at - waiting.size());
    }
    const std::string& target() const { return target_; }
    Process& process() { return process_; }
    // Its outcome, without the line that said where it waited.
    Outcome finish(int timeout_ms = 20000)
    {
        Outcome o = process_.finish(timeout_ms);
        o.err.erase(0, o.err.find('\n') + 1);
        return o;
    }

private:
    Process process_;
    std::string target_;
};

// gdb in batch mode, dosrun.gdb loaded, connected to the stub, then the
// commands; its output, stdout and stderr as one, and its status.
std::vector<std::string> gdb_args(const std::string& target, const std::vector<std::string>& commands, bool source)
{
    std::vector<std::string> args{GDB, "-nx", "--batch"};
    if (source) {
        args.push_back("-ex");
        args.push_back("source " + script);
    }
    args.push_back("-ex");
    args.push_back("target remote " + target);
    for (const auto& c : commands) {
        args.push_back("-ex");
        args.push_back(c);
    }
    return args;
}

struct Debugged {
    Outcome gdb;
    Outcome dosrun;
};

Debugged debug(const std::string& program, const std::vector<std::string>& commands, const Bytes& input = "",
    const std::string& endpoint = "0", bool source = true)
{
    Stub stub(endpoint, program);
    stub.process().send(input);
    stub.process().close_input();
    Process gdb(gdb_args(stub.target(), commands, source), true);
    Debugged d;
    d.gdb = gdb.finish();
    d.dosrun = stub.finish();
    return d;
}

std::string hex(unsigned address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", address);
    return text;
}

// The same session on every kind of endpoint: the code at CS:IP, a step,
// the registers, a register and memory set, a breakpoint, the program's
// own output and status.
TEST(Gdb, ASessionOnEveryEndpoint)
{
    SocketName name;
    for (const std::string& endpoint :
        {std::string("0"), std::string("127.0.0.1:0"), std::string("[::1]:0"), name.path()}) {
        SCOPED_TRACE(endpoint);
        const auto d = debug(steps,
            {"x/5i $pc", "stepi", "info registers", "set $ax = 0x5a5a", "p/x $eax", "break *" + hex(read_back),
                "continue", "set *(unsigned char *) " + hex(value) + " = 0x61", "x/1xb " + hex(value), "continue"});
        EXPECT_TRUE(has(d.gdb.out,
            "=> 0x10100:\tmov    ax,0x1234\n"
            "   0x10103:\tcall   0x10113\n"
            "   0x10106:\tmov    dl,BYTE PTR ds:0x11a\n"
            "   0x1010a:\tmov    ah,0x2\n"
            "   0x1010c:\tint    0x21\n"));
        // dosrun.gdb's line at the stop, as the trace has the registers.
        EXPECT_TRUE(has(d.gdb.out,
            "1000:0103  AX=1234 BX=0000 CX=0000 DX=0000 SP=FFFE BP=0000 SI=0000 DI=0000 "
            "DS=1000 ES=1000 SS=1000  NV UP EI PL NZ NA PO NC\n"));
        EXPECT_TRUE(has(d.gdb.out, "eip            0x10103"));
        EXPECT_TRUE(has(d.gdb.out, "cs             0x1000"));
        EXPECT_TRUE(has(d.gdb.out, "ip             0x103"));
        EXPECT_TRUE(has(d.gdb.out, "$1 = 0x5a5a"));
        EXPECT_TRUE(has(d.gdb.out, "Breakpoint 1, 0x00010106 in ?? ()"));
        EXPECT_TRUE(has(d.gdb.out, "0x1011a:\t0x61"));
        EXPECT_TRUE(has(d.gdb.out, "[Inferior 1 (Remote target) exited with code 052]"));
        // The callee's INC made 'B' of the 'A'; gdb then wrote 'a' over it.
        EXPECT_EQ("a", d.dosrun.out);
        EXPECT_EQ(42, d.dosrun.status);
        EXPECT_EQ("", d.dosrun.err);
    }
}

// Without dosrun.gdb, gdb learns the 8086 from the target description.
TEST(Gdb, PlainGdbKnowsThe8086)
{
    const auto d = debug(steps, {"x/2i $pc", "p $pc", "info registers ip flags"}, "", "0", false);
    EXPECT_TRUE(has(d.gdb.out, "=> 0x10100:\tmov    $0x1234,%ax\n   0x10103:\tcall   0x10113\n"));
    EXPECT_TRUE(has(d.gdb.out, "ip             0x100"));
    EXPECT_TRUE(has(d.gdb.out, "flags          0xf202"));
    EXPECT_EQ(125, d.dosrun.status) << "quitting gdb kills the program";
}

TEST(Gdb, WatchAndRwatchOnAByte)
{
    const std::string at = "*(unsigned char *) " + hex(value);
    const auto d = debug(steps,
        {"rwatch " + at, "continue", "continue", "delete", "watch " + at, "reverse-continue", "continue", "delete",
            "continue"});
    // Read by the INC, then by the caller; each stop after the instruction.
    EXPECT_TRUE(has(d.gdb.out, "=> 0x10118:\tpop    ax\n\nHardware read watchpoint 1: " + at + "\n\nValue = 66 'B'\n"));
    EXPECT_TRUE(
        has(d.gdb.out, "=> 0x1010a:\tmov    ah,0x2\n\nHardware read watchpoint 1: " + at + "\n\nValue = 66 'B'\n"));
    // Back to before the INC's write, and forward over it again.
    EXPECT_TRUE(has(d.gdb.out,
        "=> 0x10114:\tinc    BYTE PTR ds:0x11a\n\nHardware watchpoint 2: " + at +
            "\n\nOld value = 66 'B'\nNew value = 65 'A'\n"));
    EXPECT_TRUE(has(d.gdb.out,
        "=> 0x10118:\tpop    ax\n\nHardware watchpoint 2: " + at + "\n\nOld value = 65 'A'\nNew value = 66 'B'\n"));
    EXPECT_EQ("B", d.dosrun.out);
    EXPECT_EQ(42, d.dosrun.status);
}

TEST(Gdb, GoingBack)
{
    const std::string after_write = hex(0x1010e); // past the INT 21h that writes the byte
    const auto d = debug(steps,
        {"break *" + hex(inc_value), "continue", "stepi", "x/1xb " + hex(value), "reverse-stepi", "x/1xb " + hex(value),
            "reverse-stepi", "reverse-stepi", "delete", "break *" + after_write, "continue", "reverse-continue",
            "continue", "delete", "continue"});
    // One step back undoes the INC's write; two more are the PUSH and the CALL.
    EXPECT_TRUE(has(d.gdb.out, "0x1011a:\t0x42\n"));
    EXPECT_TRUE(
        has(d.gdb.out, "=> 0x10114:\tinc    BYTE PTR ds:0x11a\n\nBreakpoint 1, 0x00010114 in ?? ()\n0x1011a:\t0x41\n"));
    EXPECT_TRUE(has(d.gdb.out, "=> 0x10113:\tpush   ax\n"));
    EXPECT_TRUE(has(d.gdb.out, "=> 0x10103:\tcall   0x10113\n"));
    // Past the write of the byte, back over it to the start, and forward
    // again: the byte is written once.
    EXPECT_TRUE(has(d.gdb.out, "\nNo more reverse-execution history.\n"));
    EXPECT_TRUE(has(d.gdb.out, "=> 0x10100:\tmov    ax,0x1234\n"));
    EXPECT_TRUE(has(d.gdb.out, "exited with code 052"));
    EXPECT_EQ("B", d.dosrun.out);
    EXPECT_EQ(42, d.dosrun.status);
}

TEST(Gdb, ReverseContinueStopsAtTheBreakpointBehind)
{
    const auto d = debug(steps,
        {"break *" + hex(bump), "continue", "delete", "break *" + hex(call_bump), "reverse-continue", "x/i $pc",
            "p $sp", "continue"});
    EXPECT_TRUE(has(d.gdb.out, "Breakpoint 2, 0x00010103 in ?? ()"));
    EXPECT_TRUE(has(d.gdb.out, "=> 0x10103:\tcall   0x10113\n"));
    EXPECT_EQ(42, d.dosrun.status);
}

// reverse-finish as dosrun.gdb maps it: back to the CALL, SP as before it.
TEST(Gdb, ReverseFinishGoesBackToTheCall)
{
    const auto d = debug(steps,
        {"break *" + hex(inc_value + 4), "continue", "reverse-finish", "p/x $sp", "reverse-finish", "delete",
            "continue"});
    EXPECT_TRUE(has(d.gdb.out, "=> 0x10103:\tcall   0x10113\n0x00010103 in ?? ()\n$1 = 0xfffe\n"));
    EXPECT_TRUE(has(d.gdb.out, "no CALL or INT to go back to"));
    EXPECT_EQ("B", d.dosrun.out);
    EXPECT_EQ(42, d.dosrun.status);
}

// reverse-finish where the same CALL made a deeper call since, which has
// returned: back to the CALL that made this one, SP as before it.
TEST(Gdb, ReverseFinishInARecursion)
{
    const auto d = debug(fixtures + "recurse.com",
        {"break *0x1010e", "continue", "p/x $sp", "reverse-finish", "x/i $pc", "p/x $sp", "p $cx", "delete",
            "continue"});
    EXPECT_TRUE(has(d.gdb.out, "$1 = 0xfffa\n"));
    EXPECT_TRUE(has(d.gdb.out, "=> 0x1010b:\tcall   0x10108\n$2 = 0xfffc\n$3 = 2\n"));
    EXPECT_EQ(0, d.dosrun.status);
}

// nexti as dosrun.gdb maps it: over the CALL in one step, with SP back.
TEST(Gdb, NextiStepsOverACall)
{
    const auto d = debug(steps, {"stepi", "nexti", "x/i $pc", "p/x $sp", "stepi", "monitor next", "kill"});
    EXPECT_TRUE(has(d.gdb.out, "=> 0x10106:\tmov    dl,BYTE PTR ds:0x11a\n$1 = 0xfffe\n"));
    EXPECT_EQ(125, d.dosrun.status);
}

// What gdb cannot work out in real mode: the trace's line, the screen, a
// step over and a finish as the engine has them.
TEST(Gdb, MonitorCommands)
{
    {
        const auto d = debug(steps, {"monitor regs", "stepi", "monitor next", "monitor finish", "kill"});
        EXPECT_TRUE(has(d.gdb.out, "1000:0100  B83412          mov ax, 1234h                 AX=0000 BX=0000"));
        EXPECT_TRUE(has(d.gdb.out, "1000:0106  8A161A01        mov dl, [011Ah]               AX=1234"));
        EXPECT_TRUE(has(d.gdb.out, "no CALL or INT to finish"));
    }
    {
        const auto d = debug(steps,
            {"break *" + hex(inc_value), "continue", "monitor finish", "monitor bogus", "maint flush register-cache",
                "x/i $pc", "p/x $sp", "kill"});
        EXPECT_TRUE(has(d.gdb.out, "1000:0106  8A161A01        mov dl, [011Ah]               AX=1234"));
        EXPECT_TRUE(has(d.gdb.out, "not a monitor command: bogus\nmonitor next "));
        EXPECT_TRUE(has(d.gdb.out, "=> 0x10106:\tmov    dl,BYTE PTR ds:0x11a\n$1 = 0xfffe\n"));
    }
    {
        const auto d = debug(fixtures + "box.com", {"monitor screen", "stepi 60", "monitor screen", "kill"});
        EXPECT_TRUE(has(d.gdb.out, "the program has not drawn on the screen"));
        EXPECT_TRUE(has(d.gdb.out, "\n     \u2554\u2550\u2550"));
    }
}

TEST(Gdb, KillAndDetach)
{
    {
        const auto d = debug(steps, {"stepi", "kill"});
        EXPECT_TRUE(has(d.gdb.out, "[Inferior 1 (Remote target) killed]"));
        EXPECT_EQ("", d.dosrun.out);
        EXPECT_EQ(125, d.dosrun.status);
        EXPECT_TRUE(one_line_message("dosrun", d.dosrun.err));
        EXPECT_TRUE(has(d.dosrun.err, "killed by gdb"));
    }
    {
        // Detached, the program runs on to its end, breakpoints gone.
        const auto d = debug(steps, {"break *" + hex(read_back), "stepi", "detach"});
        EXPECT_TRUE(has(d.gdb.out, "[Inferior 1 (Remote target) detached]"));
        EXPECT_EQ("B", d.dosrun.out);
        EXPECT_EQ(42, d.dosrun.status);
        EXPECT_EQ("", d.dosrun.err);
    }
}

// The program's input ends, or dosrun stops it: gdb hears of the end.
TEST(Gdb, EveryEndIsToldToGdb)
{
    struct Case {
        std::string program;
        Bytes input;
        std::string told;
        int status;
    };
    const Case cases[] = {
        {dos + "keyhex.com", "A\r", "exited with code 015", 13},
        {dos + "keyhex.com", "A", "exited with code 01", 1}, // input ended
        {fixtures + "idiv_overflow.com", "", "terminated with signal SIGFPE", 125},
        {fixtures + "jump_to_itself.com", "", "terminated with signal SIGXCPU", 125},
        {fixtures + "call_5_unserved.com", "", "terminated with signal SIGSYS", 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const auto d = debug(c.program, {"continue"}, c.input);
        EXPECT_TRUE(has(d.gdb.out, c.told));
        EXPECT_EQ(c.status, d.dosrun.status);
        if (c.status != 13) {
            EXPECT_TRUE(one_line_message(c.status == 1 ? "keyhex" : "dosrun", d.dosrun.err));
        }
    }
}

// Ctrl-C in gdb (SIGINT, which gdb passes on as the interrupt byte) while
// the program loops, and while it waits for a key: stopped where it was,
// the key still to read once it goes on.
TEST(Gdb, InterruptedWhileItRuns)
{
    struct Case {
        std::string program;
        std::string at; // the instruction it stops at, or in
    };
    const Case cases[] = {
        {fixtures + "ready_then_end.com", "0x1010"}, // its loop, 10100h to 10107h
        {dos + "keyhex.com", "=> 0x10104:\tint    0x21\n"}, // the read of a key, to be made again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Stub stub("0", c.program);
        Process gdb(gdb_args(stub.target(), {"continue", "x/i $pc", "continue"}, true), true);
        // Connected, and then running: nothing more from gdb for a while.
        EXPECT_TRUE(gdb.wait_for("0x00010100 in ?? ()\n", false));
        // The stub has the continue once a second thread watches the
        // connection for the interrupt while the program runs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (threads(stub.process().pid()) < 2 && std::chrono::steady_clock::now() < until)
            usleep(1000);
        ASSERT_EQ(2, threads(stub.process().pid())) << "the stub never ran the program";
        EXPECT_FALSE(gdb.wait_for("Program", false, 500));
        gdb.signal(SIGINT);
        EXPECT_TRUE(gdb.wait_for("Program received signal SIGINT, Interrupt.", false));
        EXPECT_TRUE(gdb.wait_for("=> ", false));
        stub.process().send("\r");
        stub.process().close_input();
        const Outcome g = gdb.finish();
        EXPECT_TRUE(has(g.out, c.at));
        const Outcome o = stub.finish();
        if (c.program.find("keyhex") != std::string::npos) {
            EXPECT_EQ("\r", o.out);
            EXPECT_EQ(13, o.status);
        } else {
            EXPECT_EQ("", o.out);
            EXPECT_EQ(0, o.status);
        }
        EXPECT_TRUE(has(g.out, "exited"));
    }
}

// The ELF that ld links from the same source: the same bytes as the .COM,
// and gdb's labels and lines for it.
TEST(Gdb, SourceLinesFromTheElf)
{
    std::ifstream elf(STEPS_ELF, std::ios::binary), com(steps, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(elf)), {}), code((std::istreambuf_iterator<char>(com)), {});
    ASSERT_GE(image.size(), sizeof(Elf32_Ehdr));
    Elf32_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    std::string text;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf32_Shdr s;
        std::memcpy(&s, image.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
        if (s.sh_type == SHT_PROGBITS && (s.sh_flags & SHF_EXECINSTR)) {
            EXPECT_EQ(0x100u, s.sh_addr) << "linked at 0100h";
            text = image.substr(s.sh_offset, s.sh_size);
        }
    }
    EXPECT_BYTES(code, text);

    const auto d = debug(steps,
        {"dos-symbols " STEPS_ELF, "break bump", "continue", "info line *$pc", "stepi", "info symbol $pc",
            "x/1xb &value", "continue"});
    EXPECT_TRUE(has(d.gdb.out, "Breakpoint 1, bump () at "));
    EXPECT_TRUE(has(d.gdb.out, "steps.asm:20\n"));
    EXPECT_TRUE(has(d.gdb.out, "20\tbump:   push    ax\n"));
    EXPECT_TRUE(has(d.gdb.out, "21\t        inc     byte [value]    ; reads and writes the byte\n"));
    EXPECT_TRUE(has(d.gdb.out, "bump + 1 in section .text"));
    EXPECT_TRUE(has(d.gdb.out, "0x1011a <value>:\t0x41"));
    EXPECT_EQ(42, d.dosrun.status);
}

// gdb's TUI on a real terminal: the code at CS:IP, and the registers.
TEST(Gdb, TuiShowsTheCodeAtCsIp)
{
    Stub stub("0", steps);
    const std::string server = "nybble-gdb-" + std::to_string(getpid());
    std::string command;
    for (const auto& a : gdb_args(stub.target(), {"layout asm", "layout regs", "stepi"}, true))
        command += "'" + a + "' ";
    auto tmux = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{TMUX, "-L", server};
        all.insert(all.end(), args.begin(), args.end());
        Process p(all, true);
        return p.finish().out;
    };
    // Without --batch, for the TUI, so strip it.
    command.replace(command.find("'--batch' "), std::strlen("'--batch' "), "");
    tmux({"new-session", "-d", "-x", "120", "-y", "40", command});
    std::string screen;
    for (int i = 0; i < 100 &&
         (screen.find("> 0x10103") == std::string::npos || screen.find("eip            0x10103") == std::string::npos);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        screen = tmux({"capture-pane", "-p"});
    }
    EXPECT_TRUE(has(screen, "> 0x10103 call   0x10113"));
    EXPECT_TRUE(has(screen, "   0x10100 mov    ax,0x1234"));
    EXPECT_TRUE(has(screen, "Register group: general"));
    EXPECT_TRUE(has(screen, "eip            0x10103"));
    tmux({"kill-server"});
    const Outcome o = stub.finish();
    EXPECT_EQ(125, o.status); // gdb gone, as a window closed
}

// The protocol straight from a socket: what gdb never sends.
class Raw {
public:
    explicit Raw(const std::string& path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        error_ = errno;
    }
    ~Raw() { close(fd_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool connected() const { return connected_; }
    int error() const { return error_; }

    void send(const std::string& bytes)
    {
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "cannot send";
    }
    // The next reply's payload, its ack taken first, in ack mode.
    std::string reply(int timeout_ms = 5000)
    {
        for (;;) {
            const auto dollar = got_.find('$');
            const auto hash = got_.find('#', dollar);
            if (dollar != std::string::npos && hash != std::string::npos && hash + 2 < got_.size()) {
                std::string payload = got_.substr(dollar + 1, hash - dollar - 1);
                got_.erase(0, hash + 3);
                return payload;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) != 1)
                return "(no reply)";
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return "(closed)";
            got_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The acks and naks before the next packet.
    std::string acks()
    {
        reply_pending_ = true;
        pollfd p{fd_, POLLIN, 0};
        while (got_.empty() && poll(&p, 1, 5000) == 1) {
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got_.append(buffer, static_cast<std::size_t>(n));
        }
        std::string a;
        while (!got_.empty() && (got_[0] == '+' || got_[0] == '-')) {
            a += got_[0];
            got_.erase(0, 1);
        }
        return a;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    int error_ = 0;
    bool reply_pending_ = false;
    std::string got_;
};

std::string framed(const std::string& payload)
{
    unsigned sum = 0;
    for (const char c : payload)
        sum += static_cast<std::uint8_t>(c);
    char digits[4];
    std::snprintf(digits, sizeof digits, "#%02x", sum & 0xFF);
    return "$" + payload + digits;
}

TEST(Gdb, BadPacketsGetErrorsAndTheStubGoesOn)
{
    SocketName name;
    Stub stub(name.path(), steps);
    Raw raw(name.path());
    ASSERT_TRUE(raw.connected());
    raw.send("$g#00"); // a wrong checksum: sent again, as gdb would
    EXPECT_EQ("-", raw.acks());
    // Taken: a second connection is refused while the first lasts.
    Raw second(name.path());
    EXPECT_FALSE(second.connected());
    EXPECT_EQ(ECONNREFUSED, second.error());
    raw.send(framed("QStartNoAckMode"));
    EXPECT_EQ("+", raw.acks());
    EXPECT_EQ("OK", raw.reply());
    struct Case {
        std::string packet;
        std::string reply;
    };
    const Case cases[] = {
        {"g1", "E01"},
        {"G00", "E01"},
        {"p", "E01"},
        {"p99", "E01"},
        {"pzz", "E01"},
        {"P8=00", "E01"}, // too short for eip
        {"P0=00000100", "E02"}, // eax above 16 bits
        {"P8=00000000", "E02"}, // a pc CS cannot reach
        {"Pe=01000000", "E02"}, // fs, which the 8086 has not
        {"P10=00", "E01"}, // st0 has 10 bytes
        {"m", "E01"},
        {"m10100", "E01"},
        {"m10100,", "E01"},
        {"mxyz,1", "E01"},
        {"m100000,1", "E03"},
        {"m10100,1x", "E01"},
        {"m99999999999999999999,1", "E01"},
        {"M10100,2:41", "E01"}, // fewer bytes than said
        {"M10100,1:4", "E01"},
        {"MF0000,1:00", "E03"}, // the ROM
        {"MFFFFF,2:0000", "E03"}, // past 1 MiB
        {"X10100,2:A", "E01"},
        {"Z0,10100", "E01"},
        {"Z9,10100,1", "E01"},
        {"Z2,100000,1", "E02"},
        {"Z2,10100,0", "E02"},
        {"z0,10200,1", "E04"}, // none there
        {"Z0,10100,1;X1,0", ""}, // conditions: not served
        {"vCont;s:2", "E01"},
        {"vCont;t", "E01"},
        {"vCont;", "E01"},
        {"vCont;C", "E01"},
        {"Hg2", "E01"},
        {"T2", "E01"},
        {"qXfer:features:read:other.xml:0,10", "E00"},
        {"qXfer:features:read:target.xml:x", "E01"},
        {"qRcmd,zz", "E01"},
        {"qRcmd," + std::string("6e6f6e65"), "OK"}, // "none": the help, then OK
        {"vRun;", ""},
        {"!", ""},
        {"Y", ""},
        {"bx", ""},
        {"cxyz", "E01"},
        {"c100000", "E01"},
        {"s20000", "E02"}, // a pc CS cannot reach
        {"C0g", "E01"},
    };
    for (const Case& c : cases) {
        raw.send(framed(c.packet));
        std::string reply = raw.reply();
        while (reply.size() && reply[0] == 'O' && reply != "OK") // monitor output first
            reply = raw.reply();
        EXPECT_EQ(c.reply, reply) << c.packet;
    }
    // Cut short by the next, escaped wrong, repeated from nothing, over the
    // limit; then a good one.
    raw.send("$m10" + std::string("$}#7d") + "$*!#4b" + framed(std::string(0x4001, 'm')) + framed("qC"));
    for (const char* reply : {"E01", "E01", "E01", "E02", "QC1"})
        EXPECT_EQ(reply, raw.reply());
    // Nothing above moved the program or harmed the stub.
    raw.send(framed("?"));
    EXPECT_EQ("T05thread:1;", raw.reply());
    raw.send(framed("p8"));
    EXPECT_EQ("00010100", raw.reply());
    raw.send(framed("m10100,3"));
    EXPECT_EQ("b83412", raw.reply());
    raw.send(framed("vKill;1"));
    EXPECT_EQ("OK", raw.reply());
    const Outcome o = stub.finish();
    EXPECT_EQ(125, o.status);
}

// The stop replies name what stopped the program, as gdb matches them
// against what it set.
TEST(Gdb, StopRepliesSayWhatStopped)
{
    SocketName name;
    Stub stub(name.path(), steps);
    Raw raw(name.path());
    ASSERT_TRUE(raw.connected());
    raw.send(framed("QStartNoAckMode"));
    raw.acks();
    EXPECT_EQ("OK", raw.reply());
    // All the registers, back with the pc moved by eip, then by ip: 16 of
    // 4 bytes, 8 of 10, 8 of 4, then ip and flags of 2.
    raw.send(framed("g"));
    const std::string all = raw.reply();
    ASSERT_EQ(2u * (16 * 4 + 8 * 10 + 8 * 4 + 2 + 2), all.size());
    EXPECT_EQ("00010100", all.substr(8 * 8, 8)) << "eip";
    EXPECT_EQ("0001", all.substr(2 * 176, 4)) << "ip";
    std::string moved = all;
    moved.replace(8 * 8, 8, "06010100");
    raw.send(framed("G" + moved));
    EXPECT_EQ("OK", raw.reply());
    raw.send(framed("p20"));
    EXPECT_EQ("0601", raw.reply());
    moved = all;
    moved.replace(8 * 8, 8, "06010100"); // eip as it is now, with ip back at 100h
    raw.send(framed("G" + moved));
    EXPECT_EQ("OK", raw.reply());
    raw.send(framed("p8"));
    EXPECT_EQ("00010100", raw.reply());
    const std::pair<std::string, std::string> exchanges[] = {
        {"?", "T05thread:1;"},
        {"Z3,1011a,1", "OK"},
        {"c", "T05rwatch:1011a;thread:1;"}, // the INC's read
        {"z3,1011a,1", "OK"},
        {"Z4,1011a,1", "OK"},
        {"vCont;c", "T05awatch:1011a;thread:1;"}, // the caller's read
        {"z4,1011a,1", "OK"},
        {"Z2,1011a,1", "OK"},
        {"bc", "T05watch:1011a;thread:1;"}, // back to before the INC's write
        {"z2,1011a,1", "OK"},
        {"Z1,1010e,1", "OK"},
        {"c", "T05hwbreak:;thread:1;"},
        {"p8", "0e010100"},
        {"bs", "T05thread:1;"},
        {"vCont;s:1", "T05thread:1;"},
        {"z1,1010e,1", "OK"},
        {"c", "W2a"},
    };
    for (const auto& [packet, reply] : exchanges) {
        raw.send(framed(packet));
        EXPECT_EQ(reply, raw.reply()) << packet;
    }
    EXPECT_EQ(42, stub.finish().status);
}

// Random packets, framed right, of the kinds the stub serves with random
// operands, then a look that the stub still answers. Run under the
// sanitizers in the debug build.
TEST(Gdb, RandomPacketsNeverUpsetIt)
{
    SocketName name;
    Stub stub(name.path(), steps);
    Raw raw(name.path());
    ASSERT_TRUE(raw.connected());
    raw.send(framed("QStartNoAckMode"));
    raw.acks();
    EXPECT_EQ("OK", raw.reply());
    std::mt19937 random(22);
    const char* const heads[] = {"g", "G", "p", "P", "m", "M", "X", "Z", "z", "H", "T", "q", "Q", "v", "vCont;",
        "qXfer:features:read:target.xml:", "qRcmd,", "qSupported:", "?", "b", "D;"};
    const char alphabet[] = "0123456789abcdefABCDEF,:;=-xyz}*#$ \x03";
    for (int i = 0; i < 1000; ++i) {
        std::string packet = heads[random() % std::size(heads)];
        const std::size_t n = random() % 40;
        for (std::size_t k = 0; k < n; ++k)
            packet += alphabet[random() % (sizeof alphabet - 1)];
        // Nothing that runs or ends the program: those are tried above.
        if (packet[0] == 'D' || packet[0] == 'b' || packet.rfind("vCont;", 0) == 0 || packet.rfind("vKill", 0) == 0 ||
            packet.rfind("qRcmd,", 0) == 0)
            packet = "qRcmd,72656773"; // "regs"
        std::string escaped;
        for (const char c : packet) {
            if (c == '#' || c == '$' || c == '}' || c == '*') {
                escaped += '}';
                escaped += static_cast<char>(c ^ 0x20);
            } else {
                escaped += c;
            }
        }
        raw.send(framed(escaped));
        std::string reply = raw.reply();
        while (reply.size() > 1 && reply[0] == 'O' && reply != "OK")
            reply = raw.reply(); // the monitor's output, then its OK
        ASSERT_NE("(no reply)", reply) << packet;
        ASSERT_NE("(closed)", reply) << packet;
    }
    raw.send(framed("p8"));
    const std::string pc = raw.reply();
    EXPECT_EQ(8u, pc.size()) << pc;
    raw.send(framed("vKill;1"));
    EXPECT_EQ("OK", raw.reply());
    EXPECT_EQ(125, stub.finish().status);
}

// A peer that goes away ends the run with one line and 125.
TEST(Gdb, APeerThatGoesAwayEndsTheRun)
{
    SocketName name;
    {
        Stub stub(name.path(), steps);
        {
            Raw raw(name.path());
            raw.send(framed("qSupported"));
            EXPECT_TRUE(has(raw.reply(),
                "PacketSize=4000;QStartNoAckMode+;qXfer:features:read+;swbreak+;hwbreak+;"
                "ReverseStep+;ReverseContinue+"));
        }
        const Outcome o = stub.finish();
        EXPECT_EQ(125, o.status);
        EXPECT_TRUE(one_line_message("dosrun", o.err));
        EXPECT_TRUE(has(o.err, "gdb closed the connection"));
    }
    // Also while the program runs: here, waiting for a key that never comes.
    {
        Stub stub(name.path(), dos + "keyhex.com");
        {
            Raw raw(name.path());
            raw.send(framed("c"));
            raw.acks();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Its input still open: it is the connection's end that ends it.
        EXPECT_TRUE(stub.process().wait_for("gdb closed the connection", true));
        const Outcome o = stub.finish();
        EXPECT_EQ(125, o.status);
        EXPECT_TRUE(has(o.err, "gdb closed the connection"));
    }
    // Or that goes away with replies still to come, which find no reader:
    // no SIGPIPE ends dosrun.
    {
        Stub stub(name.path(), steps);
        {
            Raw raw(name.path());
            std::string many;
            for (int i = 0; i < 64; ++i)
                many += framed("m10000,2000");
            raw.send(many);
        }
        const Outcome o = stub.finish();
        EXPECT_EQ(0, o.signal);
        EXPECT_EQ(125, o.status);
        EXPECT_TRUE(one_line_message("dosrun", o.err)) << o.err;
    }
    EXPECT_NE(0, access(name.path().c_str(), F_OK)) << "the socket's name is removed at the end";
}

// A socket's name that a dosrun ended by a signal left behind is taken
// over; one that someone listens on, or a file, is not.
TEST(Gdb, ASocketLeftBehind)
{
    SocketName name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.path().c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 1));
    {
        Process p({DOSRUN, "--gdb", name.path(), steps}, false);
        const Outcome o = p.finish();
        EXPECT_EQ(125, o.status);
        EXPECT_TRUE(has(o.err, "dosrun: --gdb " + name.path() + ": bind: Address already in use\n"));
    }
    close(listener); // its name stays, with no one there
    {
        Stub stub(name.path(), steps);
        EXPECT_EQ(name.path(), stub.target());
        Raw raw(name.path());
        raw.send(framed("vKill;1"));
        raw.acks();
        EXPECT_EQ("OK", raw.reply());
        EXPECT_EQ(125, stub.finish().status);
    }
    std::ofstream(name.path()) << "a file\n";
    Process p({DOSRUN, "--gdb", name.path(), steps}, false);
    EXPECT_TRUE(has(p.finish().err, "bind: Address already in use"));
}

TEST(Gdb, EndpointsThatAreRefused)
{
    const std::pair<std::string, std::string> cases[] = {
        {"0.0.0.0:1234", "loopback address only"},
        {"192.168.1.1:1234", "loopback address only"},
        {"65536", "not a port"},
        {"12x", "not a port"},
        {"localhost:", "not a port"},
        {"sock", "./NAME"},
        {"/nonexistent/dir/sock", "No such file or directory"},
    };
    for (const auto& [endpoint, why] : cases) {
        Process p({DOSRUN, "--gdb", endpoint, steps}, false);
        const Outcome o = p.finish();
        EXPECT_EQ(125, o.status) << endpoint;
        EXPECT_TRUE(one_line_message("dosrun", o.err)) << endpoint;
        EXPECT_TRUE(has(o.err, why)) << endpoint;
    }
}

} // namespace
} // namespace nybble::test
