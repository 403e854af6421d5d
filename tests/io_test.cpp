// Output errors, signals, slow and non-blocking input, and the unread rest
// as a shell sees it.
#include "harness.hpp"

#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

namespace nybble::test {
namespace {

struct Writer {
    const char* name;
    const char* word;
    Bytes input; // what it reads, all of it
    Bytes rest; // what follows, left unread
};

// Every program, with input it finishes on.
const Writer writers[] = {
    {"keyhex", nullptr, "AB\r", "rest"},
    {"hexbits", nullptr, "1A2F", "rest"},
    {"wordhex", "0xABCD", "", "left alone"},
};

void PrintTo(const Writer& w, std::ostream* os)
{
    *os << w.name;
}

// Every way its output can fail, from a file and a pipe: the rest of the
// input is left for the next reader all the same.
class Writers : public testing::TestWithParam<std::tuple<Writer, Build, Feed>> {
protected:
    Job writer(Sink sink)
    {
        const auto& [w, build, feed] = GetParam();
        Job j = job(build, w.name, w.word);
        j.input = w.input + w.rest;
        j.feed = feed;
        j.sink = sink;
        return j;
    }
    std::string program() { return std::get<0>(GetParam()).name; }
    const Bytes& rest() { return std::get<0>(GetParam()).rest; }
};

TEST_P(Writers, FullDiskIsAnError)
{
    const Outcome o = run(writer(Sink::full));
    EXPECT_EQ(1, o.status);
    EXPECT_EQ(program() + ": write error: No space left on device\n", o.err);
    EXPECT_BYTES(rest(), o.unread);
}

TEST_P(Writers, ClosedOutputIsAnError)
{
    const Outcome o = run(writer(Sink::closed));
    EXPECT_EQ(1, o.status);
    EXPECT_EQ(program() + ": write error: Bad file descriptor\n", o.err);
    EXPECT_BYTES(rest(), o.unread);
}

TEST_P(Writers, BrokenPipeEndsBySigpipe)
{
    const Outcome o = run(writer(Sink::broken));
    EXPECT_EQ(SIGPIPE, o.signal);
    EXPECT_EQ("", o.err);
    EXPECT_BYTES(rest(), o.unread);
}

TEST_P(Writers, BrokenPipeWithSigpipeIgnoredIsAnError)
{
    Job j = writer(Sink::broken);
    j.args.insert(j.args.begin(), {"-c", "trap '' PIPE; exec \"$0\" \"$@\"", j.program});
    j.program = "/bin/sh";
    const Outcome o = run(j);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ(program() + ": write error: Broken pipe\n", o.err);
    EXPECT_BYTES(rest(), o.unread);
}

// A full output that does not block: it waits, as it does on a full pipe.
TEST_P(Writers, WaitsOnAFullNonBlockingPipe)
{
    const Outcome o = run(writer(Sink::full_pipe));
    const Bytes out = run(writer(Sink::pipe)).out;
    EXPECT_BYTES(out, o.out);
    EXPECT_EQ("", o.err);
    EXPECT_BYTES(rest(), o.unread);
}

INSTANTIATE_TEST_SUITE_P(Programs, Writers,
    testing::Combine(testing::ValuesIn(writers), testing::ValuesIn(builds()), testing::Values(Feed::file, Feed::pipe)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)) + "_" +
            name(std::get<2>(info.param));
    });

// --help, --version and every message reach a full non-blocking pipe.
TEST(Messages, ReachAFullNonBlockingPipe)
{
    struct Case {
        std::vector<std::string> args;
        Bytes input;
        int status;
        Bytes out;
        Bytes err;
    };
    const Case cases[] = {
        {{"--version"}, "", 0, "keyhex (nybble) " NYBBLE_VERSION "\n", ""},
        {{"--help"}, "", 0, "usage: keyhex\n", ""},
        {{"--bogus"}, "", 2, "", "keyhex: option '--bogus': unknown (usage: keyhex)\n"},
        {{}, "AB", 1, "A41B42", "keyhex: standard input: unexpected end of input\n"},
    };
    for (const Case& c : cases) {
        Job j{KEYHEX, c.args, c.input};
        j.sink = Sink::full_pipe;
        const Outcome o = run(j);
        EXPECT_EQ(c.status, o.status) << c.args.size();
        EXPECT_BYTES(c.out, o.out.substr(0, c.out.size()));
        EXPECT_BYTES(c.err, o.err);
    }
}

// Bytes that keyhex shows as they are, none a carriage return.
Bytes plain_bytes(std::size_t n)
{
    Bytes b(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<char>(32 + i % 90);
    return b;
}

// Signals that end the program, sent while it waits.
// 32 and 33 are the C library's own.
const int ending_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGXFSZ, 32, 33};

class Waiting : public testing::TestWithParam<std::tuple<int, Build>> {
protected:
    // keyhex, with the signal at its default as a shell leaves it.
    static Job keyhex(int sig, Build build)
    {
        Job j = job(build, "keyhex");
        j.env = signalled("default=" + std::to_string(sig));
        return j;
    }
};

// Waiting for a slow writer: the next reader starts just after the last
// byte it read.
TEST_P(Waiting, ForInputLeavesTheRestExact)
{
    const auto& [sig, build] = GetParam();
    Session s(keyhex(sig, build));
    s.send("ABC");
    EXPECT_BYTES("A41B42C43", s.read(9));
    s.kill(sig);
    const Outcome o = s.finish();
    EXPECT_EQ(sig, o.signal);
    EXPECT_BYTES("", o.unread);
}

// Waiting for a slow reader: no byte whose echo went out is read again.
TEST_P(Waiting, ToWriteLeavesNothingItEchoed)
{
    const auto& [sig, build] = GetParam();
    Session s(keyhex(sig, build));
    const Bytes input = plain_bytes(40000); // fits in the pipe; its output does not
    s.send(input);
    usleep(300000); // for it to fill its output and wait
    s.kill(sig);
    const Outcome o = s.finish();
    EXPECT_EQ(sig, o.signal);
    const std::size_t echoed = o.out.size() / 3;
    const std::size_t taken = input.size() - o.unread.size();
    EXPECT_GE(taken, echoed);
    EXPECT_BYTES(input.substr(taken), o.unread);
    EXPECT_BYTES(shown(input).substr(0, o.out.size()), o.out);
}

INSTANTIATE_TEST_SUITE_P(Signals, Waiting,
    testing::Combine(testing::ValuesIn(ending_signals), testing::ValuesIn(builds())), [](const auto& info) {
        const int sig = std::get<0>(info.param);
        const char* abbrev = sigabbrev_np(sig);
        return (abbrev ? std::string(abbrev) : "SIG" + std::to_string(sig)) + "_" + name(std::get<1>(info.param));
    });

// A signal that comes while it works through a block from a file, in no
// wait: one that was sent finds it sound, and it gives back the rest at
// its next wait, before it writes, crash signals and the C library's own
// two included; a fault of its own leaves it nothing to trust, so nothing
// is given back. Under dosrun the program computes between its console
// calls, and the signal ends the run at once, after the first byte. Of two,
// the first ends it; one that comes on its way out ends it there, once it
// has given back the rest.
struct Sent {
    const char* name;
    const char* how; // for signalled()
    int signal;
    Bytes unread;
    Bytes dos_unread; // under dosrun
    bool wrote = false; // its output went out before the signal came
};

const Sent sents[] = {
    {"sigterm", "kill=15", SIGTERM, "REST", "bc\rREST"},
    {"sigsegv", "kill=11", SIGSEGV, "REST", "bc\rREST"},
    {"sigsegv_queued", "queue=11", SIGSEGV, "REST", "bc\rREST"},
    {"sigbus", "kill=7", SIGBUS, "REST", "bc\rREST"},
    {"sigfpe", "kill=8", SIGFPE, "REST", "bc\rREST"},
    {"sigill", "kill=4", SIGILL, "REST", "bc\rREST"},
    {"sigabrt", "kill=6", SIGABRT, "REST", "bc\rREST"},
    {"sigsys", "kill=31", SIGSYS, "REST", "bc\rREST"},
    {"sigtrap", "kill=5", SIGTRAP, "REST", "bc\rREST"},
    {"sig32", "kill=32", 32, "REST", "bc\rREST"},
    {"sig33", "kill=33", 33, "REST", "bc\rREST"},
    // Two in a row: the program dies by the first.
    {"sigterm_then_sigusr1", "kill=15+10", SIGTERM, "REST", "bc\rREST"},
    {"sigusr1_then_sigterm", "kill=10+15", SIGUSR1, "REST", "bc\rREST"},
    {"sigterm_in_the_give_back", "lseek-kill=15", SIGTERM, "REST", "REST", true},
    {"fault", "fault", SIGSEGV, "", ""},
    // Ignored by its parent, it stays so: the program goes on to its end.
    {"sig32_ignored", "ignored-kill=32", 0, "REST", "REST", true},
};

void PrintTo(const Sent& s, std::ostream* os)
{
    *os << s.name;
}

class InABlock : public testing::TestWithParam<std::tuple<Sent, Build>> {
protected:
    static void SetUpTestSuite()
    {
        const rlimit none{0, 0}; // no core files from the crash signals
        setrlimit(RLIMIT_CORE, &none);
    }
};

TEST_P(InABlock, SignalLeavesTheRestUnlessAFault)
{
    const auto& [s, build] = GetParam();
    Job j = job(build, "keyhex");
    j.input = "abc\rREST";
    j.feed = Feed::file;
    j.env = signalled(s.how);
    const Outcome o = run(j);
    EXPECT_EQ(s.signal, o.signal);
    EXPECT_BYTES(build == Build::dos ? s.dos_unread : s.unread, o.unread);
    EXPECT_BYTES(s.wrote ? "a61b62c63\r" : "", o.out);
    EXPECT_EQ("", o.err);
}

INSTANTIATE_TEST_SUITE_P(Signals, InABlock, testing::Combine(testing::ValuesIn(sents), testing::ValuesIn(builds())),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

// A system call that fails as under a sandbox or on a strange file system.
struct Failing {
    const char* name;
    const char* calls; // for failing()
    Feed feed;
    std::size_t size; // of the input before Enter
    int status;
    Bytes err;
};

const Failing failings[] = {
    // No tee: a pipe is read a byte at a time, still exactly.
    {"tee_enosys", "tee=38", Feed::pipe, 70000, 13, ""},
    {"tee_eperm", "tee=1", Feed::pipe, 70000, 13, ""},
    {"tee_einval", "tee=22", Feed::pipe, 70000, 13, ""},
    // A /dev/null that cannot splice: what was read is taken again to drop it.
    {"splice_einval", "splice=22", Feed::pipe, 70000, 13, ""},
    // Nor a call that takes exactly: a read, exact on a pipe of bytes.
    {"tee_vmsplice_enosys", "tee=38,vmsplice=38", Feed::pipe, 70000, 13, ""},
    {"splice_vmsplice_einval", "splice=22,vmsplice=22", Feed::pipe, 70000, 13, ""},
    // No way to give back at the end: said so, and never success.
    {"lseek_eio", "lseek=5", Feed::file, 70000, 1, "keyhex: standard input: cannot seek back: Input/output error\n"},
    {"splice_eio", "splice=5", Feed::pipe, 10, 1, "keyhex: standard input: cannot seek back: Input/output error\n"},
    // Nor before the next peek.
    {"splice_eio_early", "splice=5", Feed::pipe, 70000, 1, "keyhex: read error: Input/output error\n"},
};

void PrintTo(const Failing& f, std::ostream* os)
{
    *os << f.name;
}

class FailingCall : public testing::TestWithParam<std::tuple<Failing, Build>> { };

TEST_P(FailingCall, RestIsExactOrTheFailureSaid)
{
    const auto& [f, build] = GetParam();
    const Bytes before = plain_bytes(f.size), after = "the rest";
    Job j = job(build, "keyhex");
    j.input = before + "\r" + after;
    j.feed = f.feed;
    j.env = failing(f.calls);
    const Outcome o = run(j);
    const Bytes out = shown(before) + "\r";
    EXPECT_BYTES(f.err.find("read error") == Bytes::npos ? out : out.substr(0, o.out.size()), o.out);
    EXPECT_EQ(f.status, o.status);
    EXPECT_EQ(f.err, o.err);
    if (f.status == 13) {
        EXPECT_BYTES(after, o.unread);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingCall, testing::Combine(testing::ValuesIn(failings), testing::ValuesIn(builds())),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

// A socket of messages: each is read whole, so no byte of one is lost.
TEST(Input, MessagesAreReadWhole)
{
    for (const Build build : builds()) {
        Job k = job(build, "keyhex");
        k.input = "ABC\rDEF";
        k.feed = Feed::seqpacket;
        k.chunk = 2; // AB, C\r, DE, F
        const Outcome o = run(k);
        EXPECT_BYTES("A41B42C43\r", o.out) << name(build);
        EXPECT_EQ(13, o.status);
        EXPECT_BYTES("DEF", o.unread);

        Job h = job(build, "hexbits");
        h.input = "1A2FXY";
        h.feed = Feed::seqpacket;
        h.chunk = 3; // 1A2, FXY: the rest of the last is the program's
        const Outcome p = run(h);
        EXPECT_BYTES("1A2F0001101000101111", p.out) << name(build);
        EXPECT_EQ(0, p.status);
        EXPECT_BYTES("", p.unread);
    }
}

// A pipe in packet mode, through every way a pipe is read: no byte of a
// packet is lost, to the program or to the next reader.
struct PacketWay {
    const char* name;
    const char* calls; // for failing(), or nullptr
    int descriptors; // RLIMIT_NOFILE, or 0 to leave it
};

const PacketWay packet_ways[] = {
    {"tee", nullptr, 0},
    {"tee_refused", "tee=38", 0},
    {"no_descriptors_for_a_pipe", nullptr, 4},
    {"no_descriptor_for_dev_null", nullptr, 5},
    {"dev_null_cannot_splice", "splice=22", 0},
};

void PrintTo(const PacketWay& w, std::ostream* os)
{
    *os << w.name;
}

class Packets : public testing::TestWithParam<std::tuple<PacketWay, Build>> { };

TEST_P(Packets, NoByteOfAPacketIsLost)
{
    const auto& [way, build] = GetParam();
    struct Case {
        const char* program;
        Bytes input;
        Bytes out;
        int status;
    };
    const Case cases[] = {
        {"keyhex", "abc\rREST", "a61b62c63\r", 13},
        {"hexbits", "1A2FREST", "1A2F0001101000101111", 0},
    };
    for (const Case& c : cases) {
        for (const std::size_t packet : {std::size_t{0}, std::size_t{3}}) { // all in one, or abc, \rRE, ST
            Job j = job(build, c.program);
            j.input = c.input;
            j.feed = Feed::packets;
            j.chunk = packet;
            if (way.calls)
                j.env = failing(way.calls);
            if (way.descriptors) {
                // Only descriptors below the limit count: 3 and 4 are closed,
                // whatever the test was handed.
                const std::string limit =
                    "exec 3<&- 4<&-; ulimit -n " + std::to_string(way.descriptors) + "; exec \"$0\" \"$@\"";
                j.args.insert(j.args.begin(), {"-c", limit, j.program});
                j.program = "/bin/sh";
            }
            const Outcome o = run(j);
            EXPECT_BYTES(c.out, o.out) << c.program << " in packets of " << packet;
            EXPECT_EQ(c.status, o.status) << c.program << " in packets of " << packet;
            EXPECT_EQ("", o.err);
            EXPECT_BYTES("REST", o.unread) << c.program << " in packets of " << packet;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Packets, testing::Combine(testing::ValuesIn(packet_ways), testing::ValuesIn(builds())),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

// Standard input a pipe open for reading and writing, as by <>: taken a
// byte at a time, it is read, never written to.
TEST(Input, PipeOpenForWritingTooIsOnlyRead)
{
    Job j{"/bin/sh", {"-c", "exec 0<>/proc/self/fd/0; exec \"$0\"", KEYHEX}, "abc\rREST"};
    j.env = failing("tee=38");
    const Outcome o = run(j);
    EXPECT_BYTES("a61b62c63\r", o.out);
    EXPECT_EQ(13, o.status);
    EXPECT_BYTES("REST", o.unread);
}

// Sockets of messages, message by message: one of no bytes carries none
// and ends nothing, on a seqpacket socket only the peer's end ends the
// input, and a message of any size is read whole.
struct Messages {
    const char* name;
    const char* program;
    Feed feed;
    std::vector<Bytes> messages;
    Bytes out;
    int status;
    bool ends = false; // in the end of input
};

const Bytes long_run = noise(200000, 7);

const Messages message_cases[] = {
    {"keyhex_empty_datagram", "keyhex", Feed::datagram, {"A", "", "B\r"}, "A41B42\r", 13},
    {"keyhex_empty_seqpacket", "keyhex", Feed::seqpacket, {"A", "", "B\r"}, "A41B42\r", 13},
    {"keyhex_empty_udp", "keyhex", Feed::udp, {"A", "", "B\r"}, "A41B42\r", 13},
    {"hexbits_empty_datagram", "hexbits", Feed::datagram, {"1A", "", "2F"}, "1A2F0001101000101111", 0},
    {"hexbits_empty_seqpacket", "hexbits", Feed::seqpacket, {"1A", "", "", "2F"}, "1A2F0001101000101111", 0},
    {"keyhex_empty_seqpacket_then_the_end", "keyhex", Feed::seqpacket, {"A", ""}, "A41", 1, true},
    {"hexbits_long_seqpacket", "hexbits", Feed::seqpacket, {"1A2F" + Bytes(79996, 'x')}, "1A2F0001101000101111", 0},
    {"keyhex_long_datagram", "keyhex", Feed::datagram, {Bytes(100000, 'x'), "\r"}, shown(Bytes(100000, 'x')) + "\r",
        13},
    {"keyhex_long_seqpacket_then_the_end", "keyhex", Feed::seqpacket, {Bytes(70000, 'x')}, shown(Bytes(70000, 'x')), 1,
        true},
    {"keyhex_long_seqpacket", "keyhex", Feed::seqpacket, {long_run + "\rREST", "MORE"}, shown(long_run) + "\r", 13},
};

void PrintTo(const Messages& m, std::ostream* os)
{
    *os << m.name;
}

class MessageSockets : public testing::TestWithParam<std::tuple<Messages, Build>> { };

TEST_P(MessageSockets, EachReadWholeAndOnlyTheEndEnds)
{
    const auto& [m, build] = GetParam();
    Job j = job(build, m.program);
    j.feed = m.feed;
    j.messages = m.messages;
    const Outcome o = run(j);
    EXPECT_BYTES(m.out, o.out);
    EXPECT_EQ(m.status, o.status);
    EXPECT_EQ(m.ends ? std::string(m.program) + ": standard input: unexpected end of input\n" : "", o.err);
    // The rest of the message that held the last byte read is lost with it.
    EXPECT_BYTES(m.messages.back() == "MORE" ? "MORE" : "", o.unread);
}

INSTANTIATE_TEST_SUITE_P(Input, MessageSockets,
    testing::Combine(testing::ValuesIn(message_cases), testing::ValuesIn(builds())),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

TEST(Input, ClosedInputIsAReadError)
{
    const Outcome o = run({"/bin/sh", {"-c", "exec \"$0\" <&-", KEYHEX}, ""});
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("keyhex: read error: Bad file descriptor\n", o.err);
}

TEST(Input, ReadErrorIsReported)
{
    // A directory opens but cannot be read.
    const Outcome o = run({"/bin/sh", {"-c", "exec \"$0\" < /", HEXBITS}, ""});
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("hexbits: read error: Is a directory\n", o.err);
}

// Each byte's digits arrive before the next byte is sent.
TEST(Input, SlowWriterSeesEachAnswer)
{
    for (bool nonblocking : {false, true}) {
        Session s(KEYHEX, nonblocking);
        for (const char c : Bytes("a\n\x00\xff", 4)) {
            s.send(Bytes(1, c));
            static constexpr char digits[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(c);
            const Bytes expected{c, digits[b >> 4], digits[b & 15]};
            EXPECT_BYTES(expected, s.read(3)) << "nonblocking " << nonblocking;
        }
        s.send("\r");
        EXPECT_BYTES("\r", s.read(1));
        const Outcome o = s.finish();
        EXPECT_EQ(13, o.status);
        EXPECT_EQ("", o.err);
    }
}

TEST(Input, HexbitsAnswersOnTheFourthByteWithoutWaiting)
{
    Session s(HEXBITS);
    s.send("1A2");
    EXPECT_BYTES("1A2", s.read(3));
    s.send("F");
    EXPECT_BYTES("F0001101000101111", s.read(17));
    EXPECT_EQ(0, s.finish().status);
}

// The rest of the input as the next command in the shell reads it.
struct Shell {
    const char* name;
    const char* script;
    Bytes out;
};

const Shell shell_cases[] = {
    {"hexbits_from_file", "printf '1A2FXYZ' > \"$T\"; { \"$HEXBITS\"; echo \" $?\"; cat; } < \"$T\"",
        "1A2F0001101000101111 0\nXYZ"},
    {"hexbits_from_pipe", "printf '1A2FXYZ' | { \"$HEXBITS\"; echo \" $?\"; cat; }", "1A2F0001101000101111 0\nXYZ"},
    {"keyhex_from_file", "printf 'A\\rB\\rC' > \"$T\"; { \"$KEYHEX\"; \"$KEYHEX\"; echo \" $?\"; cat; } < \"$T\"",
        "A41\rB42\r 13\nC"},
    {"keyhex_from_pipe", "printf 'A\\rB\\rC' | { \"$KEYHEX\"; \"$KEYHEX\"; echo \" $?\"; cat; }", "A41\rB42\r 13\nC"},
    {"read_builtin_after", "printf 'AB\\rline one\\nline two\\n' | { \"$KEYHEX\"; read -r l; echo \"[$l]\"; cat; }",
        "A41B42\r[line one]\nline two\n"},
};

void PrintTo(const Shell& c, std::ostream* os)
{
    *os << c.name;
}

class ShellRest : public testing::TestWithParam<Shell> { };

TEST_P(ShellRest, NextCommandGetsTheRest)
{
    const Shell& c = GetParam();
    const std::string script = std::string("T=$(mktemp); trap 'rm -f \"$T\"' EXIT; KEYHEX='") + KEYHEX +
        "'; HEXBITS='" + HEXBITS + "'; " + c.script;
    const Outcome o = run({"/bin/sh", {"-c", script}, ""});
    EXPECT_BYTES(c.out, o.out);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ("", o.err);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ShellRest, testing::ValuesIn(shell_cases), [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nybble::test
