// The timer: the PC's 8253 counts 1193182 Hz down from 65536, so the BIOS
// ticks 1193182 / 65536 times a second, about 18.2, and a day has 1800B0h
// ticks.
#include "timer.hpp"

#include <cstdio>

namespace nybble::dosrun {

namespace {

constexpr std::uint32_t tick_count = 0x46C, midnight_flag = 0x470;
constexpr std::uint64_t ticks_a_day = 0x1800B0;
constexpr std::uint64_t pit_hz = 1193182, divisor = 65536;

std::uint8_t bcd(int v)
{
    return static_cast<std::uint8_t>((v / 10) << 4 | v % 10);
}

std::uint64_t ns(const timespec& t)
{
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(t.tv_nsec);
}

} // namespace

Timer::Timer(std::uint8_t* memory) : memory_(memory)
{
    clock_gettime(CLOCK_MONOTONIC_COARSE, &started_);
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    std::tm t{};
    localtime_r(&wall.tv_sec, &t);
    const std::uint64_t since_midnight_ns =
        (static_cast<std::uint64_t>(t.tm_hour) * 3600 + t.tm_min * 60 + t.tm_sec) * 1'000'000'000 +
        static_cast<std::uint64_t>(wall.tv_nsec);
    ticks_at_start_ = since_midnight_ns / 1000 * pit_hz / divisor / 1'000'000;
    if (ticks_at_start_ >= ticks_a_day)
        ticks_at_start_ = ticks_a_day - 1;
    set_count(static_cast<std::uint32_t>(ticks_at_start_));
    memory_[midnight_flag] = 0;
}

std::uint32_t Timer::count() const
{
    const std::uint8_t* m = memory_ + tick_count;
    return static_cast<std::uint32_t>(m[0] | m[1] << 8 | m[2] << 16 | m[3] << 24);
}

void Timer::set_count(std::uint32_t ticks)
{
    std::uint8_t* m = memory_ + tick_count;
    for (int i = 0; i < 4; ++i)
        m[i] = static_cast<std::uint8_t>(ticks >> 8 * i);
}

void Timer::tick()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now); // cheap, and fine enough for ticks of 55 ms
    const std::uint64_t elapsed = ns(now) - ns(started_);
    const std::uint64_t ticks = elapsed / 1000 * pit_hz / divisor / 1'000'000;
    if (ticks == last_)
        return;
    // The count as the program may have set it, moved on by the ticks since.
    std::uint64_t next = count() + (ticks - last_);
    last_ = ticks;
    if (next >= ticks_a_day) {
        next %= ticks_a_day;
        memory_[midnight_flag] = 1;
    }
    set_count(static_cast<std::uint32_t>(next));
}

bool Timer::ticks(Answer& a)
{
    tick();
    const std::uint32_t n = count();
    a.cx = static_cast<std::uint16_t>(n >> 16);
    a.dx = static_cast<std::uint16_t>(n);
    a.al = memory_[midnight_flag];
    memory_[midnight_flag] = 0; // read once, as the BIOS clears it
    std::snprintf(a.text, sizeof a.text, "%u ticks since midnight%s", n, a.al ? ", midnight passed" : "");
    return true;
}

bool Timer::time(Answer& a)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now); // as the count at start, not time(), which lags it
    std::tm t{};
    localtime_r(&now.tv_sec, &t);
    a.cx = static_cast<std::uint16_t>(bcd(t.tm_hour) << 8 | bcd(t.tm_min));
    a.dx = static_cast<std::uint16_t>(bcd(t.tm_sec) << 8 | (t.tm_isdst > 0 ? 1 : 0));
    a.al = 0;
    std::snprintf(a.text, sizeof a.text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return true;
}

bool Timer::date(Answer& a)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now); // as the count at start, not time(), which lags it
    std::tm t{};
    localtime_r(&now.tv_sec, &t);
    const int year = t.tm_year + 1900;
    a.cx = static_cast<std::uint16_t>(bcd(year / 100) << 8 | bcd(year % 100));
    a.dx = static_cast<std::uint16_t>(bcd(t.tm_mon + 1) << 8 | bcd(t.tm_mday));
    a.al = 0;
    std::snprintf(a.text, sizeof a.text, "%04d-%02d-%02d", year, t.tm_mon + 1, t.tm_mday);
    return true;
}

} // namespace nybble::dosrun
