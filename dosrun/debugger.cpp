// The commands of dosrun --debug, as DEBUG had them: numbers in hex,
// addresses as SEG:OFF, OFF or a register pair, and labels where a
// listing names them. Each bad command gets one line, and the session
// goes on.
#include "debugger.hpp"

#include "console.hpp"
#include "digits.hpp"
#include "disasm.hpp"
#include "held.hpp"
#include "machine.hpp"
#include "trace.hpp"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include <fcntl.h>
#include <unistd.h>

namespace nybble::dosrun {
namespace {

using cpu::Reg;
using Kind = StopReason::Kind;

constexpr std::uint32_t top = cpu::memory_size - 1;

// The session's lines, through a buffer written out before each read.
class Out {
public:
    explicit Out(int fd) : fd_(fd) { }
    [[gnu::format(printf, 2, 3)]] void say(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        char line[1024];
        const int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        put(line, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
    }
    void put(const char* s, std::size_t n)
    {
        if (at_ + n > sizeof buf_)
            flush();
        if (n > sizeof buf_) {
            write_all(fd_, s, n);
            return;
        }
        std::memcpy(buf_ + at_, s, n);
        at_ += n;
    }
    void flush()
    {
        write_all(fd_, buf_, at_);
        at_ = 0;
    }

private:
    int fd_;
    char buf_[16384];
    std::size_t at_ = 0;
};

// A command's words, split at blanks and commas, as DEBUG split them.
struct Words {
    static constexpr std::size_t most = 64;
    char text[512];
    const char* w[most];
    std::size_t n = 0;
    bool too_many = false;

    explicit Words(const char* line)
    {
        std::snprintf(text, sizeof text, "%s", line);
        char* p = text;
        while (*p) {
            while (*p == ' ' || *p == '\t' || *p == ',')
                *p++ = '\0';
            if (!*p)
                break;
            if (n == most) {
                too_many = true;
                break;
            }
            w[n++] = p;
            if (*p == '\'' || *p == '"') { // a string, blanks and all
                const char q = *p;
                ++p;
                while (*p && *p != q)
                    ++p;
                if (*p)
                    ++p;
                continue;
            }
            while (*p && *p != ' ' && *p != '\t' && *p != ',')
                ++p;
        }
    }
};

struct RegName {
    const char* name;
    Reg reg;
};
constexpr RegName reg_names[] = {{"ax", Reg::ax}, {"bx", Reg::bx}, {"cx", Reg::cx}, {"dx", Reg::dx}, {"sp", Reg::sp},
    {"bp", Reg::bp}, {"si", Reg::si}, {"di", Reg::di}, {"cs", Reg::cs}, {"ds", Reg::ds}, {"es", Reg::es},
    {"ss", Reg::ss}, {"ip", Reg::ip}, {"fl", Reg::flags}, {"flags", Reg::flags}};

struct FlagName {
    const char* name;
    std::uint16_t bit;
};
constexpr FlagName flag_names[] = {{"cf", cpu::CF}, {"pf", cpu::PF}, {"af", cpu::AF}, {"zf", cpu::ZF}, {"sf", cpu::SF},
    {"tf", cpu::TF}, {"if", cpu::IF}, {"df", cpu::DF}, {"of", cpu::OF}};

const RegName* find_reg(const char* w)
{
    for (const RegName& r : reg_names)
        if (strcasecmp(w, r.name) == 0)
            return &r;
    return nullptr;
}

std::uint16_t reg_of(const cpu::Registers& r, Reg n)
{
    switch (n) {
    case Reg::ax: return r.ax;
    case Reg::bx: return r.bx;
    case Reg::cx: return r.cx;
    case Reg::dx: return r.dx;
    case Reg::sp: return r.sp;
    case Reg::bp: return r.bp;
    case Reg::si: return r.si;
    case Reg::di: return r.di;
    case Reg::cs: return r.cs;
    case Reg::ds: return r.ds;
    case Reg::es: return r.es;
    case Reg::ss: return r.ss;
    case Reg::ip: return r.ip;
    case Reg::flags: return r.flags;
    }
    return 0;
}

void set_reg(cpu::Registers& r, Reg n, std::uint16_t v)
{
    std::uint16_t* const p[] = {
        &r.ax, &r.cx, &r.dx, &r.bx, &r.sp, &r.bp, &r.si, &r.di, &r.es, &r.cs, &r.ss, &r.ds, &r.ip, &r.flags};
    *p[static_cast<unsigned>(n)] = v;
}

// A hex number of up to digits digits; nullptr, or why not.
const char* hex(const char* w, std::uint32_t& v, int digits = 4)
{
    v = 0;
    if (!*w)
        return "missing";
    int n = 0;
    for (const char* p = w; *p; ++p, ++n) {
        const char c = *p;
        const int d = hex_value(c);
        if (d < 0)
            return "not a hex number";
        if (n >= digits && (v >> (4 * (digits - 1))) != 0)
            return digits == 4 ? "more than FFFF" : "too big";
        v = v << 4 | static_cast<unsigned>(d);
    }
    return nullptr;
}

// The stop, as the session says it.
const char* kind_name(Watch k)
{
    return k == Watch::write ? "writes" : k == Watch::read ? "reads" : "reads and writes";
}

struct Debugger {
    Engine& e;
    Surroundings& around;
    const Session& session;
    Out out;
    const Listing* listing;
    // Where u and d go on from.
    std::uint16_t u_seg = 0, u_off = 0, d_seg = 0, d_off = 0;
    bool u_set = false, d_set = false;
    // Each breakpoint and watchpoint as it was given, by number.
    struct Given {
        int number;
        std::uint16_t seg, off;
    };
    List<Given> given;
    bool quit = false;

    Debugger(Engine& engine, Surroundings& a, const Session& s)
        : e(engine), around(a), session(s), out(s.out), listing(s.listing && s.listing->loaded() ? s.listing : nullptr)
    {
    }

    cpu::Registers regs() const { return e.registers(); }

    [[gnu::format(printf, 3, 4)]] void bad(const char* command, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        char why[512];
        std::vsnprintf(why, sizeof why, format, args);
        va_end(args);
        out.say("%s: %s\n", command, why);
    }

    // --- addresses ------------------------------------------------------------
    // An address: SEG:OFF (each hex or a register), OFF (in seg_default),
    // or a label. Refuses one past the 1 MiB.
    bool address(const char* command, const char* w, Reg seg_default, std::uint16_t& seg, std::uint16_t& off)
    {
        const cpu::Registers r = regs();
        const auto part = [&](const char* p, std::uint16_t& v) -> const char* {
            if (const RegName* n = find_reg(p)) {
                v = reg_of(r, n->reg);
                return nullptr;
            }
            std::uint32_t x;
            const char* why = hex(p, x);
            v = static_cast<std::uint16_t>(x);
            return why;
        };
        char text[128];
        std::snprintf(text, sizeof text, "%s", w);
        char* colon = std::strchr(text, ':');
        seg = reg_of(r, seg_default);
        if (colon) {
            *colon = '\0';
            if (const char* why = part(text, seg)) {
                bad(command, "%s: segment %s", w, why);
                return false;
            }
            if (const char* why = part(colon + 1, off)) {
                bad(command, "%s: offset %s", w, why);
                return false;
            }
        } else if (listing && listing->find(w, off)) {
            seg = r.cs; // the program's labels are in its segment
        } else if (const char* why = part(text, off)) {
            if (listing)
                bad(command, "%s: %s, nor a label of the listing", w, why);
            else
                bad(command, "%s: %s", w, why);
            return false;
        }
        if ((std::uint32_t{seg} << 4) + off > top) {
            bad(command, "%s is %05Xh, past the 1 MiB of memory (FFFFFh at most)", w, (std::uint32_t{seg} << 4) + off);
            return false;
        }
        return true;
    }

    // "l n" after an address: a length in bytes, 1 to 10000h, within memory.
    bool length(const char* command, const Words& w, std::size_t& i, std::uint32_t& n, std::uint32_t start)
    {
        if (i >= w.n || strcasecmp(w.w[i], "l") != 0)
            return true;
        if (i + 1 >= w.n) {
            bad(command, "l: the length is missing");
            return false;
        }
        if (const char* why = hex(w.w[i + 1], n, 5)) {
            bad(command, "l %s: %s", w.w[i + 1], why);
            return false;
        }
        if (n == 0 || n > 0x10000) {
            bad(command, "l %s: a length from 1 to 10000", w.w[i + 1]);
            return false;
        }
        if (start + n - 1 > top) {
            bad(command, "l %s: runs past the 1 MiB of memory, from %05Xh", w.w[i + 1], start);
            return false;
        }
        i += 2;
        return true;
    }

    bool no_more(const char* command, const Words& w, std::size_t i)
    {
        if (i < w.n) {
            bad(command, "%s: one operand too many", w.w[i]);
            return false;
        }
        return true;
    }

    // --- what is shown --------------------------------------------------------
    // The listing's label and source line for the instruction at seg:off,
    // the source where it says more than the disassembly.
    void annotate(std::uint16_t seg, std::uint16_t off, char* line, std::size_t size)
    {
        if (!listing || seg != regs_cs_at_load)
            return;
        const char* label = listing->label_at(off);
        const char* source = listing->source_at(off);
        char text[96];
        text_of(cpu::disassemble(around.cpu().memory(), seg, off), seg, text, sizeof text);
        if (source && same_text(source, text))
            source = nullptr;
        if (!label && !source)
            return;
        if (!source)
            source = "";
        std::size_t n = std::strlen(line);
        if (!label && !source)
            return;
        std::snprintf(
            line + n, size - n, "  ; %s%s%s", label ? label : "", label ? (*source ? ": " : ":") : "", source);
    }
    std::uint16_t regs_cs_at_load = 0;

    // Whether the source says what the disassembly does, blanks and case aside.
    static bool same_text(const char* a, const char* b)
    {
        for (;;) {
            while (*a == ' ')
                ++a;
            while (*b == ' ')
                ++b;
            if (!*a || !*b)
                return !*a && !*b;
            const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
            const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
            if (x != y)
                return false;
            ++a;
            ++b;
        }
    }

    // The instruction's text, its near target named by its label.
    void text_of(const cpu::Instruction& i, std::uint16_t seg, char* to, std::size_t size)
    {
        std::snprintf(to, size, "%s", i.text);
        if (!listing || seg != regs_cs_at_load)
            return;
        char* last = std::strrchr(to, ' ');
        if (!last || std::strncmp(to, "call ", 5) != 0) {
            if (!last || (to[0] != 'j' && std::strncmp(to, "loop", 4) != 0))
                return;
        }
        std::uint32_t target;
        char number[16];
        std::snprintf(number, sizeof number, "%s", last + 1);
        const std::size_t len = std::strlen(number);
        if (len < 2 || number[len - 1] != 'h')
            return;
        number[len - 1] = '\0';
        const char* digits = number[0] == '0' && len > 5 ? number + 1 : number;
        if (hex(digits, target) || std::strchr(to, '['))
            return;
        if (const char* label = listing->label_at(static_cast<std::uint16_t>(target)))
            std::snprintf(last + 1, size - static_cast<std::size_t>(last + 1 - to), "%s", label);
    }

    // The trace's line for where the processor stands, with the listing's.
    void trace_line()
    {
        char line[Trace::longest_line + 256];
        char* end = Trace::line(line, around.cpu());
        *end = '\0';
        const cpu::Registers r = regs();
        if (listing && r.cs == regs_cs_at_load) {
            // The target by its label, in the text's column.
            const cpu::Instruction i = cpu::disassemble(around.cpu().memory(), r.cs, r.ip);
            char named[96];
            text_of(i, r.cs, named, sizeof named);
            char* text = line + text_at;
            const char* registers = std::strstr(line, "AX=");
            if (std::strcmp(named, i.text) != 0 && registers && std::strncmp(text, i.text, std::strlen(i.text)) == 0) {
                char rest[Trace::longest_line];
                std::snprintf(rest, sizeof rest, "%s", registers);
                std::snprintf(text, sizeof line - text_at, "%-28s  %s", named, rest);
            }
        }
        annotate(r.cs, r.ip, line, sizeof line);
        out.say("%s\n", line);
    }
    static constexpr std::size_t text_at = 9 + 2 + 16; // CS:IP, two spaces, the bytes' column

    void registers_line()
    {
        const cpu::Registers r = regs();
        out.say("AX=%04X BX=%04X CX=%04X DX=%04X SP=%04X BP=%04X SI=%04X DI=%04X DS=%04X ES=%04X SS=%04X CS=%04X "
                "IP=%04X ",
            r.ax, r.bx, r.cx, r.dx, r.sp, r.bp, r.si, r.di, r.ds, r.es, r.ss, r.cs, r.ip);
        static constexpr struct {
            std::uint16_t bit;
            char set[3], clear[3];
        } flags[] = {{cpu::OF, "OV", "NV"}, {cpu::DF, "DN", "UP"}, {cpu::IF, "EI", "DI"}, {cpu::SF, "NG", "PL"},
            {cpu::ZF, "ZR", "NZ"}, {cpu::AF, "AC", "NA"}, {cpu::PF, "PE", "PO"}, {cpu::CF, "CY", "NC"}};
        for (const auto& f : flags)
            out.say(" %s", (r.flags & f.bit) ? f.set : f.clear);
        out.say("\n");
    }

    // One instruction as u shows it; returns its length.
    unsigned unassemble_one(std::uint16_t seg, std::uint16_t off)
    {
        const std::uint8_t* m = around.cpu().memory();
        const cpu::Instruction i = cpu::disassemble(m, seg, off);
        char line[512];
        int n = std::snprintf(line, sizeof line, "%04X:%04X  ", seg, off);
        const unsigned shown = i.length < 7 ? i.length : 6;
        for (unsigned k = 0; k < shown; ++k)
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X",
                m[linear(seg, static_cast<std::uint16_t>(off + k))]);
        if (shown < i.length)
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "...");
        while (n < 9 + 2 + 16) // as the trace has its columns
            line[n++] = ' ';
        char text[96];
        text_of(i, seg, text, sizeof text);
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%s", text);
        if (listing && seg == regs_cs_at_load)
            if (const char* label = listing->label_at(off)) {
                // The label on a line of its own, as the source has it.
                out.say("%s:\n", label);
            }
        if (listing && seg == regs_cs_at_load)
            if (const char* source = listing->source_at(off); source && !same_text(source, text)) {
                const std::size_t len = std::strlen(line);
                std::snprintf(
                    line + len, sizeof line - len, "%*s; %s", len < 56 ? static_cast<int>(56 - len) : 1, "", source);
            }
        out.say("%s\n", line);
        return i.length;
    }

    void say_stop(const StopReason& r)
    {
        const cpu::Registers now = regs();
        switch (r.kind) {
        case Kind::step: break;
        case Kind::breakpoint: out.say("breakpoint %d at %04X:%04X\n", r.number, now.cs, now.ip); break;
        case Kind::watchpoint: {
            // Where, in the segment it was given in.
            const Given* g = given_for(r.number);
            const std::uint32_t seg = g ? g->seg : r.address >> 4;
            const std::uint32_t off = (r.address - (seg << 4)) & top;
            if (r.read)
                out.say("watchpoint %d: %04X:%04X read, %0*Xh\n", r.number, seg, off & 0xFFFF, r.size * 2, r.new_value);
            else
                out.say("watchpoint %d: %04X:%04X written, %0*Xh to %0*Xh\n", r.number, seg, off & 0xFFFF, r.size * 2,
                    r.old_value, r.size * 2, r.new_value);
            break;
        }
        case Kind::ended:
            ended = true;
            status = r.status;
            out.say("the program ended with status %u\n", r.status);
            break;
        case Kind::stopped:
            ended = false;
            out.say("dosrun: %s: %s\n", session.program, r.line ? r.line : "stopped");
            break;
        case Kind::record_start:
            if (e.steps_taken() == 0)
                out.say("at the start of the program: nothing before it to go back to\n");
            else
                out.say(
                    "the record goes back no further: %llu steps after the start (--history sets how many it keeps)\n",
                    static_cast<unsigned long long>(e.steps_taken()));
            break;
        case Kind::interrupted: out.say("interrupted at %04X:%04X\n", now.cs, now.ip); break;
        }
    }

    // --- running ---------------------------------------------------------------
    // Runs what go does, the terminal the program's meanwhile.
    template<class Go> StopReason running(Go&& go)
    {
        out.flush();
        around.to_program();
        const StopReason r = go();
        around.flush_output();
        around.to_prompt();
        return r;
    }

    bool count(const char* command, const Words& w, std::uint64_t& n)
    {
        n = 1;
        if (w.n < 2)
            return true;
        std::uint32_t v;
        if (const char* why = hex(w.w[1], v, 8)) {
            bad(command, "%s: %s", w.w[1], why);
            return false;
        }
        if (v == 0) {
            bad(command, "%s: at least 1", w.w[1]);
            return false;
        }
        n = v;
        return no_more(command, w, 2);
    }

    void steps(const char* command, const Words& w, bool over)
    {
        std::uint64_t n;
        if (!count(command, w, n))
            return;
        StopReason r;
        for (std::uint64_t k = 0; k < n; ++k) {
            r = running([&] { return over ? e.step_over() : e.step(); });
            if (r.kind == Kind::ended || r.kind == Kind::stopped) {
                say_stop(r);
                return;
            }
            trace_line();
            if (r.kind != Kind::step) {
                say_stop(r);
                return;
            }
        }
    }

    void go(const Words& w)
    {
        StopReason r;
        if (w.n >= 2) {
            std::uint16_t seg, off;
            if (!address("g", w.w[1], Reg::cs, seg, off) || !no_more("g", w, 2))
                return;
            r = running([&] { return e.run_to(linear(seg, off)); });
        } else {
            r = running([&] { return e.run(); });
        }
        say_stop(r);
        if (r.kind != Kind::ended && r.kind != Kind::stopped)
            trace_line();
    }

    void back(const Words& w)
    {
        std::uint64_t n;
        if (!count("b", w, n))
            return;
        const StopReason r = e.step_back(n);
        say_stop(r);
        trace_line();
    }

    void go_back(const Words& w)
    {
        if (!no_more("gb", w, 1))
            return;
        const StopReason r = e.run_back();
        say_stop(r);
        trace_line();
    }

    // --- looking and changing ---------------------------------------------------
    void registers(const Words& w)
    {
        if (w.n == 1) {
            registers_line();
            unassemble_one(regs().cs, regs().ip);
            return;
        }
        if (w.n != 3) {
            bad("r", w.n == 2 ? "%s: the value is missing" : "%s: one operand too many", w.w[w.n == 2 ? 1 : 3]);
            return;
        }
        cpu::Registers r = regs();
        if (const RegName* n = find_reg(w.w[1])) {
            std::uint32_t v;
            if (const char* why = hex(w.w[2], v)) {
                bad("r", "%s: %s", w.w[2], why);
                return;
            }
            set_reg(r, n->reg, static_cast<std::uint16_t>(v));
            e.set_registers(r);
            return;
        }
        for (const FlagName& f : flag_names)
            if (strcasecmp(w.w[1], f.name) == 0) {
                if (std::strcmp(w.w[2], "0") != 0 && std::strcmp(w.w[2], "1") != 0) {
                    bad("r", "%s: a flag is 0 or 1", w.w[2]);
                    return;
                }
                r.flags = static_cast<std::uint16_t>(w.w[2][0] == '1' ? r.flags | f.bit : r.flags & ~f.bit);
                e.set_registers(r);
                return;
            }
        bad("r",
            "%s: not a register (ax bx cx dx sp bp si di cs ds es ss ip fl) nor a flag (cf pf af zf sf tf if "
            "df of)",
            w.w[1]);
    }

    void unassemble(const Words& w)
    {
        std::size_t i = 1;
        std::uint16_t seg = u_set ? u_seg : regs().cs, off = u_set ? u_off : regs().ip;
        if (i < w.n && strcasecmp(w.w[i], "l") != 0) {
            if (!address("u", w.w[i], Reg::cs, seg, off))
                return;
            ++i;
        }
        std::uint32_t n = 0x20;
        if (!length("u", w, i, n, linear(seg, off)) || !no_more("u", w, i))
            return;
        std::uint32_t done = 0;
        while (done < n) {
            const unsigned len = unassemble_one(seg, static_cast<std::uint16_t>(off + done));
            done += len ? len : 1;
        }
        u_seg = seg;
        u_off = static_cast<std::uint16_t>(off + done);
        u_set = true;
    }

    void dump(const Words& w)
    {
        std::size_t i = 1;
        std::uint16_t seg = d_set ? d_seg : regs().ds, off = d_set ? d_off : 0x100;
        if (i < w.n && strcasecmp(w.w[i], "l") != 0) {
            if (!address("d", w.w[i], Reg::ds, seg, off))
                return;
            ++i;
        }
        std::uint32_t n = 0x80;
        if (!length("d", w, i, n, linear(seg, off)) || !no_more("d", w, i))
            return;
        const std::uint8_t* m = around.cpu().memory();
        for (std::uint32_t row = 0; row < n;) {
            const auto o = static_cast<std::uint16_t>(off + row);
            char line[128];
            int k = std::snprintf(line, sizeof line, "%04X:%04X ", seg, o);
            char chars[17] = {};
            const std::uint32_t in_row = std::min<std::uint32_t>(16 - (o & 15), n - row);
            const unsigned skip = o & 15;
            for (unsigned c = 0; c < 16; ++c) {
                const char sep = c == 8 ? '-' : ' ';
                if (c < skip || c >= skip + in_row) {
                    k += std::snprintf(line + k, sizeof line - static_cast<std::size_t>(k), "%c  ", c == 8 ? ' ' : ' ');
                    chars[c] = ' ';
                    continue;
                }
                const std::uint8_t b = m[linear(seg, static_cast<std::uint16_t>(o + c - skip))];
                k += std::snprintf(line + k, sizeof line - static_cast<std::size_t>(k), "%c%02X", sep, b);
                chars[c] = b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
            }
            out.say("%s  %s\n", line, chars);
            row += in_row;
        }
        d_seg = seg;
        d_off = static_cast<std::uint16_t>(off + n);
        d_set = true;
    }

    // Bytes as e and s take them: hex bytes and quoted strings.
    bool byte_list(const char* command, const Words& w, std::size_t i, std::uint8_t* bytes, std::size_t& n)
    {
        n = 0;
        for (; i < w.n; ++i) {
            const char* p = w.w[i];
            if (*p == '\'' || *p == '"') {
                const std::size_t len = std::strlen(p);
                if (len < 2 || p[len - 1] != *p) {
                    bad(command, "%s: the string has no closing %c", p, *p);
                    return false;
                }
                for (std::size_t k = 1; k + 1 < len && n < 256; ++k)
                    bytes[n++] = static_cast<std::uint8_t>(p[k]);
                continue;
            }
            std::uint32_t v;
            if (const char* why = hex(p, v, 2)) {
                bad(command, "%s: %s", p, std::strcmp(why, "too big") == 0 ? "more than FF, not a byte" : why);
                return false;
            }
            if (n < 256)
                bytes[n++] = static_cast<std::uint8_t>(v);
        }
        if (n == 0) {
            bad(command, "the bytes are missing");
            return false;
        }
        return true;
    }

    void enter(const Words& w)
    {
        if (w.n < 2) {
            bad("e", "the address is missing");
            return;
        }
        std::uint16_t seg, off;
        if (!address("e", w.w[1], Reg::ds, seg, off))
            return;
        std::uint8_t bytes[256];
        std::size_t n;
        if (!byte_list("e", w, 2, bytes, n))
            return;
        if (linear(seg, off) + n - 1 > top) {
            bad("e", "%s: %zu bytes run past the 1 MiB of memory", w.w[1], n);
            return;
        }
        if (!e.write(linear(seg, off), bytes, n))
            bad("e", "%s: the ROM from F0000h drops writes, as it would the program's", w.w[1]);
    }

    void search(const Words& w)
    {
        if (w.n < 2) {
            bad("s", "the address is missing");
            return;
        }
        std::uint16_t seg, off;
        if (!address("s", w.w[1], Reg::ds, seg, off))
            return;
        std::size_t i = 2;
        std::uint32_t n = 0;
        if (i >= w.n || strcasecmp(w.w[i], "l") != 0) {
            bad("s", "the length is missing: s ADDRESS l LENGTH BYTES");
            return;
        }
        if (!length("s", w, i, n, linear(seg, off)))
            return;
        std::uint8_t bytes[256];
        std::size_t count;
        if (!byte_list("s", w, i, bytes, count))
            return;
        const std::uint8_t* m = around.cpu().memory();
        unsigned found = 0;
        for (std::uint32_t k = 0; k + count <= n; ++k) {
            std::size_t j = 0;
            while (j < count && m[linear(seg, static_cast<std::uint16_t>(off + k + j))] == bytes[j])
                ++j;
            if (j == count) {
                out.say("%04X:%04X\n", seg, static_cast<std::uint16_t>(off + k));
                ++found;
            }
        }
        if (!found)
            out.say("not found\n");
    }

    // --- breakpoints and watchpoints ------------------------------------------------
    void breakpoint(const Words& w)
    {
        if (w.n < 2) {
            bad("bp", "the address is missing");
            return;
        }
        std::uint16_t seg, off;
        if (!address("bp", w.w[1], Reg::cs, seg, off) || !no_more("bp", w, 2))
            return;
        const int n = e.add_breakpoint(linear(seg, off));
        given.push_back(Given{n, seg, off});
        out.say("breakpoint %d at %04X:%04X\n", n, seg, off);
    }

    void watchpoint(const Words& w)
    {
        if (w.n < 2) {
            bad("bw", "the address is missing");
            return;
        }
        std::uint16_t seg, off;
        if (!address("bw", w.w[1], Reg::ds, seg, off))
            return;
        std::size_t i = 2;
        std::uint32_t n = 1;
        if (!length("bw", w, i, n, linear(seg, off)))
            return;
        Watch kind = Watch::write;
        if (i < w.n) {
            if (strcasecmp(w.w[i], "r") == 0)
                kind = Watch::read;
            else if (strcasecmp(w.w[i], "w") == 0)
                kind = Watch::write;
            else if (strcasecmp(w.w[i], "rw") == 0)
                kind = Watch::access;
            else {
                bad("bw", "%s: r (reads), w (writes) or rw", w.w[i]);
                return;
            }
            ++i;
        }
        if (!no_more("bw", w, i))
            return;
        const int number = e.add_watchpoint(linear(seg, off), n, kind);
        given.push_back(Given{number, seg, off});
        out.say("watchpoint %d on %04X:%04X l %X, %s\n", number, seg, off, n, kind_name(kind));
    }

    const Given* given_for(int number) const
    {
        for (const Given& g : given)
            if (g.number == number)
                return &g;
        return nullptr;
    }

    void list(const Words& w)
    {
        if (!no_more("bl", w, 1))
            return;
        if (e.breakpoints().empty() && e.watchpoints().empty()) {
            out.say("no breakpoints or watchpoints\n");
            return;
        }
        for (const Breakpoint& b : e.breakpoints()) {
            const Given* g = given_for(b.number);
            const char* label = listing && g ? listing->label_at(g->off) : nullptr;
            out.say("%d  breakpoint  %04X:%04X%s%s\n", b.number, g ? g->seg : 0, g ? g->off : 0, label ? "  " : "",
                label ? label : "");
        }
        for (const Watchpoint& x : e.watchpoints()) {
            const Given* g = given_for(x.number);
            out.say("%d  watchpoint  %04X:%04X l %X  %s\n", x.number, g ? g->seg : 0, g ? g->off : 0, x.length,
                kind_name(x.kind));
        }
    }

    void clear(const Words& w)
    {
        if (w.n < 2) {
            bad("bc", "which is missing: a number from bl, or *");
            return;
        }
        if (!no_more("bc", w, 2))
            return;
        if (std::strcmp(w.w[1], "*") == 0) {
            e.remove_all();
            return;
        }
        std::uint32_t n;
        if (const char* why = hex(w.w[1], n)) {
            bad("bc", "%s: %s", w.w[1], why);
            return;
        }
        if (!e.remove(static_cast<int>(n)))
            bad("bc", "%s: no breakpoint or watchpoint has that number", w.w[1]);
    }

    void stack(const Words& w)
    {
        if (!no_more("k", w, 1))
            return;
        const auto calls = e.calls();
        if (calls.empty()) {
            out.say("no calls seen that have not returned\n");
            return;
        }
        for (std::size_t k = calls.size(); k-- > 0;) {
            const Frame& f = calls[k];
            const cpu::Instruction i = cpu::disassemble(around.cpu().memory(), f.cs, f.ip);
            char text[96];
            text_of(i, f.cs, text, sizeof text);
            out.say("%04X:%04X  %-28s returns to %04X:%04X\n", f.cs, f.ip, text, f.return_cs, f.return_ip);
        }
    }

    void help()
    {
        out.say("r [REG VALUE]        the registers and the next instruction; set a register or a flag (r zf 1)\n"
                "t [N]                run N instructions (1), a call dosrun serves as one, showing each\n"
                "p [N]                as t, but over a CALL, INT, LOOP or REP string instruction\n"
                "g [ADDRESS]          run to ADDRESS, a breakpoint, a watchpoint or the end\n"
                "b [N]                step back N instructions (1)\n"
                "gb                   run backward to the last breakpoint or watchpoint\n"
                "u [ADDRESS] [l N]    disassemble N bytes (20)\n"
                "d [ADDRESS] [l N]    dump N bytes (80) in hex and as characters\n"
                "e ADDRESS BYTES      change memory: hex bytes and 'strings'\n"
                "s ADDRESS l N BYTES  search N bytes for the bytes\n"
                "bp ADDRESS           a breakpoint\n"
                "bw ADDRESS [l N] [r|w|rw]  a watchpoint on N bytes (1), for writes unless r\n"
                "bl                   list breakpoints and watchpoints\n"
                "bc N|*               clear one, or all\n"
                "k                    the calls not yet returned from\n"
                "q                    quit: dosrun ends with the program's status, 125 if it has not ended\n"
                "Numbers are hex. An ADDRESS is SEG:OFF, OFF (in CS for code, DS for data), a register pair "
                "(ds:si), or a label of --listing.\n");
    }

    void command(const char* line)
    {
        const Words w(line);
        if (w.n == 0)
            return;
        if (w.too_many) {
            out.say("%s: too many operands\n", w.w[0]);
            return;
        }
        const char* c = w.w[0];
        const auto is = [&](const char* name) { return strcasecmp(c, name) == 0; };
        if (is("r"))
            registers(w);
        else if (is("t"))
            steps("t", w, false);
        else if (is("p"))
            steps("p", w, true);
        else if (is("g"))
            go(w);
        else if (is("b"))
            back(w);
        else if (is("gb"))
            go_back(w);
        else if (is("u"))
            unassemble(w);
        else if (is("d"))
            dump(w);
        else if (is("e"))
            enter(w);
        else if (is("s"))
            search(w);
        else if (is("bp"))
            breakpoint(w);
        else if (is("bw"))
            watchpoint(w);
        else if (is("bl"))
            list(w);
        else if (is("bc"))
            clear(w);
        else if (is("k"))
            stack(w);
        else if (is("?") || is("help")) {
            if (no_more(c, w, 1))
                help();
        } else if (is("q")) {
            if (no_more("q", w, 1))
                quit = true;
        } else
            out.say("%s: not a command; ? lists them\n", c);
    }

    // One line of commands; false at their end.
    bool read_line(char* line, std::size_t size)
    {
        std::size_t n = 0;
        bool long_line = false;
        for (;;) {
            char c;
            const ssize_t r = ::read(session.in, &c, 1);
            if (r < 0 && errno == EINTR) {
                if (!session.echo) { // Ctrl-C at the prompt: a new prompt
                    Engine::clear_stop();
                    out.say("\n-");
                    out.flush();
                    n = 0;
                }
                continue;
            }
            if (r <= 0) {
                if (n == 0)
                    return false;
                break;
            }
            if (c == '\n')
                break;
            if (c == '\r')
                continue;
            if (n + 1 < size)
                line[n++] = c;
            else
                long_line = true;
        }
        line[n] = '\0';
        if (long_line)
            out.say("%.20s...: the line is too long; it is cut at %zu characters\n", line, size - 1);
        return true;
    }

    int run()
    {
        regs_cs_at_load = regs().cs;
        registers_line();
        unassemble_one(regs().cs, regs().ip);
        char line[512];
        while (!quit) {
            out.say("-");
            out.flush();
            if (!read_line(line, sizeof line)) {
                if (session.echo)
                    out.say("\n");
                break;
            }
            if (session.echo)
                out.say("%s\n", line);
            command(line);
        }
        out.flush();
        return e.finished() && ended ? status : failed;
    }
    bool ended = false;
    std::uint8_t status = 0;
};

} // namespace

int debug(Engine& engine, Surroundings& around, const Session& session)
{
    static Debugger* d; // 1 MiB of state is not for the stack
    d = static_cast<Debugger*>(allocate(sizeof(Debugger)));
    new (d) Debugger(engine, around, session);
    around.to_prompt();
    const int status = d->run();
    d->~Debugger();
    std::free(d);
    return status;
}

namespace {

// The machine held for the session, and the terminal shared with it.
struct Shared final : Held, Surroundings {
    using Held::Held;

    cpu::Cpu& cpu() override { return m.cpu(); }
    void flush_output() override { m.console().flush(); }
    void to_prompt() override { pause_terminal(); }
    void to_program() override
    {
        forget_interrupt();
        resume_terminal();
    }
};

} // namespace

void debug(Machine& machine, const char* program, const char* commands, const char* listing_file, std::uint64_t history)
{
    static char room[sizeof(Shared)] alignas(Shared);
    Shared* const held = new (room) Shared(machine);
    Session session;
    session.program = program;
    char why[256];
    if (commands) {
        session.in = open(commands, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (session.in < 0)
            machine.console().fail(failed, "dosrun", commands, std::strerror(errno));
        session.out = 2;
        session.echo = true;
    } else {
        session.in = session.out = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (session.in < 0) {
            std::snprintf(why, sizeof why, "%s; give the commands with --commands FILE", std::strerror(errno));
            machine.console().fail(failed, "dosrun", "/dev/tty", why);
        }
    }
    static Listing listing;
    if (listing_file) {
        if (const char* refused = listing.read(listing_file, machine.cpu().memory() + base, 0x100)) {
            const int n =
                std::snprintf(why, sizeof why, "dosrun: --listing %s: the session goes on without it\n", refused);
            write_all(session.out, why, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof why - 1));
        } else {
            session.listing = &listing;
        }
    }
    Shared::take_interrupts();
    static char engine_room[sizeof(Engine)] alignas(Engine);
    Engine* const engine = new (engine_room) Engine(*held, history);
    const int status = debug(*engine, *held, session);
    Host::Served end;
    end.kind = Host::Served::Kind::ended;
    end.status = static_cast<std::uint8_t>(status);
    machine.leave(end);
}

} // namespace nybble::dosrun
