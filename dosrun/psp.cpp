// The PSP, command tail, FCBs and environment a program starts with, laid
// out as DOS 5 and its COMMAND.COM lay them out.
#include "psp.hpp"

#include <cstring>

namespace nybble::dosrun {

namespace {

constexpr std::uint8_t cr = 0x0D;

// Where a file name in an FCB ends, as function 29h has it.
bool terminator(char c)
{
    return static_cast<unsigned char>(c) <= ' ' || std::strchr(":.;,=+/\\\"[]<>|", c) != nullptr;
}
bool separator(char c)
{
    return c == ' ' || c == '\t' || (c != '\0' && std::strchr(":.;,=+", c) != nullptr);
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// One field of an FCB name, width bytes from text; sets wild on a ?.
const char* field(const char* text, std::uint8_t* to, int width, bool& wild)
{
    int i = 0;
    for (; !terminator(*text); ++text) {
        if (*text == '*') {
            for (; i < width; ++i)
                to[i] = '?';
            wild = true;
        } else if (i < width) {
            wild |= *text == '?';
            to[i++] = static_cast<std::uint8_t>(upper(*text));
        }
    }
    return text;
}

void put_word(std::uint8_t* at, std::uint16_t w)
{
    at[0] = static_cast<std::uint8_t>(w);
    at[1] = static_cast<std::uint8_t>(w >> 8);
}

void put_far(std::uint8_t* at, std::uint32_t segment_offset)
{
    put_word(at, static_cast<std::uint16_t>(segment_offset));
    put_word(at + 2, static_cast<std::uint16_t>(segment_offset >> 16));
}

} // namespace

bool command_tail(const char* const* args, std::size_t n, std::uint8_t (&tail)[128])
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t length = std::strlen(args[i]);
        if (at + 1 + length > tail_room)
            return false;
        tail[1 + at++] = ' ';
        std::memcpy(tail + 1 + at, args[i], length);
        at += length;
    }
    tail[0] = static_cast<std::uint8_t>(at);
    tail[1 + at] = cr;
    std::memset(tail + 2 + at, 0, sizeof tail - 2 - at);
    return true;
}

std::uint8_t parse_fcb(const char* text, std::uint8_t (&fcb)[12], const char** end)
{
    fcb[0] = 0;
    std::memset(fcb + 1, ' ', 11);
    while (separator(*text))
        ++text;
    std::uint8_t al = 0;
    if (*text && text[1] == ':' && upper(*text) >= 'A' && upper(*text) <= 'Z') {
        fcb[0] = static_cast<std::uint8_t>(upper(*text) - 'A' + 1);
        if (fcb[0] != 3) // C: is the only drive
            al = 0xFF;
        text += 2;
    }
    bool wild = false;
    text = field(text, fcb + 1, 8, wild);
    if (*text == '.')
        text = field(text + 1, fcb + 9, 3, wild);
    if (end)
        *end = text;
    return al == 0xFF ? al : wild;
}

std::size_t environment(const char* const* vars, std::size_t n, const char* program, std::uint8_t* to, std::size_t room)
{
    // Each later NAME replaces an earlier one, as SET does.
    const char* defaults[] = {"PATH=C:\\", "COMSPEC=C:\\COMMAND.COM"};
    std::size_t at = 0;
    const auto add = [&](const char* entry) {
        const std::size_t length = std::strlen(entry) + 1;
        if (at + length > room)
            return false;
        std::memcpy(to + at, entry, length);
        at += length;
        return true;
    };
    const auto same_name = [](const char* a, const char* b) {
        for (; *a != '=' && *b != '='; ++a, ++b)
            if (upper(*a) != upper(*b))
                return false;
        return *a == '=' && *b == '=';
    };
    const auto later = [&](std::size_t from, const char* entry) {
        for (std::size_t i = from; i < n; ++i)
            if (same_name(vars[i], entry))
                return true;
        return false;
    };
    for (const char* d : defaults)
        if (!later(0, d) && !add(d))
            return 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (later(i + 1, vars[i]))
            continue;
        const std::size_t start = at;
        if (!add(vars[i]))
            return 0;
        for (std::size_t j = start; to[j] != '='; ++j) // names are uppercase, as SET makes them
            to[j] = static_cast<std::uint8_t>(upper(static_cast<char>(to[j])));
    }
    if (at + 3 > room)
        return 0;
    to[at++] = 0;
    to[at++] = 1;
    to[at++] = 0;
    if (!add(program))
        return 0;
    return at;
}

const char* environment_entry_error(const char* entry)
{
    const char* eq = std::strchr(entry, '=');
    if (!eq)
        return "not NAME=VALUE";
    if (eq == entry)
        return "an empty name";
    for (const char* c = entry; *c; ++c)
        if (static_cast<unsigned char>(*c) < ' ' || static_cast<unsigned char>(*c) > '~')
            return "a character that is not printable ASCII";
    return nullptr;
}

std::uint16_t write_psp(std::uint8_t* memory, const Psp& p)
{
    std::uint8_t* psp = memory + (static_cast<std::uint32_t>(p.segment) << 4);
    std::memset(psp, 0, 0x100);
    psp[0x00] = 0xCD; // INT 20h
    psp[0x01] = 0x20;
    put_word(psp + 0x02, p.memory_end);
    std::memcpy(psp + 0x05, p.cpm_call, 5);
    put_far(psp + 0x0A, p.int_22h);
    put_far(psp + 0x0E, p.int_23h);
    put_far(psp + 0x12, p.int_24h);
    put_word(psp + 0x16, p.segment); // no shell before it: its own parent, as COMMAND.COM's
    // The handle table: CON three times, AUX, PRN, then closed.
    const std::uint8_t handles[] = {1, 1, 1, 0, 2};
    std::memset(psp + 0x18, 0xFF, handle_count);
    std::memcpy(psp + 0x18, handles, sizeof handles);
    put_word(psp + 0x2C, p.environment);
    put_word(psp + 0x32, handle_count);
    put_far(psp + 0x34, static_cast<std::uint32_t>(p.segment) << 16 | 0x18);
    put_far(psp + 0x38, 0xFFFFFFFF);
    psp[0x40] = 5; // the version SETVER would give it
    psp[0x50] = 0xCD; // INT 21h; RETF: DOS's far call to itself
    psp[0x51] = 0x21;
    psp[0x52] = 0xCB;
    // The FCBs, from the first two of the tail's arguments.
    const char* text = reinterpret_cast<const char*>(p.tail + 1);
    std::uint8_t fcb[2][12];
    std::uint8_t valid[2];
    char tail[128];
    std::memcpy(tail, text, p.tail[0]);
    tail[p.tail[0]] = '\0';
    const char* at = tail;
    for (int i = 0; i < 2; ++i) {
        while (*at == ' ' || *at == '\t' || *at == ',' || *at == ';' || *at == '=')
            ++at;
        valid[i] = parse_fcb(at, fcb[i]) == 0xFF ? 0xFF : 0;
        while (*at && *at != ' ' && *at != '\t' && *at != ',' && *at != ';' && *at != '=')
            ++at;
    }
    std::memcpy(psp + 0x5C, fcb[0], 12);
    std::memcpy(psp + 0x6C, fcb[1], 12);
    std::memcpy(psp + 0x80, p.tail, sizeof p.tail);
    return static_cast<std::uint16_t>(valid[1] << 8 | valid[0]);
}

} // namespace nybble::dosrun
