// The PC's timer as programs see it: the tick count at 0040:006Ch, which
// advances 18.2 times a second of the host's clock while the program runs
// (programs wait on it), the midnight flag at 0040:0070h, and INT 1Ah's
// ticks (00h), time (02h) and date (04h).
#pragma once

#include <cstdint>
#include <ctime>

namespace nybble::dosrun {

class Timer {
public:
    // memory: the machine's 1 MiB. The count starts at the ticks since
    // midnight, as a PC's BIOS sets it.
    explicit Timer(std::uint8_t* memory);

    // The count brought up to the host's clock; cheap, for between slices
    // of the program's run.
    void tick();

    // INT 1Ah's functions, by AH: false for one not served. text says what
    // the call did, for the trace.
    struct Answer {
        std::uint16_t cx, dx;
        std::uint8_t al; // 00h: the midnight flag
        char text[64];
    };
    bool ticks(Answer& a);
    bool time(Answer& a);
    bool date(Answer& a);

private:
    std::uint32_t count() const;
    void set_count(std::uint32_t ticks);

    std::uint8_t* const memory_;
    timespec started_{};
    std::uint64_t ticks_at_start_ = 0; // since midnight
    std::uint64_t days_ = 0; // midnights passed since the start
    std::uint64_t last_ = 0; // ticks since the start at the last tick()
};

} // namespace nybble::dosrun
