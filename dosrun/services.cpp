// The console services of DOS and of the PC's BIOS, as the DOS references
// document them, served through nybble's console: nothing is read before
// the program asks for it, and every way out is the console's own.
#include "services.hpp"

#include "keys.hpp"
#include "machine.hpp"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace nybble::dosrun {

using cpu::Reg;

namespace {

constexpr std::uint8_t cr = 0x0D, lf = 0x0A, bs = 0x08, del = 0x7F, bel = 0x07;

// Function 3Fh's line on a terminal, as DOS's: 127 bytes and the CR, then an LF.
constexpr std::size_t line_room = 128;

const char* const weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// What these services serve, in the table of what dosrun serves. Call 5
// serves those of DOS's functions 00h to 24h that work on the console; the
// rest work on disks and files.
constexpr Service table[] = {
    {0x20, By::none, 0, "end the program, status 0", handler<&Services::end_0>},
    {0x21, By::ah, 0x00, "end the program, status 0", handler<&Services::end_0>},
    {0x21, By::ah, 0x01, "read a byte with echo", handler<&Services::read_echo>},
    {0x21, By::ah, 0x02, "write DL", handler<&Services::write_dl>},
    {0x21, By::ah, 0x06, "DL = FFh: a byte if one is ready; else write DL", handler<&Services::direct>},
    {0x21, By::ah, 0x07, "read a byte without echo", handler<&Services::read_quiet>},
    {0x21, By::ah, 0x08, "read a byte without echo; Ctrl-C is the terminal's", handler<&Services::read_quiet>},
    {0x21, By::ah, 0x09, "write DS:DX up to its $", handler<&Services::write_string>},
    {0x21, By::ah, 0x0A, "read an edited line into DS:DX", handler<&Services::read_line>},
    {0x21, By::ah, 0x0B, "AL = FFh when a byte is ready, else 0", handler<&Services::status>},
    {0x21, By::ah, 0x0C, "drop what was typed ahead, then function AL", handler<&Services::discard_then>},
    {0x21, By::ah, 0x25, "vector AL = DS:DX", handler<&Services::set_vector>},
    {0x21, By::ah, 0x2A, "today's date", handler<&Services::date>},
    {0x21, By::ah, 0x2C, "the time of day", handler<&Services::time>},
    {0x21, By::ah, 0x30, "DOS 5.00", handler<&Services::version>},
    {0x21, By::ah, 0x35, "ES:BX = vector AL", handler<&Services::get_vector>},
    {0x21, By::ah, 0x4C, "end the program, status AL", handler<&Services::end_status>},
    {call_5, By::cl, 0x00, "end the program, status 0", handler<&Services::end_0>},
    {call_5, By::cl, 0x01, "read a byte with echo", handler<&Services::read_echo>},
    {call_5, By::cl, 0x02, "write DL", handler<&Services::write_dl>},
    {call_5, By::cl, 0x06, "DL = FFh: a byte if one is ready; else write DL", handler<&Services::direct>},
    {call_5, By::cl, 0x07, "read a byte without echo", handler<&Services::read_quiet>},
    {call_5, By::cl, 0x08, "read a byte without echo; Ctrl-C is the terminal's", handler<&Services::read_quiet>},
    {call_5, By::cl, 0x09, "write DS:DX up to its $", handler<&Services::write_string>},
    {call_5, By::cl, 0x0A, "read an edited line into DS:DX", handler<&Services::read_line>},
    {call_5, By::cl, 0x0B, "AL = FFh when a byte is ready, else 0", handler<&Services::status>},
    {call_5, By::cl, 0x0C, "drop what was typed ahead, then function AL", handler<&Services::discard_then>},
};

} // namespace

Services::Services(Machine& machine, Keyboard& keyboard)
    : machine_(machine), cpu_(machine.cpu()), con_(machine.console()), keyboard_(keyboard)
{
    machine.serve(table, this);
}

std::span<const Service> Services::rows()
{
    return table;
}

void Services::set_flag(const Call& c, std::uint16_t flag, bool on)
{
    machine_.set_flag(c, flag, on);
}

const char* Services::say(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
    return text_;
}

void Services::end_0(Call& c)
{
    c.ends(0, "ends with status 0");
}

void Services::end_status(Call& c)
{
    const std::uint8_t status = reg8(Reg::ax, false);
    c.ends(status, say("ends with status %u", status));
}

void Services::read_echo(Call& c)
{
    std::uint8_t byte;
    if (keyboard_.decoding()) {
        byte = keyboard_.read_byte();
        out(byte);
    } else if (!display_) {
        byte = con_.con_in_echo();
    } else {
        byte = display_->streams() ? con_.con_in_echo() : con_.con_in();
        display_->put(byte); // the echo onto the screen
    }
    set_al(byte);
    c.done("read", byte);
}

void Services::write_dl(Call& c)
{
    const std::uint8_t dl = reg8(Reg::dx, false);
    out(dl);
    set_al(dl); // as DOS leaves it
    c.done("wrote", dl);
}

void Services::direct(Call& c)
{
    if (reg8(Reg::dx, false) != 0xFF) {
        write_dl(c);
        return;
    }
    std::uint8_t byte = 0;
    bool ready = byte_ready();
    if (ready && keyboard_.decoding())
        ready = keyboard_.read_byte_now(byte); // a sequence may be of no key
    else if (ready)
        byte = con_.con_in();
    set_flag(c, cpu::ZF, !ready);
    if (!ready) {
        set_al(0);
        c.text = "no byte ready";
        return;
    }
    set_al(byte);
    c.done("read", byte);
}

bool Services::byte_ready()
{
    return keyboard_.decoding() ? keyboard_.byte_ready() : con_.con_ready();
}

std::uint8_t Services::read_byte()
{
    return keyboard_.decoding() ? keyboard_.read_byte() : con_.con_in();
}

void Services::read_quiet(Call& c)
{
    const std::uint8_t byte = read_byte();
    set_al(byte);
    c.done("read", byte);
}

void Services::write_string(Call& c)
{
    const std::uint16_t ds = cpu_.get(Reg::ds), dx = cpu_.get(Reg::dx);
    machine_.pointer(ds, dx);
    std::size_t n = 0;
    for (std::uint32_t at = dx; at <= 0xFFFF; ++at, ++n) {
        const std::uint8_t byte = machine_.peek(ds, static_cast<std::uint16_t>(at));
        if (byte == '$')
            break;
        block_[n] = byte;
    }
    if (dx + n > 0xFFFF) {
        c.stop(say("%s function 09h%s, with no $ from %04X:%04X to the end of its segment,", entry_name(c.entry),
            c.frame() ? "" : " in CL", ds, dx));
        return;
    }
    out(block_, n);
    set_al('$'); // as DOS leaves it
    c.done("wrote", block_, n);
}

std::size_t Services::edit(std::uint8_t* to, std::size_t room, bool ends, bool& ended)
{
    std::size_t n = 0;
    ended = false;
    typed_n_ = bels_ = 0;
    const bool keys = keyboard_.decoding(); // keys that type no byte are dropped
    for (;;) {
        std::uint8_t byte;
        if (keys) {
            if (!keyboard_.read_typed(byte, ends)) {
                ended = true;
                return n;
            }
        } else if (!ends) {
            byte = con_.con_in();
        } else if (con_.con_read(&byte, 1) == 0) {
            ended = true;
            return n;
        }
        if (typed_n_ < sizeof typed_)
            typed_[typed_n_] = byte;
        ++typed_n_;
        if (byte == cr) {
            to[n] = cr;
            out(cr);
            return n;
        }
        if (byte == bs || byte == del) {
            if (n > 0) {
                --n;
                const std::uint8_t erase[] = {bs, ' ', bs};
                out(erase, sizeof erase);
            }
        } else if (n + 1 < room) {
            to[n++] = byte;
            out(byte);
        } else {
            out(bel); // no room but for the CR
            ++bels_;
        }
    }
}

void Services::read_line(Call& c)
{
    const std::uint16_t ds = cpu_.get(Reg::ds), dx = cpu_.get(Reg::dx);
    machine_.pointer(ds, dx);
    const std::uint8_t room = machine_.peek(ds, dx);
    if (room == 0) {
        c.done("read", block_, 0);
        return;
    }
    bool ended;
    const std::size_t n = edit(block_, room, false, ended);
    machine_.poke(ds, static_cast<std::uint16_t>(dx + 1), static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i <= n; ++i)
        machine_.poke(ds, static_cast<std::uint16_t>(dx + 2 + i), block_[i]);
    // What was typed, edits and all, then what the buffer holds.
    c.done("read", typed_, typed_n_);
    c.text = bels_ ? say("stored %zu and the CR, %zu BEL%s written", n, bels_, bels_ == 1 ? "" : "s")
                   : say("stored %zu and the CR", n);
}

void Services::status(Call& c)
{
    const bool ready = byte_ready();
    set_al(ready ? 0xFF : 0x00);
    c.text = ready ? "a byte is ready" : "no byte ready";
}

void Services::discard_then(Call& c)
{
    keyboard_.discard();
    switch (const std::uint8_t function = reg8(Reg::ax, false)) {
    case 0x01: read_echo(c); break;
    case 0x06: direct(c); break;
    case 0x07:
    case 0x08: read_quiet(c); break;
    case 0x0A: read_line(c); break;
    default:
        set_al(0);
        // Only a terminal has keys typed ahead to drop.
        c.text = say("%sfunction %02Xh in AL is none to call", con_.con_terminal() ? "typed-ahead keys dropped; " : "",
            function);
        break;
    }
}

void Services::set_vector(Call& c)
{
    const std::uint8_t vector = reg8(Reg::ax, false);
    const std::uint16_t ds = cpu_.get(Reg::ds), dx = cpu_.get(Reg::dx);
    const auto at = static_cast<std::uint16_t>(vector * 4);
    machine_.poke(0, at, static_cast<std::uint8_t>(dx));
    machine_.poke(0, static_cast<std::uint16_t>(at + 1), static_cast<std::uint8_t>(dx >> 8));
    machine_.poke(0, static_cast<std::uint16_t>(at + 2), static_cast<std::uint8_t>(ds));
    machine_.poke(0, static_cast<std::uint16_t>(at + 3), static_cast<std::uint8_t>(ds >> 8));
    c.text = say("vector %02Xh set to %04X:%04X", vector, ds, dx);
}

void Services::get_vector(Call& c)
{
    const std::uint8_t vector = reg8(Reg::ax, false);
    const auto at = static_cast<std::uint16_t>(vector * 4);
    const auto word = [this](std::uint16_t a) {
        return static_cast<std::uint16_t>(
            machine_.peek(0, a) | machine_.peek(0, static_cast<std::uint16_t>(a + 1)) << 8);
    };
    const std::uint16_t bx = word(at), es = word(static_cast<std::uint16_t>(at + 2));
    cpu_.set(Reg::bx, bx);
    cpu_.set(Reg::es, es);
    c.text = say("vector %02Xh is %04X:%04X", vector, es, bx);
}

void Services::date(Call& c)
{
    // The clock 2Ch reads: time() lags it by up to a tick, and a program
    // would see the time of a new day with the date of the day before.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm t{};
    localtime_r(&now.tv_sec, &t);
    const auto year = static_cast<std::uint16_t>(t.tm_year + 1900);
    cpu_.set(Reg::cx, year);
    cpu_.set(Reg::dx, static_cast<std::uint16_t>((t.tm_mon + 1) << 8 | t.tm_mday));
    set_al(static_cast<std::uint8_t>(t.tm_wday));
    c.text = say("%04u-%02d-%02d, a %s", year, t.tm_mon + 1, t.tm_mday, weekdays[t.tm_wday]);
}

void Services::time(Call& c)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t{};
    localtime_r(&ts.tv_sec, &t);
    const auto hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
    cpu_.set(Reg::cx, static_cast<std::uint16_t>(t.tm_hour << 8 | t.tm_min));
    cpu_.set(Reg::dx, static_cast<std::uint16_t>(t.tm_sec << 8 | hundredths));
    c.text = say("%02d:%02d:%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec, hundredths);
}

void Services::version(Call& c)
{
    cpu_.set(Reg::ax, 0x0005); // AL major, AH minor
    cpu_.set(Reg::bx, 0);
    cpu_.set(Reg::cx, 0);
    c.text = "version 5.00";
}

void Services::read_console(Call& c)
{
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
                out(lf);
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
        machine_.poke(ds, static_cast<std::uint16_t>(dx + i), block_[i]);
    set_flag(c, cpu::CF, false);
    cpu_.set(Reg::ax, static_cast<std::uint16_t>(n));
    c.done("read", block_, n);
}

void Services::write_console(Call& c, bool error)
{
    const std::uint16_t ds = cpu_.get(Reg::ds), dx = cpu_.get(Reg::dx), cx = cpu_.get(Reg::cx);
    for (std::size_t i = 0; i < cx; ++i)
        block_[i] = machine_.peek(ds, static_cast<std::uint16_t>(dx + i));
    out(block_, cx, error);
    set_flag(c, cpu::CF, false);
    cpu_.set(Reg::ax, cx);
    c.done("wrote", block_, cx);
}

void Services::out(const std::uint8_t* bytes, std::size_t n, bool error)
{
    if (!display_ || display_->put(bytes, n)) {
        if (error)
            con_.con_write_error(bytes, n);
        else
            con_.con_write(bytes, n);
    }
}

} // namespace nybble::dosrun
