// The console services of DOS and of the PC's BIOS, as the DOS references
// document them, served through nybble's console: nothing is read before
// the program asks for it, and every way out is the console's own.
#include "services.hpp"

#include "digits.hpp"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace nybble::dosrun {

using cpu::Reg;

namespace {

constexpr std::uint8_t cr = 0x0D, lf = 0x0A, bs = 0x08, del = 0x7F, bel = 0x07;

// Function 3Fh's line on a terminal, as DOS's: 127 bytes and the CR, then an LF.
constexpr std::size_t line_room = 128;

// The PC keyboard's scan code of the key that types byte on a US layout,
// as INT 16h reports it in AH; 0 for a byte no key types by itself.
constexpr std::uint8_t scan_code(std::uint8_t byte)
{
    // The keys from Esc to the space bar, by scan code: their byte, then
    // their byte with Shift.
    constexpr const char* unshifted = "\x1B"
                                      "1234567890-=\x08\x09qwertyuiop[]\x0D"
                                      "\0asdfghjkl;'`\0\\zxcvbnm,./";
    constexpr const char* shifted = "\x1B"
                                    "!@#$%^&*()_+\x08\x09QWERTYUIOP{}\x0D"
                                    "\0ASDFGHJKL:\"~\0|ZXCVBNM<>?";
    constexpr std::uint8_t keys = 0x35; // Esc is 01h, / is 35h
    if (byte == ' ')
        return 0x39;
    if (byte == del)
        return 0x0E; // Ctrl-Backspace, and what a terminal's Backspace sends
    if (byte == lf)
        return 0x1C; // Ctrl-Enter
    for (std::uint8_t i = 0; i < keys; ++i)
        if (byte != 0 &&
            (static_cast<std::uint8_t>(unshifted[i]) == byte || static_cast<std::uint8_t>(shifted[i]) == byte))
            return static_cast<std::uint8_t>(i + 1);
    // Ctrl with a letter types 01h to 1Ah; with 2, [, \, ], 6 and - the rest.
    if (byte >= 0x01 && byte <= 0x1A)
        return scan_code(static_cast<std::uint8_t>(byte + 'a' - 1));
    switch (byte) {
    case 0x00: return 0x03;
    case 0x1C: return 0x2B;
    case 0x1D: return 0x1B;
    case 0x1E: return 0x07;
    case 0x1F: return 0x0C;
    default: return 0;
    }
}
static_assert(scan_code('a') == 0x1E && scan_code('A') == 0x1E && scan_code('1') == 0x02 && scan_code('/') == 0x35);
static_assert(scan_code(0x0D) == 0x1C && scan_code(0x1B) == 0x01 && scan_code(0x08) == 0x0E && scan_code(0x03) == 0x2E);
static_assert(scan_code(0x80) == 0 && scan_code('~') == 0x29 && scan_code('|') == 0x2B);

// The names of a call's 256 functions, "INT 21h 00h" to "INT 21h FFh",
// for the trace.
struct Names {
    char of[256][12];
};

constexpr Names names(const char* call)
{
    constexpr const char* hex = hex_digits;
    Names n{};
    for (unsigned f = 0; f < 256; ++f) {
        std::size_t i = 0;
        for (const char* c = call; *c; ++c)
            n.of[f][i++] = *c;
        n.of[f][i++] = ' ';
        n.of[f][i++] = hex[f >> 4];
        n.of[f][i++] = hex[f & 15];
        n.of[f][i++] = 'h';
    }
    return n;
}

constexpr Names int_21h_names = names("INT 21h");
constexpr Names call_5_names = names("call 5");
constexpr Names int_10h_names = names("INT 10h");
constexpr Names int_16h_names = names("INT 16h");

const char* const weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

} // namespace

// Each call's functions as the README's table has them, by AH, or CL for
// call 5; any other stops the run. INT 21h's 01h and 02h come in line, in
// services.hpp.

Served Services::dos(std::uint8_t function)
{
    enter("INT 21h", true);
    return dos_function(function, int_21h_names.of[function]);
}

// Call 5, DOS's CP/M-style entry: of the functions 00h to 24h that DOS
// serves there, those up to 0Ch are the console's; the rest work on disks
// and files.
Served Services::call_5()
{
    const std::uint8_t function = reg8(Reg::cx, false);
    enter("call 5", false);
    if (function <= 0x0C)
        return dos_function(function, call_5_names.of[function]);
    Served s;
    not_served(s, function);
    return s;
}

Served Services::dos_function(std::uint8_t function, const char* call)
{
    Served s;
    s.call = call;
    switch (function) {
    case 0x00: end_0(s); break; // end the program, status 0
    case 0x01: read_echo(s); break; // read a byte with echo
    case 0x02: write_dl(s); break; // write DL
    case 0x06: direct(s); break; // DL = FFh: a byte if one is ready; else write DL
    case 0x07: read_quiet(s); break; // read a byte without echo
    case 0x08: read_quiet(s); break; // the same; Ctrl-C is the terminal's
    case 0x09: write_string(s); break; // write DS:DX up to its $
    case 0x0A: read_line(s); break; // read an edited line into DS:DX
    case 0x0B: status(s); break; // AL = FFh when a byte is ready, else 0
    case 0x0C: discard_then(s); break; // drop what was typed ahead, then function AL
    case 0x25: set_vector(s); break; // vector AL = DS:DX
    case 0x2A: date(s); break; // today's date
    case 0x2C: time(s); break; // the time of day
    case 0x30: version(s); break; // DOS 5.00
    case 0x35: get_vector(s); break; // ES:BX = vector AL
    case 0x3F: read_handle(s); break; // read from handle BX = 0
    case 0x40: write_handle(s); break; // write to handle BX = 1 or 2
    case 0x4C: end_status(s); break; // end the program, status AL
    default: {
        // The program, its memory and its files, through INT 21h alone.
        Dos::Done done;
        if (frame_ && dos_ && dos_->serve(function, done)) {
            s.kind = done.stop ? Served::Kind::stop : Served::Kind::text;
            s.text = done.stop ? say("%s", done.stop) : done.text;
        } else {
            not_served(s, function);
        }
        break;
    }
    }
    return s;
}

// INT 10h, the BIOS's video.
Served Services::int_10h()
{
    const std::uint8_t function = reg8(Reg::ax, true);
    enter("INT 10h", true);
    Served s;
    s.call = int_10h_names.of[function];
    switch (function) {
    case 0x0E: teletype(s); break; // write AL
    case 0x0F: video_mode(s); break; // AL = mode 3, AH = 80 columns, BH = page 0
    default: not_served(s, function); break;
    }
    return s;
}

// INT 16h, the BIOS's keyboard.
Served Services::int_16h()
{
    const std::uint8_t function = reg8(Reg::ax, true);
    enter("INT 16h", true);
    Served s;
    s.call = int_16h_names.of[function];
    switch (function) {
    case 0x00: read_key(s); break; // AL a key's byte, AH its scan code
    case 0x01: key_ready(s); break; // ZF clear and AX the next key, if one is ready
    case 0x02: shift_keys(s); break; // AL = 0: no shift key is down
    default: not_served(s, function); break;
    }
    return s;
}

Served Services::int_20h()
{
    Served s;
    s.call = "INT 20h";
    end_0(s);
    return s;
}

void Services::enter(const char* call, bool frame)
{
    call_ = call;
    frame_ = frame;
}

void Services::not_served(Served& s, std::uint8_t function)
{
    s.kind = Served::Kind::stop;
    s.text = frame_ ? say("%s function %02Xh, which is not served", call_, function)
                    : say("%s function %02Xh in CL, which is not served,", call_, function);
}

void Services::set_ah(std::uint8_t ah)
{
    cpu_.set(Reg::ax, static_cast<std::uint16_t>((cpu_.get(Reg::ax) & 0x00FF) | ah << 8));
}

std::uint8_t Services::peek(std::uint16_t seg, std::uint16_t offset) const
{
    return cpu_.memory()[((seg << 4) + offset) & (cpu::memory_size - 1)];
}

void Services::poke(std::uint16_t seg, std::uint16_t offset, std::uint8_t byte)
{
    const std::uint32_t at = ((seg << 4) + offset) & (cpu::memory_size - 1);
    if (at < rom_)
        cpu_.memory()[at] = byte;
}

void Services::set_flag(std::uint16_t flag, bool on)
{
    if (!frame_) {
        const std::uint16_t f = cpu_.get(Reg::flags);
        cpu_.set(Reg::flags, static_cast<std::uint16_t>(on ? f | flag : f & ~flag));
        return;
    }
    // Above the return address the interrupt pushed: the flags IRET restores.
    const std::uint16_t ss = cpu_.get(Reg::ss), at = static_cast<std::uint16_t>(cpu_.get(Reg::sp) + 4);
    const auto next = static_cast<std::uint16_t>(at + 1);
    std::uint16_t f = static_cast<std::uint16_t>(peek(ss, at) | peek(ss, next) << 8);
    f = static_cast<std::uint16_t>(on ? f | flag : f & ~flag);
    poke(ss, at, static_cast<std::uint8_t>(f));
    poke(ss, next, static_cast<std::uint8_t>(f >> 8));
}

const char* Services::say(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
    return text_;
}

void Services::end_0(Served& s)
{
    s.kind = Served::Kind::ends;
    s.text = "ends with status 0";
}

void Services::end_status(Served& s)
{
    s.kind = Served::Kind::ends;
    s.byte = reg8(Reg::ax, false);
    s.text = say("ends with status %u", s.byte);
}

void Services::direct(Served& s)
{
    if (reg8(Reg::dx, false) != 0xFF) {
        write_dl(s);
        return;
    }
    const bool ready = con_.con_ready();
    set_flag(cpu::ZF, !ready);
    if (!ready) {
        set_al(0);
        s.text = "no byte ready";
        return;
    }
    const std::uint8_t byte = con_.con_in();
    set_al(byte);
    s.done("read", byte);
}

void Services::read_quiet(Served& s)
{
    const std::uint8_t byte = con_.con_in();
    set_al(byte);
    s.done("read", byte);
}

void Services::write_string(Served& s)
{
    const std::uint16_t ds = cpu_.get(Reg::ds), dx = cpu_.get(Reg::dx);
    std::size_t n = 0;
    for (std::uint32_t at = dx; at <= 0xFFFF; ++at, ++n) {
        const std::uint8_t byte = peek(ds, static_cast<std::uint16_t>(at));
        if (byte == '$')
            break;
        block_[n] = byte;
    }
    if (dx + n > 0xFFFF) {
        s.kind = Served::Kind::stop;
        s.text = say("%s function 09h%s, with no $ from %04X:%04X to the end of its segment,", call_,
            frame_ ? "" : " in CL", ds, dx);
        return;
    }
    con_.con_write(block_, n);
    set_al('$'); // as DOS leaves it
    s.done("wrote", block_, n);
}

std::size_t Services::edit(std::uint8_t* to, std::size_t room, bool ends, bool& ended)
{
    std::size_t n = 0;
    ended = false;
    for (;;) {
        std::uint8_t byte;
        if (!ends) {
            byte = con_.con_in();
        } else if (con_.con_read(&byte, 1) == 0) {
            ended = true;
            return n;
        }
        if (byte == cr) {
            to[n] = cr;
            con_.con_out(cr);
            return n;
        }
        if (byte == bs || byte == del) {
            if (n > 0) {
                --n;
                const std::uint8_t erase[] = {bs, ' ', bs};
                con_.con_write(erase, sizeof erase);
            }
        } else if (n + 1 < room) {
            to[n++] = byte;
            con_.con_out(byte);
        } else {
            con_.con_out(bel); // no room but for the CR
        }
    }
}

void Services::read_line(Served& s)
{
    const std::uint16_t ds = cpu_.get(Reg::ds), dx = cpu_.get(Reg::dx);
    const std::uint8_t room = peek(ds, dx);
    if (room == 0) {
        s.done("read", block_, 0);
        return;
    }
    bool ended;
    const std::size_t n = edit(block_, room, false, ended);
    poke(ds, static_cast<std::uint16_t>(dx + 1), static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i <= n; ++i)
        poke(ds, static_cast<std::uint16_t>(dx + 2 + i), block_[i]);
    s.done("read", block_, n + 1);
}

void Services::status(Served& s)
{
    const bool ready = con_.con_ready();
    set_al(ready ? 0xFF : 0x00);
    s.text = ready ? "a byte is ready" : "no byte ready";
}

void Services::discard_then(Served& s)
{
    con_.con_discard();
    switch (const std::uint8_t function = reg8(Reg::ax, false)) {
    case 0x01: read_echo(s); break;
    case 0x06: direct(s); break;
    case 0x07:
    case 0x08: read_quiet(s); break;
    case 0x0A: read_line(s); break;
    default:
        set_al(0);
        s.text = say("typed-ahead keys dropped; function %02Xh in AL is none to call", function);
        break;
    }
}

void Services::set_vector(Served& s)
{
    const std::uint8_t vector = reg8(Reg::ax, false);
    const std::uint16_t ds = cpu_.get(Reg::ds), dx = cpu_.get(Reg::dx);
    const auto at = static_cast<std::uint16_t>(vector * 4);
    poke(0, at, static_cast<std::uint8_t>(dx));
    poke(0, static_cast<std::uint16_t>(at + 1), static_cast<std::uint8_t>(dx >> 8));
    poke(0, static_cast<std::uint16_t>(at + 2), static_cast<std::uint8_t>(ds));
    poke(0, static_cast<std::uint16_t>(at + 3), static_cast<std::uint8_t>(ds >> 8));
    s.text = say("vector %02Xh set to %04X:%04X", vector, ds, dx);
}

void Services::get_vector(Served& s)
{
    const std::uint8_t vector = reg8(Reg::ax, false);
    const auto at = static_cast<std::uint16_t>(vector * 4);
    const auto word = [this](std::uint16_t a) {
        return static_cast<std::uint16_t>(peek(0, a) | peek(0, static_cast<std::uint16_t>(a + 1)) << 8);
    };
    const std::uint16_t bx = word(at), es = word(static_cast<std::uint16_t>(at + 2));
    cpu_.set(Reg::bx, bx);
    cpu_.set(Reg::es, es);
    s.text = say("vector %02Xh is %04X:%04X", vector, es, bx);
}

void Services::date(Served& s)
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const auto year = static_cast<std::uint16_t>(t.tm_year + 1900);
    cpu_.set(Reg::cx, year);
    cpu_.set(Reg::dx, static_cast<std::uint16_t>((t.tm_mon + 1) << 8 | t.tm_mday));
    set_al(static_cast<std::uint8_t>(t.tm_wday));
    s.text = say("%04u-%02d-%02d, a %s", year, t.tm_mon + 1, t.tm_mday, weekdays[t.tm_wday]);
}

void Services::time(Served& s)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t{};
    localtime_r(&ts.tv_sec, &t);
    const auto hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
    cpu_.set(Reg::cx, static_cast<std::uint16_t>(t.tm_hour << 8 | t.tm_min));
    cpu_.set(Reg::dx, static_cast<std::uint16_t>(t.tm_sec << 8 | hundredths));
    s.text = say("%02d:%02d:%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec, hundredths);
}

void Services::version(Served& s)
{
    cpu_.set(Reg::ax, 0x0005); // AL major, AH minor
    cpu_.set(Reg::bx, 0);
    cpu_.set(Reg::cx, 0);
    s.text = "version 5.00";
}

// What a handle leads to, for 3Fh and 40h.
Device Services::device(std::uint16_t handle) const
{
    if (dos_)
        return dos_->device(handle);
    return handle == 0 ? Device::input : handle == 1 ? Device::output : handle == 2 ? Device::error : Device::closed;
}

void Services::bad_handle(Served& s, std::uint16_t handle, Device device)
{
    // AUX and PRN lead nowhere here.
    const std::uint8_t code = device == Device::other ? access_denied : invalid_handle;
    set_flag(cpu::CF, true);
    cpu_.set(Reg::ax, code);
    s.text = say("handle %u: error %u, %s", handle, code, error_name(code));
}

void Services::read_handle(Served& s)
{
    const std::uint16_t handle = cpu_.get(Reg::bx);
    const Device d = device(handle);
    if (d == Device::file && frame_) {
        Dos::Done done;
        dos_->read_file(done);
        s.text = done.text;
        return;
    }
    if (d != Device::input)
        return bad_handle(s, handle, d);
    const std::uint16_t ds = cpu_.get(Reg::ds), dx = cpu_.get(Reg::dx), cx = cpu_.get(Reg::cx);
    std::size_t n = 0;
    if (cx == 0) {
        // Nothing asked for, nothing read.
    } else if (con_.con_terminal()) {
        // A line at a time, as DOS edits it; what does not fit stays for the next read.
        if (line_read_ == line_size_) {
            bool ended;
            line_size_ = edit(line_, line_room, true, ended);
            line_read_ = 0;
            if (!ended) {
                line_[++line_size_] = lf;
                ++line_size_;
                con_.con_out(lf);
            }
        }
        n = line_size_ - line_read_ < cx ? line_size_ - line_read_ : cx;
        for (std::size_t i = 0; i < n; ++i)
            block_[i] = line_[line_read_ + i];
        line_read_ += n;
    } else {
        n = con_.con_read(block_, cx);
    }
    for (std::size_t i = 0; i < n; ++i)
        poke(ds, static_cast<std::uint16_t>(dx + i), block_[i]);
    set_flag(cpu::CF, false);
    cpu_.set(Reg::ax, static_cast<std::uint16_t>(n));
    s.done("read", block_, n);
}

void Services::write_handle(Served& s)
{
    const std::uint16_t handle = cpu_.get(Reg::bx);
    const Device d = device(handle);
    if (d == Device::file && frame_) {
        Dos::Done done;
        dos_->write_file(done);
        s.text = done.text;
        return;
    }
    if (d != Device::output && d != Device::error)
        return bad_handle(s, handle, d);
    const std::uint16_t ds = cpu_.get(Reg::ds), dx = cpu_.get(Reg::dx), cx = cpu_.get(Reg::cx);
    for (std::size_t i = 0; i < cx; ++i)
        block_[i] = peek(ds, static_cast<std::uint16_t>(dx + i));
    if (d == Device::output)
        con_.con_write(block_, cx);
    else
        con_.con_write_error(block_, cx);
    set_flag(cpu::CF, false);
    cpu_.set(Reg::ax, cx);
    s.done("wrote", block_, cx);
}

void Services::teletype(Served& s)
{
    const std::uint8_t al = reg8(Reg::ax, false);
    con_.con_out(al);
    s.done("wrote", al);
}

void Services::video_mode(Served& s)
{
    cpu_.set(Reg::ax, 80 << 8 | 3);
    cpu_.set(Reg::bx, static_cast<std::uint16_t>(cpu_.get(Reg::bx) & 0x00FF));
    s.text = "mode 3, 80 columns, page 0";
}

void Services::read_key(Served& s)
{
    const std::uint8_t byte = con_.con_in();
    cpu_.set(Reg::ax, static_cast<std::uint16_t>(scan_code(byte) << 8 | byte));
    s.done("read", byte);
}

void Services::key_ready(Served& s)
{
    std::uint8_t byte = 0;
    const bool ready = con_.con_peek(byte);
    set_flag(cpu::ZF, !ready);
    if (!ready) {
        s.text = "no key ready";
        return;
    }
    cpu_.set(Reg::ax, static_cast<std::uint16_t>(scan_code(byte) << 8 | byte));
    s.text = say("key %02X%02Xh ready", scan_code(byte), byte);
}

void Services::shift_keys(Served& s)
{
    set_al(0);
    s.text = "no shift key down";
}

} // namespace nybble::dosrun
