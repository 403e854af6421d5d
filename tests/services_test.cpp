// The DOS and BIOS console services under dosrun, through the small
// tutorial-style programs in tests/dos: from a pipe, a file and a socket,
// on a pseudo-terminal where those differ, and every one-line stop.
#include "harness.hpp"

#include <csignal>
#include <ctime>

#include <unistd.h>

namespace nybble::test {
namespace {

using namespace std::string_literals;

std::string fixture(const char* name)
{
    return std::string(FIXTURE_DIR "/") + name + ".com";
}

Job dosrun(const char* program)
{
    Job j;
    j.program = DOSRUN;
    j.args = {fixture(program)};
    return j;
}

// What follows "dosrun: FILE: " when input ends where a poll or read waits.
constexpr const char* end_of_input = "standard input: unexpected end of input";

struct Case {
    const char* name;
    const char* program;
    Bytes input;
    Bytes out;
    int status;
    Bytes unread = "";
    const char* stop = nullptr; // the line's text after "dosrun: FILE: ", or end_of_input
    Bytes err = "";
};

const Case cases[] = {
    {"greeting", "greeting", "", "Hello, world!\r\n$", 0},
    {"no_dollar", "no_dollar", "", "A", 125, "",
        "INT 21h function 09h, with no $ from 1000:010F to the end of its segment, at 1000:010B"},
    // 0Ah: its echo, then the count and the bytes and CR as stored.
    {"line", "read_line", "abc\rXYZ", "abc\r3abc\r", 3, "XYZ"},
    {"line_empty", "read_line", "\r", "\r0\r", 0},
    {"line_overflow", "read_line", "abcdef\rX", "abcd\a\a\r4abcd\r", 4, "X"},
    {"line_backspace", "read_line",
        "ab\bc\x7F"
        "d\r",
        "ab\b \bc\b \bd\r2ad\r", 2},
    {"line_backspace_at_start", "read_line",
        "\b\x7F"
        "a\r",
        "a\r1a\r", 1},
    {"line_full_then_backspace", "read_line",
        "abcdX\x7F"
        "e\r",
        "abcd\a\b \be\r4abce\r", 4},
    {"line_ends_early", "read_line", "ab", "ab", 1, "", end_of_input},
    {"line_call_5", "call_5_line", "xy\rZ", "> xy\r2", 0, "Z"},
    // 07h, 08h, then 06h polled until a byte is ready.
    {"reads", "reads", "abcZ", "abc!", 0, "Z"},
    {"reads_poll_at_end", "reads", "ab", "ab", 1, "", end_of_input},
    {"reads_at_end", "reads", "a", "a", 1, "", end_of_input},
    {"ready_is_not_read", "ready_then_end", "abc", "", 0, "abc"},
    // 0Ch drops nothing where nothing was typed ahead; AL = 00h only drops.
    {"discard", "discard", "abcd", "ab0", 'b', "cd"},
    // 0Bh: a byte ready after the first, as all input came at once.
    {"status", "status", "abc", "aYb", 0, "c"},
    {"status_at_end", "status", "a", "a", 1, "", end_of_input},
    {"vectors", "vectors", "", "HV", 0},
    {"version_then_00h", "version", "xy", "50Z", 0, "xy"},
    // 3Fh four bytes at a time until it reads 0; bad handles go on.
    {"handles", "handles", "hello\n", "outE6E64hell2o\n0", 0, "", nullptr, "err"},
    {"handles_empty", "handles", "", "outE6E60", 0, "", nullptr, "err"},
    // Elsewhere 01h takes nothing, and 0Ch drops nothing.
    {"peek_then_dos", "peek_then_dos", "abc", "Yab", 0, "c"},
    // Not a terminal: an escape sequence is its bytes, Esc the first of them.
    {"arrows_as_bytes", "arrows", "a\x1b[A", "1E61 ", 0, "[A"},
    // INT 10h and INT 16h: a key as its byte and its scan code, twice.
    {"bios", "bios", "aZ",
        "3P0a\x1E"
        "a\x1E",
        0, "Z"},
    {"bios_poll_at_end", "bios", "", "3P0", 1, "", end_of_input},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

void check(const Case& c, const Outcome& o)
{
    EXPECT_EQ(0, o.signal);
    EXPECT_BYTES(c.out, o.out);
    EXPECT_EQ(c.status, o.status);
    EXPECT_BYTES(c.unread, o.unread);
    if (c.stop == end_of_input) {
        EXPECT_EQ(std::string(c.program) + ": " + end_of_input + "\n", o.err);
    } else if (c.stop) {
        EXPECT_TRUE(one_line_message("dosrun", o.err));
        EXPECT_EQ("dosrun: " + fixture(c.program) + ": " + c.stop + "\n", o.err);
    } else {
        EXPECT_BYTES(c.err, o.err);
    }
}

class Services : public testing::TestWithParam<std::tuple<Case, Feed>> { };

TEST_P(Services, ServeAsDosDoes)
{
    const auto& [c, feed] = GetParam();
    Job j = dosrun(c.program);
    j.input = c.input;
    j.feed = feed;
    check(c, run(j));
}

INSTANTIATE_TEST_SUITE_P(Programs, Services,
    testing::Combine(testing::ValuesIn(cases), testing::Values(Feed::pipe, Feed::file, Feed::socket)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)); });

// Standard input /dev/null has ended: a poll ends the run as a read there
// does, 0Bh as 06h and INT 16h 01h.
TEST(ServicesDevNull, APollEndsTheRun)
{
    for (const char* program : {"ready_then_end", "reads", "bios"}) {
        const std::string script = std::string("exec \"$0\" \"$1\" < /dev/null");
        const Outcome o = run({"/bin/sh", {"-c", script, DOSRUN, fixture(program)}, ""});
        EXPECT_EQ(1, o.status) << program;
        EXPECT_EQ(std::string(program) + ": " + end_of_input + "\n", o.err) << program;
    }
}

// On a socket of messages a poll peeks: a message the program polled but
// never read stays for the next reader, one it read a byte of is taken.
TEST(ServicesMessages, APollTakesNoMessageUnread)
{
    struct Poll {
        const char* program;
        std::vector<Bytes> messages;
        Bytes out;
        Bytes unread;
    };
    const Poll polls[] = {
        {"ready_then_end", {"abc", "XYZ"}, "", "abcXYZ"},
        {"status", {"a", "bc", "Z"}, "aYb", "Z"},
    };
    for (const Feed feed : {Feed::datagram, Feed::seqpacket})
        for (const Poll& p : polls) {
            Job j = dosrun(p.program);
            j.feed = feed;
            j.messages = p.messages;
            const Outcome o = run(j);
            EXPECT_EQ(0, o.status) << p.program << " " << name(feed) << " " << o.err;
            EXPECT_BYTES(p.out, o.out) << p.program << " " << name(feed);
            EXPECT_BYTES(p.unread, o.unread) << p.program << " " << name(feed);
        }
}

// INT 16h gives the PC keyboard's scan code of the key that types a byte.
TEST(ServicesKeyboard, ScanCodes)
{
    const std::pair<Bytes, char> keys[] = {
        {"a", 0x1E},
        {"A", 0x1E},
        {"\x01", 0x1E},
        {"1", 0x02},
        {"!", 0x02},
        {"0", 0x0B},
        {"=", 0x0D},
        {"\r", 0x1C},
        {"\n", 0x1C},
        {"\x1B", 0x01},
        {"\b", 0x0E},
        {"\x7F", 0x0E},
        {"\t", 0x0F},
        {"\x03", 0x2E},
        {" ", 0x39},
        {"/", 0x35},
        {"~", 0x29},
        {"\\", 0x2B},
        {"m", 0x32},
        {"q", 0x10},
        {Bytes(1, '\0'), 0x03},
        {"\x80", 0x00},
        {"\xFF", 0x00},
    };
    for (const auto& [key, scan] : keys) {
        Job j = dosrun("bios");
        j.input = key + "Z";
        const Outcome o = run(j);
        EXPECT_BYTES("3P0" + key + scan + key + scan, o.out) << hex(key);
        EXPECT_EQ(0, o.status) << hex(key);
        EXPECT_EQ("Z", o.unread) << hex(key);
    }
}

// 0Bh on a pipe that is open but empty, once what came was read: none
// ready, at once, and nothing taken of what comes next.
TEST(ServicesPipe, StatusSaysNoneReadyUntilOneIs)
{
    Session s(dosrun("status"));
    s.send("a");
    EXPECT_BYTES("aN", s.read(2));
    s.send("bc");
    EXPECT_BYTES("b", s.read(1));
    const Outcome o = s.finish();
    EXPECT_EQ(0, o.status);
    EXPECT_BYTES("c", o.unread);
}

// A block of 40h goes out whole, across every buffer it fills.
TEST(ServicesWrite, LargeBlocksWhole)
{
    Bytes block;
    for (int i = 0; i < 60000; ++i)
        block += static_cast<char>(i);
    for (const Feed feed : {Feed::pipe, Feed::file}) {
        Job j = dosrun("big_write");
        j.feed = feed;
        const Outcome o = run(j);
        EXPECT_EQ(0, o.status);
        EXPECT_BYTES(block + block + block + block + block, o.out);
    }
}

// 3Fh and 40h as cat: every byte through, from anywhere; a file gives
// each read all it asks for, across the reads dosrun makes ahead.
TEST(ServicesHandles, CatPassesEveryByte)
{
    Bytes input;
    for (int i = 0; i < 130000; ++i)
        input += static_cast<char>(i * 7);
    for (const Feed feed : {Feed::pipe, Feed::file, Feed::socket}) {
        Job j = dosrun("cat");
        j.input = input;
        j.feed = feed;
        j.chunk = feed == Feed::pipe ? 5000 : 0;
        const Outcome o = run(j);
        EXPECT_EQ(0, o.status) << name(feed);
        EXPECT_BYTES(input, o.out) << name(feed);
        if (feed == Feed::file) {
            EXPECT_BYTES("\x60\xEA\x60\xEA\x10\x27"s + Bytes(2, '\0'), o.err); // 60000, 60000, 10000, 0
        }
    }
}

// 2Ah and 2Ch give this machine's local date and time.
TEST(ServicesClock, DateAndTimeAreNow)
{
    // On the clock dosrun reads: time() can still give the second before.
    const auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    const std::time_t before = now();
    const Outcome o = run(dosrun("clock"));
    const std::time_t after = now();
    ASSERT_EQ(0, o.status);
    ASSERT_EQ(9u, o.out.size()) << hex(o.out);
    const auto b = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(o.out[i])); };
    const int year = b(0) | b(1) << 8, month = b(2), day = b(3), weekday = b(4);
    const int hour = b(5), minute = b(6), second = b(7), hundredths = b(8);
    EXPECT_LE(hundredths, 99);
    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        matched = year == tm.tm_year + 1900 && month == tm.tm_mon + 1 && day == tm.tm_mday && weekday == tm.tm_wday &&
            hour == tm.tm_hour && minute == tm.tm_min && second == tm.tm_sec;
    }
    EXPECT_TRUE(matched) << year << "-" << month << "-" << day << " (" << weekday << ") " << hour << ":" << minute
                         << ":" << second << "." << hundredths;
}

// On a terminal, with no shell to mend it: keys typed, what shows, a
// pause in which the program polls or waits, more keys; then how it ended,
// with the terminal as it was and what was typed after it still typed.
struct Keys {
    const char* name;
    const char* program;
    Bytes typed; // once the terminal is in its mode
    Bytes shown; // what shows for them
    Bytes then; // typed after the pause
    Bytes out; // what shows for those
    int status;
    Bytes unread;
};

const Keys keys[] = {
    {"line_with_backspace", "read_line",
        "ab\x7F"
        "cdefg\rXY",
        "ab\b \bcde\a\a\r4acde\r", "", "", 4, "XY"},
    {"status_none_ready", "status", "a", "aN", "kZ", "k", 0, "Z"},
    {"direct_polls", "reads", "ab", "ab", "c", "c!", 0, ""},
    // b is typed ahead of the 0Ch that drops it.
    {"discard_drops_type_ahead", "discard", "ab", "a", "c", "c0", 'c', ""},
    {"keyboard_waits", "bios", "", "3P0", "a",
        "a\x1E"
        "a\x1E",
        0, ""},
    {"ready_is_not_read", "ready_then_end", "", "", "k", "", 0, "k"},
    // Keys that type no byte are dropped from a line.
    {"line_drops_arrows", "read_line", "ab\x1b[Dc\x1bOP\rXY", "abc\r3abc\r", "", "", 3, "XY"},
};

void PrintTo(const Keys& k, std::ostream* os)
{
    *os << k.name;
}

class ServicesTerminal : public testing::TestWithParam<Keys> { };

TEST_P(ServicesTerminal, TakesOnlyWhatItReads)
{
    const Keys& k = GetParam();
    Pty t(dosrun(k.program));
    ASSERT_TRUE(t.wait_mode(true));
    t.type(k.typed);
    EXPECT_BYTES(k.shown, t.screen(k.shown.size()));
    usleep(100000);
    t.type(k.then);
    const Outcome o = t.finish();
    EXPECT_BYTES(k.out, o.out);
    EXPECT_EQ(k.status, o.status);
    EXPECT_BYTES(k.unread, o.unread);
    EXPECT_TRUE(t.restored());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ServicesTerminal, testing::ValuesIn(keys), [](const auto& info) { return std::string(info.param.name); });

// Keys as a PC's keyboard gives them, each escape sequence one key, read by
// the arrow-key reader with INT 16h 00h, 10h and INT 21h 08h; then Esc
// alone ends it, and what is typed after is left for the next program.
struct Arrows {
    const char* name;
    const char* bx; // the function: 0, 0x10, or 0x21 for INT 21h 08h
    Bytes typed;
    Bytes shown;
};

const Arrows arrows[] = {
    {"arrows", "0", "\x1b[A\x1b[B\x1bOC\x1b[D", "4800 5000 4D00 4B00 "},
    {"keys_above_arrows", "0", "\x1b[1~\x1b[F\x1b[5~\x1b[6~\x1b[2~\x1b[3~", "4700 4F00 4900 5100 5200 5300 "},
    {"function_keys", "0", "\x1bOP\x1b[15~\x1b[21~\x1b[1;2P\x1b[21;5~", "3B00 3F00 4400 5400 6700 "},
    {"bytes_and_alt", "0",
        "a\r\x1b"
        "a",
        "1E61 1C0D 1E00 "},
    {"ctrl_arrow", "0", "\x1b[1;5D\x1b[1;5C", "7300 7400 "},
    {"enhanced_only_dropped", "0", "\x1b[23~\x1b[1;5Ab", "3062 "},
    {"enhanced", "0x10", "\x1b[A\x1b[23~\x1b[1;3A\x1bOP", "48E0 8500 9800 3B00 "},
    {"no_key_of_the_pc", "0x10", "\x1b[25~\x1b[Ec", "2E63 "},
    {"dos", "0x21", "\x1b[Ax\x1b[15~", "00 48 78 00 3F "},
    {"dos_drops_enhanced_only", "0x21", "\x1b[24~y", "79 "},
};

class ArrowKeys : public testing::TestWithParam<Arrows> { };

TEST_P(ArrowKeys, OneKeyEachAsThePcGivesIt)
{
    const Arrows& a = GetParam();
    Job j = dosrun("arrows");
    j.args.insert(j.args.begin(), {"--bx", a.bx});
    Pty t(j);
    ASSERT_TRUE(t.wait_mode(true));
    t.type(a.typed);
    EXPECT_BYTES(a.shown, t.screen(a.shown.size()));
    t.type("\x1b");
    usleep(300000);
    t.type("zz"); // after it ended, so the terminal's own echo may show them
    const Outcome o = t.finish();
    EXPECT_EQ(0, o.status);
    EXPECT_BYTES("zz", o.unread);
    EXPECT_TRUE(t.restored());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ArrowKeys, testing::ValuesIn(arrows), [](const auto& info) { return std::string(info.param.name); });

// On a terminal a key INT 16h 01h has seen is held for the next read, and
// counts as typed ahead: 0Bh finds it, 0Ch drops it.
TEST(ArrowKeys, KeySeenIsHeld)
{
    Pty t(dosrun("peek_then_dos"));
    ASSERT_TRUE(t.wait_mode(true));
    t.type("a");
    EXPECT_BYTES("Ya", t.screen(2));
    t.type("b");
    usleep(100000);
    t.type("c");
    const Outcome o = t.finish();
    EXPECT_BYTES("c", o.out);
    EXPECT_EQ(0, o.status);
    EXPECT_TRUE(t.restored());
}

// A sequence whose bytes come apart, as over a slow link, is still one key.
TEST(ArrowKeys, SequenceInPieces)
{
    Job j = dosrun("arrows");
    Pty t(j);
    ASSERT_TRUE(t.wait_mode(true));
    for (const char* piece : {"\x1b", "[", "A"}) {
        t.type(piece);
        usleep(2000);
    }
    EXPECT_BYTES("4800 ", t.screen(5));
    t.type("\x1b");
    const Outcome o = t.finish();
    EXPECT_EQ(0, o.status);
}

// F1 at keyhex.com is one key, 00h and then its scan code, each echoed and
// shown: nothing of it is left for the shell.
TEST(ArrowKeys, FunctionKeyReadWhole)
{
    Job j;
    j.program = DOSRUN;
    j.args = {DOS_DIR "/keyhex.com"};
    Pty t(j);
    ASSERT_TRUE(t.wait_mode(true));
    t.type("\x1bOP\r");
    const Outcome o = t.finish();
    EXPECT_BYTES(Bytes("\x00"
                       "00;3B\r",
                     7),
        o.out);
    EXPECT_EQ(13, o.status);
    EXPECT_BYTES("", o.unread);
    EXPECT_TRUE(t.restored());
}

// Ctrl-C while it polls, outside any wait: the terminal first, then the signal.
TEST(ServicesSignal, CtrlCWhilePollingRestores)
{
    Pty t(dosrun("status"));
    ASSERT_TRUE(t.wait_mode(true));
    t.type("a");
    EXPECT_BYTES("aN", t.screen(2));
    t.type("\x03");
    const Outcome o = t.finish();
    EXPECT_EQ(SIGINT, o.signal);
    EXPECT_TRUE(t.restored());
}

// An ending signal while the program computes, after it has read: the run
// ends at once by that signal, with the rest of the input given back and
// the terminal as it was, from a pipe and on a terminal. A signal writes
// out nothing more, so from a pipe the echo is lost with the run.
TEST(ServicesSignal, WhileComputingEndsTheRunAtOnce)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        Session s(dosrun("read_then_wait"));
        s.send("AB");
        usleep(300000); // for it to read A, then compute; its echo waits in its buffer
        s.kill(sig);
        const Outcome o = s.finish();
        EXPECT_EQ(sig, o.signal) << "status " << o.status;
        EXPECT_BYTES("B", o.unread);
    }
    for (const Bytes key : {"", "\x03"}) {
        Pty t(dosrun("read_then_wait"));
        ASSERT_TRUE(t.wait_mode(true));
        t.type("AB");
        EXPECT_BYTES("A", t.screen(1));
        if (key.empty())
            t.kill(SIGTERM);
        else
            t.type(key);
        const Outcome o = t.finish(1500);
        EXPECT_EQ(key.empty() ? SIGTERM : SIGINT, o.signal);
        EXPECT_TRUE(t.restored());
        EXPECT_BYTES(key.empty() ? "B" : "", o.unread);
    }
}

// 3Fh reads a line at a time, edited as 0Ah edits it, with CR LF; what
// does not fit in CX stays for the next read.
TEST(ServicesLine, HandleReadTakesALine)
{
    Pty t(dosrun("handles"));
    EXPECT_BYTES("outerrE6E6", t.screen(10));
    ASSERT_TRUE(t.wait_mode(true));
    t.type("hi\r");
    EXPECT_BYTES("hi\r\n4hi\r\n", t.screen(9));
    t.type("abcdef\r");
    EXPECT_BYTES("abcdef\r\n4abcd4ef\r\n", t.screen(18));
    t.type("x\x7Fy\r");
    EXPECT_BYTES("x\b \by\r\n3y\r\n", t.screen(11));
    t.kill(SIGTERM);
    const Outcome o = t.finish();
    EXPECT_EQ(SIGTERM, o.signal);
    EXPECT_TRUE(t.restored());
}

} // namespace
} // namespace nybble::test
