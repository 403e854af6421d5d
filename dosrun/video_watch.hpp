// Finds the program's first touch of a stretch of the machine's memory at
// no cost to the processor: the host pages under it are protected, and the
// fault of the first access puts the stretch's true bytes in place, lifts
// the protection and lets the access run again. Until then the owner keeps
// the stretch's bytes in a copy of its own, which it may write freely.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

class VideoWatch {
public:
    VideoWatch() = default;
    VideoWatch(const VideoWatch&) = delete;
    VideoWatch& operator=(const VideoWatch&) = delete;
    ~VideoWatch() { disarm(); }

    // Protects the n bytes at at; on the first touch, copy's n bytes go
    // there. False where the host cannot (the stretch is then left as it
    // was, for the owner to look at instead). One watch at a time in a
    // process.
    bool arm(std::uint8_t* at, std::size_t n, const std::uint8_t* copy);
    // Lifts the protection, the copy put in place.
    void disarm();
    bool armed() const;
    // Whether the stretch has been touched since arm(), which is then
    // undone: looked at on every call the program makes, so in line.
    static bool touched() { return touched_ != 0; }

private:
    // Set by the fault handler.
    static inline volatile std::sig_atomic_t touched_ = 0;
    friend void on_watch_fault(int, siginfo_t*, void*);
};

} // namespace nybble::dosrun
