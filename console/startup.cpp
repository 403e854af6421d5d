// Start-up: the command line, --help and --version, and the messages.
#include "console.hpp"
#include "digits.hpp"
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

// One line of text, built without allocation and written in one call.
class Line {
public:
    Line() { buf_[0] = '\0'; }
    Line& add(const char* s);
    // s with bytes that could upset a terminal as \xNN, and cut in the
    // middle with "..." when long, so that the rest of the line still fits.
    Line& escaped(const char* s);
    // s escaped, in single quotes.
    Line& quoted(const char* s);
    const char* text() const { return buf_; }
    // Ends the line and writes it; returns 0 or -errno.
    int send(int fd);

private:
    char buf_[4096]; // a help text and a line more
    std::size_t n_ = 0;
};

Line& Line::add(const char* s)
{
    while (*s && n_ < sizeof buf_ - 1) // room is kept for the newline
        buf_[n_++] = *s++;
    buf_[n_] = '\0';
    return *this;
}

namespace {

bool plain(unsigned char c)
{
    return c >= 32 && c < 127 && c != '\\';
}

std::size_t width(unsigned char c)
{
    return plain(c) ? 1 : 4;
}

} // namespace

Line& Line::escaped(const char* s)
{
    // At most this much of the line, so that what follows it still fits.
    constexpr std::size_t most = 256;
    constexpr std::size_t half = (most - 3) / 2;
    const auto* b = reinterpret_cast<const unsigned char*>(s);
    std::size_t len = 0, total = 0;
    for (; b[len]; ++len)
        total += width(b[len]);
    std::size_t head = len, tail = 0; // bytes kept from the start and the end
    if (total > most) {
        std::size_t w = 0;
        for (head = 0; w + width(b[head]) <= half; ++head)
            w += width(b[head]);
        for (w = 0; w + width(b[len - tail - 1]) <= half; ++tail)
            w += width(b[len - tail - 1]);
    }
    const auto put = [this](unsigned char c) {
        constexpr const char* hex = hex_digits;
        if (plain(c)) {
            const char one[] = {static_cast<char>(c), '\0'};
            add(one);
        } else {
            const char esc[] = {'\\', 'x', hex[c >> 4], hex[c & 15], '\0'};
            add(esc);
        }
    };
    for (std::size_t i = 0; i < head; ++i)
        put(b[i]);
    if (head < len) {
        add("...");
        for (std::size_t i = len - tail; i < len; ++i)
            put(b[i]);
    }
    return *this;
}

Line& Line::quoted(const char* s)
{
    return add("'").escaped(s).add("'");
}

int Line::send(int fd)
{
    buf_[n_++] = '\n';
    return write_all(fd, buf_, n_);
}

namespace {

// Writes an answer to --help or --version and ends; a failure to write it
// is signed by the program that answers.
[[noreturn]] void answer(const Program& program, Line& line)
{
    program_name = program.name;
    if (const int err = line.send(1)) {
        say("write error", std::strerror(-err));
        _exit(1);
    }
    _exit(0);
}

int digit_value(char c, unsigned base)
{
    const int d = hex_value(c);
    return d < static_cast<int>(base) ? d : -1;
}

} // namespace

void say(const char* what, const char* why, const char* more)
{
    Line line;
    if (mid_line())
        line.add("\n");
    line.escaped(program_name).add(": ").escaped(what).add(": ").add(why);
    if (more)
        line.add(": ").add(more);
    line.send(2);
}

} // namespace nybble::detail

namespace nybble {

void usage_error(const Program& program, int status, const char* what, const char* arg, const char* why)
{
    detail::Line line;
    line.escaped(program.name).add(": ").add(what);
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
    detail::answer(program, line);
}

void version(const Program& program)
{
    detail::Line line;
    line.add(program.name).add(" (nybble) ").add(NYBBLE_VERSION);
    detail::answer(program, line);
}

const char* parse_word(const char* text, std::uint16_t& word)
{
    unsigned base = 10;
    const char* p = text;
    if (*p == '\0')
        return "empty";
    if (*p == '-' || *p == '+')
        return "a word has no sign, it is from 0 to 65535";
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

Scanner::Scanner(int argc, char* const argv[], const Program& program)
    : arg_(argv + 1), end_(argv + argc), program_(program)
{
    // Every option before "--" is taken, in order, before any operand is
    // looked at, as GNU tools do: so --help and --version answer wherever
    // they stand, and the first of them wins.
    for (Scanner options = *this; options.next();) { }
}

bool Scanner::next()
{
    while (arg_ < end_) {
        const char* arg = *arg_++;
        option_ = nullptr;
        value_ = arg;
        if (!options_ || arg[0] != '-' || arg[1] == '\0') {
            options_ = options_ && !program_.options_end_at_operand;
            return true;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_ = false;
            continue;
        }
        if (std::strcmp(arg, "--help") == 0)
            help(program_);
        if (std::strcmp(arg, "--version") == 0)
            version(program_);
        for (std::size_t i = 0; i < program_.option_count; ++i) {
            const Option& o = program_.options[i];
            const std::size_t n = std::strlen(o.name);
            if (std::strncmp(arg, o.name, n) != 0 || (arg[n] != '\0' && arg[n] != '='))
                continue;
            option_ = &o;
            if (!o.value) { // a flag
                if (arg[n] == '=')
                    usage_error(program_, program_.usage_status, "option", arg, "takes no value");
                value_ = nullptr;
            } else if (arg[n] == '=') {
                value_ = arg + n + 1;
            } else if (arg_ < end_) {
                value_ = *arg_++;
            } else {
                detail::Line why;
                why.add("needs a ").add(o.value);
                usage_error(program_, program_.usage_status, "option", arg, why.text());
            }
            return true;
        }
        // A number with a sign, where a word is taken, is a word to refuse.
        if (program_.operands == Operands::word && arg[1] >= '0' && arg[1] <= '9')
            return true;
        usage_error(program_, program_.usage_status, "option", arg, "unknown");
    }
    return false;
}

Console start(int argc, char* argv[], const Program& program)
{
    detail::program_name = program.name;
    const int bad = program.usage_status;
    const char* word_text = nullptr;
    for (Scanner args(argc, argv, program); args.next();) {
        if (program.operands == Operands::none)
            usage_error(program, bad, "operand", args.value(), "none is taken");
        if (word_text)
            usage_error(program, bad, "operand", args.value(), "only one word is taken");
        word_text = args.value();
    }
    std::uint16_t word = 0;
    if (program.operands == Operands::word) {
        if (!word_text)
            usage_error(program, bad, "word", nullptr, "missing");
        if (const char* why = parse_word(word_text, word))
            usage_error(program, bad, "word", word_text, why);
    }
    return attach(program.name, word);
}

} // namespace nybble
