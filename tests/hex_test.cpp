// The writers of runs of bytes with their hex digits, each path this
// processor runs, against the bytes one at a time: alone, and as keyhex's
// fast path on every kind of input.
#include "console.hpp"
#include "harness.hpp"
#include "hex.hpp"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace nybble::test {
namespace {

using detail::HexPath;

struct Path {
    const char* name; // as keyhex_by_path takes it
    HexPath path;
};

const Path all_paths[] = {
    {"scalar", HexPath::scalar}, {"ssse3", HexPath::ssse3}, {"avx2", HexPath::avx2}, {"neon", HexPath::neon}};

// The paths this processor runs.
std::vector<Path> paths()
{
    std::vector<Path> here;
    for (const Path& p : all_paths)
        if (detail::hex_writer(p.path))
            here.push_back(p);
    return here;
}

void PrintTo(const Path& p, std::ostream* os)
{
    *os << p.name;
}

// Every byte value, 13 too, in a scrambled order.
Bytes every_value(std::size_t n)
{
    Bytes bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i * 97 + i / 256);
    return bytes;
}

TEST(HexPaths, EveryPathTheProcessorHasIsTested)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    EXPECT_EQ(__builtin_cpu_supports("ssse3") != 0, detail::hex_writer(HexPath::ssse3) != nullptr);
    EXPECT_EQ(__builtin_cpu_supports("avx2") != 0, detail::hex_writer(HexPath::avx2) != nullptr);
#endif
#if defined(__aarch64__)
    EXPECT_NE(nullptr, detail::hex_writer(HexPath::neon));
#endif
    EXPECT_NE(nullptr, detail::hex_writer(HexPath::scalar));
}

class Writer : public testing::TestWithParam<Path> { };

// Every length around the vector widths, from and to every alignment:
// exactly the bytes one at a time, and nothing written around them.
TEST_P(Writer, WritesExactlyTheBytesOneAtATime)
{
    const detail::HexWriter write = detail::hex_writer(GetParam().path);
    ASSERT_NE(nullptr, write);
    const Bytes input = every_value(256 + 16);
    constexpr char guard = '\xA5';
    for (std::size_t n = 0; n <= 100; ++n) {
        for (std::size_t from = 0; from < 16; ++from) {
            const Bytes expected = shown(input.substr(from, n));
            for (std::size_t to = 0; to < 16; ++to) {
                Bytes out(16 + 3 * n + 16, guard);
                const auto* in = reinterpret_cast<const std::uint8_t*>(input.data()) + from;
                auto* at = reinterpret_cast<std::uint8_t*>(out.data()) + to;
                const std::uint8_t* end = write(in, n, at);
                ASSERT_EQ(at + 3 * n, end) << n << " bytes from " << from << " to " << to;
                const Bytes around = Bytes(to, guard) + expected + Bytes(32 - to, guard);
                ASSERT_PRED_FORMAT2(same_bytes, around, out) << n << " bytes from " << from << " to " << to;
            }
        }
    }
}

TEST_P(Writer, WritesAWholeBlock)
{
    const detail::HexWriter write = detail::hex_writer(GetParam().path);
    ASSERT_NE(nullptr, write);
    for (const std::size_t n : {65535, 65536}) {
        const Bytes input = every_value(n);
        Bytes out(3 * n, '\0');
        write(reinterpret_cast<const std::uint8_t*>(input.data()), n, reinterpret_cast<std::uint8_t*>(out.data()));
        EXPECT_BYTES(shown(input), out);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Writer, testing::ValuesIn(paths()), [](const auto& info) { return info.param.name; });

// A run longer than the room left in the output: the buffer is filled to
// its end, written out, and the run goes on, with nothing lost or doubled.
TEST(RunWriter, FillsTheOutputToItsEndThenGoesOn)
{
    const Bytes run = noise(100, 5);
    const TempFile input("X" + run + "\rrest"), output("");
    for (const std::size_t room : {0, 1, 2, 3, 4, 5, 299, 300, 301}) {
        const std::size_t fill = detail::out_size - 1 - room; // behind the echo of X
        const auto keyhex_with_room = [&] {
            dup2(open(input.path().c_str(), O_RDONLY), 0);
            dup2(open(output.path().c_str(), O_WRONLY | O_TRUNC), 1);
            Console con = attach("keyhex", 0);
            con.con_in_echo();
            for (std::size_t i = 0; i < fill; ++i)
                con.con_out('.');
            con.echo_hex_until(13);
            con.terminate(con.con_in_echo());
        };
        EXPECT_EXIT(keyhex_with_room(), testing::ExitedWithCode(13), "") << room << " bytes of room";
        Bytes expected(fill + 1, '.');
        expected[0] = 'X';
        expected.append(shown(run)).push_back('\r');
        const int out = open(output.path().c_str(), O_RDONLY);
        Bytes got(expected.size() + 16, '\0');
        got.resize(static_cast<std::size_t>(std::max<ssize_t>(0, read(out, got.data(), got.size()))));
        close(out);
        EXPECT_BYTES(expected, got) << room << " bytes of room";
    }
}

// keyhex's loop by a path against the same loop a byte at a time, on input
// fed the given way with Enter at offsets within and around the vector
// width, half a pipe and the 64 KiB block: the same bytes out, status,
// message and unread rest.
struct Way {
    const char* name;
    Feed feed;
    std::size_t chunk;
};

const Way ways[] = {
    {"file", Feed::file, 0},
    {"pipe", Feed::pipe, 0},
    {"pipe_in_random_chunks", Feed::pipe, 3000},
    {"socket", Feed::socket, 0},
};

void PrintTo(const Way& w, std::ostream* os)
{
    *os << w.name;
}

std::vector<std::size_t> enter_offsets()
{
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < 50; ++i)
        offsets.push_back(i);
    for (const std::size_t block : {32768, 65536, 131072})
        for (std::size_t i = block - 18; i <= block + 18; ++i)
            offsets.push_back(i);
    return offsets;
}

class FastPath : public testing::TestWithParam<std::tuple<Path, Way>> {
protected:
    Outcome run_by(const char* path, const Bytes& input)
    {
        const auto& [p, way] = GetParam();
        Job j{KEYHEX_BY_PATH, {path}, input, way.feed};
        j.chunk = way.chunk;
        return run(j);
    }

    void same_as_one_at_a_time(const Bytes& input, const std::string& what)
    {
        const Outcome bytes = run_by("bytes", input);
        const std::size_t enter = input.find('\r');
        EXPECT_BYTES(enter == Bytes::npos ? shown(input) : shown(input.substr(0, enter)) + "\r", bytes.out) << what;
        const Outcome fast = run_by(std::get<0>(GetParam()).name, input);
        EXPECT_BYTES(bytes.out, fast.out) << what;
        EXPECT_EQ(bytes.status, fast.status) << what;
        EXPECT_EQ(bytes.err, fast.err) << what;
        EXPECT_BYTES(bytes.unread, fast.unread) << what;
    }
};

TEST_P(FastPath, SameAsOneAtATimeWhereverEnterFalls)
{
    // Enter only where it is put, then a rest with another.
    const Bytes before = noise(131072 + 18, 2);
    const Bytes rest = noise(100, 3) + "\r";
    for (const std::size_t at : enter_offsets())
        same_as_one_at_a_time(before.substr(0, at) + "\r" + rest, "Enter at " + std::to_string(at));
}

TEST_P(FastPath, SameAsOneAtATimeWhenInputEndsFirst)
{
    const Bytes input = noise(65536 + 17, 4);
    for (const std::size_t size : {0, 1, 15, 16, 17, 65535, 65536, 65537, 65553})
        same_as_one_at_a_time(input.substr(0, size), std::to_string(size) + " bytes, no Enter");
}

INSTANTIATE_TEST_SUITE_P(Paths, FastPath, testing::Combine(testing::ValuesIn(paths()), testing::ValuesIn(ways)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

} // namespace
} // namespace nybble::test
