// dosrun: runs a DOS .COM program on this host on nybble's own 8086,
// serving its console calls through the same console as the native programs.
#include "console.hpp"
#include "cpu.hpp"
#include "services.hpp"
#include "disasm.hpp"
#include "trace.hpp"
#include "debugger.hpp"
#include "engine.hpp"
#include "listing.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <csetjmp>
#include <csignal>
#include <iterator>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using nybble::cpu::Cpu;
using nybble::cpu::Instruction;
using nybble::cpu::Reg;
using nybble::cpu::Registers;
using nybble::cpu::Stop;
using nybble::dosrun::Trace;

// The loader's own statuses, as env and timeout have them.
constexpr int failed = 125;
constexpr int cannot_run = 126;
constexpr int not_found = 127;

constexpr nybble::Option options[] = {{"--bx", "WORD"}, {"--trace", "FILE"}, {"--debug", nullptr},
    {"--commands", "FILE"}, {"--listing", "FILE"}, {"--history", "N"}};
constexpr const nybble::Option* bx_option = &options[0];
constexpr const nybble::Option* trace_option = &options[1];
constexpr const nybble::Option* debug_option = &options[2];
constexpr const nybble::Option* commands_option = &options[3];
constexpr const nybble::Option* listing_option = &options[4];
constexpr const nybble::Option* history_option = &options[5];

// For --help, --version and usage messages; parse() reads the command line.
constexpr nybble::Program dosrun{"dosrun", nybble::Operands::none, "[--bx WORD] [--trace FILE] [--debug] FILE.COM",
    "Run a DOS .COM program here on nybble's own 8086, serving its console calls\n"
    "to DOS and the BIOS on this console; dosrun(1) lists them. --trace FILE\n"
    "writes each instruction to FILE before it runs, with the registers and flags.\n"
    "--debug stops before the first instruction with a DEBUG-style prompt (? lists\n"
    "its commands), read from the terminal or from --commands FILE; --listing FILE\n"
    "is nasm's -l listing of the program, for its labels and source lines;\n"
    "--history N keeps N steps (10000000) to go back over.\n"
    "Exit status: the program's own; 125 when dosrun or the program fails; 126 for\n"
    "a file it cannot run; 127 for a file not found.",
    options, std::size(options), failed};

// The machine is a PC's 1 MiB: RAM up to the ROM, all of it the program's
// as on DOS, and a ROM at F0000h that drops writes and holds dosrun's
// handlers. The program's segment starts with its PSP.
constexpr std::uint16_t segment = 0x1000; // CS = DS = ES = SS
constexpr std::uint32_t base = segment << 4;
constexpr std::uint16_t rom_segment = 0xF000;
constexpr std::uint32_t rom = rom_segment << 4;
constexpr std::uint32_t max_image = 0x10000 - 0x100;
constexpr std::uint32_t wrap = nybble::cpu::memory_size - 1;
// A runaway: this much of the budget spent without a console call.
constexpr std::uint64_t runaway = 10'000'000;

// Vector n leads to a stub at F000:(stubs + 2n) in the ROM: a HLT, where
// run() comes back to dosrun, then the IRET that returns from the
// interrupt once dosrun has served it.
constexpr std::uint16_t stubs = 0x000A;
constexpr std::uint32_t stub(unsigned vector)
{
    return rom + stubs + 2 * vector;
}

// The CP/M-style entry, as DOS has it: at PSP:5 a far call whose target
// F01D:FEF0 wraps round 1 MiB to 0000:00C0, so that the word at PSP:6 is the
// segment's size; at 00C0h a far jump to dosrun's HLT for it. The jump's 5
// bytes lie over the vectors of INT 30h and 31h, as on DOS; they, and the 3
// after them, are chosen so that those vectors still lead to their stubs,
// which is why the stubs start at 000Ah.
constexpr std::uint8_t psp_call[] = {0x9A, 0xF0, 0xFE, 0x1D, 0xF0};
constexpr std::uint32_t cpm_jump = 0xC0;
constexpr std::uint8_t cpm_bytes[] = {0xEA, 0x0F, 0x08, 0xEF, 0xFC, 0x00, 0xF7, 0xEF};

// Where a far pointer of these four bytes, offset first, leads.
constexpr std::uint32_t far_address(std::uint8_t off_lo, std::uint8_t off_hi, std::uint8_t seg_lo, std::uint8_t seg_hi)
{
    return ((static_cast<std::uint32_t>(seg_hi << 8 | seg_lo) << 4) + (off_hi << 8 | off_lo)) & wrap;
}
constexpr std::uint32_t cpm_stub = far_address(cpm_bytes[1], cpm_bytes[2], cpm_bytes[3], cpm_bytes[4]);
static_assert(far_address(psp_call[1], psp_call[2], psp_call[3], psp_call[4]) == cpm_jump);
static_assert(far_address(cpm_bytes[0], cpm_bytes[1], cpm_bytes[2], cpm_bytes[3]) == stub(0x30));
static_assert(far_address(cpm_bytes[4], cpm_bytes[5], cpm_bytes[6], cpm_bytes[7]) == stub(0x31));
static_assert(cpm_stub >= stub(256) && cpm_stub > rom);

[[noreturn]] void file_error(const char* file, int status, const char* why)
{
    nybble::attach("dosrun", 0).fail(status, "dosrun", file, why);
}

// Loads the file at 100h behind a PSP, as DOS does, into memory; returns
// its size, and leaves st as the file's.
std::uint32_t load(const char* file, std::uint8_t* memory, struct stat& st)
{
    // Not blocking on a FIFO with no writer, nor taking a terminal as ours.
    const int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        file_error(file, errno == ENOENT ? not_found : cannot_run, std::strerror(errno));
    if (fstat(fd, &st) != 0)
        file_error(file, cannot_run, std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        file_error(file, cannot_run, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        file_error(file, cannot_run, "not a regular file");
    std::uint8_t* const image = memory + base + 0x100;
    std::uint32_t size = 0;
    for (;;) {
        std::uint8_t one_more;
        std::uint8_t* to = size < max_image ? image + size : &one_more;
        const std::size_t want = size < max_image ? max_image - size : 1;
        const ssize_t n = nybble::retry(fd, POLLIN, nybble::Wait::in_call, [&] { return read(fd, to, want); });
        if (n == 0)
            break;
        if (n < 0)
            file_error(file, cannot_run, std::strerror(static_cast<int>(-n)));
        size += static_cast<std::uint32_t>(n);
        if (size > max_image)
            file_error(file, cannot_run, "over 65280 bytes, too big for a .COM program");
    }
    close(fd);
    if (size == 0)
        file_error(file, cannot_run, "empty, not a .COM program");
    if (size >= 2 && ((image[0] == 'M' && image[1] == 'Z') || (image[0] == 'Z' && image[1] == 'M')))
        file_error(file, cannot_run, "an MZ executable, not a .COM program");
    return size;
}

// Whether a file looks like assembly source rather than machine code: text
// throughout (printable ASCII, tab, CR and LF alone), with a .asm name or
// with a line end. Machine code is hardly ever all text, and a .COM file
// that is, like a printable test program, has no line ends in it.
bool looks_like_source(const char* file, const std::uint8_t* bytes, std::uint32_t size)
{
    bool line_end = false;
    for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint8_t c = bytes[i];
        if ((c < 32 || c > 126) && c != '\t' && c != '\r' && c != '\n')
            return false;
        line_end |= c == '\n';
    }
    const std::size_t n = std::strlen(file);
    return line_end || (n > 4 && strcasecmp(file + n - 4, ".asm") == 0);
}

// Everything around the loaded image: the vectors, the ROM, the PSP.
void furnish(std::uint8_t* memory)
{
    for (unsigned v = 0; v < 256; ++v) {
        const unsigned offset = stub(v) - rom;
        memory[4 * v] = static_cast<std::uint8_t>(offset);
        memory[4 * v + 1] = static_cast<std::uint8_t>(offset >> 8);
        memory[4 * v + 2] = static_cast<std::uint8_t>(rom_segment);
        memory[4 * v + 3] = static_cast<std::uint8_t>(rom_segment >> 8);
        memory[stub(v)] = 0xF4; // HLT
        memory[stub(v) + 1] = 0xCF; // IRET
    }
    std::memcpy(memory + cpm_jump, cpm_bytes, sizeof cpm_bytes);
    memory[cpm_stub] = 0xF4; // dosrun returns from it itself
    // The PSP: INT 20h at 0, the first segment past the program's memory at
    // 2, the CP/M-style entry at 5, an empty command tail.
    std::uint8_t* const psp = memory + base;
    psp[0x00] = 0xCD;
    psp[0x01] = 0x20;
    psp[0x02] = static_cast<std::uint8_t>(rom_segment);
    psp[0x03] = static_cast<std::uint8_t>(rom_segment >> 8);
    std::memcpy(psp + 5, psp_call, sizeof psp_call);
    psp[0x80] = 0;
    psp[0x81] = 0x0D;
    // The stack: SP at FFFEh on a zero word, so a RET goes to INT 20h.
    psp[0xFFFE] = psp[0xFFFF] = 0;
}

// The program's name for its messages: the file's, less its .COM.
const char* program_name(const char* file)
{
    static char name[64];
    const char* slash = std::strrchr(file, '/');
    std::snprintf(name, sizeof name, "%s", slash ? slash + 1 : file);
    char* dot = std::strrchr(name, '.');
    if (dot && dot != name && strcasecmp(dot, ".com") == 0)
        *dot = '\0';
    return name;
}

struct Options {
    const char* file = nullptr;
    std::uint16_t bx = 0;
    const char* trace = nullptr;
    bool debug = false;
    const char* commands = nullptr;
    const char* listing = nullptr;
    std::uint64_t history = 10'000'000;
};

// A count: decimal digits, at most max.
const char* parse_count(const char* text, std::uint64_t max, std::uint64_t& n)
{
    n = 0;
    if (!*text)
        return "empty, not a number";
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return "not a decimal number";
        if (n > (max - static_cast<unsigned>(*p - '0')) / 10)
            return "too big";
        n = n * 10 + static_cast<unsigned>(*p - '0');
    }
    return nullptr;
}

Options parse(int argc, char* argv[])
{
    Options o;
    const char* bx_text = nullptr;
    bool history_given = false;
    for (nybble::Scanner args(argc, argv, dosrun); args.next();) {
        if (args.option() == bx_option) {
            bx_text = args.value();
            continue;
        }
        if (args.option() == trace_option) {
            o.trace = args.value();
            continue;
        }
        if (args.option() == debug_option) {
            o.debug = true;
            continue;
        }
        if (args.option() == commands_option) {
            o.commands = args.value();
            continue;
        }
        if (args.option() == listing_option) {
            o.listing = args.value();
            continue;
        }
        if (args.option() == history_option) {
            if (const char* why = parse_count(args.value(), 1'000'000'000'000, o.history))
                nybble::usage_error(dosrun, failed, "--history", args.value(), why);
            history_given = true;
            continue;
        }
        if (o.file)
            nybble::usage_error(dosrun, failed, "operand", args.value(), "only one file is taken");
        o.file = args.value();
    }
    if (!o.file)
        nybble::usage_error(dosrun, failed, "file", nullptr, "missing");
    if (!o.debug) {
        if (o.commands)
            nybble::usage_error(dosrun, failed, "--commands", o.commands, "is for --debug");
        if (o.listing)
            nybble::usage_error(dosrun, failed, "--listing", o.listing, "is for --debug");
        if (history_given)
            nybble::usage_error(dosrun, failed, "--history", nullptr, "is for --debug");
    }
    if (bx_text)
        if (const char* why = nybble::parse_word(bx_text, o.bx))
            nybble::usage_error(dosrun, failed, "--bx", bx_text, why);
    return o;
}

std::uint32_t physical(std::uint16_t seg, std::uint16_t offset)
{
    return ((seg << 4) + offset) & wrap;
}

// The machine as it runs: processor, console, and the file for messages.
struct Machine {
    Cpu& cpu;
    nybble::Console& con;
    const char* file;
    bool echo_at_once; // standard output is a terminal: each byte is shown as written
    bool source; // the file looks like assembly source, not a program
    nybble::dosrun::Services services{cpu, con, rom};
    Trace* trace = nullptr; // or none
    // Held by a front end (--debug): an end or a stop comes back to it as
    // the outcome of serve(), instead of ending dosrun.
    bool held = false;
    using Outcome = nybble::dosrun::Host::Served;
    Outcome outcome = {};
    char stop_line[640] = {};

    // For the trace: after each console call served, what it did.
    void note(const char* call, const char* what)
    {
        if (trace && room())
            trace->note(call, what);
    }
    void note_byte(const char* call, const char* verb, std::uint8_t byte)
    {
        if (trace && room())
            trace->note_byte(call, verb, byte);
    }
    void note_bytes(const char* call, const char* verb, const std::uint8_t* bytes, std::size_t n)
    {
        if (trace && room())
            trace->note_bytes(call, verb, bytes, n);
    }

    // Writes out the trace, with the console's place in the input held for
    // a signal that ends dosrun while it waits; false once it cannot be.
    bool flush_trace()
    {
        con.hold_input();
        return trace->flush();
    }
    // Room for a line in the trace's buffer, written out when full; false
    // once the trace cannot be written.
    bool room() { return !trace->full() || flush_trace(); }

    std::uint16_t word(std::uint16_t seg, std::uint16_t offset)
    {
        const std::uint8_t* m = cpu.memory();
        return static_cast<std::uint16_t>(m[physical(seg, offset)] | m[physical(seg, offset + 1)] << 8);
    }

    // Stops the run for what happened where, as one line; or, where a
    // front end holds the machine, hands it the line.
    void stop(const char* what, unsigned cs, unsigned ip, const char* where = "at")
    {
        char line[384];
        std::snprintf(line, sizeof line, "%s %s %04X:%04X%s", what, where, cs & 0xFFFF, ip & 0xFFFF,
            source ? " (this looks like assembly source: assemble it with nasm -f bin first)" : "");
        if (trace) {
            note("stopped:", line);
            flush_trace(); // the stop is the cause, even when its trace cannot go out
        }
        if (held) {
            outcome.kind = Outcome::Kind::stopped;
            std::snprintf(stop_line, sizeof stop_line, "dosrun: %s: %s", file, line);
            outcome.line = stop_line;
            return;
        }
        con.fail(failed, "dosrun", file, line);
    }

    // The program's end by call, with its status; for the trace, a line
    // that says so, and a trace that cannot be written out ends it as a
    // failure instead.
    void end(const char* call, std::uint8_t status)
    {
        if (trace) {
            char what[32];
            std::snprintf(what, sizeof what, "ended with status %u", status);
            note(call, what);
            if (!flush_trace())
                trace_failed();
        }
        if (held) {
            outcome.kind = Outcome::Kind::ended;
            outcome.status = status;
            return;
        }
        con.terminate(status);
    }

    [[noreturn]] void trace_failed() { con.fail(failed, "dosrun", trace->file, trace->failure()); }

    // The instruction at cs:ip, for a message that names it.
    Instruction instruction(std::uint16_t cs, std::uint16_t ip)
    {
        return nybble::cpu::disassemble(cpu.memory(), cs, ip);
    }

    // Acts on what a service came to: tells the trace, then ends the
    // program, or stops the run with why at cs:ip, or lets it go on.
    void act(const nybble::dosrun::Served& s, unsigned cs, unsigned ip, const char* where = "at")
    {
        using Kind = nybble::dosrun::Served::Kind;
        switch (s.kind) {
        case Kind::stop: stop(s.text, cs, ip, where); return;
        case Kind::ends: end(s.call, s.byte); return;
        case Kind::text: note(s.call, s.text); break;
        case Kind::byte: note_byte(s.call, s.verb, s.byte); break;
        case Kind::bytes: note_bytes(s.call, s.verb, s.bytes, s.n); break;
        }
        if (echo_at_once) {
            if (trace)
                flush_trace(); // the trace keeps up with the screen
            con.flush();
        }
    }

    // An interrupt served: where it was raised, for a stop.
    void act(const nybble::dosrun::Served& s, std::uint8_t vector)
    {
        const auto& i = cpu.last_interrupt(vector);
        act(s, i.cs, i.ip);
    }

    // A call 5: the far call at PSP:5 has pushed its return, and below it
    // is the return to the program's call 5.
    void serve_cpm()
    {
        const std::uint16_t ss = cpu.get(Reg::ss), sp = cpu.get(Reg::sp);
        const std::uint16_t cs = word(ss, static_cast<std::uint16_t>(sp + 2));
        const std::uint16_t ip = word(ss, static_cast<std::uint16_t>(sp + 4));
        act(services.call_5(), cs, ip, "returning to");
        if (outcome.kind != Outcome::Kind::go_on)
            return;
        cpu.set(Reg::cs, cs);
        cpu.set(Reg::ip, ip);
        cpu.set(Reg::sp, static_cast<std::uint16_t>(sp + 6));
    }

    // A vector of dosrun's that serves nothing: says which interrupt led
    // there, as the Cpu recorded it. One did if the last taken through the
    // vector still has its return frame on top of the stack: it came
    // straight here, or a handler of the program's passed it on with the
    // stack as it found it, as DOS programs chain.
    void not_served(unsigned vector, std::uint16_t cs, std::uint16_t ip)
    {
        using nybble::cpu::Cause;
        const auto& i = cpu.last_interrupt(static_cast<std::uint8_t>(vector));
        if (i.number == 0 || i.ss != cpu.get(Reg::ss) || i.sp != cpu.get(Reg::sp)) {
            char what[80];
            std::snprintf(
                what, sizeof what, "HLT of dosrun's handler of INT %02Xh, reached without that interrupt,", vector);
            stop(what, cs, ip - 1);
            return;
        }
        char what[128];
        switch (i.cause) {
        case Cause::int_n: std::snprintf(what, sizeof what, "INT %02Xh, which is not served", vector); break;
        case Cause::int3: std::snprintf(what, sizeof what, "INT 3, which is not served"); break;
        case Cause::into: std::snprintf(what, sizeof what, "INTO, which is not served"); break;
        case Cause::divide_error:
            std::snprintf(what, sizeof what, "divide error in %s", instruction(i.cs, i.ip).text);
            break;
        case Cause::trap: std::snprintf(what, sizeof what, "single-step trap, which is not served"); break;
        }
        stop(what, i.cs, i.ip);
    }

    // As cpu.run(), with the trace's line before each instruction.
    Stop run_traced(std::uint64_t& budget)
    {
        for (;;) {
            if (budget == 0) // not begun, so no line
                return Stop::budget;
            if (!room())
                trace_failed();
            trace->instruction(cpu);
            if (const auto why = cpu.run_one(budget))
                return *why;
        }
    }

    // Runs the program until it ends, which ends dosrun too, or is stopped.
    [[noreturn]] void run()
    {
        for (;;) {
            std::uint64_t budget = runaway;
            serve(trace ? run_traced(budget) : cpu.run(budget));
        }
    }

    // Acts on why the processor's run came back: a runaway, a port, or the
    // HLT of one of dosrun's handlers, served.
    void serve(Stop why)
    {
        {
            const std::uint16_t cs = cpu.get(Reg::cs), ip = cpu.get(Reg::ip);
            if (why == Stop::budget) {
                char what[192];
                std::snprintf(what, sizeof what,
                    "a runaway: %llu instructions, prefixes and REP repetitions in all, with no console call; stopped "
                    "in %s",
                    static_cast<unsigned long long>(runaway), instruction(cs, ip).text);
                stop(what, cs, ip);
                return;
            }
            if (why == Stop::port) {
                char what[128];
                std::snprintf(what, sizeof what, "I/O port %04Xh accessed by %s", cpu.port(), instruction(cs, ip).text);
                stop(what, cs, ip);
                return;
            }
            const std::uint32_t at = physical(cs, static_cast<std::uint16_t>(ip - 1)); // the HLT
            if (at == stub(0x21)) {
                act(services.int_21h(), 0x21);
            } else if (at == cpm_stub) {
                serve_cpm();
            } else if (at == stub(0x20)) {
                act(services.int_20h(), 0x20);
            } else if (at == stub(0x10)) {
                act(services.int_10h(), 0x10);
            } else if (at == stub(0x16)) {
                act(services.int_16h(), 0x16);
            } else if (at >= stub(0) && at < stub(256) && (at - stub(0)) % 2 == 0) {
                not_served((at - stub(0)) / 2, cs, ip);
            } else {
                stop("HLT, with nothing to wake it", cs, ip - 1);
            }
            if (trace && trace->failed())
                trace_failed();
        }
    }
};

// The machine as the debugger's engine drives it: a call served at a time,
// its end or stop handed back, and a wait for input cut short by Ctrl-C.
struct DebugHost final : nybble::dosrun::Host, nybble::dosrun::Surroundings {
    Machine& m;
    explicit DebugHost(Machine& machine) : m(machine) { }

    static inline sigjmp_buf cut;
    static inline volatile sig_atomic_t armed = 0; // in serve(), where cut leads
    static inline volatile sig_atomic_t interrupted = 0; // a Ctrl-C not yet acted on

    Cpu& cpu() override { return m.cpu; }
    std::uint64_t budget() const override { return runaway; }
    bool in_rom(nybble::dosrun::Address a) const override { return a >= rom; }
    bool tracing() const override { return m.trace; }
    void trace() override
    {
        if (!m.room())
            m.trace_failed();
        m.trace->instruction(m.cpu);
    }

    Served serve(Stop why, Writes& writes) override
    {
        struct Forward final : nybble::cpu::Watcher {
            Writes& to;
            explicit Forward(Writes& w) : to(w) { }
            void read(std::uint32_t) override { }
            void wrote(std::uint32_t a, std::uint8_t old) override { to.wrote(a, old); }
        } forward{writes};
        m.services.watcher = &forward;
        m.outcome = Served{};
        const Registers before = m.cpu.registers();
        if (sigsetjmp(cut, 1)) {
            armed = 0;
            m.services.watcher = nullptr;
            rewind(before);
            Served s;
            s.kind = Served::Kind::interrupted;
            return s;
        }
        armed = 1;
        m.serve(why);
        armed = 0;
        m.services.watcher = nullptr;
        return m.outcome;
    }

    // Back to the instruction that made the call, to be made again.
    void rewind(const Registers& at_hlt)
    {
        const std::uint32_t at = physical(at_hlt.cs, static_cast<std::uint16_t>(at_hlt.ip - 1));
        Registers r = at_hlt;
        if (at == cpm_stub) {
            r.cs = m.word(r.ss, static_cast<std::uint16_t>(r.sp + 2));
            r.ip = static_cast<std::uint16_t>(m.word(r.ss, static_cast<std::uint16_t>(r.sp + 4)) - 3);
            r.sp = static_cast<std::uint16_t>(r.sp + 6);
        } else if (at >= stub(0) && at < stub(256)) {
            const auto& i = m.cpu.last_interrupt(static_cast<std::uint8_t>((at - stub(0)) / 2));
            r.cs = i.cs;
            r.ip = i.ip;
            r.flags = m.word(i.ss, static_cast<std::uint16_t>(i.sp + 4));
            r.sp = static_cast<std::uint16_t>(i.sp + 6);
        }
        m.cpu.set_registers(r);
    }

    void flush_output() override
    {
        if (m.trace)
            m.flush_trace();
        m.con.flush();
    }
    void to_prompt() override { nybble::pause_terminal(); }
    void to_program() override
    {
        interrupted = 0;
        nybble::dosrun::Engine::clear_stop();
        nybble::resume_terminal();
    }

    static void on_interrupt()
    {
        interrupted = 1;
        nybble::dosrun::Engine::request_stop();
    }
    static void check_interrupt()
    {
        if (armed && interrupted) {
            interrupted = 0;
            siglongjmp(cut, 1);
        }
    }
};

// The session of --debug, on the machine loaded; ends dosrun.
[[noreturn]] void debug(Machine& machine, const Options& options)
{
    machine.held = true;
    static constinit DebugHost* host = nullptr;
    static char host_room[sizeof(DebugHost)] alignas(DebugHost);
    host = new (host_room) DebugHost(machine);
    nybble::dosrun::Session session;
    if (options.commands) {
        session.in = open(options.commands, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (session.in < 0)
            machine.con.fail(failed, "dosrun", options.commands, std::strerror(errno));
        session.out = 2;
        session.echo = true;
    } else {
        session.in = session.out = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (session.in < 0) {
            char why[160];
            std::snprintf(why, sizeof why, "%s; give the commands with --commands FILE", std::strerror(errno));
            machine.con.fail(failed, "dosrun", "/dev/tty", why);
        }
    }
    static nybble::dosrun::Listing listing;
    if (options.listing) {
        if (const char* why = listing.read(options.listing, machine.cpu.memory() + base, 0x100)) {
            char line[512];
            const int n =
                std::snprintf(line, sizeof line, "dosrun: --listing %s: the session goes on without it\n", why);
            nybble::write_all(session.out, line, static_cast<std::size_t>(n));
        } else {
            session.listing = &listing;
        }
    }
    nybble::interrupt_waits(DebugHost::on_interrupt, DebugHost::check_interrupt);
    nybble::dosrun::Engine engine(*host, options.history);
    const int status = nybble::dosrun::debug(engine, *host, session);
    machine.con.terminate(static_cast<std::uint8_t>(status));
}

// The registers DOS enters a .COM program with, BX as given.
Registers entry(std::uint16_t bx)
{
    Registers r{};
    r.cs = r.ds = r.es = r.ss = segment;
    r.ip = 0x100;
    r.sp = 0xFFFE;
    r.bx = bx;
    r.flags = 0xF202; // IF; the 8086 reads its top four bits as ones
    return r;
}

} // namespace

int main(int argc, char* argv[])
{
    const Options options = parse(argc, argv);
    static Cpu cpu; // its 1 MiB is no place for the stack
    struct stat program;
    const std::uint32_t size = load(options.file, cpu.memory(), program);
    const bool source = looks_like_source(options.file, cpu.memory() + base + 0x100, size);
    static constinit Trace trace; // a static, for the console to flush it on its way out
    if (options.trace)
        if (const char* why = trace.open(options.trace, program))
            file_error(options.trace, failed, why);
    furnish(cpu.memory());
    cpu.set_rom(rom);
    cpu.set_registers(entry(options.bx));
    nybble::Console con = nybble::attach(program_name(options.file), options.bx);
    Machine machine{cpu, con, options.file, isatty(1) == 1, source};
    if (options.trace) {
        machine.trace = &trace;
        nybble::also_flush([] { trace.flush(); });
    }
    if (options.debug)
        debug(machine, options);
    machine.run();
}
