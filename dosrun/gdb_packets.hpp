// gdb's remote serial protocol at the level of bytes: what the bytes from
// gdb come to (packets, acknowledgements, the interrupt byte), and the
// bytes of a packet to send back. Nothing here knows a socket or a target,
// so the same bytes always come to the same events; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nybble::gdb {

// The longest payload taken from gdb, decoded, as qSupported tells it.
inline constexpr std::size_t packet_size = 0x4000;

// One thing gdb sent.
struct Event {
    enum class Kind : std::uint8_t {
        packet, // a whole packet whose checksum held; data is its payload, decoded
        bad_checksum, // a whole packet whose checksum did not hold, or was not hex
        malformed, // a packet cut short by a '$', or with a bad escape or repeat
        too_long, // a packet whose payload would exceed the parser's limit
        ack, // '+'
        nak, // '-': the last packet sent is wanted again
        interrupt, // the 0x03 byte between packets: stop the program
    };
    Kind kind = Kind::ack;
    std::string_view data = {}; // a packet's, in the parser: good until its next take()
};

// Turns bytes from gdb into events, as they come, in any pieces: the events
// depend only on the bytes, never on how they were split.
class Parser {
public:
    // limit: the longest payload taken, decoded, at most packet_size; a
    // longer one is too_long.
    explicit Parser(std::size_t limit = packet_size) : limit_(limit < packet_size ? limit : packet_size) { }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Takes bytes from the front of bytes up to the one that completes an
    // event, and returns true with event set; or takes them all and
    // returns false.
    bool take(std::string_view& bytes, Event& event);

    // Whether a packet has begun and not yet ended.
    bool inside() const { return state_ != State::between; }

private:
    enum class State : std::uint8_t { between, data, escaped, repeat, sum_high, sum_low };
    void end(Event::Kind kind, Event& event);

    std::size_t limit_;
    State state_ = State::between;
    bool broken_ = false; // a bad escape or repeat: malformed once it ends
    bool over_ = false; // past the limit: too_long once it ends
    std::uint8_t sum_ = 0; // of the bytes between '$' and '#'
    std::uint8_t sent_ = 0; // the checksum after '#', so far
    std::size_t size_ = 0;
    char data_[packet_size];
};

// A packet on its way out, built in place: '$', the payload with '#', '$',
// '}' and '*' escaped, '#' and the checksum.
class Packet {
public:
    Packet() { clear(); }
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    void clear();
    void add(char c);
    void add(std::string_view text);
    // Hex, as the protocol writes numbers and bytes: lower case.
    void add_hex(const std::uint8_t* bytes, std::size_t n);
    // printf's format, for a number or two.
    [[gnu::format(printf, 2, 3)]] void add_format(const char* format, ...);
    // The whole packet, checksum and all; good until the next change.
    std::string_view bytes();
    // Whether something added found no room, and was left out.
    bool overflowed() const { return overflowed_; }

    // Room enough for memory read in packet_size / 2 bytes, as hex.
    static constexpr std::size_t room = 2 * packet_size + 8;

private:
    char bytes_[room];
    std::size_t size_ = 0;
    std::uint8_t sum_ = 0;
    bool overflowed_ = false;
};

// Bytes from hex, two digits each, into to (room bytes); false for
// anything else, or too many.
bool unhex(std::string_view digits, std::uint8_t* to, std::size_t room, std::size_t& n);

// A number in hex at the start of text, up to the first of the stop
// characters or the end, stepped past; false when there are no digits
// there, a character that is neither, or more than fits in 64 bits.
bool take_number(std::string_view& text, std::uint64_t& n, std::string_view stops);

} // namespace nybble::gdb
