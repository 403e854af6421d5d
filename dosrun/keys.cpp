// Keys as a PC's keyboard gives them, from a terminal's bytes: its escape
// sequences (xterm's and the Linux console's, which most terminals and
// tmux send) decoded into the keys the PC has, with their scan codes.
#include "keys.hpp"

#include "machine.hpp"

#include <cstdio>
#include <cstring>

#include <poll.h>

namespace nybble::dosrun {

namespace {

constexpr std::uint8_t esc = 0x1B, del = 0x7F, lf = 0x0A;

// How long the next byte of a sequence may take: a terminal sends a
// sequence in one write, so its bytes come together; an Esc typed alone
// has nothing behind it for far longer.
constexpr int sequence_gap_ms = 25;

// A key that types no byte: its scan code alone, with Shift, Ctrl and Alt;
// grey keys give E0h but with Alt.
struct Codes {
    std::uint8_t plain, shift, ctrl, alt;
    bool grey;
};

constexpr Codes up{0x48, 0x48, 0x8D, 0x98, true}, down{0x50, 0x50, 0x91, 0xA0, true},
    right{0x4D, 0x4D, 0x74, 0x9D, true}, left{0x4B, 0x4B, 0x73, 0x9B, true}, home{0x47, 0x47, 0x77, 0x97, true},
    end{0x4F, 0x4F, 0x75, 0x9F, true}, page_up{0x49, 0x49, 0x84, 0x99, true}, page_down{0x51, 0x51, 0x76, 0xA1, true},
    insert{0x52, 0x52, 0x92, 0xA2, true}, delete_{0x53, 0x53, 0x93, 0xA3, true};

constexpr Codes function_key(unsigned n) // F1 to F12
{
    if (n <= 10)
        return {static_cast<std::uint8_t>(0x3A + n), static_cast<std::uint8_t>(0x53 + n),
            static_cast<std::uint8_t>(0x5D + n), static_cast<std::uint8_t>(0x67 + n), false};
    return {static_cast<std::uint8_t>(0x7A + n), static_cast<std::uint8_t>(0x7C + n),
        static_cast<std::uint8_t>(0x7E + n), static_cast<std::uint8_t>(0x80 + n), false};
}
static_assert(function_key(1).plain == 0x3B && function_key(10).alt == 0x71 && function_key(11).plain == 0x85 &&
    function_key(12).alt == 0x8C);

// The key with xterm's modifier parameter: 1 plus 1 for Shift, 2 for Alt,
// 4 for Ctrl (8, Meta, taken for Alt). As the BIOS, Alt goes before Ctrl,
// Ctrl before Shift.
Key with(const Codes& c, unsigned modifier)
{
    const unsigned bits = modifier > 0 ? modifier - 1 : 0;
    if (bits & (2 | 8))
        return {0, c.alt};
    const std::uint8_t byte = c.grey ? 0xE0 : 0;
    if (bits & 4)
        return {byte, c.ctrl};
    return {byte, bits & 1 ? c.shift : c.plain};
}

// The key of a letter's final byte (arrows, Home, End, F1 to F4), or null.
const Codes* by_letter(std::uint8_t final)
{
    static constexpr Codes f1 = function_key(1), f2 = function_key(2), f3 = function_key(3), f4 = function_key(4);
    switch (final) {
    case 'A': return &up;
    case 'B': return &down;
    case 'C': return &right;
    case 'D': return &left;
    case 'H': return &home;
    case 'F': return &end;
    case 'P': return &f1;
    case 'Q': return &f2;
    case 'R': return &f3;
    case 'S': return &f4;
    default: return nullptr;
    }
}

// The key of "CSI n ~", or null.
const Codes* by_number(unsigned n)
{
    static constexpr Codes f[] = {function_key(1), function_key(2), function_key(3), function_key(4), function_key(5),
        function_key(6), function_key(7), function_key(8), function_key(9), function_key(10), function_key(11),
        function_key(12)};
    switch (n) {
    case 1:
    case 7: return &home;
    case 2: return &insert;
    case 3: return &delete_;
    case 4:
    case 8: return &end;
    case 5: return &page_up;
    case 6: return &page_down;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return &f[n - 11]; // F1 to F5, as rxvt and PuTTY send them
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return &f[n - 12]; // F6 to F10
    case 23:
    case 24: return &f[n - 13]; // F11, F12
    default: return nullptr;
    }
}

// Alt with a letter or a digit, as a terminal sends it: Esc, then the byte.
bool alt_key(std::uint8_t byte, Key& key)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) {
        key = {0, scan_code(byte)};
        return true;
    }
    // Alt with 1 to 9, 0, - and = has 78h to 83h.
    static constexpr char row[] = "1234567890-=";
    if (byte != 0)
        if (const char* at = std::strchr(row, byte)) {
            key = {0, static_cast<std::uint8_t>(0x78 + (at - row))};
            return true;
        }
    return false;
}

Decoded key_of(const Key& key, std::size_t length)
{
    return {Decoded::Is::key, length, key};
}

Decoded esc_alone()
{
    return key_of({esc, 0x01}, 1);
}

constexpr Service table[] = {
    {0x16, By::ah, 0x00, "read a key: AL its byte, AH its scan code", handler<&Keyboard::read_key>},
    {0x16, By::ah, 0x01, "ZF clear and AX the next key, if one is ready", handler<&Keyboard::key_ready>},
    {0x16, By::ah, 0x02, "AL = 0: no shift key is down", handler<&Keyboard::shift_keys>},
    {0x16, By::ah, 0x10, "00h, the enhanced keyboard's keys too", handler<&Keyboard::read_key>},
    {0x16, By::ah, 0x11, "01h, the enhanced keyboard's keys too", handler<&Keyboard::key_ready>},
    {0x16, By::ah, 0x12, "AX = 0: no shift key is down", handler<&Keyboard::shift_keys>},
};

} // namespace

Keyboard::Keyboard(Machine& machine) : machine_(machine), con_(machine.console())
{
    machine.serve(table, this);
}

std::span<const Service> Keyboard::rows()
{
    return table;
}

void Keyboard::read_key(Call& c)
{
    const bool enhanced = c.function >= 0x10;
    std::uint16_t ax;
    if (decoding()) {
        ax = read(enhanced).ax(enhanced);
    } else {
        const std::uint8_t byte = con_.con_in();
        ax = static_cast<std::uint16_t>(scan_code(byte) << 8 | byte);
    }
    machine_.cpu().set(cpu::Reg::ax, ax);
    std::snprintf(text_, sizeof text_, "read key %04Xh", ax);
    c.text = text_;
}

void Keyboard::key_ready(Call& c)
{
    const bool enhanced = c.function >= 0x10;
    std::uint16_t ax = 0;
    bool ready;
    if (decoding()) {
        Key key;
        ready = peek(enhanced, key);
        ax = key.ax(enhanced);
    } else {
        std::uint8_t byte = 0;
        ready = con_.con_peek(byte);
        ax = static_cast<std::uint16_t>(scan_code(byte) << 8 | byte);
    }
    machine_.set_flag(c, cpu::ZF, !ready);
    if (!ready) {
        c.text = "no key ready";
        return;
    }
    machine_.cpu().set(cpu::Reg::ax, ax);
    std::snprintf(text_, sizeof text_, "key %04Xh ready", ax);
    c.text = text_;
}

void Keyboard::shift_keys(Call& c)
{
    cpu::Cpu& cpu = machine_.cpu();
    // 12h: AH the keys only the enhanced keyboard has (its right Ctrl and Alt...).
    cpu.set(cpu::Reg::ax, c.function == 0x12 ? 0 : static_cast<std::uint16_t>(cpu.get(cpu::Reg::ax) & 0xFF00));
    c.text = "no shift key down";
}

std::uint8_t scan_code(std::uint8_t byte)
{
    // The keys from Esc to /, by scan code: their byte, then their byte with Shift.
    static constexpr char unshifted[] = "\x1B"
                                        "1234567890-=\x08\x09qwertyuiop[]\x0D"
                                        "\0asdfghjkl;'`\0\\zxcvbnm,./";
    static constexpr char shifted[] = "\x1B"
                                      "!@#$%^&*()_+\x08\x09QWERTYUIOP{}\x0D"
                                      "\0ASDFGHJKL:\"~\0|ZXCVBNM<>?";
    constexpr std::uint8_t keys = 0x35; // Esc is 01h, / is 35h
    if (byte == ' ')
        return 0x39;
    if (byte == del)
        return 0x0E; // Ctrl-Backspace, and what a terminal's Backspace sends
    if (byte == lf)
        return 0x1C; // Ctrl-Enter
    for (std::uint8_t i = 0; i < keys; ++i)
        if (byte != 0 &&
            (static_cast<std::uint8_t>(unshifted[i]) == byte || static_cast<std::uint8_t>(shifted[i]) == byte))
            return static_cast<std::uint8_t>(i + 1);
    // Ctrl with a letter types 01h to 1Ah; with 2, [, \, ], 6 and - the rest.
    if (byte >= 0x01 && byte <= 0x1A)
        return scan_code(static_cast<std::uint8_t>(byte + 'a' - 1));
    switch (byte) {
    case 0x00: return 0x03;
    case 0x1C: return 0x2B;
    case 0x1D: return 0x1B;
    case 0x1E: return 0x07;
    case 0x1F: return 0x0C;
    default: return 0;
    }
}

Decoded decode(const std::uint8_t* bytes, std::size_t n, bool complete)
{
    const Decoded more{Decoded::Is::more, 0, {}};
    if (n < 2)
        return complete ? esc_alone() : more;
    const std::uint8_t kind = bytes[1];
    if (kind != '[' && kind != 'O') {
        Key alt;
        return alt_key(kind, alt) ? key_of(alt, 2) : esc_alone();
    }
    // The Linux console's F1 to F5: Esc [ [ A to E.
    if (kind == '[' && n >= 3 && bytes[2] == '[') {
        if (n < 4)
            return complete ? esc_alone() : more;
        if (bytes[3] >= 'A' && bytes[3] <= 'E')
            return key_of(with(function_key(bytes[3] - 'A' + 1u), 1), 4);
        return {Decoded::Is::nothing, 4, {}};
    }
    // Parameters (digits, separated by ;), then one final byte.
    unsigned params[2] = {0, 0};
    unsigned count = 0;
    bool digits = false;
    for (std::size_t i = 2; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        if (b >= '0' && b <= '9') {
            if (count < 2 && params[count] < 1000)
                params[count] = params[count] * 10 + (b - '0');
            digits = true;
            continue;
        }
        if (b == ';') {
            ++count;
            digits = false;
            continue;
        }
        if (b >= 0x20 && b <= 0x3F)
            continue; // parameter and intermediate bytes no key uses
        if (b < 0x40 || b > 0x7E) // not a sequence after all
            return kind == 'O' && i == 2 ? key_of({0, scan_code('O')}, 2) : esc_alone();
        if (digits || count > 0)
            ++count;
        const std::size_t length = i + 1;
        const Decoded nothing{Decoded::Is::nothing, length, {}};
        // Esc O with a letter: the keys' other form, and xterm's modifier
        // before the letter where it sends one (Esc O 5 P).
        const unsigned modifier = count >= 2 ? params[1] : (kind == 'O' && count == 1 ? params[0] : 1);
        if (b == '~') {
            const Codes* c = kind == '[' ? by_number(params[0]) : nullptr;
            return c ? key_of(with(*c, modifier), length) : nothing;
        }
        if (kind == '[' && b == 'Z')
            return count == 0 ? key_of({0, 0x0F}, length) : nothing; // Shift-Tab
        if (const Codes* c = by_letter(b))
            if (kind == 'O' || count == 0 || params[0] <= 1)
                return key_of(with(*c, modifier), length);
        return nothing;
    }
    // Unfinished: Esc O alone is Alt-O.
    if (!complete)
        return more;
    return n == 2 && kind == 'O' ? key_of({0, scan_code('O')}, 2) : esc_alone();
}

Keyboard::Got Keyboard::take(bool wait, bool ends)
{
    if (!wait && !con_.con_ready())
        return Got::none;
    std::uint8_t byte;
    if (ends) {
        if (con_.con_read(&byte, 1) == 0)
            return Got::ended;
    } else {
        byte = con_.con_in();
    }
    bytes_[byte_count_++] = byte;
    return Got::key;
}

bool Keyboard::follows()
{
    if (con_.con_ready())
        return true;
    con_.hold_input();
    pollfd p{0, POLLIN, 0};
    return retry(0, POLLIN, Wait::in_call, [&p] { return static_cast<ssize_t>(poll(&p, 1, sequence_gap_ms)); }) > 0;
}

Keyboard::Got Keyboard::fetch(bool wait, bool ends)
{
    while (!holding_) {
        if (byte_count_ == 0)
            if (const Got got = take(wait, ends); got != Got::key)
                return got;
        Decoded d;
        if (bytes_[0] != esc) {
            d = key_of({bytes_[0], scan_code(bytes_[0])}, 1);
        } else {
            d = decode(bytes_, byte_count_, byte_count_ == sizeof bytes_);
            if (d.is == Decoded::Is::more) {
                if (follows()) {
                    if (const Got got = take(true, ends); got != Got::key)
                        return got;
                    continue;
                }
                d = decode(bytes_, byte_count_, true);
            }
        }
        byte_count_ -= d.length;
        std::memmove(bytes_, bytes_ + d.length, byte_count_);
        if (d.is == Decoded::Is::key) {
            held_ = d.key;
            holding_ = true;
        }
    }
    return Got::key;
}

Key Keyboard::read(bool enhanced)
{
    for (;;) {
        fetch(true);
        holding_ = false;
        if (enhanced || !held_.enhanced_only())
            return held_;
    }
}

bool Keyboard::peek(bool enhanced, Key& key)
{
    for (;;) {
        if (fetch(false) != Got::key)
            return false;
        if (enhanced || !held_.enhanced_only()) {
            key = held_;
            return true;
        }
        holding_ = false;
    }
}

std::uint8_t Keyboard::read_byte()
{
    if (const std::uint8_t scan = scan_next_) {
        scan_next_ = 0;
        return scan;
    }
    const Key key = read(false);
    const std::uint8_t al = static_cast<std::uint8_t>(key.ax(false));
    if (al == 0)
        scan_next_ = key.scan;
    return al;
}

bool Keyboard::byte_ready()
{
    return scan_next_ != 0 || holding_ || byte_count_ > 0 || con_.con_ready();
}

bool Keyboard::read_byte_now(std::uint8_t& byte)
{
    Key key;
    if (scan_next_ == 0 && !peek(false, key))
        return false;
    byte = read_byte();
    return true;
}

bool Keyboard::read_typed(std::uint8_t& byte, bool ends)
{
    scan_next_ = 0;
    for (;;) {
        if (fetch(true, ends) == Got::ended)
            return false;
        holding_ = false;
        if (held_.ax(false) & 0xFF) {
            byte = held_.byte;
            return true;
        }
    }
}

void Keyboard::discard()
{
    con_.con_discard();
    holding_ = false;
    byte_count_ = 0;
    scan_next_ = 0;
}

} // namespace nybble::dosrun
