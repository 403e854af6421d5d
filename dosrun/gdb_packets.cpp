// gdb's packets: $payload#sum, where sum is the payload's bytes as sent
// added modulo 256, in two hex digits. In the payload '}' escapes the byte
// after it (sent XOR 20h), and '*' repeats the byte before it: as many more
// times as the byte after the '*' less 29.
#include "gdb_packets.hpp"

namespace nybble::gdb {

namespace {

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

void Parser::end(Event::Kind kind, std::vector<Event>& out)
{
    if (kind == Event::Kind::packet && broken_)
        kind = Event::Kind::malformed;
    else if (kind == Event::Kind::packet && over_)
        kind = Event::Kind::too_long;
    out.push_back({kind, kind == Event::Kind::packet ? std::move(data_) : std::string()});
    data_.clear();
    state_ = State::between;
    broken_ = over_ = false;
}

void Parser::feed(std::string_view bytes, std::vector<Event>& out)
{
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        // A '$' always starts a packet: gdb never sends one inside a
        // payload, so the packet it cuts short was broken.
        if (c == '$') {
            if (state_ != State::between)
                end(Event::Kind::malformed, out);
            state_ = State::data;
            sum_ = 0;
            continue;
        }
        switch (state_) {
        case State::between:
            if (c == '+')
                out.push_back({Event::Kind::ack, {}});
            else if (c == '-')
                out.push_back({Event::Kind::nak, {}});
            else if (byte == 0x03)
                out.push_back({Event::Kind::interrupt, {}});
            break; // anything else between packets is line noise
        case State::data:
            if (c == '#') {
                state_ = State::sum_high;
                break;
            }
            sum_ = static_cast<std::uint8_t>(sum_ + byte);
            if (c == '}') {
                state_ = State::escaped;
            } else if (c == '*') {
                state_ = State::repeat;
                broken_ |= data_.empty(); // nothing to repeat
            } else if (data_.size() < limit_) {
                data_ += c;
            } else {
                over_ = true;
            }
            break;
        case State::escaped:
            if (c == '#') { // nothing escaped: the packet ends broken
                broken_ = true;
                state_ = State::sum_high;
                break;
            }
            sum_ = static_cast<std::uint8_t>(sum_ + byte);
            if (data_.size() < limit_) {
                data_ += static_cast<char>(byte ^ 0x20);
                state_ = State::data;
            } else {
                over_ = true;
                state_ = State::data;
            }
            break;
        case State::repeat: {
            if (c == '#') { // no count: the packet ends broken
                broken_ = true;
                state_ = State::sum_high;
                break;
            }
            sum_ = static_cast<std::uint8_t>(sum_ + byte);
            state_ = State::data;
            // A count is a printable byte, 3 more or up.
            if (byte < 29 + 3 || byte > 126) {
                broken_ = true;
                break;
            }
            if (broken_)
                break;
            const std::size_t n = byte - 29u;
            if (data_.size() + n > limit_) {
                over_ = true;
                break;
            }
            data_.append(n, data_.back());
            break;
        }
        case State::sum_high:
        case State::sum_low: {
            const int d = digit(c);
            if (d < 0) {
                end(Event::Kind::bad_checksum, out);
                break;
            }
            if (state_ == State::sum_high) {
                sent_ = static_cast<std::uint8_t>(d << 4);
                state_ = State::sum_low;
                break;
            }
            sent_ = static_cast<std::uint8_t>(sent_ | d);
            end(sent_ == sum_ ? Event::Kind::packet : Event::Kind::bad_checksum, out);
            break;
        }
        }
    }
}

std::vector<Event> parse(std::string_view bytes, std::size_t limit)
{
    Parser parser(limit);
    std::vector<Event> events;
    parser.feed(bytes, events);
    return events;
}

std::string frame(std::string_view payload)
{
    std::string packet;
    packet.reserve(payload.size() + 4);
    packet += '$';
    std::uint8_t sum = 0;
    for (const char c : payload) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            packet += '}';
            packet += static_cast<char>(c ^ 0x20);
            sum = static_cast<std::uint8_t>(sum + '}' + (c ^ 0x20));
        } else {
            packet += c;
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
        }
    }
    packet += '#';
    append_hex(packet, &sum, 1);
    return packet;
}

void append_hex(std::string& to, const std::uint8_t* bytes, std::size_t n)
{
    static constexpr char lower[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        to += lower[bytes[i] >> 4];
        to += lower[bytes[i] & 15];
    }
}

std::string hex(std::string_view text)
{
    std::string out;
    append_hex(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return out;
}

bool unhex(std::string_view digits, std::vector<std::uint8_t>& bytes)
{
    if (digits.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = digit(digits[i]), low = digit(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

bool take_number(std::string_view& text, std::uint64_t& n, std::string_view stops)
{
    std::size_t i = 0;
    n = 0;
    for (; i < text.size() && stops.find(text[i]) == std::string_view::npos; ++i) {
        const int d = digit(text[i]);
        if (d < 0 || n >> 60 != 0)
            return false;
        n = n << 4 | static_cast<unsigned>(d);
    }
    if (i == 0)
        return false;
    text.remove_prefix(i);
    return true;
}

} // namespace nybble::gdb
