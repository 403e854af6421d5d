// gdb's packets: $payload#sum, where sum is the payload's bytes as sent
// added modulo 256, in two hex digits. In the payload '}' escapes the byte
// after it (sent XOR 20h), and '*' repeats the byte before it: as many more
// times as the byte after the '*' less 29.
#include "gdb_packets.hpp"

#include "digits.hpp"

#include <cstdarg>
#include <cstdio>

namespace nybble::gdb {

namespace {

constexpr char lower_hex[] = "0123456789abcdef";

} // namespace

void Parser::end(Event::Kind kind, Event& event)
{
    if (kind == Event::Kind::packet && broken_)
        kind = Event::Kind::malformed;
    else if (kind == Event::Kind::packet && over_)
        kind = Event::Kind::too_long;
    event.kind = kind;
    event.data = kind == Event::Kind::packet ? std::string_view(data_, size_) : std::string_view();
    state_ = State::between;
    broken_ = over_ = false;
}

bool Parser::take(std::string_view& bytes, Event& event)
{
    while (!bytes.empty()) {
        const char c = bytes.front();
        const auto byte = static_cast<std::uint8_t>(c);
        bytes.remove_prefix(1);
        // A '$' always starts a packet: gdb never sends one inside a
        // payload, so the packet it cuts short was broken.
        if (c == '$') {
            const bool cut = state_ != State::between;
            if (cut)
                end(Event::Kind::malformed, event);
            state_ = State::data;
            sum_ = 0;
            size_ = 0;
            if (cut)
                return true;
            continue;
        }
        switch (state_) {
        case State::between:
            if (c == '+' || c == '-' || byte == 0x03) {
                event.kind = c == '+' ? Event::Kind::ack : c == '-' ? Event::Kind::nak : Event::Kind::interrupt;
                event.data = {};
                return true;
            }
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
                broken_ |= size_ == 0; // nothing to repeat
            } else if (size_ < limit_) {
                data_[size_++] = c;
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
            state_ = State::data;
            if (size_ < limit_)
                data_[size_++] = static_cast<char>(byte ^ 0x20);
            else
                over_ = true;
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
            if (broken_ || over_)
                break;
            const std::size_t n = byte - 29u;
            if (size_ + n > limit_) {
                over_ = true;
                break;
            }
            for (std::size_t i = 0; i < n; ++i, ++size_)
                data_[size_] = data_[size_ - 1];
            break;
        }
        case State::sum_high:
        case State::sum_low: {
            const int d = hex_value(c);
            if (d < 0) {
                end(Event::Kind::bad_checksum, event);
                return true;
            }
            if (state_ == State::sum_high) {
                sent_ = static_cast<std::uint8_t>(d << 4);
                state_ = State::sum_low;
                break;
            }
            sent_ = static_cast<std::uint8_t>(sent_ | d);
            end(sent_ == sum_ ? Event::Kind::packet : Event::Kind::bad_checksum, event);
            return true;
        }
        }
    }
    return false;
}

void Packet::clear()
{
    bytes_[0] = '$';
    size_ = 1;
    sum_ = 0;
    overflowed_ = false;
}

void Packet::add(char c)
{
    const bool escape = c == '#' || c == '$' || c == '}' || c == '*';
    if (size_ + (escape ? 2 : 1) + 3 > room) {
        overflowed_ = true;
        return;
    }
    if (escape) {
        bytes_[size_++] = '}';
        sum_ = static_cast<std::uint8_t>(sum_ + '}');
        c = static_cast<char>(c ^ 0x20);
    }
    bytes_[size_++] = c;
    sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
}

void Packet::add(std::string_view text)
{
    for (const char c : text)
        add(c);
}

void Packet::add_hex(const std::uint8_t* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        add(lower_hex[bytes[i] >> 4]);
        add(lower_hex[bytes[i] & 15]);
    }
}

void Packet::add_format(const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    add(std::string_view(text, n < 0 ? 0 : static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1));
}

std::string_view Packet::bytes()
{
    bytes_[size_] = '#';
    bytes_[size_ + 1] = lower_hex[sum_ >> 4];
    bytes_[size_ + 2] = lower_hex[sum_ & 15];
    return {bytes_, size_ + 3};
}

bool unhex(std::string_view digits, std::uint8_t* to, std::size_t room, std::size_t& n)
{
    if (digits.size() % 2 != 0 || digits.size() / 2 > room)
        return false;
    n = digits.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const int high = hex_value(digits[2 * i]), low = hex_value(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        to[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

bool take_number(std::string_view& text, std::uint64_t& n, std::string_view stops)
{
    std::size_t i = 0;
    n = 0;
    for (; i < text.size() && stops.find(text[i]) == std::string_view::npos; ++i) {
        const int d = hex_value(text[i]);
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
