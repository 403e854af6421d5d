// gdb's remote serial protocol at the level of bytes: what the bytes from
// gdb come to (packets, acknowledgements, the interrupt byte), and the
// bytes of a packet to send back. Nothing here knows a socket or a target,
// so the same bytes always come to the same events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nybble::gdb {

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
    Kind kind;
    std::string data = {}; // for a packet

    bool operator==(const Event&) const = default;
};

// Turns bytes from gdb into events, as they come, in any pieces: the events
// depend only on the bytes, never on how they were split.
class Parser {
public:
    // limit: the longest payload taken, decoded; a longer one is too_long.
    explicit Parser(std::size_t limit) : limit_(limit) { }

    // Appends to out what these bytes complete.
    void feed(std::string_view bytes, std::vector<Event>& out);

    // Whether a packet has begun and not yet ended.
    bool inside() const { return state_ != State::between; }

private:
    enum class State : std::uint8_t { between, data, escaped, repeat, sum_high, sum_low };
    void end(Event::Kind kind, std::vector<Event>& out);

    std::size_t limit_;
    State state_ = State::between;
    bool broken_ = false; // a bad escape or repeat: malformed once it ends
    bool over_ = false; // past the limit: too_long once it ends
    std::uint8_t sum_ = 0; // of the bytes between '$' and '#'
    std::uint8_t sent_ = 0; // the checksum after '#', so far
    std::string data_;
};

// The events of bytes fed all at once.
std::vector<Event> parse(std::string_view bytes, std::size_t limit);

// The whole packet for payload: '$', the payload with '#', '$', '}' and
// '*' escaped, '#' and the checksum.
std::string frame(std::string_view payload);

// Hex, as the protocol writes numbers and bytes: lower case.
void append_hex(std::string& to, const std::uint8_t* bytes, std::size_t n);
std::string hex(std::string_view text);
// Bytes from hex, two digits each; false for anything else.
bool unhex(std::string_view digits, std::vector<std::uint8_t>& bytes);

// A number in hex at the start of text, up to the first of the stop
// characters or the end, stepped past; false when there are no digits
// there, a character that is neither, or more than fits in 64 bits.
bool take_number(std::string_view& text, std::uint64_t& n, std::string_view stops);

} // namespace nybble::gdb
