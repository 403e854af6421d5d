#include "listing.hpp"

#include "digits.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace nybble::dosrun {
namespace {

// nasm's columns: the line's number, the offset, the bytes in hex (a '-'
// after them where they go on in the next line), a macro's depth, then
// the source.
constexpr std::size_t offset_column = 7, bytes_column = 16, bytes_width = 18, source_column = 40;

bool is_name_char(char c, bool first)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' || c == '?' || c == '@' ||
        c == '$' || (!first && ((c >= '0' && c <= '9') || c == '#' || c == '~'));
}

// The source without its comment, its runs of blanks made one space.
void tidy(const char* from, char* to, std::size_t size)
{
    std::size_t n = 0;
    char quote = 0;
    bool blank = false;
    for (const char* p = from; *p && *p != '\n' && *p != '\r'; ++p) {
        const char c = *p == '\t' ? ' ' : *p;
        if (!quote && c == ';')
            break;
        if (quote ? c == quote : (c == '\'' || c == '"' || c == '`'))
            quote = quote ? 0 : c;
        if (c == ' ') {
            blank = n > 0;
            continue;
        }
        if (blank && n + 1 < size)
            to[n++] = ' ';
        blank = false;
        if (n + 1 < size)
            to[n++] = c;
    }
    to[n] = '\0';
}

} // namespace

const char* Listing::read(const char* file, const std::uint8_t* base, std::uint16_t origin)
{
    lines_.clear();
    labels_.clear();
    FILE* f = std::fopen(file, "re");
    if (!f) {
        std::snprintf(why_, sizeof why_, "%s: %s", file, std::strerror(errno));
        return why_;
    }
    char line[1024];
    char parent[name_size] = {};
    Label pending[8];
    std::size_t waiting = 0; // labels that wait for the next line with bytes
    unsigned number = 0;
    bool any = false;
    const char* refused = nullptr;
    while (!refused && std::fgets(line, sizeof line, f)) {
        ++number;
        const std::size_t length = std::strlen(line);
        if (length < offset_column + 8)
            continue;
        // The offset, where the line has bytes.
        bool has_offset = true;
        unsigned long offset = 0;
        for (std::size_t k = offset_column; k < offset_column + 8; ++k) {
            const int v = hex_value(line[k]);
            if (v < 0) {
                has_offset = false;
                break;
            }
            offset = offset << 4 | static_cast<unsigned>(v);
        }
        const bool macro = length > source_column && line[source_column - 4] == '<';
        const char* source = length > source_column ? line + source_column : "";
        // A label of the program's own source (not of a macro's lines).
        if (!macro) {
            const char* p = source;
            while (*p == ' ' || *p == '\t')
                ++p;
            const char* name = p;
            if (is_name_char(*p, true))
                while (is_name_char(*++p, false)) { }
            if (p > name && *p == ':' && waiting < std::size(pending)) {
                Label& l = pending[waiting++];
                const std::size_t n = static_cast<std::size_t>(p - name);
                if (*name == '.' && name[1] != '.')
                    std::snprintf(l.name, sizeof l.name, "%s%.*s", parent, static_cast<int>(n), name);
                else
                    std::snprintf(l.name, sizeof l.name, "%.*s", static_cast<int>(n), name);
                if (*name != '.')
                    std::snprintf(parent, sizeof parent, "%.*s", static_cast<int>(n), name);
            }
        }
        if (!has_offset)
            continue;
        if (offset + origin > 0xFFFF) {
            std::snprintf(
                why_, sizeof why_, "%s: line %u: offset %08lXh is past the program's segment", file, number, offset);
            refused = why_;
            break;
        }
        const auto at = static_cast<std::uint16_t>(offset + origin);
        // Its bytes, which must be the program's.
        unsigned n = 0;
        for (std::size_t k = bytes_column; k + 1 < bytes_column + bytes_width && k + 1 < length; k += 2) {
            const int hi = hex_value(line[k]), lo = hex_value(line[k + 1]);
            if (hi < 0 || lo < 0)
                break;
            const auto want = static_cast<std::uint8_t>(hi << 4 | lo);
            const std::uint8_t have = base[static_cast<std::uint16_t>(at + n)];
            if (want != have) {
                std::snprintf(why_, sizeof why_,
                    "%s: line %u: %02Xh at offset %04Xh, where the program has %02Xh: not this program's listing", file,
                    number, want, static_cast<unsigned>(static_cast<std::uint16_t>(at + n)), have);
                refused = why_;
                break;
            }
            ++n;
        }
        any = any || n > 0;
        for (std::size_t k = 0; k < waiting; ++k) {
            pending[k].offset = at;
            labels_.push_back(pending[k]);
        }
        waiting = 0;
        if (n == 0)
            continue;
        Line l;
        l.offset = at;
        tidy(source, l.text, sizeof l.text);
        // A line that goes on from the one before (more bytes of it) adds no line.
        if (l.text[0] || lines_.empty() || lines_.back().offset != at)
            if (l.text[0])
                lines_.push_back(l);
    }
    std::fclose(f);
    if (!refused && !any) {
        std::snprintf(why_, sizeof why_, "%s: no bytes listed: not a listing nasm -l wrote", file);
        refused = why_;
    }
    if (refused) {
        lines_.clear();
        labels_.clear();
    }
    return refused;
}

const char* Listing::label_at(std::uint16_t offset) const
{
    for (const Label& l : labels_)
        if (l.offset == offset)
            return l.name;
    return nullptr;
}

const char* Listing::source_at(std::uint16_t offset) const
{
    for (const Line& l : lines_)
        if (l.offset == offset)
            return l.text;
    return nullptr;
}

bool Listing::find(const char* name, std::uint16_t& offset) const
{
    for (const Label& l : labels_)
        if (std::strcmp(l.name, name) == 0) {
            offset = l.offset;
            return true;
        }
    const Label* only = nullptr;
    for (const Label& l : labels_)
        if (strcasecmp(l.name, name) == 0) {
            if (only)
                return false;
            only = &l;
        }
    if (only)
        offset = only->offset;
    return only != nullptr;
}

} // namespace nybble::dosrun
