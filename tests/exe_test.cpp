// MZ files as DOS loads them: the image placed after the PSP with its
// relocations applied, the entry registers, the block from the minimum and
// maximum allocation, and every malformed header refused with its reason.
#include "exe.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace nybble::dosrun {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t psp = 0x1000;
constexpr std::uint32_t available = 0xA000 - psp;

struct Header {
    std::uint16_t last_page = 0, pages = 1, relocations = 0, paragraphs = 2, min_alloc = 0x10, max_alloc = 0xFFFF,
                  ss = 0, sp = 0x100, ip = 0, cs = 0, table = 0x1C;
};

// A file of the header, its relocations after it, and the image to fill
// pages, the file itself size bytes if given.
Bytes file(const Header& h, const std::vector<std::uint16_t>& relocations = {}, std::size_t size = 0)
{
    Bytes f(size ? size : h.pages * 512u - (h.last_page ? 512u - h.last_page : 0u));
    const auto put = [&](std::size_t at, std::uint16_t w) {
        if (at + 1 < f.size()) {
            f[at] = static_cast<std::uint8_t>(w);
            f[at + 1] = static_cast<std::uint8_t>(w >> 8);
        }
    };
    f[0] = 'M';
    if (f.size() > 1)
        f[1] = 'Z';
    const std::uint16_t fields[] = {h.last_page, h.pages, h.relocations, h.paragraphs, h.min_alloc, h.max_alloc, h.ss,
        h.sp, 0, h.ip, h.cs, h.table};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        put(2 + 2 * i, fields[i]);
    for (std::size_t i = 0; i < relocations.size(); ++i)
        put(h.table + 2 * i, relocations[i]);
    return f;
}

struct Malformed {
    const char* name;
    Bytes file;
    const char* why;
};

TEST(Exe, MalformedHeadersSayWhatIsWrong)
{
    Header h;
    const Malformed cases[] = {
        {"short", file(h, {}, 27), "an MZ header cut short: under 28 bytes"},
        {"last_page", file({.last_page = 512}, {}, 600), "an MZ header whose last page holds 512 bytes, over 512"},
        {"no_pages", file({.pages = 0}, {}, 64), "an MZ header of no pages"},
        {"beyond_file", file({.pages = 3}, {}, 1000), "an MZ header that gives 1536 bytes, but the file has 1000"},
        {"header_too_big", file({.paragraphs = 40}),
            "an MZ header of 40 paragraphs, which does not fit the 512 bytes it gives"},
        {"header_too_small", file({.paragraphs = 1}), "an MZ header of 1 paragraph, too small for its own 28 bytes"},
        {"table_past_header", file({.relocations = 2, .paragraphs = 2, .table = 0x1C}),
            "an MZ header whose 2 relocations at 001Ch run past its end at 0020h"},
        {"relocation_outside", file({.relocations = 1}, {0x01DF, 0}),
            "an MZ relocation at 0000:01DF, outside the image of 480 bytes"},
        {"relocation_by_segment", file({.relocations = 1}, {0x0000, 0x001E}),
            "an MZ relocation at 001E:0000, outside the image of 480 bytes"},
        {"too_big", file({.min_alloc = 0x9000}),
            "an MZ program that needs 577 KiB, more than the 576 KiB of memory there is"},
    };
    auto memory = std::make_unique<std::uint8_t[]>(1 << 20);
    for (const Malformed& c : cases) {
        ExeStart start{};
        const char* why = load_exe(c.file.data(), c.file.size(), memory.get(), psp, available, start);
        EXPECT_STREQ(c.why, why) << c.name;
    }
}

TEST(Exe, LoadedWithItsRelocationsAfterThePsp)
{
    Header h{.last_page = 0x30,
        .pages = 2,
        .relocations = 2,
        .paragraphs = 4,
        .min_alloc = 0x20,
        .max_alloc = 0x40,
        .ss = 0x0003,
        .sp = 0x0080,
        .ip = 0x0012,
        .cs = 0x0001,
        .table = 0x30};
    Bytes f = file(h, {0x0004, 0x0000, 0x0002, 0x0010});
    // The image: words 1234h at 0004h and 0102h at 0102h, to be relocated.
    f[64 + 4] = 0x34, f[64 + 5] = 0x12;
    f[64 + 0x102] = 0x02, f[64 + 0x103] = 0x01;
    f[64 + 0x10] = 0xAA;
    auto memory = std::make_unique<std::uint8_t[]>(1 << 20);
    ExeStart start{};
    ASSERT_EQ(nullptr, load_exe(f.data(), f.size(), memory.get(), psp, available, start));
    const std::uint8_t* image = memory.get() + 0x10100;
    EXPECT_EQ(0x34 + 0x10, image[4]); // 1234h + 1010h
    EXPECT_EQ(0x12 + 0x10, image[5]);
    EXPECT_EQ(0x02 + 0x10, image[0x102]);
    EXPECT_EQ(0x01 + 0x10, image[0x103]);
    EXPECT_EQ(0xAA, image[0x10]);
    EXPECT_EQ(0x1011, start.cs);
    EXPECT_EQ(0x0012, start.ip);
    EXPECT_EQ(0x1013, start.ss);
    EXPECT_EQ(0x0080, start.sp);
    // 496 bytes of image are 31 paragraphs: with the PSP's 16 and the most
    // it asks for, 40h.
    EXPECT_EQ(0x10 + 31 + 0x40, start.paragraphs);
    // What there is, when the maximum is more.
    ExeStart all{};
    ASSERT_EQ(nullptr, load_exe(file(Header{}).data(), 512, memory.get(), psp, available, all));
    EXPECT_EQ(available, all.paragraphs);
    // The minimum must fit: less room fails.
    EXPECT_NE(nullptr, load_exe(f.data(), f.size(), memory.get(), psp, 0x10 + 31 + 0x1F, start));
    EXPECT_EQ(nullptr, load_exe(f.data(), f.size(), memory.get(), psp, 0x10 + 31 + 0x20, start));
    EXPECT_EQ(0x10 + 31 + 0x20, start.paragraphs);
}

TEST(Exe, WithNoAllocationLoadsHigh)
{
    Bytes f = file({.min_alloc = 0, .max_alloc = 0, .cs = 0});
    f[32] = 0x5A;
    auto memory = std::make_unique<std::uint8_t[]>(1 << 20);
    ExeStart start{};
    ASSERT_EQ(nullptr, load_exe(f.data(), f.size(), memory.get(), psp, available, start));
    EXPECT_EQ(0xA000 - 30, start.cs);
    EXPECT_EQ(0x5A, memory[(0xA000 - 30) * 16]);
    EXPECT_EQ(available, start.paragraphs);
}

TEST(Exe, EitherSignature)
{
    const std::uint8_t mz[] = {'M', 'Z'}, zm[] = {'Z', 'M'}, no[] = {'M', 'M'};
    EXPECT_TRUE(is_mz(mz, 2));
    EXPECT_TRUE(is_mz(zm, 2));
    EXPECT_FALSE(is_mz(no, 2));
    EXPECT_FALSE(is_mz(mz, 1));
}

} // namespace
} // namespace nybble::dosrun
