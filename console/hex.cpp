// Bytes with their hex digits, a run at a time, and the console's fast
// path that feeds them buffered input. Every path writes exactly what
// con_in_echo and two con_out calls would write for each byte.
#include "hex.hpp"

#include "detail.hpp"
#include "digits.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define NYBBLE_HEX_X86 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define NYBBLE_HEX_NEON 1
#endif

namespace nybble::detail {

namespace {

constexpr const char* digits = hex_digits;

// Every byte with its two digits behind it, in the low three bytes of a
// word, the byte lowest; made by the compiler.
constexpr auto triples = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] =
            b | static_cast<std::uint64_t>(digits[b >> 4]) << 8 | static_cast<std::uint64_t>(digits[b & 15]) << 16;
    return table;
}();

std::uint8_t* scalar(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    if constexpr (std::endian::native == std::endian::little) {
        // 8 bytes in, 24 out: the triples shifted into three words,
        // stored low byte first, for three stores rather than 24.
        for (; n >= 8; n -= 8, in += 8, out += 24) {
            std::uint64_t bytes;
            std::memcpy(&bytes, in, 8);
            std::uint64_t t[8];
            for (int i = 0; i < 8; ++i)
                t[i] = triples[bytes >> 8 * i & 255];
            const std::uint64_t words[3] = {
                t[0] | t[1] << 24 | t[2] << 48,
                t[2] >> 16 | t[3] << 8 | t[4] << 32 | t[5] << 56,
                t[5] >> 8 | t[6] << 16 | t[7] << 40,
            };
            for (int i = 0; i < 3; ++i)
                std::memcpy(out + 8 * i, &words[i], 8);
        }
    }
    for (const std::uint8_t* end = in + n; in != end; ++in, out += 3) {
        out[0] = *in;
        out[1] = static_cast<std::uint8_t>(digits[*in >> 4]);
        out[2] = static_cast<std::uint8_t>(digits[*in & 15]);
    }
    return out;
}

#ifdef NYBBLE_HEX_X86
// 16 bytes in, 48 out: the bytes, their high digits and their low digits
// in three registers, then each 16 bytes of output picked from the three
// by pshufb. masks[k][r] picks for output register k the bytes that
// come from register r; 0x80 picks none.
constexpr auto masks = [] {
    std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> m{};
    for (unsigned p = 0; p < 48; ++p)
        for (unsigned r = 0; r < 3; ++r)
            m[p / 16][r][p % 16] = p % 3 == r ? static_cast<std::uint8_t>(p / 3) : 0x80;
    return m;
}();

[[gnu::target("ssse3")]] std::uint8_t* ssse3(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
    const __m128i low4 = _mm_set1_epi8(15);
    __m128i pick[3][3];
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r)
            pick[k][r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[k][r].data()));
    for (; n >= 16; n -= 16, in += 16, out += 48) {
        __m128i from[3];
        from[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        from[1] = _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(from[0], 4), low4));
        from[2] = _mm_shuffle_epi8(table, _mm_and_si128(from[0], low4));
        for (int k = 0; k < 3; ++k) {
            const __m128i o =
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(from[0], pick[k][0]), _mm_shuffle_epi8(from[1], pick[k][1])),
                    _mm_shuffle_epi8(from[2], pick[k][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), o);
        }
    }
    return scalar(in, n, out);
}

// 32 bytes in, 96 out, the same way in two lanes of 16. pshufb picks
// only within a lane, so each output register is picked from sources whose
// lanes hold the input that its own lanes need: the first 16 bytes in both
// lanes, the 32 as they are, the last 16 in both.
constexpr auto wide_masks = [] {
    std::array<std::array<std::array<std::uint8_t, 32>, 3>, 3> m{};
    for (unsigned p = 0; p < 96; ++p)
        for (unsigned r = 0; r < 3; ++r)
            m[p / 32][r][p % 32] = p % 3 == r ? static_cast<std::uint8_t>(p / 3 % 16) : 0x80;
    return m;
}();

[[gnu::target("avx2")]] std::uint8_t* avx2(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    const __m256i table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits)));
    const __m256i low4 = _mm256_set1_epi8(15);
    __m256i pick[3][3];
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r)
            pick[k][r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide_masks[k][r].data()));
    for (; n >= 32; n -= 32, in += 32, out += 96) {
        __m256i from[3];
        from[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        from[1] = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(from[0], 4), low4));
        from[2] = _mm256_shuffle_epi8(table, _mm256_and_si256(from[0], low4));
        __m256i o[3] = {};
        for (int r = 0; r < 3; ++r) {
            o[0] = _mm256_or_si256(o[0], _mm256_shuffle_epi8(_mm256_permute4x64_epi64(from[r], 0x44), pick[0][r]));
            o[1] = _mm256_or_si256(o[1], _mm256_shuffle_epi8(from[r], pick[1][r]));
            o[2] = _mm256_or_si256(o[2], _mm256_shuffle_epi8(_mm256_permute4x64_epi64(from[r], 0xEE), pick[2][r]));
        }
        for (int k = 0; k < 3; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k), o[k]);
    }
    return ssse3(in, n, out);
}

// Debian's amd64 baseline has neither, so the processor is asked; AVX2
// also needs the system to keep the wide registers.
bool has_ssse3()
{
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3);
}

bool has_avx2()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    constexpr unsigned sse_and_avx_state = 6;
    return (lo & sse_and_avx_state) == sse_and_avx_state && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#endif

#ifdef NYBBLE_HEX_NEON
// 16 bytes in, 48 out: st3 interleaves the bytes and their two digits.
std::uint8_t* neon(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    const uint8x16_t table = vld1q_u8(reinterpret_cast<const std::uint8_t*>(digits));
    const uint8x16_t low4 = vdupq_n_u8(15);
    for (; n >= 16; n -= 16, in += 16, out += 48) {
        uint8x16x3_t v;
        v.val[0] = vld1q_u8(in);
        v.val[1] = vqtbl1q_u8(table, vshrq_n_u8(v.val[0], 4));
        v.val[2] = vqtbl1q_u8(table, vandq_u8(v.val[0], low4));
        vst3q_u8(out, v);
    }
    return scalar(in, n, out);
}
#endif

std::uint8_t* choose(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

constinit HexWriter chosen = choose;

// The first call settles the path for the rest.
std::uint8_t* choose(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    chosen = scalar;
    for (const HexPath path : {HexPath::neon, HexPath::avx2, HexPath::ssse3})
        if (const HexWriter writer = hex_writer(path)) {
            chosen = writer;
            break;
        }
    return chosen(in, n, out);
}

} // namespace

HexWriter hex_writer(HexPath path)
{
    switch (path) {
    case HexPath::scalar: return scalar;
    case HexPath::ssse3:
#ifdef NYBBLE_HEX_X86
        return has_ssse3() ? ssse3 : nullptr;
#else
        return nullptr;
#endif
    case HexPath::avx2:
#ifdef NYBBLE_HEX_X86
        return has_avx2() ? avx2 : nullptr;
#else
        return nullptr;
#endif
    case HexPath::neon:
#ifdef NYBBLE_HEX_NEON
        return neon;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

std::uint8_t* echo_hex(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    return chosen(in, n, out);
}

void use_hex_path(HexPath path)
{
    chosen = hex_writer(path);
}

Cursors echo_hex_run(Cursors c, std::uint8_t stop)
{
    auto* const found = static_cast<std::uint8_t*>(std::memchr(c.in, stop, static_cast<std::size_t>(c.in_end - c.in)));
    std::uint8_t* const end = found ? found : c.in_end;
    // The room is checked on each pass: a run is at most a block of input,
    // whose output fits in an empty buffer, so there is one flush at most,
    // and two passes.
    while (c.in != end) {
        auto room = static_cast<std::size_t>(out_buf + out_size - c.out) / 3;
        if (room == 0) {
            c = flush(c);
            room = out_size / 3;
        }
        const std::size_t n = static_cast<std::size_t>(end - c.in) < room ? static_cast<std::size_t>(end - c.in) : room;
        c.out = echo_hex(c.in, n, c.out);
        c.in += n;
    }
    return c;
}

} // namespace nybble::detail
