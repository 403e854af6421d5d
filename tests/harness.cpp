#include "harness.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <system_error>

#include <csignal>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nybble::test {
namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

int check(int r, const char* what)
{
    if (r == -1)
        fail(what);
    return r;
}

// Reads fd to its end.
Bytes drain(int fd)
{
    Bytes all;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            all.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            return all;
    }
}

// Those a test's parent may have left ignored or blocked.
constexpr int usual_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU};

// Starts the job's program with its arguments, in environ with the job's
// additions, and its descriptors as actions sets them; returns its pid.
pid_t spawn(const Job& job, posix_spawn_file_actions_t& actions)
{
    std::vector<char*> argv{const_cast<char*>(job.program.c_str())};
    for (const auto& arg : job.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    for (const auto& e : job.env)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid;
    posix_spawnattr_t attr;
    default_signals(attr);
    if (const int e = posix_spawn(&pid, job.program.c_str(), &actions, &attr, argv.data(), env.data())) {
        errno = e;
        fail("posix_spawn");
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Fills a non-blocking pipe; returns how many bytes it took.
std::size_t fill(int fd)
{
    fcntl(fd, F_SETFL, O_NONBLOCK);
    static const Bytes junk(4096, '.');
    std::size_t n = 0;
    for (;;) {
        const ssize_t w = write(fd, junk.data(), junk.size());
        if (w <= 0)
            break;
        n += static_cast<std::size_t>(w);
    }
    // What is left is less than a page, which a pipe of pages cannot take.
    for (;;) {
        const ssize_t w = write(fd, junk.data(), 1);
        if (w <= 0)
            return n;
        n += 1;
    }
}

int temp_file(const Bytes& bytes)
{
    char path[] = "/tmp/nybble-test-XXXXXX";
    const int fd = check(mkstemp(path), "mkstemp");
    unlink(path);
    for (std::size_t done = 0; done < bytes.size();)
        done += static_cast<std::size_t>(
            check(static_cast<int>(write(fd, bytes.data() + done, bytes.size() - done)), "write"));
    check(static_cast<int>(lseek(fd, 0, SEEK_SET)), "lseek");
    return fd;
}

} // namespace

const char* name(Feed feed)
{
    switch (feed) {
    case Feed::pipe: return "pipe";
    case Feed::file: return "file";
    case Feed::socket: return "socket";
    case Feed::seqpacket: return "seqpacket";
    case Feed::packets: return "packets";
    case Feed::datagram: return "datagram";
    case Feed::udp: return "udp";
    }
    return "?";
}

Outcome run(const Job& how)
{
    int in_r, in_w = -1, out[2] = {-1, -1}, err[2];
    if (how.feed == Feed::file) {
        in_r = temp_file(how.input);
    } else {
        int fds[2];
        const int type = how.feed == Feed::socket ? SOCK_STREAM
            : how.feed == Feed::seqpacket         ? SOCK_SEQPACKET
            : how.feed == Feed::datagram          ? SOCK_DGRAM
                                                  : 0;
        if (how.feed == Feed::udp) {
            fds[0] = check(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket");
            fds[1] = check(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket");
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof at;
            check(bind(fds[0], reinterpret_cast<sockaddr*>(&at), sizeof at), "bind");
            check(getsockname(fds[0], reinterpret_cast<sockaddr*>(&at), &len), "getsockname");
            check(connect(fds[1], reinterpret_cast<sockaddr*>(&at), sizeof at), "connect");
        } else if (type) {
            check(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), "socketpair");
        } else {
            check(pipe2(fds, O_CLOEXEC | (how.feed == Feed::packets ? O_DIRECT : 0)), "pipe");
        }
        in_r = fds[0];
        in_w = fds[1];
        fcntl(in_w, F_SETFL, fcntl(in_w, F_GETFL) | O_NONBLOCK); // O_DIRECT kept
    }
    if (how.nonblocking)
        fcntl(in_r, F_SETFL, fcntl(in_r, F_GETFL) | O_NONBLOCK);
    check(pipe2(err, O_CLOEXEC), "pipe");
    std::size_t filled_out = 0, filled_err = 0;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_r, 0);
    switch (how.sink) {
    case Sink::pipe:
        check(pipe2(out, O_CLOEXEC), "pipe");
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        break;
    case Sink::full: posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0); break;
    case Sink::closed: posix_spawn_file_actions_addclose(&actions, 1); break;
    case Sink::broken: // a pipe whose reader has gone
        check(pipe2(out, O_CLOEXEC), "pipe");
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        close(out[0]);
        out[0] = -1;
        break;
    case Sink::full_pipe:
        check(pipe2(out, O_CLOEXEC), "pipe");
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        filled_out = fill(out[1]);
        filled_err = fill(err[1]);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    const pid_t pid = spawn(how, actions);
    if (out[1] >= 0)
        close(out[1]);
    close(err[1]);
    if (how.sink == Sink::full_pipe)
        usleep(200000); // for it to find them full

    // Feed the input while collecting the output, until both outputs end.
    Outcome outcome;
    std::size_t written = 0;
    std::minstd_rand random(static_cast<unsigned>(how.input.size()));
    // The end of input: a closed pipe, a socket shut for writing.
    const auto end_input = [&] {
        if (how.feed == Feed::socket || how.feed == Feed::seqpacket)
            shutdown(in_w, SHUT_WR);
        close(in_w);
        in_w = -1;
    };
    for (const Bytes& m : how.messages)
        if (send(in_w, m.data(), m.size(), 0) != static_cast<ssize_t>(m.size()))
            fail("send");
    if (in_w >= 0 && how.input.empty())
        end_input();
    for (;;) {
        pollfd fds[3];
        nfds_t n = 0;
        if (out[0] >= 0)
            fds[n++] = {out[0], POLLIN, 0};
        fds[n++] = {err[0], POLLIN, 0};
        if (in_w >= 0)
            fds[n++] = {in_w, POLLOUT, 0};
        if (out[0] < 0 && err[0] < 0)
            break;
        if (poll(fds, n, -1) == -1) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_w) {
                std::size_t size = how.input.size() - written;
                if (how.feed == Feed::seqpacket || how.feed == Feed::packets) {
                    if (how.chunk)
                        size = std::min(size, how.chunk);
                } else if (how.chunk) {
                    size = std::min(size, std::uniform_int_distribution<std::size_t>(1, how.chunk)(random));
                    if (random() % 16 == 0)
                        usleep(std::uniform_int_distribution<unsigned>(0, 300)(random));
                }
                const ssize_t w = write(in_w, how.input.data() + written, size);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                if ((w == -1 && errno != EAGAIN) || written == how.input.size())
                    end_input();
                continue;
            }
            char buf[65536];
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            Bytes& to = fds[i].fd == err[0] ? outcome.err : outcome.out;
            if (r > 0) {
                to.append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                close(fds[i].fd);
                (fds[i].fd == err[0] ? err[0] : out[0]) = -1;
            }
        }
    }
    reap(pid, outcome);
    outcome.out.erase(0, std::min(filled_out, outcome.out.size()));
    outcome.err.erase(0, std::min(filled_err, outcome.err.size()));

    if (in_w >= 0)
        close(in_w);
    if (how.feed != Feed::datagram && how.feed != Feed::udp) // which have no end to drain them to
        fcntl(in_r, F_SETFL, fcntl(in_r, F_GETFL) & ~O_NONBLOCK);
    else
        fcntl(in_r, F_SETFL, fcntl(in_r, F_GETFL) | O_NONBLOCK);
    outcome.unread = drain(in_r);
    if (how.feed != Feed::file)
        outcome.unread += how.input.substr(written);
    close(in_r);
    return outcome;
}

std::vector<Build> builds()
{
#ifdef DOS_DIR
    return {Build::native, Build::dos};
#else
    return {Build::native};
#endif
}

const char* name(Build build)
{
    return build == Build::native ? "native" : "dos";
}

Job job(Build build, const std::string& program, const char* word)
{
    Job j;
    if (build == Build::native) {
        j.program = std::string(BIN_DIR "/") + program;
        if (word)
            j.args = {word};
        return j;
    }
#ifdef DOS_DIR
    j.program = DOSRUN;
    if (word)
        j.args = {"--bx", word};
    j.args.push_back(std::string(DOS_DIR "/") + program + ".com");
#endif
    return j;
}

Outcome run(Build build, const std::string& program, const Bytes& input, Feed feed)
{
    Job j = job(build, program);
    j.input = input;
    j.feed = feed;
    return run(j);
}

void reap(int pid, Outcome& outcome)
{
    int status;
    while (waitpid(pid, &status, 0) == -1)
        if (errno != EINTR)
            fail("waitpid");
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
}

Session::Session(const std::string& program, bool nonblocking)
    : Session([&] {
          Job j;
          j.program = program;
          j.nonblocking = nonblocking;
          return j;
      }())
{
}

Session::Session(const Job& job)
{
    int in[2], out[2], err[2];
    check(pipe2(in, O_CLOEXEC), "pipe");
    check(pipe2(out, O_CLOEXEC), "pipe");
    check(pipe2(err, O_CLOEXEC), "pipe");
    if (job.nonblocking)
        fcntl(in[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_ = spawn(job, actions);
    in_r_ = in[0];
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

Session::~Session()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Outcome ignored;
        reap(pid_, ignored);
    }
    for (int fd : {in_r_, in_, out_, err_})
        if (fd >= 0)
            close(fd);
}

void Session::send(const Bytes& bytes)
{
    for (std::size_t done = 0; done < bytes.size();)
        done += static_cast<std::size_t>(
            check(static_cast<int>(write(in_, bytes.data() + done, bytes.size() - done)), "write"));
}

void Session::kill(int signal)
{
    ::kill(pid_, signal);
}

Bytes read_upto(int fd, std::size_t n, int timeout_ms)
{
    Bytes got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            break;
        char buf[4096];
        const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

Bytes Session::read(std::size_t n, int timeout_ms)
{
    return read_upto(out_, n, timeout_ms);
}

Outcome Session::finish()
{
    close(in_);
    in_ = -1;
    Outcome o;
    o.out = drain(out_);
    o.err = drain(err_);
    reap(pid_, o);
    pid_ = -1;
    fcntl(in_r_, F_SETFL, fcntl(in_r_, F_GETFL) & ~O_NONBLOCK);
    o.unread = drain(in_r_);
    return o;
}

Pty::Pty(const Job& job)
{
    std::vector<char*> argv{const_cast<char*>(job.program.c_str())};
    for (const auto& arg : job.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The child waits until the terminal's mode before it is taken, or a
    // quick program could set its own first.
    int go[2];
    check(pipe2(go, O_CLOEXEC), "pipe2");
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == -1)
        fail("forkpty");
    if (pid_ == 0) {
        char byte;
        if (read(go[0], &byte, 1) != 1)
            _exit(120);
        default_signals();
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(go[0]);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    slave_ = check(open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC), "open");
    check(tcgetattr(slave_, &before_), "tcgetattr");
    check(static_cast<int>(write(go[1], "g", 1)), "write");
    close(go[1]);
}

Pty::~Pty()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Outcome ignored;
        reap(pid_, ignored);
    }
    for (int fd : {master_, slave_})
        if (fd >= 0)
            close(fd);
}

void default_signals()
{
    for (const int sig : usual_signals)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void default_signals(posix_spawnattr_t& attr)
{
    posix_spawnattr_init(&attr);
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : usual_signals)
        sigaddset(&set, sig);
    posix_spawnattr_setsigdefault(&attr, &set);
    sigemptyset(&set);
    posix_spawnattr_setsigmask(&attr, &set);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

bool Pty::wait_mode(bool raw)
{
    for (int i = 0; i < 500; ++i) {
        termios t{};
        tcgetattr(slave_, &t);
        if (((t.c_lflag & ICANON) == 0) == raw)
            return true;
        usleep(10000);
    }
    return false;
}

void Pty::type(const Bytes& keys)
{
    for (std::size_t done = 0; done < keys.size();)
        done += static_cast<std::size_t>(
            check(static_cast<int>(write(master_, keys.data() + done, keys.size() - done)), "write"));
}

Bytes Pty::screen(std::size_t n, int timeout_ms)
{
    return read_upto(master_, n, timeout_ms);
}

void Pty::kill(int signal)
{
    ::kill(pid_, signal);
}

Outcome Pty::finish(int timeout_ms)
{
    Outcome o;
    for (int waited = 0; pid_ > 0; waited += 10) {
        o.out += read_upto(master_, 4096, 0);
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            if (WIFEXITED(st))
                o.status = WEXITSTATUS(st);
            else if (WIFSIGNALED(st))
                o.signal = WTERMSIG(st);
        } else if (waited >= timeout_ms) {
            ADD_FAILURE() << "it did not end within " << timeout_ms << " ms";
            break;
        } else {
            usleep(10000);
        }
    }
    o.out += read_upto(master_, 4096, 0);
    // What was typed and not read, taken without waiting for a line end.
    termios t{};
    tcgetattr(slave_, &t);
    termios raw = t;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &raw);
    o.unread = read_upto(slave_, 4096, 100);
    tcsetattr(slave_, TCSANOW, &t);
    return o;
}

testing::AssertionResult Pty::restored()
{
    termios t{};
    tcgetattr(slave_, &t);
    return same_terminal(before_, t);
}

testing::AssertionResult same_terminal(const termios& a, const termios& b)
{
    if (a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
        std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
        cfgetospeed(&a) == cfgetospeed(&b))
        return testing::AssertionSuccess();
    const auto show = [](const termios& t) {
        char s[128];
        std::snprintf(s, sizeof s, "iflag %x oflag %x cflag %x lflag %x", t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag);
        return std::string(s);
    };
    return testing::AssertionFailure() << "terminal was " << show(a) << ", is " << show(b);
}

std::vector<std::string> failing(const std::string& calls)
{
    // A build with sanitizers wants its runtime first; the shim comes first.
    return {"LD_PRELOAD=" FAIL_SHIM, "NYBBLE_FAIL=" + calls, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::vector<std::string> signalled(const std::string& how)
{
    std::vector<std::string> env = failing("");
    env.push_back("NYBBLE_SIGNAL=" + how);
    return env;
}

std::string hex(const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            s += ' ';
        const auto c = static_cast<unsigned char>(bytes[i]);
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s.empty() ? "(none)" : s;
}

testing::AssertionResult same_bytes(
    const char* expected_expr, const char* actual_expr, const Bytes& expected, const Bytes& actual)
{
    if (expected == actual)
        return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return testing::AssertionFailure()
        << actual_expr << " differs from " << expected_expr << " at byte " << at << "\n"
        << "  expected (" << expected.size() << " bytes): " << hex(expected.substr(0, 256)) << "\n"
        << "  actual   (" << actual.size() << " bytes): " << hex(actual.substr(0, 256))
        << (at >= 256 ? "\n  around the difference, expected: " + hex(expected.substr(at - 16, 48)) +
                       "\n                      actual: " + hex(actual.substr(at - 16, 48))
                      : std::string());
}

testing::AssertionResult one_line_message(const std::string& program, const Bytes& err)
{
    const auto newline = err.find('\n');
    if (err.rfind(program + ": ", 0) == 0 && newline == err.size() - 1)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not one line from " << program << ": [" << err << "] " << hex(err);
}

TempFile::TempFile(const Bytes& bytes, const std::string& suffix)
{
    std::string path = "/tmp/nybble-test-XXXXXX" + suffix;
    const int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));
    path_ = path;
    if (fd < 0) {
        ADD_FAILURE() << "cannot make " << path_ << ": " << std::strerror(errno);
        return;
    }
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "cannot write " << path_;
    close(fd);
}

TempFile::~TempFile()
{
    unlink(path_.c_str());
}

TempDir::TempDir()
{
    std::string path = "/tmp/nybble-test-XXXXXX";
    if (!mkdtemp(path.data()))
        ADD_FAILURE() << "cannot make " << path << ": " << std::strerror(errno);
    path_ = path;
}

TempDir::~TempDir()
{
    // Depth first, with no shell and no links followed.
    const std::function<void(const std::string&)> remove = [&](const std::string& dir) {
        DIR* d = opendir(dir.c_str());
        if (!d)
            return;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = dir + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                chmod(path.c_str(), 0700);
                remove(path);
                rmdir(path.c_str());
            } else {
                unlink(path.c_str());
            }
        }
        closedir(d);
    };
    remove(path_);
    rmdir(path_.c_str());
}

void TempDir::put(const std::string& name, const Bytes& bytes) const
{
    const std::string path = path_ + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
    if (fd >= 0)
        close(fd);
}

Bytes TempDir::get(const std::string& name) const
{
    const std::string path = path_ + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Bytes bytes;
    if (fd < 0)
        return "(no " + name + ")";
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}

Bytes noise(std::size_t n, unsigned seed)
{
    std::minstd_rand random(seed);
    Bytes bytes(n, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(random() & 0xFF);
        if (b == '\r')
            b = '\x0e';
    }
    return bytes;
}

Bytes shown(const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    Bytes out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += {c, digits[b >> 4], digits[b & 15]};
    }
    return out;
}

} // namespace nybble::test
