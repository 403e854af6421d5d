// Large input read ahead in blocks: the output is the same, and the unread
// rest is exactly what follows the last byte asked for, however the input
// is cut into chunks and wherever the end falls.
#include "harness.hpp"

#include <csignal>

namespace nybble::test {
namespace {

struct Way {
    const char* name;
    Feed feed;
    std::size_t chunk;
    bool nonblocking;
};

const Way ways[] = {
    {"file", Feed::file, 0, false},
    {"pipe", Feed::pipe, 0, false},
    {"pipe_in_random_chunks", Feed::pipe, 5000, false},
    {"pipe_in_small_random_chunks", Feed::pipe, 7, false},
    {"socket", Feed::socket, 0, false},
    {"socket_in_random_chunks", Feed::socket, 5000, false},
    {"nonblocking_file", Feed::file, 0, true},
    {"nonblocking_pipe_in_random_chunks", Feed::pipe, 5000, true},
};

// Bytes before and after the carriage return, around the sizes of the
// buffers and of a pipe.
const std::pair<std::size_t, std::size_t> sizes[] = {
    {200000, 200000},
    {0, 300000},
    {65535, 10},
    {65536, 10},
    {32767, 5},
    {32768, 5},
    {131072, 65536},
};

void PrintTo(const Way& w, std::ostream* os)
{
    *os << w.name;
}

class Large : public testing::TestWithParam<std::tuple<Way, std::pair<std::size_t, std::size_t>>> { };

TEST_P(Large, KeyhexLeavesExactlyTheRest)
{
    const auto& [way, size] = GetParam();
    const Bytes before = noise(size.first, 1);
    const Bytes after = noise(size.second, 2);
    Job how{KEYHEX, {}, before + "\r" + after, way.feed};
    how.chunk = way.chunk;
    how.nonblocking = way.nonblocking;
    const Outcome o = run(how);
    EXPECT_BYTES(shown(before) + "\r", o.out);
    EXPECT_EQ(13, o.status);
    EXPECT_BYTES(after, o.unread);
    EXPECT_EQ("", o.err);
}

TEST_P(Large, EndWithoutEnterAtAnySize)
{
    const auto& [way, size] = GetParam();
    const Bytes input = noise(size.first, 3);
    Job how{KEYHEX, {}, input, way.feed};
    how.chunk = way.chunk;
    how.nonblocking = way.nonblocking;
    const Outcome o = run(how);
    EXPECT_BYTES(shown(input), o.out);
    EXPECT_EQ(1, o.status);
    EXPECT_TRUE(one_line_message("keyhex", o.err));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Large, testing::Combine(testing::ValuesIn(ways), testing::ValuesIn(sizes)), [](const auto& info) {
        const auto& size = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.first) + "_" +
            std::to_string(size.second);
    });

TEST(Large, HexbitsLeavesTheRestOfALargeInput)
{
    const Bytes rest = noise(300000, 4);
    for (const Build build : builds()) {
        for (const Feed feed : {Feed::file, Feed::pipe, Feed::socket}) {
            const Outcome o = run(build, "hexbits", "ABCD" + rest, feed);
            EXPECT_BYTES("ABCD1010101111001101", o.out) << name(feed) << " " << name(build);
            EXPECT_BYTES(rest, o.unread) << name(feed) << " " << name(build);
        }
    }
}

// The DOS build goes through the same buffers.
TEST(Large, DosKeyhexLeavesExactlyTheRest)
{
    const Bytes before = noise(100000, 6);
    const Bytes after = noise(100000, 7);
    for (const Build build : builds()) {
        for (const Feed feed : {Feed::file, Feed::pipe}) {
            Job j = job(build, "keyhex");
            j.input = before + "\r" + after;
            j.feed = feed;
            j.chunk = feed == Feed::pipe ? 5000 : 0;
            const Outcome o = run(j);
            EXPECT_BYTES(shown(before) + "\r", o.out) << name(feed) << " " << name(build);
            EXPECT_EQ(13, o.status);
            EXPECT_BYTES(after, o.unread) << name(feed) << " " << name(build);
        }
    }
}

// A signal while it waits for more: all output so far is out, and the
// status is the signal's, never success.
TEST(Large, SignalWhileWaitingLosesNothing)
{
    Session s(KEYHEX);
    const Bytes input = noise(15000, 5); // its output fits in the pipe unread
    s.send(input);
    EXPECT_BYTES(shown(input), s.read(3 * input.size()));
    s.kill(SIGTERM);
    const Outcome o = s.finish();
    EXPECT_EQ(SIGTERM, o.signal);
    EXPECT_EQ(-1, o.status);
}

} // namespace
} // namespace nybble::test
