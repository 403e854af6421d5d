// disasm: disassembles a 64 KiB segment of mixed code from end to end,
// several rounds, and beside it formats each instruction's registers as a
// trace line does with snprintf; prints instructions per second and the
// ratio of the two. Built and run by cpu_speed.py.
#include "disasm.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int rounds = 7;
constexpr std::uint16_t cs = 0x1000;

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main()
{
    std::vector<std::uint8_t> memory(nybble::cpu::memory_size);
    // Every opcode, with whatever follows it: a fixed pseudo-random fill.
    std::uint32_t x = 12345;
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
        x = x * 1103515245 + 12345;
        memory[(std::uint32_t{cs} << 4) + i] = static_cast<std::uint8_t>(x >> 16);
    }
    std::vector<std::uint16_t> starts;
    for (std::uint32_t ip = 0; ip < 0x10000;) {
        starts.push_back(static_cast<std::uint16_t>(ip));
        ip += nybble::cpu::disassemble(memory.data(), cs, static_cast<std::uint16_t>(ip)).length;
    }
    std::vector<double> decoded, formatted;
    unsigned long sink = 0;
    char line[128];
    for (int round = 0; round < rounds; ++round) {
        auto t = std::chrono::steady_clock::now();
        for (std::uint16_t ip : starts)
            sink += nybble::cpu::disassemble(memory.data(), cs, ip).text[1];
        decoded.push_back(seconds_since(t));
        t = std::chrono::steady_clock::now();
        for (std::uint16_t ip : starts)
            sink += static_cast<unsigned>(std::snprintf(line, sizeof line,
                "AX=%04X BX=%04X CX=%04X DX=%04X SP=%04X BP=%04X SI=%04X DI=%04X DS=%04X ES=%04X SS=%04X", ip, ip, ip,
                ip, ip, ip, ip, ip, ip, ip, ip));
        formatted.push_back(seconds_since(t));
    }
    std::sort(decoded.begin(), decoded.end());
    std::sort(formatted.begin(), formatted.end());
    const double d = decoded[rounds / 2], f = formatted[rounds / 2];
    const double n = static_cast<double>(starts.size());
    std::printf("disassemble(), %zu instructions of mixed code, median of %d rounds: %.1f million instructions/s\n",
        starts.size(), rounds, n / d / 1e6);
    std::printf("  one snprintf of a trace line's registers takes %.2fx the time of one disassemble()\n", f / d);
    static volatile unsigned long kept; // so that neither loop is optimised away
    kept = sink;
    return 0;
}
