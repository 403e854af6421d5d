// The MZ header's fields, checked against the file before a byte of the
// image is placed, so that a malformed header is a message and never a
// write outside the program's memory.
#include "exe.hpp"

#include <cstdio>
#include <cstring>

namespace nybble::dosrun {

namespace {

constexpr std::size_t header_fields = 0x1C;

std::uint16_t word(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

char why_[128];

} // namespace

bool is_mz(const std::uint8_t* file, std::size_t size)
{
    return size >= 2 && ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
}

const char* load_exe(const std::uint8_t* file, std::size_t size, std::uint8_t* memory, std::uint16_t psp,
    std::uint32_t available, ExeStart& start)
{
    if (size < header_fields)
        return "an MZ header cut short: under 28 bytes";
    const std::uint16_t last_page = word(file + 2), pages = word(file + 4), relocations = word(file + 6),
                        header = word(file + 8), min_alloc = word(file + 10), max_alloc = word(file + 12),
                        ss = word(file + 14), sp = word(file + 16), ip = word(file + 20), cs = word(file + 22),
                        table = word(file + 24);
    if (last_page > 511) {
        std::snprintf(why_, sizeof why_, "an MZ header whose last page holds %u bytes, over 512", last_page);
        return why_;
    }
    if (pages == 0)
        return "an MZ header of no pages";
    const std::uint32_t end = pages * 512u - (last_page ? 512u - last_page : 0u);
    if (end > size) {
        std::snprintf(why_, sizeof why_, "an MZ header that gives %u bytes, but the file has %zu", end, size);
        return why_;
    }
    const std::uint32_t header_bytes = header * 16u;
    if (header_bytes < header_fields) {
        std::snprintf(why_, sizeof why_, "an MZ header of %u paragraph%s, too small for its own 28 bytes", header,
            header == 1 ? "" : "s");
        return why_;
    }
    if (header_bytes > end) {
        std::snprintf(
            why_, sizeof why_, "an MZ header of %u paragraphs, which does not fit the %u bytes it gives", header, end);
        return why_;
    }
    if (relocations != 0 && table + relocations * 4u > header_bytes) {
        std::snprintf(why_, sizeof why_, "an MZ header whose %u relocations at %04Xh run past its end at %04Xh",
            relocations, table, header_bytes);
        return why_;
    }
    const std::uint32_t image = end - header_bytes;
    const std::uint32_t image_paragraphs = (image + 15) / 16;
    const std::uint32_t least = 0x10 + image_paragraphs + min_alloc;
    if (least > available) {
        std::snprintf(why_, sizeof why_, "an MZ program that needs %u KiB, more than the %u KiB of memory there is",
            (least * 16 + 1023) / 1024, available * 16 / 1024);
        return why_;
    }
    for (std::uint32_t i = 0; i < relocations; ++i) {
        const std::uint8_t* r = file + table + 4 * i;
        const std::uint32_t at = word(r + 2) * 16u + word(r);
        if (at + 2 > image) {
            std::snprintf(why_, sizeof why_, "an MZ relocation at %04X:%04X, outside the image of %u bytes",
                word(r + 2), word(r), image);
            return why_;
        }
    }
    // The block: as much as it asks for, or all there is, when that is at
    // least its minimum. With no allocation asked at all it goes high, at
    // the top of its block, as DOS loads such a file.
    const std::uint32_t most = 0x10 + image_paragraphs + max_alloc;
    start.paragraphs = static_cast<std::uint16_t>(most < available ? most : available);
    const bool high = min_alloc == 0 && max_alloc == 0;
    if (high)
        start.paragraphs = static_cast<std::uint16_t>(available);
    const auto load = static_cast<std::uint16_t>(high ? psp + available - image_paragraphs : psp + 0x10);
    std::uint8_t* to = memory + (static_cast<std::uint32_t>(load) << 4);
    std::memcpy(to, file + header_bytes, image);
    for (std::uint32_t i = 0; i < relocations; ++i) {
        const std::uint8_t* r = file + table + 4 * i;
        std::uint8_t* at = to + word(r + 2) * 16u + word(r);
        const auto fixed = static_cast<std::uint16_t>(word(at) + load);
        at[0] = static_cast<std::uint8_t>(fixed);
        at[1] = static_cast<std::uint8_t>(fixed >> 8);
    }
    start.cs = static_cast<std::uint16_t>(cs + load);
    start.ip = ip;
    start.ss = static_cast<std::uint16_t>(ss + load);
    start.sp = sp;
    start.load = load;
    start.image = image;
    return nullptr;
}

} // namespace nybble::dosrun
