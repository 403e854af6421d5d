// The bare loop keyhex is measured against: 64 KiB blocks in, three bytes
// out per byte, no console layer, no Enter, no giving back.
#include <cstdint>
#include <unistd.h>

int main()
{
    static std::uint8_t in[64 * 1024], out[3 * sizeof in];
    static constexpr char digits[] = "0123456789ABCDEF";
    for (;;) {
        const ssize_t n = read(0, in, sizeof in);
        if (n <= 0)
            return 0;
        std::uint8_t* o = out;
        for (ssize_t i = 0; i < n; ++i) {
            *o++ = in[i];
            *o++ = digits[in[i] >> 4];
            *o++ = digits[in[i] & 15];
        }
        for (std::uint8_t* p = out; p != o;) {
            const ssize_t w = write(1, p, static_cast<std::size_t>(o - p));
            if (w <= 0)
                return 1;
            p += w;
        }
    }
}
