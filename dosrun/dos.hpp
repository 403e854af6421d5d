// The INT 21h calls about the program itself, its memory and its files:
// the PSP, the drive and folder, the DTA, the arena of MCBs and the files of
// one folder. Each leaves DOS's error code in AX with CF set where it fails,
// and lets the program go on.
#pragma once

#include "cpu.hpp"
#include "files.hpp"
#include "memory.hpp"
#include "served.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace nybble::dosrun {

class Machine;
class Services;

class Dos {
public:
    // Registers its rows with the machine, for a program whose PSP is at
    // psp, its memory the chain of MCBs from first_mcb to memory_end. The
    // console's handles are served by services.
    Dos(Machine& machine, Services& services, std::uint16_t psp, std::uint16_t first_mcb, std::uint16_t memory_end);
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // Its rows of the table of what dosrun serves.
    static std::span<const Service> rows();

    void select_disk(Call& c);
    void current_disk(Call& c);
    void set_dta(Call& c);
    void get_dta(Call& c);
    void create(Call& c);
    void open(Call& c);
    void close(Call& c);
    void read(Call& c);
    void write(Call& c);
    void remove(Call& c);
    void seek(Call& c);
    void attributes(Call& c);
    void current_folder(Call& c);
    void allocate(Call& c);
    void free(Call& c);
    void resize(Call& c);
    void find_first(Call& c);
    void find_next(Call& c);
    void psp_segment(Call& c);
    void rename(Call& c);
    void stamp(Call& c);

    Files files;
    Arena arena;

private:
    std::uint16_t get(cpu::Reg r) const { return cpu_.get(r); }
    void set(cpu::Reg r, std::uint16_t v) { cpu_.set(r, v); }
    std::uint8_t al() const { return static_cast<std::uint8_t>(get(cpu::Reg::ax)); }
    // CF as the program gets it back, in the interrupt's frame.
    void carry(bool on);
    // Ends a call: CF clear, or set with the error in AX; the text says so.
    [[gnu::format(printf, 3, 4)]] void ok(Call& c, const char* format, ...);
    void failed(Call& c, std::uint8_t error, const char* what);
    // The ASCIIZ name at seg:offset; false when it has no NUL in DOS's 128
    // bytes.
    bool text_at(std::uint16_t seg, std::uint16_t offset, char (&to)[129]);
    void dta_in(std::uint8_t (&to)[43]) const;
    void dta_out(const std::uint8_t (&from)[43]);

    Machine& machine_;
    Services& services_;
    cpu::Cpu& cpu_;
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
