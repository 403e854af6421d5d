// Hex digits, and numbers as NASM writes them: what every part of nybble
// that shows a number in hex shares, the disassembler and the trace too.
#pragma once

namespace nybble {

inline constexpr char hex_digits[] = "0123456789ABCDEF";

// What hex digit c is worth, in either case; -1 for no digit.
constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// digits hex digits of v, upper case, with a leading 0 where the first is a
// letter, so that nasm reads a number and not a name, then h: 41h, 0Dh,
// 0FFh. Writes at p and returns the end of what it wrote.
constexpr char* put_nasm_hex(char* p, unsigned v, int digits)
{
    if (((v >> (4 * (digits - 1))) & 15) > 9)
        *p++ = '0';
    for (int i = digits - 1; i >= 0; --i)
        *p++ = hex_digits[(v >> (4 * i)) & 15];
    *p++ = 'h';
    return p;
}

} // namespace nybble
