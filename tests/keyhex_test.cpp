// keyhex through a pipe and from a regular file: output, status, unread rest.
#include "harness.hpp"

namespace nybble::test {
namespace {

struct Case {
    const char* name;
    Bytes input;
    Bytes out;
    int status;
    Bytes unread;
};

// Every byte but 13, in order, then Enter: each echoed, then its digits.
Case every_byte()
{
    static constexpr char digits[] = "0123456789ABCDEF";
    Case c{"every_byte_value", {}, {}, 13, "after"};
    for (int b = 0; b < 256; ++b) {
        if (b == 13)
            continue;
        c.input += static_cast<char>(b);
        c.out += static_cast<char>(b);
        c.out += digits[b >> 4];
        c.out += digits[b & 15];
    }
    c.input += "\rafter";
    c.out += '\r';
    return c;
}

const Case cases[] = {
    {"keys_a_b_enter", "AB\r", "A41B42\r", 13, ""},
    {"enter_first", "\r", "\r", 13, ""},
    {"byte_zero", Bytes("\0\r", 2),
        Bytes("\0"
              "00\r",
            4),
        13, ""},
    {"line_feed_does_not_end", "\n\r", "\n0A\r", 13, ""},
    {"capitals_in_digits", "a~\x1b\r",
        "a61~7E\x1b"
        "1B\r",
        13, ""},
    {"high_bytes", "\x7f\x80\xff\r",
        "\x7f"
        "7F\x80"
        "80\xff"
        "FF\r",
        13, ""},
    {"several_bytes_of_one_key", "\x1b[A\r",
        "\x1b"
        "1B[5BA41\r",
        13, ""},
    {"rest_after_enter_left_unread", "A\rXYZ\r\n", "A41\r", 13, "XYZ\r\n"},
    every_byte(),
    // Input that ends before Enter: what was read is still shown.
    {"end_at_once", "", "", 1, ""},
    {"end_after_one_key", "A", "A41", 1, ""},
    {"end_after_line_feed", "A\n", "A41\n0A", 1, ""},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class Keyhex : public testing::TestWithParam<std::tuple<Case, Feed, Build>> { };

TEST_P(Keyhex, ShowsEachByteUntilEnter)
{
    const auto& [c, feed, build] = GetParam();
    const Outcome o = run(build, "keyhex", c.input, feed);
    EXPECT_BYTES(c.out, o.out);
    EXPECT_EQ(c.status, o.status);
    EXPECT_BYTES(c.unread, o.unread);
    if (c.status == 13)
        EXPECT_EQ("", o.err);
    else
        EXPECT_TRUE(one_line_message("keyhex", o.err));
}

INSTANTIATE_TEST_SUITE_P(Cases, Keyhex,
    testing::Combine(
        testing::ValuesIn(cases), testing::Values(Feed::pipe, Feed::file, Feed::socket), testing::ValuesIn(builds())),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)) + "_" +
            name(std::get<2>(info.param));
    });

} // namespace
} // namespace nybble::test
