// Output errors, signals, slow and non-blocking input, and the unread rest
// as a shell sees it.
#include "harness.hpp"

#include <csignal>

namespace nybble::test {
namespace {

struct Writer {
    const char* name;
    const char* word;
    Bytes input;
};

// Every program, with input it finishes on.
const Writer writers[] = {
    {"keyhex", nullptr, "AB\r"},
    {"hexbits", nullptr, "1A2F"},
    {"wordhex", "0xABCD", ""},
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class Writers : public testing::TestWithParam<std::tuple<Writer, Build>> {
protected:
    Job writer(Sink sink)
    {
        const auto& [w, build] = GetParam();
        Job j = job(build, w.name, w.word);
        j.input = w.input;
        j.sink = sink;
        return j;
    }
    std::string program() { return std::get<0>(GetParam()).name; }
};

TEST_P(Writers, FullDiskIsAnError)
{
    const Outcome o = run(writer(Sink::full));
    EXPECT_EQ(1, o.status);
    EXPECT_EQ(program() + ": write error: No space left on device\n", o.err);
}

TEST_P(Writers, ClosedOutputIsAnError)
{
    const Outcome o = run(writer(Sink::closed));
    EXPECT_EQ(1, o.status);
    EXPECT_EQ(program() + ": write error: Bad file descriptor\n", o.err);
}

TEST_P(Writers, BrokenPipeEndsBySigpipe)
{
    const Outcome o = run(writer(Sink::broken));
    EXPECT_EQ(SIGPIPE, o.signal);
    EXPECT_EQ("", o.err);
}

TEST_P(Writers, BrokenPipeWithSigpipeIgnoredIsAnError)
{
    Job j = writer(Sink::broken);
    j.args.insert(j.args.begin(), {"-c", "trap '' PIPE; exec \"$0\" \"$@\"", j.program});
    j.program = "/bin/sh";
    const Outcome o = run(j);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ(program() + ": write error: Broken pipe\n", o.err);
}

INSTANTIATE_TEST_SUITE_P(Programs, Writers, testing::Combine(testing::ValuesIn(writers), testing::ValuesIn(builds())),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param));
    });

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
    {"hexbits_from_pipe", "printf '1A2FXYZ' | { \"$HEXBITS\"; echo \" $?\"; cat; }",
        "1A2F0001101000101111 0\nXYZ"},
    {"keyhex_from_file", "printf 'A\\rB\\rC' > \"$T\"; { \"$KEYHEX\"; \"$KEYHEX\"; echo \" $?\"; cat; } < \"$T\"",
        "A41\rB42\r 13\nC"},
    {"keyhex_from_pipe", "printf 'A\\rB\\rC' | { \"$KEYHEX\"; \"$KEYHEX\"; echo \" $?\"; cat; }",
        "A41\rB42\r 13\nC"},
    {"read_builtin_after", "printf 'AB\\rline one\\nline two\\n' | { \"$KEYHEX\"; read -r l; echo \"[$l]\"; cat; }",
        "A41B42\r[line one]\nline two\n"},
};

void PrintTo(const Shell& c, std::ostream* os) { *os << c.name; }

class ShellRest : public testing::TestWithParam<Shell> {};

TEST_P(ShellRest, NextCommandGetsTheRest)
{
    const Shell& c = GetParam();
    const std::string script = std::string("T=$(mktemp); trap 'rm -f \"$T\"' EXIT; KEYHEX='") + KEYHEX
        + "'; HEXBITS='" + HEXBITS + "'; " + c.script;
    const Outcome o = run({"/bin/sh", {"-c", script}, ""});
    EXPECT_BYTES(c.out, o.out);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ("", o.err);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ShellRest, testing::ValuesIn(shell_cases),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nybble::test
