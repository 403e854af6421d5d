// gdb's packets as bytes: what the parser makes of good and broken input,
// in whole and in pieces, and that random bytes never upset it.
#include "gdb_packets.hpp"

#include <gtest/gtest.h>

#include <random>

namespace nybble::gdb {
namespace {

using Kind = Event::Kind;

// A packet with the checksum it should have.
std::string framed(std::string_view raw)
{
    unsigned sum = 0;
    for (const char c : raw)
        sum += static_cast<std::uint8_t>(c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", sum & 0xFF);
    std::string packet(1, '$');
    packet += raw;
    packet += '#';
    return packet + digits;
}

// An event that owns its payload, for comparing.
struct Seen {
    Kind kind;
    std::string data = {};
};

std::string show(const std::vector<Seen>& events)
{
    static const char* const names[] = {"packet", "bad_checksum", "malformed", "too_long", "ack", "nak", "interrupt"};
    std::string s;
    for (const Seen& e : events) {
        s += names[static_cast<int>(e.kind)];
        if (e.kind == Kind::packet)
            s += "(" + e.data + ")";
        s += " ";
    }
    return s;
}

// The events of these bytes, fed in pieces of at most piece bytes.
std::vector<Seen> parse(Parser& parser, std::string_view bytes, std::size_t piece = 1 << 20)
{
    std::vector<Seen> events;
    while (!bytes.empty()) {
        std::string_view part = bytes.substr(0, piece);
        bytes.remove_prefix(part.size());
        for (Event e; parser.take(part, e);)
            events.push_back({e.kind, std::string(e.data)});
    }
    return events;
}

std::vector<Seen> parse(std::string_view bytes, std::size_t limit, std::size_t piece = 1 << 20)
{
    Parser parser(limit);
    return parse(parser, bytes, piece);
}

// A packet as the stub sends it.
std::string frame(std::string_view payload)
{
    Packet packet;
    packet.add(payload);
    return std::string(packet.bytes());
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<Seen> events;
};

TEST(GdbPackets, EachInputComesToItsEvents)
{
    const std::string long_payload(16, 'x');
    const Case cases[] = {
        {"a packet", framed("g"), {{Kind::packet, "g"}}},
        {"the empty packet", "$#00", {{Kind::packet, ""}}},
        {"acks, a nak and the interrupt", "+-\x03+", {{Kind::ack}, {Kind::nak}, {Kind::interrupt}, {Kind::ack}}},
        {"noise between packets is dropped", "xyz\r\n" + framed("?"), {{Kind::packet, "?"}}},
        {"upper-case checksum digits", "$g#67", {{Kind::packet, "g"}}},
        {"a wrong checksum", "$g#00", {{Kind::bad_checksum}}},
        {"a checksum that is not hex", "$g#6z" + framed("?"), {{Kind::bad_checksum}, {Kind::packet, "?"}}},
        {"escapes", framed("X0,3:}\x03}\x04}]"), {{Kind::packet, "X0,3:#$}"}}},
        {"an escape with nothing after it", framed("ab}"), {{Kind::malformed}}},
        {"run-length", framed("a* b"), {{Kind::packet, "aaaab"}}},
        {"run-length of an escaped byte", framed("}]*!"), {{Kind::packet, "}}}}}"}}},
        {"run-length with nothing before it", framed("* "), {{Kind::malformed}}},
        {"run-length count too small", framed("a*\x1e"), {{Kind::malformed}}},
        {"run-length count cut short by the end", framed("a*"), {{Kind::malformed}}},
        {"a '$' cuts a packet short", "$ab" + framed("c"), {{Kind::malformed}, {Kind::packet, "c"}}},
        {"a packet at the limit", framed(long_payload), {{Kind::packet, long_payload}}},
        {"a packet over the limit", framed(long_payload + "y") + framed("?"), {{Kind::too_long}, {Kind::packet, "?"}}},
        {"run-length over the limit", framed("x*~"), {{Kind::too_long}}},
        {"0x03 inside a packet is data", framed("a\x03"), {{Kind::packet, "a\x03"}}},
        {"a packet never ended", "$abc", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(c.events), show(parse(c.bytes, 16))) << c.name;
        // The same bytes one at a time come to the same events.
        EXPECT_EQ(show(c.events), show(parse(c.bytes, 16, 1))) << c.name << ", a byte at a time";
    }
}

TEST(GdbPackets, FramedPayloadsParseBackWhole)
{
    std::string every;
    for (int c = 0; c < 256; ++c)
        every += static_cast<char>(c);
    for (const std::string& payload : {std::string("OK"), std::string("}#$*"), every}) {
        const auto events = parse(frame(payload), 1024);
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(Kind::packet, events[0].kind);
        EXPECT_EQ(payload, events[0].data);
    }
    EXPECT_EQ("$OK#9a", frame("OK"));
}

TEST(GdbPackets, NumbersAndHex)
{
    std::string_view text = "1f,2:rest";
    std::uint64_t n;
    ASSERT_TRUE(take_number(text, n, ","));
    EXPECT_EQ(0x1fu, n);
    EXPECT_EQ(",2:rest", text);
    for (std::string_view bad : {"", ",1", "1g", "12345678123456789"}) {
        std::string_view t = bad;
        EXPECT_FALSE(take_number(t, n, ",")) << bad;
    }
    std::uint8_t bytes[3];
    std::size_t size;
    ASSERT_TRUE(unhex("00ff7A", bytes, 3, size));
    EXPECT_EQ(3u, size);
    EXPECT_EQ(0x00, bytes[0]);
    EXPECT_EQ(0xff, bytes[1]);
    EXPECT_EQ(0x7a, bytes[2]);
    EXPECT_FALSE(unhex("abc", bytes, 3, size));
    EXPECT_FALSE(unhex("0g", bytes, 3, size));
    EXPECT_FALSE(unhex("00112233", bytes, 3, size)) << "more than there is room for";
    Packet packet;
    packet.add_hex(bytes, 2);
    EXPECT_EQ("$00ff#2c", packet.bytes());
}

// Random bytes, weighted towards the protocol's own, in random pieces:
// the parser takes them all (the sanitizers watch its memory), never
// makes a payload over its limit, and ends up between packets once it
// sees a whole packet after them.
TEST(GdbPackets, RandomBytesNeverUpsetIt)
{
    std::mt19937 random(2026);
    const char special[] = {'$', '#', '}', '*', '+', '-', '\x03', '0', 'a', 'f', 'F', ' ', '~'};
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        const std::size_t n = random() % 200;
        for (std::size_t i = 0; i < n; ++i)
            bytes += random() % 2 ? special[random() % sizeof special] : static_cast<char>(random());
        Parser parser(32);
        for (const Seen& e : parse(parser, bytes, 1 + random() % 16))
            ASSERT_LE(e.data.size(), 32u);
        const auto after = parse(parser, "#00" + framed("?"));
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(show({{Kind::packet, "?"}}), show({after.back()})) << round;
        EXPECT_FALSE(parser.inside());
    }
}

} // namespace
} // namespace nybble::gdb
