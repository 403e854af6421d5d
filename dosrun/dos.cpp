// The INT 21h calls of the program, its memory and its files, as DOS 5
// serves them: each a row of the table below, each failure DOS's code in AX
// with CF set, for the program to act on as DOS programs do.
#include "dos.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nybble::dosrun {

using cpu::Reg;

namespace {

constexpr std::uint8_t invalid_drive = 0x0F;
// Drives there are as DOS 5 counts them with no LASTDRIVE line: A: to E:.
constexpr std::uint8_t drives = 5;
constexpr std::uint8_t drive_c = 2; // A: is 0

const char* const access_names[] = {"to read", "to write", "to read and write"};

} // namespace

const char* error_name(std::uint8_t code)
{
    switch (code) {
    case bad_function: return "invalid function";
    case file_not_found: return "file not found";
    case path_not_found: return "path not found";
    case too_many_open: return "too many open files";
    case access_denied: return "access denied";
    case invalid_handle: return "invalid handle";
    case mcbs_destroyed: return "memory control blocks destroyed";
    case not_enough_memory: return "insufficient memory";
    case bad_block: return "invalid memory block address";
    case bad_access_code: return "invalid access code";
    case invalid_drive: return "invalid drive";
    case no_more_files: return "no more files";
    default: return "error";
    }
}

const Dos::Row Dos::rows_[] = {
    {0x0E, &Dos::select_disk}, // DL the drive; AL the drives there are
    {0x19, &Dos::current_disk}, // AL = 2, C:
    {0x1A, &Dos::set_dta}, // the DTA at DS:DX
    {0x2F, &Dos::get_dta}, // ES:BX the DTA
    {0x3C, &Dos::create}, // DS:DX, attributes CX; AX the handle
    {0x3D, &Dos::open}, // DS:DX, access AL; AX the handle
    {0x3E, &Dos::close}, // handle BX
    {0x41, &Dos::remove}, // DS:DX
    {0x42, &Dos::seek}, // handle BX to CX:DX from AL; DX:AX where it is
    {0x43, &Dos::attributes}, // AL = 0: CX the attributes of DS:DX
    {0x47, &Dos::current_folder}, // DS:SI the folder of drive DL
    {0x48, &Dos::allocate}, // BX paragraphs; AX the segment
    {0x49, &Dos::free}, // the block at ES
    {0x4A, &Dos::resize}, // the block at ES to BX paragraphs
    {0x4E, &Dos::find_first}, // DS:DX, attributes CX; the DTA filled
    {0x4F, &Dos::find_next}, // from the DTA
    {0x51, &Dos::psp_segment}, // BX the PSP
    {0x56, &Dos::rename}, // DS:DX to ES:DI
    {0x57, &Dos::stamp}, // AL = 0: CX time and DX date of handle BX
    {0x62, &Dos::psp_segment}, // BX the PSP
};

bool Dos::serve(std::uint8_t function, Done& done)
{
    for (const Row& r : rows_)
        if (r.function == function) {
            done = Done{};
            (this->*r.handler)(done);
            return true;
        }
    return false;
}

std::uint8_t Dos::peek(std::uint16_t seg, std::uint16_t offset) const
{
    return cpu_.memory()[((seg << 4) + offset) & (cpu::memory_size - 1)];
}

void Dos::poke(std::uint16_t seg, std::uint16_t offset, std::uint8_t byte)
{
    const std::uint32_t at = ((seg << 4) + offset) & (cpu::memory_size - 1);
    if (at < rom_)
        cpu_.memory()[at] = byte;
}

void Dos::carry(bool on)
{
    // Above the return address the interrupt pushed: the flags IRET restores.
    const std::uint16_t ss = get(Reg::ss), at = static_cast<std::uint16_t>(get(Reg::sp) + 4);
    const auto next = static_cast<std::uint16_t>(at + 1);
    std::uint16_t f = static_cast<std::uint16_t>(peek(ss, at) | peek(ss, next) << 8);
    f = static_cast<std::uint16_t>(on ? f | cpu::CF : f & ~cpu::CF);
    poke(ss, at, static_cast<std::uint8_t>(f));
    poke(ss, next, static_cast<std::uint8_t>(f >> 8));
}

void Dos::ok(Done& d, const char* format, ...)
{
    carry(false);
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
    d.text = text_;
}

void Dos::failed(Done& d, std::uint8_t error, const char* what)
{
    carry(true);
    set(Reg::ax, error);
    std::snprintf(text_, sizeof text_, "%s: error %u, %s", what, error, error_name(error));
    d.text = text_;
}

bool Dos::text_at(std::uint16_t seg, std::uint16_t offset, char (&to)[129])
{
    for (std::size_t i = 0; i < sizeof to - 1; ++i) {
        to[i] = static_cast<char>(peek(seg, static_cast<std::uint16_t>(offset + i)));
        if (to[i] == '\0')
            return true;
    }
    to[sizeof to - 1] = '\0';
    return false;
}

void Dos::dta_in(std::uint8_t (&to)[43]) const
{
    for (std::size_t i = 0; i < sizeof to; ++i)
        to[i] = peek(dta_seg_, static_cast<std::uint16_t>(dta_off_ + i));
}

void Dos::dta_out(const std::uint8_t (&from)[43])
{
    for (std::size_t i = 0; i < sizeof from; ++i)
        poke(dta_seg_, static_cast<std::uint16_t>(dta_off_ + i), from[i]);
}

void Dos::select_disk(Done& d)
{
    // C: is the only drive, and stays the current one.
    set(Reg::ax, static_cast<std::uint16_t>((get(Reg::ax) & 0xFF00) | drives));
    d.text = "the drive stays C:; 5 drives";
}

void Dos::current_disk(Done& d)
{
    set(Reg::ax, static_cast<std::uint16_t>((get(Reg::ax) & 0xFF00) | drive_c));
    d.text = "drive C:";
}

void Dos::set_dta(Done& d)
{
    dta_seg_ = get(Reg::ds);
    dta_off_ = get(Reg::dx);
    ok(d, "DTA at %04X:%04X", dta_seg_, dta_off_);
}

void Dos::get_dta(Done& d)
{
    set(Reg::es, dta_seg_);
    set(Reg::bx, dta_off_);
    ok(d, "DTA at %04X:%04X", dta_seg_, dta_off_);
}

void Dos::create(Done& d)
{
    std::uint16_t handle = 0;
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_);
    if (const std::uint8_t e = whole ? files.create(name_, get(Reg::cx), handle) : path_not_found)
        return failed(d, e, name_);
    set(Reg::ax, handle);
    ok(d, "%s created as handle %u", name_, handle);
}

void Dos::open(Done& d)
{
    std::uint16_t handle = 0;
    const std::uint8_t mode = al();
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_);
    if (const std::uint8_t e = whole ? files.open(name_, mode, handle) : path_not_found)
        return failed(d, e, name_);
    set(Reg::ax, handle);
    ok(d, "%s opened %s as handle %u", name_, access_names[mode & 7], handle);
}

void Dos::close(Done& d)
{
    const std::uint16_t handle = get(Reg::bx);
    std::snprintf(name_, sizeof name_, "handle %u", handle);
    if (const std::uint8_t e = files.close(handle))
        return failed(d, e, name_);
    ok(d, "handle %u closed", handle);
}

void Dos::read_file(Done& d)
{
    const std::uint16_t handle = get(Reg::bx), cx = get(Reg::cx), ds = get(Reg::ds), dx = get(Reg::dx);
    std::snprintf(name_, sizeof name_, "handle %u", handle);
    std::uint16_t got = 0;
    if (const std::uint8_t e = files.read(handle, block_, cx, got))
        return failed(d, e, name_);
    for (std::size_t i = 0; i < got; ++i)
        poke(ds, static_cast<std::uint16_t>(dx + i), block_[i]);
    set(Reg::ax, got);
    ok(d, "read %u bytes from handle %u", got, handle);
}

void Dos::write_file(Done& d)
{
    const std::uint16_t handle = get(Reg::bx), cx = get(Reg::cx), ds = get(Reg::ds), dx = get(Reg::dx);
    std::snprintf(name_, sizeof name_, "handle %u", handle);
    for (std::size_t i = 0; i < cx; ++i)
        block_[i] = peek(ds, static_cast<std::uint16_t>(dx + i));
    std::uint16_t put = 0;
    if (const std::uint8_t e = files.write(handle, block_, cx, put))
        return failed(d, e, name_);
    set(Reg::ax, put);
    if (cx == 0)
        ok(d, "handle %u: the file ends where it stands", handle);
    else
        ok(d, "wrote %u bytes to handle %u", put, handle);
}

void Dos::remove(Done& d)
{
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_);
    if (const std::uint8_t e = whole ? files.remove(name_) : path_not_found)
        return failed(d, e, name_);
    ok(d, "%s deleted", name_);
}

void Dos::seek(Done& d)
{
    const std::uint16_t handle = get(Reg::bx);
    const std::uint32_t offset = static_cast<std::uint32_t>(get(Reg::cx)) << 16 | get(Reg::dx);
    std::snprintf(name_, sizeof name_, "handle %u", handle);
    std::uint32_t at = 0;
    if (const std::uint8_t e = files.seek(handle, al(), offset, at))
        return failed(d, e, name_);
    set(Reg::ax, static_cast<std::uint16_t>(at));
    set(Reg::dx, static_cast<std::uint16_t>(at >> 16));
    ok(d, "handle %u at %u", handle, at);
}

void Dos::attributes(Done& d)
{
    if (al() != 0) {
        d.stop = "INT 21h function 43h with AL other than 00h (get), which is not served";
        return;
    }
    std::uint16_t attributes = 0;
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_);
    if (const std::uint8_t e = whole ? files.attributes(name_, attributes) : path_not_found)
        return failed(d, e, name_);
    set(Reg::cx, attributes);
    ok(d, "%s has attributes %02Xh", name_, attributes);
}

void Dos::current_folder(Done& d)
{
    const std::uint8_t drive = static_cast<std::uint8_t>(get(Reg::dx));
    if (drive != 0 && drive != drive_c + 1)
        return failed(d, invalid_drive, "drive");
    poke(get(Reg::ds), get(Reg::si), 0); // the root, which DOS gives as no text at all
    set(Reg::ax, 0x0100);
    ok(d, "the folder is C:\\");
}

void Dos::allocate(Done& d)
{
    std::uint16_t block = 0, largest = 0;
    const std::uint16_t paragraphs = get(Reg::bx);
    std::snprintf(name_, sizeof name_, "%u paragraphs", paragraphs);
    if (const std::uint8_t e = arena.allocate(paragraphs, psp_, block, largest)) {
        if (e == not_enough_memory)
            set(Reg::bx, largest);
        return failed(d, e, name_);
    }
    set(Reg::ax, block);
    ok(d, "%u paragraphs at %04Xh", paragraphs, block);
}

void Dos::free(Done& d)
{
    const std::uint16_t block = get(Reg::es);
    std::snprintf(name_, sizeof name_, "block %04Xh", block);
    if (const std::uint8_t e = arena.free(block))
        return failed(d, e, name_);
    ok(d, "block %04Xh freed", block);
}

void Dos::resize(Done& d)
{
    const std::uint16_t block = get(Reg::es), paragraphs = get(Reg::bx);
    std::uint16_t largest = 0;
    std::snprintf(name_, sizeof name_, "block %04Xh to %u paragraphs", block, paragraphs);
    if (const std::uint8_t e = arena.resize(block, paragraphs, largest)) {
        if (e == not_enough_memory)
            set(Reg::bx, largest);
        return failed(d, e, name_);
    }
    if (block == psp_) // the first segment past the program's memory
        for (int i = 0; i < 2; ++i)
            poke(psp_, static_cast<std::uint16_t>(2 + i), static_cast<std::uint8_t>((block + paragraphs) >> (8 * i)));
    ok(d, "block %04Xh is %u paragraphs", block, paragraphs);
}

void Dos::find_first(Done& d)
{
    std::uint8_t dta[43];
    dta_in(dta);
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_);
    if (const std::uint8_t e = whole ? files.find_first(name_, get(Reg::cx), dta) : path_not_found)
        return failed(d, e, name_);
    dta_out(dta);
    set(Reg::ax, 0);
    ok(d, "%s found %s", name_, reinterpret_cast<const char*>(dta + 0x1E));
}

void Dos::find_next(Done& d)
{
    std::uint8_t dta[43];
    dta_in(dta);
    if (const std::uint8_t e = files.find_next(dta)) {
        dta_out(dta);
        return failed(d, e, "find next");
    }
    dta_out(dta);
    set(Reg::ax, 0);
    ok(d, "found %s", reinterpret_cast<const char*>(dta + 0x1E));
}

void Dos::psp_segment(Done& d)
{
    set(Reg::bx, psp_);
    ok(d, "PSP at %04Xh", psp_);
}

void Dos::rename(Done& d)
{
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_) && text_at(get(Reg::es), get(Reg::di), name2_);
    if (const std::uint8_t e = whole ? files.rename(name_, name2_) : path_not_found)
        return failed(d, e, name_);
    ok(d, "%s renamed %s", name_, name2_);
}

void Dos::stamp(Done& d)
{
    if (al() != 0) {
        d.stop = "INT 21h function 57h with AL other than 00h (get), which is not served";
        return;
    }
    const std::uint16_t handle = get(Reg::bx);
    std::snprintf(name_, sizeof name_, "handle %u", handle);
    std::uint16_t time = 0, date = 0;
    if (const std::uint8_t e = files.stamp(handle, time, date))
        return failed(d, e, name_);
    set(Reg::cx, time);
    set(Reg::dx, date);
    ok(d, "handle %u: %04u-%02u-%02u %02u:%02u:%02u", handle, 1980 + (date >> 9), date >> 5 & 15, date & 31, time >> 11,
        time >> 5 & 63, (time & 31) * 2);
}

} // namespace nybble::dosrun
