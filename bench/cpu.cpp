// cpu LOOP.COM: runs the .COM on nybble::cpu (the 8086, or the 80286 built
// with NYBBLE_BENCH_286) for a fixed number of
// instructions, and beside it the same work in C++, several rounds
// alternating; prints the processor's instructions per second and the
// ratio of the two for the input bytes. Built and run by cpu_speed.py.
#include "cpu.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using nybble::cpu::Cpu;

constexpr std::uint64_t instructions = 200'000'000;
constexpr int rounds = 5;
constexpr std::uint32_t load = 0x1000 * 16;

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// keyhex's work for n bytes of the 64 KiB input, natively.
std::uint32_t native(const std::uint8_t* in, std::uint8_t* out, std::uint64_t n)
{
    std::uint32_t sum = 0;
    std::uint16_t o = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i & 0xFFFF];
        const std::uint8_t digit[2] = {static_cast<std::uint8_t>(b >> 4), static_cast<std::uint8_t>(b & 15)};
        for (std::uint8_t d : digit)
            out[o++] = static_cast<std::uint8_t>(d < 10 ? d + 48 : d + 55);
        sum += out[static_cast<std::uint16_t>(o - 1)];
    }
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cpu LOOP.COM\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> program(0x10000);
    const std::size_t size = std::fread(program.data(), 1, program.size() - 0x100, f);
    std::fclose(f);

#ifdef NYBBLE_BENCH_286 // the 80286 where cpu_speed.py builds it so
    auto cpu = std::make_unique<Cpu>(nybble::cpu::Model::i80286);
#else
    auto cpu = std::make_unique<Cpu>();
#endif
    std::vector<std::uint8_t> out(0x10000);
    std::vector<double> emulated, natively;
    std::uint64_t bytes = 0;
    std::uint32_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        std::uint8_t* mem = cpu->memory();
        std::memset(mem, 0, nybble::cpu::memory_size);
        std::memcpy(mem + load + 0x100, program.data(), size);
        for (std::uint32_t i = 0; i < 0x10000; ++i) // any byte but Enter
            mem[load + 0x10000 + i] = static_cast<std::uint8_t>(i * 7 % 256 == 13 ? 14 : i * 7 % 256);
        cpu->set_registers({0, 0, 0, 0, 0xFFFE, 0, 0, 0, 0x1000, 0x1000, 0x1000, 0x1000, 0x100, 0xF202});
        std::uint64_t budget = instructions;
        auto t = std::chrono::steady_clock::now();
        const auto stop = cpu->run(budget);
        emulated.push_back(seconds_since(t));
        if (stop != nybble::cpu::Stop::budget) {
            std::fprintf(stderr, "cpu: the loop stopped before its budget\n");
            return 1;
        }
        bytes = std::uint64_t{cpu->registers().cx} << 16 | cpu->registers().bp;
        t = std::chrono::steady_clock::now();
        sink += native(mem + load + 0x10000, out.data(), bytes);
        natively.push_back(seconds_since(t));
    }
    std::sort(emulated.begin(), emulated.end());
    std::sort(natively.begin(), natively.end());
    const double e = emulated[rounds / 2], n = natively[rounds / 2];
    std::printf("nybble::cpu, keyhex's loop, median of %d rounds: %.0f million instructions/s\n", rounds,
        instructions / e / 1e6);
    std::printf("  %.1f MB/s of its input; the same in C++ is %.0fx faster\n", bytes / e / 1e6, e / n);
    static volatile std::uint32_t kept; // so that the C++ loop is not optimised away
    kept = sink;
    return 0;
}
