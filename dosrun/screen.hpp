// The PC's screen in dosrun: the video adapter, INT 10h and the timer with
// INT 1Ah, registered with the machine, what DOS writes to the console
// put onto the same screen, and at the end the final screen (as text, with
// colours or without, when standard output is no terminal) and its picture.
#pragma once

#include "adapter.hpp"
#include "bios_video.hpp"
#include "machine.hpp"
#include "services.hpp"
#include "timer.hpp"

#include <span>

namespace nybble::dosrun {

class PcScreen final : public Display {
public:
    // How the final screen is shown at the end, once the program has used it.
    enum class Show : std::uint8_t { text, ansi, none };

    // Registers with machine, after its furnish(); screenshot: a PNG file
    // to write at the end, or nullptr.
    PcScreen(Machine& machine, Show show, const char* screenshot);
    PcScreen(const PcScreen&) = delete;
    PcScreen& operator=(const PcScreen&) = delete;

    bool streams_slowly() override
    {
        adapter_.check();
        return !adapter_.used();
    }
    bool put_slowly(const std::uint8_t* bytes, std::size_t n) override
    {
        adapter_.check();
        const bool streamed = !adapter_.used();
        bios_.dos_write(bytes, n);
        adapter_.settle();
        return streamed;
    }
    Screen& screen() { return adapter_; }

    // INT 1Ah's rows.
    static std::span<const Service> rows();
    void ticks(Call& c);
    void time(Call& c);
    void date(Call& c);

private:
    static void port(void* owner, Port& p);
    static void between(void* owner);
    static void at_end(void* owner);
    void answer(const Timer::Answer& a, Call& c);

    Machine& machine_;
    Adapter adapter_;
    BiosVideo bios_;
    Timer timer_;
    Show show_;
    const char* screenshot_;
};

} // namespace nybble::dosrun
