// The INT 21h calls about the program itself, its memory and its files:
// the PSP, the drive and folder, the DTA, the arena of MCBs and the files of
// one folder. Each leaves DOS's error code in AX with CF set where it fails,
// and lets the program go on.
#pragma once

#include "cpu.hpp"
#include "files.hpp"
#include "memory.hpp"

#include <cstddef>
#include <cstdint>

namespace nybble::dosrun {

class Dos {
public:
    // rom: where the ROM starts, whose bytes no call writes.
    Dos(cpu::Cpu& cpu, std::uint32_t rom, std::uint16_t psp, std::uint16_t first_mcb, std::uint16_t memory_end)
        : arena(cpu.memory(), first_mcb, memory_end), cpu_(cpu), rom_(rom), psp_(psp)
    {
    }
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // What a call did, for the trace; valid until the next call.
    struct Done {
        const char* text = nullptr; // what it did
        const char* stop = nullptr; // or why the run stops: a form of the call not served
    };
    // Serves INT 21h function, called through an interrupt whose frame holds
    // the flags it returns with; false for a function not one of these.
    bool serve(std::uint8_t function, Done& done);
    // The part of 3Fh and 40h for a handle to a file; the console's
    // handles are the console's.
    Device device(std::uint16_t handle) const { return files.device(handle); }
    void read_file(Done& done);
    void write_file(Done& done);

    std::uint16_t psp() const { return psp_; }

    Files files;
    Arena arena;

private:
    using Handler = void (Dos::*)(Done&);
    struct Row {
        std::uint8_t function;
        Handler handler;
    };
    static const Row rows_[];

    void select_disk(Done& d);
    void current_disk(Done& d);
    void set_dta(Done& d);
    void get_dta(Done& d);
    void create(Done& d);
    void open(Done& d);
    void close(Done& d);
    void remove(Done& d);
    void seek(Done& d);
    void attributes(Done& d);
    void current_folder(Done& d);
    void allocate(Done& d);
    void free(Done& d);
    void resize(Done& d);
    void find_first(Done& d);
    void find_next(Done& d);
    void psp_segment(Done& d);
    void rename(Done& d);
    void stamp(Done& d);

    std::uint16_t get(cpu::Reg r) const { return cpu_.get(r); }
    void set(cpu::Reg r, std::uint16_t v) { cpu_.set(r, v); }
    std::uint8_t al() const { return static_cast<std::uint8_t>(get(cpu::Reg::ax)); }
    std::uint8_t peek(std::uint16_t seg, std::uint16_t offset) const;
    void poke(std::uint16_t seg, std::uint16_t offset, std::uint8_t byte);
    // CF as the program gets it back, in the interrupt's frame.
    void carry(bool on);
    // Ends a call: CF clear, or set with the error in AX; the text says so.
    [[gnu::format(printf, 3, 4)]] void ok(Done& d, const char* format, ...);
    void failed(Done& d, std::uint8_t error, const char* what);
    // The ASCIIZ name at seg:offset, into name_ (or name2_); false when it
    // has no NUL in DOS's 128 bytes.
    bool text_at(std::uint16_t seg, std::uint16_t offset, char (&to)[129]);
    void dta_in(std::uint8_t (&to)[43]) const;
    void dta_out(const std::uint8_t (&from)[43]);

    cpu::Cpu& cpu_;
    std::uint32_t rom_;
    std::uint16_t psp_;
    std::uint16_t dta_seg_ = psp_, dta_off_ = 0x80;
    char name_[129] = {}, name2_[129] = {};
    char text_[192] = {};
    // A read or write on its way; not on the stack, for its size.
    static inline std::uint8_t block_[0x10000];
};

// DOS's name for an error code, for the trace.
const char* error_name(std::uint8_t code);

} // namespace nybble::dosrun
