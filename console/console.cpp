// Start-up: the command line, --help and --version, and the messages.
#include "console.hpp"
#include "internal.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <unistd.h>

#ifndef NYBBLE_VERSION
#error "NYBBLE_VERSION must be set by the build"
#endif

namespace nybble::detail {

constinit const char* program_name = "nybble";

namespace {

// One line of text, built without allocation and written in one call.
class Line {
public:
    Line& add(const char* s)
    {
        while (*s && n_ < sizeof buf_ - 1)
            buf_[n_++] = *s++;
        return *this;
    }

    // s in single quotes, with bytes that could upset a terminal as \xNN.
    Line& quoted(const char* s)
    {
        static constexpr char hex[] = "0123456789ABCDEF";
        add("'");
        for (; *s && n_ < sizeof buf_ - 8; ++s) {
            const auto c = static_cast<unsigned char>(*s);
            if (c >= 32 && c < 127 && c != '\\') {
                buf_[n_++] = static_cast<char>(c);
            } else {
                const char esc[] = {'\\', 'x', hex[c >> 4], hex[c & 15], '\0'};
                add(esc);
            }
        }
        return add(*s ? "...'" : "'");
    }

    // Returns 0 or an errno.
    int send(int fd)
    {
        buf_[n_++] = '\n';
        for (const char* p = buf_; p != buf_ + n_;) {
            const ssize_t w = write(fd, p, static_cast<std::size_t>(buf_ + n_ - p));
            if (w > 0)
                p += w;
            else if (w == 0 || errno != EINTR)
                return w == 0 ? EIO : errno;
        }
        return 0;
    }

private:
    char buf_[1024];
    std::size_t n_ = 0;
};

// Writes an answer to --help or --version and ends.
[[noreturn]] void answer(Line& line)
{
    if (const int err = line.send(1)) {
        say("write error", std::strerror(err));
        _exit(1);
    }
    _exit(0);
}

int digit_value(char c, unsigned base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

void say(const char* what, const char* why)
{
    Line().add(program_name).add(": ").add(what).add(": ").add(why).send(2);
}

} // namespace nybble::detail

namespace nybble {

void usage_error(const Program& program, int status, const char* what, const char* arg, const char* why)
{
    detail::Line line;
    line.add(program.name).add(": ").add(what);
    if (arg)
        line.add(" ").quoted(arg);
    line.add(": ").add(why).add(" (usage: ").add(program.name);
    if (*program.synopsis)
        line.add(" ").add(program.synopsis);
    line.add(")").send(2);
    _exit(status);
}

void help(const Program& program)
{
    detail::Line line;
    line.add("usage: ").add(program.name);
    if (*program.synopsis)
        line.add(" ").add(program.synopsis);
    line.add("\n       ").add(program.name).add(" --help | --version\n").add(program.summary);
    detail::answer(line);
}

void version(const Program& program)
{
    detail::Line line;
    line.add(program.name).add(" (nybble) ").add(NYBBLE_VERSION);
    detail::answer(line);
}

const char* parse_word(const char* text, std::uint16_t& word)
{
    unsigned base = 10;
    const char* p = text;
    if (*p == '\0')
        return "empty";
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        if (*p == '\0')
            return "no hex digits after 0x";
    }
    std::uint32_t value = 0;
    for (; *p; ++p) {
        const int digit = detail::digit_value(*p, base);
        if (digit < 0)
            return base == 16 ? "not a hex number after 0x" : "not a decimal number or 0x and hex";
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFF)
            return "over 65535";
    }
    word = static_cast<std::uint16_t>(value);
    return nullptr;
}

Console attach(const char* name, std::uint16_t word)
{
    detail::program_name = name;
    return Console(detail::start_cursors(), word);
}

Console start(int argc, char* argv[], const Program& program)
{
    detail::program_name = program.name;
    const char* word_text = nullptr;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                options = false;
                continue;
            }
            if (std::strcmp(arg, "--help") == 0)
                help(program);
            if (std::strcmp(arg, "--version") == 0)
                version(program);
            usage_error(program, 2, "option", arg, "unknown");
        }
        if (program.operands == Operands::none)
            usage_error(program, 2, "operand", arg, "none is taken");
        if (word_text)
            usage_error(program, 2, "operand", arg, "only one word is taken");
        word_text = arg;
    }
    std::uint16_t word = 0;
    if (program.operands == Operands::word) {
        if (!word_text)
            usage_error(program, 2, "word", nullptr, "missing");
        if (const char* why = parse_word(word_text, word))
            usage_error(program, 2, "word", word_text, why);
    }
    return attach(program.name, word);
}

} // namespace nybble
