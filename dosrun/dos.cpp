// The INT 21h calls of the program, its memory and its files, as DOS 5
// serves them: each a row of the table below, each failure DOS's code in AX
// with CF set, for the program to act on as DOS programs do.
#include "dos.hpp"
#include "machine.hpp"
#include "services.hpp"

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

namespace {

// What these calls serve, in the table of what dosrun serves.
constexpr Service table[] = {
    {0x21, By::ah, 0x0E, "select drive DL: C: stays; AL = 5 drives", handler<&Dos::select_disk>},
    {0x21, By::ah, 0x19, "AL = 2: drive C:", handler<&Dos::current_disk>},
    {0x21, By::ah, 0x1A, "the DTA at DS:DX", handler<&Dos::set_dta>},
    {0x21, By::ah, 0x2F, "ES:BX = the DTA", handler<&Dos::get_dta>},
    {0x21, By::ah, 0x3C, "create DS:DX with attributes CX; AX the handle", handler<&Dos::create>},
    {0x21, By::ah, 0x3D, "open DS:DX, access AL; AX the handle", handler<&Dos::open>},
    {0x21, By::ah, 0x3E, "close handle BX", handler<&Dos::close>},
    {0x21, By::ah, 0x3F, "read CX bytes from handle BX to DS:DX", handler<&Dos::read>},
    {0x21, By::ah, 0x40, "write CX bytes from DS:DX to handle BX", handler<&Dos::write>},
    {0x21, By::ah, 0x41, "delete DS:DX", handler<&Dos::remove>},
    {0x21, By::ah, 0x42, "move handle BX by CX:DX from AL; DX:AX where it is", handler<&Dos::seek>},
    {0x21, By::ah, 0x43, "AL = 0: CX the attributes of DS:DX", handler<&Dos::attributes>},
    {0x21, By::ah, 0x47, "the folder of drive DL at DS:SI", handler<&Dos::current_folder>},
    {0x21, By::ah, 0x48, "allocate BX paragraphs; AX the segment", handler<&Dos::allocate>},
    {0x21, By::ah, 0x49, "free the block at ES", handler<&Dos::free>},
    {0x21, By::ah, 0x4A, "make the block at ES BX paragraphs", handler<&Dos::resize>},
    {0x21, By::ah, 0x4E, "find the first match of DS:DX with attributes CX", handler<&Dos::find_first>},
    {0x21, By::ah, 0x4F, "find the next match", handler<&Dos::find_next>},
    {0x21, By::ah, 0x51, "BX = the PSP's segment", handler<&Dos::psp_segment>},
    {0x21, By::ah, 0x56, "rename DS:DX to ES:DI", handler<&Dos::rename>},
    {0x21, By::ah, 0x57, "AL = 0: CX the time, DX the date of handle BX", handler<&Dos::stamp>},
    {0x21, By::ah, 0x62, "BX = the PSP's segment", handler<&Dos::psp_segment>},
};

} // namespace

Dos::Dos(Machine& machine, Services& services, std::uint16_t psp, std::uint16_t first_mcb, std::uint16_t memory_end)
    : arena(machine.cpu().memory(), first_mcb, memory_end), machine_(machine), services_(services), cpu_(machine.cpu()),
      psp_(psp)
{
    machine.serve(table, this);
    // The MCBs change as the program runs: through the machine, which tells
    // a front end of each byte.
    arena.write_through(
        [](void* owner, std::uint32_t at, std::uint8_t byte) {
            static_cast<Machine*>(owner)->poke(
                static_cast<std::uint16_t>(at >> 4), static_cast<std::uint16_t>(at & 15), byte);
        },
        &machine);
}

std::span<const Service> Dos::rows()
{
    return table;
}

void Dos::carry(bool on)
{
    // Above the return address the interrupt pushed: the flags IRET restores.
    const std::uint16_t ss = get(Reg::ss), at = static_cast<std::uint16_t>(get(Reg::sp) + 4);
    const auto next = static_cast<std::uint16_t>(at + 1);
    std::uint16_t f = static_cast<std::uint16_t>(machine_.peek(ss, at) | machine_.peek(ss, next) << 8);
    f = static_cast<std::uint16_t>(on ? f | cpu::CF : f & ~cpu::CF);
    machine_.poke(ss, at, static_cast<std::uint8_t>(f));
    machine_.poke(ss, next, static_cast<std::uint8_t>(f >> 8));
}

void Dos::ok(Call& c, const char* format, ...)
{
    carry(false);
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
    c.text = text_;
}

void Dos::failed(Call& c, std::uint8_t error, const char* what)
{
    carry(true);
    set(Reg::ax, error);
    std::snprintf(text_, sizeof text_, "%s: error %u, %s", what, error, error_name(error));
    c.text = text_;
}

bool Dos::text_at(std::uint16_t seg, std::uint16_t offset, char (&to)[129])
{
    for (std::size_t i = 0; i < sizeof to - 1; ++i) {
        to[i] = static_cast<char>(machine_.peek(seg, static_cast<std::uint16_t>(offset + i)));
        if (to[i] == '\0')
            return true;
    }
    to[sizeof to - 1] = '\0';
    return false;
}

void Dos::dta_in(std::uint8_t (&to)[43]) const
{
    for (std::size_t i = 0; i < sizeof to; ++i)
        to[i] = machine_.peek(dta_seg_, static_cast<std::uint16_t>(dta_off_ + i));
}

void Dos::dta_out(const std::uint8_t (&from)[43])
{
    for (std::size_t i = 0; i < sizeof from; ++i)
        machine_.poke(dta_seg_, static_cast<std::uint16_t>(dta_off_ + i), from[i]);
}

void Dos::select_disk(Call& c)
{
    // C: is the only drive, and stays the current one.
    set(Reg::ax, static_cast<std::uint16_t>((get(Reg::ax) & 0xFF00) | drives));
    c.text = "the drive stays C:; 5 drives";
}

void Dos::current_disk(Call& c)
{
    set(Reg::ax, static_cast<std::uint16_t>((get(Reg::ax) & 0xFF00) | drive_c));
    c.text = "drive C:";
}

void Dos::set_dta(Call& c)
{
    dta_seg_ = get(Reg::ds);
    dta_off_ = get(Reg::dx);
    ok(c, "DTA at %04X:%04X", dta_seg_, dta_off_);
}

void Dos::get_dta(Call& c)
{
    set(Reg::es, dta_seg_);
    set(Reg::bx, dta_off_);
    ok(c, "DTA at %04X:%04X", dta_seg_, dta_off_);
}

void Dos::create(Call& c)
{
    std::uint16_t handle = 0;
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_);
    if (const std::uint8_t e = whole ? files.create(name_, get(Reg::cx), handle) : path_not_found)
        return failed(c, e, name_);
    set(Reg::ax, handle);
    ok(c, "%s created as handle %u", name_, handle);
}

void Dos::open(Call& c)
{
    std::uint16_t handle = 0;
    const std::uint8_t mode = al();
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_);
    if (const std::uint8_t e = whole ? files.open(name_, mode, handle) : path_not_found)
        return failed(c, e, name_);
    set(Reg::ax, handle);
    ok(c, "%s opened %s as handle %u", name_, access_names[mode & 7], handle);
}

void Dos::close(Call& c)
{
    const std::uint16_t handle = get(Reg::bx);
    std::snprintf(name_, sizeof name_, "handle %u", handle);
    if (const std::uint8_t e = files.close(handle))
        return failed(c, e, name_);
    ok(c, "handle %u closed", handle);
}

// A handle to the console goes to its services; AUX and PRN lead nowhere here.
void Dos::read(Call& c)
{
    const std::uint16_t handle = get(Reg::bx), cx = get(Reg::cx), ds = get(Reg::ds), dx = get(Reg::dx);
    machine_.pointer(ds, dx);
    std::snprintf(name_, sizeof name_, "handle %u", handle);
    switch (files.device(handle)) {
    case Device::input: return services_.read_console(c);
    case Device::file: break;
    case Device::other: return failed(c, access_denied, name_);
    default: return failed(c, invalid_handle, name_);
    }
    std::uint16_t got = 0;
    if (const std::uint8_t e = files.read(handle, block_, cx, got))
        return failed(c, e, name_);
    for (std::size_t i = 0; i < got; ++i)
        machine_.poke(ds, static_cast<std::uint16_t>(dx + i), block_[i]);
    set(Reg::ax, got);
    ok(c, "read %u bytes from handle %u", got, handle);
}

void Dos::write(Call& c)
{
    const std::uint16_t handle = get(Reg::bx), cx = get(Reg::cx), ds = get(Reg::ds), dx = get(Reg::dx);
    machine_.pointer(ds, dx);
    std::snprintf(name_, sizeof name_, "handle %u", handle);
    switch (files.device(handle)) {
    case Device::output: return services_.write_console(c, false);
    case Device::error: return services_.write_console(c, true);
    case Device::file: break;
    case Device::other: return failed(c, access_denied, name_);
    default: return failed(c, invalid_handle, name_);
    }
    for (std::size_t i = 0; i < cx; ++i)
        block_[i] = machine_.peek(ds, static_cast<std::uint16_t>(dx + i));
    std::uint16_t put = 0;
    if (const std::uint8_t e = files.write(handle, block_, cx, put))
        return failed(c, e, name_);
    set(Reg::ax, put);
    if (cx == 0)
        ok(c, "handle %u: the file ends where it stands", handle);
    else
        ok(c, "wrote %u bytes to handle %u", put, handle);
}

void Dos::remove(Call& c)
{
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_);
    if (const std::uint8_t e = whole ? files.remove(name_) : path_not_found)
        return failed(c, e, name_);
    ok(c, "%s deleted", name_);
}

void Dos::seek(Call& c)
{
    const std::uint16_t handle = get(Reg::bx);
    const std::uint32_t offset = static_cast<std::uint32_t>(get(Reg::cx)) << 16 | get(Reg::dx);
    std::snprintf(name_, sizeof name_, "handle %u", handle);
    std::uint32_t at = 0;
    if (const std::uint8_t e = files.seek(handle, al(), offset, at))
        return failed(c, e, name_);
    set(Reg::ax, static_cast<std::uint16_t>(at));
    set(Reg::dx, static_cast<std::uint16_t>(at >> 16));
    ok(c, "handle %u at %u", handle, at);
}

void Dos::attributes(Call& c)
{
    if (al() != 0) {
        c.stop("INT 21h function 43h with AL other than 00h (get), which is not served");
        return;
    }
    std::uint16_t attributes = 0;
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_);
    if (const std::uint8_t e = whole ? files.attributes(name_, attributes) : path_not_found)
        return failed(c, e, name_);
    set(Reg::cx, attributes);
    ok(c, "%s has attributes %02Xh", name_, attributes);
}

void Dos::current_folder(Call& c)
{
    const std::uint8_t drive = static_cast<std::uint8_t>(get(Reg::dx));
    if (drive != 0 && drive != drive_c + 1)
        return failed(c, invalid_drive, "drive");
    machine_.poke(get(Reg::ds), get(Reg::si), 0); // the root, which DOS gives as no text at all
    set(Reg::ax, 0x0100);
    ok(c, "the folder is C:\\");
}

void Dos::allocate(Call& c)
{
    std::uint16_t block = 0, largest = 0;
    const std::uint16_t paragraphs = get(Reg::bx);
    std::snprintf(name_, sizeof name_, "%u paragraphs", paragraphs);
    if (const std::uint8_t e = arena.allocate(paragraphs, psp_, block, largest)) {
        if (e == not_enough_memory)
            set(Reg::bx, largest);
        return failed(c, e, name_);
    }
    set(Reg::ax, block);
    ok(c, "%u paragraphs at %04Xh", paragraphs, block);
}

void Dos::free(Call& c)
{
    const std::uint16_t block = get(Reg::es);
    std::snprintf(name_, sizeof name_, "block %04Xh", block);
    if (const std::uint8_t e = arena.free(block))
        return failed(c, e, name_);
    ok(c, "block %04Xh freed", block);
}

void Dos::resize(Call& c)
{
    const std::uint16_t block = get(Reg::es), paragraphs = get(Reg::bx);
    std::uint16_t largest = 0;
    std::snprintf(name_, sizeof name_, "block %04Xh to %u paragraphs", block, paragraphs);
    if (const std::uint8_t e = arena.resize(block, paragraphs, largest)) {
        if (e == not_enough_memory)
            set(Reg::bx, largest);
        return failed(c, e, name_);
    }
    if (block == psp_) // the first segment past the program's memory
        for (int i = 0; i < 2; ++i)
            machine_.poke(
                psp_, static_cast<std::uint16_t>(2 + i), static_cast<std::uint8_t>((block + paragraphs) >> (8 * i)));
    ok(c, "block %04Xh is %u paragraphs", block, paragraphs);
}

void Dos::find_first(Call& c)
{
    std::uint8_t dta[43];
    dta_in(dta);
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_);
    if (const std::uint8_t e = whole ? files.find_first(name_, get(Reg::cx), dta) : path_not_found)
        return failed(c, e, name_);
    dta_out(dta);
    set(Reg::ax, 0);
    ok(c, "%s found %s", name_, reinterpret_cast<const char*>(dta + 0x1E));
}

void Dos::find_next(Call& c)
{
    std::uint8_t dta[43];
    dta_in(dta);
    if (const std::uint8_t e = files.find_next(dta)) {
        dta_out(dta);
        return failed(c, e, "find next");
    }
    dta_out(dta);
    set(Reg::ax, 0);
    ok(c, "found %s", reinterpret_cast<const char*>(dta + 0x1E));
}

void Dos::psp_segment(Call& c)
{
    set(Reg::bx, psp_);
    ok(c, "PSP at %04Xh", psp_);
}

void Dos::rename(Call& c)
{
    const bool whole = text_at(get(Reg::ds), get(Reg::dx), name_) && text_at(get(Reg::es), get(Reg::di), name2_);
    if (const std::uint8_t e = whole ? files.rename(name_, name2_) : path_not_found)
        return failed(c, e, name_);
    ok(c, "%s renamed %s", name_, name2_);
}

void Dos::stamp(Call& c)
{
    if (al() != 0) {
        c.stop("INT 21h function 57h with AL other than 00h (get), which is not served");
        return;
    }
    const std::uint16_t handle = get(Reg::bx);
    std::snprintf(name_, sizeof name_, "handle %u", handle);
    std::uint16_t time = 0, date = 0;
    if (const std::uint8_t e = files.stamp(handle, time, date))
        return failed(c, e, name_);
    set(Reg::cx, time);
    set(Reg::dx, date);
    ok(c, "handle %u: %04u-%02u-%02u %02u:%02u:%02u", handle, 1980 + (date >> 9), date >> 5 & 15, date & 31, time >> 11,
        time >> 5 & 63, (time & 31) * 2);
}

} // namespace nybble::dosrun
