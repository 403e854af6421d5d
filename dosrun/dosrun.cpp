// dosrun: runs a DOS .COM program on this host on nybble's own 8086,
// serving its console calls through the same console as the native programs.
#include "console.hpp"
#include "cpu.hpp"
#include "disasm.hpp"
#include "dos.hpp"
#include "exe.hpp"
#include "psp.hpp"
#include "services.hpp"
#include "trace.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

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

constexpr nybble::Option options[] = {{"--bx", "WORD"}, {"--trace", "FILE"}, {"--dir", "DIR"}, {"--env", "NAME=VALUE"}};
constexpr const nybble::Option* bx_option = &options[0];
constexpr const nybble::Option* trace_option = &options[1];
constexpr const nybble::Option* dir_option = &options[2];
constexpr const nybble::Option* env_option = &options[3];

// For --help, --version and usage messages; parse() reads the command line.
constexpr nybble::Program dosrun{"dosrun", nybble::Operands::none, "[OPTION]... PROGRAM [ARG]...",
    "Run a DOS .COM or .EXE program here on nybble's own 8086, serving its calls\n"
    "to DOS and the BIOS on this console; dosrun(1) lists them. The ARGs are its\n"
    "command tail. Options, before PROGRAM:\n"
    "  --bx WORD          BX at entry (0 without it)\n"
    "  --dir DIR          the folder that is drive C: (the current one without it)\n"
    "  --env NAME=VALUE   one more variable in its environment\n"
    "  --trace FILE       each instruction to FILE before it runs, with the registers\n"
    "Exit status: the program's own; 125 when dosrun or the program fails; 126 for\n"
    "a file it cannot run; 127 for a file not found.",
    options, std::size(options), failed, true};

// The machine is a PC's 1 MiB: RAM up to the ROM, all of it the program's
// to write as on DOS, and a ROM at F0000h that drops writes and holds
// dosrun's handlers. DOS hands out conventional memory, up to A000h, in
// blocks: the environment's, then the program's from its PSP.
constexpr std::uint16_t segment = 0x1000; // the PSP; a .COM's CS = DS = ES = SS
constexpr std::uint32_t base = segment << 4;
constexpr std::uint16_t memory_end = 0xA000;
constexpr std::uint16_t rom_segment = 0xF000;
constexpr std::uint32_t rom = rom_segment << 4;
constexpr std::uint32_t max_image = 0x10000 - 0x100;
// The most of a file read: an .EXE as big as conventional memory, and a byte more.
constexpr std::uint32_t max_file = (memory_end - segment) * 16u;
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

// Reads the file whole into bytes, which hold max_file and one more;
// returns its size, and leaves st as the file's.
std::uint32_t read_program(const char* file, std::uint8_t* bytes, struct stat& st)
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
    std::uint32_t size = 0;
    while (size <= max_file) {
        const std::size_t want = max_file + 1 - size;
        const ssize_t n =
            nybble::retry(fd, POLLIN, nybble::Wait::in_call, [&] { return read(fd, bytes + size, want); });
        if (n == 0)
            break;
        if (n < 0)
            file_error(file, cannot_run, std::strerror(static_cast<int>(-n)));
        size += static_cast<std::uint32_t>(n);
    }
    close(fd);
    if (size == 0)
        file_error(file, cannot_run, "empty, not a .COM program");
    if (size > max_image && !nybble::dosrun::is_mz(bytes, size))
        file_error(file, cannot_run, "over 65280 bytes, too big for a .COM program");
    if (size > max_file)
        file_error(file, cannot_run, "an MZ file bigger than conventional memory");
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
}

// The program's name for its messages: the file's, less its .COM or .EXE.
const char* program_name(const char* file)
{
    static char name[64];
    const char* slash = std::strrchr(file, '/');
    std::snprintf(name, sizeof name, "%s", slash ? slash + 1 : file);
    char* dot = std::strrchr(name, '.');
    if (dot && dot != name && (strcasecmp(dot, ".com") == 0 || strcasecmp(dot, ".exe") == 0))
        *dot = '\0';
    return name;
}

// The program's full name as DOS gives it in the environment: on C:, in
// its root, in capitals.
const char* dos_path(const char* file)
{
    static char path[80];
    const char* slash = std::strrchr(file, '/');
    std::snprintf(path, sizeof path, "C:\\%s", slash ? slash + 1 : file);
    for (char* c = path; *c; ++c)
        if (*c >= 'a' && *c <= 'z')
            *c = static_cast<char>(*c - 'a' + 'A');
    return path;
}

// The name DOS 4 and later give the program's block in its MCB: its own,
// less the extension, in capitals.
const char* mcb_name(const char* file)
{
    static char name[9];
    const char* path = dos_path(file) + 3;
    std::size_t i = 0;
    for (; i < 8 && path[i] && path[i] != '.'; ++i)
        name[i] = path[i];
    name[i] = '\0';
    return name;
}

struct Options {
    const char* file = nullptr;
    std::uint16_t bx = 0;
    const char* trace = nullptr;
    const char* dir = ".";
    std::vector<const char*> env;
    std::vector<const char*> args; // the program's
    std::uint8_t tail[128]; // they, as its command tail
};

Options parse(int argc, char* argv[])
{
    Options o;
    const char* bx_text = nullptr;
    bool dashes_seen = false;
    for (nybble::Scanner args(argc, argv, dosrun); args.next();) {
        if (args.option() == bx_option) {
            bx_text = args.value();
            continue;
        }
        if (args.option() == trace_option) {
            o.trace = args.value();
            continue;
        }
        if (args.option() == dir_option) {
            o.dir = args.value();
            continue;
        }
        if (args.option() == env_option) {
            if (const char* why = nybble::dosrun::environment_entry_error(args.value()))
                nybble::usage_error(dosrun, failed, "--env", args.value(), why);
            o.env.push_back(args.value());
            continue;
        }
        if (!o.file) {
            o.file = args.value();
            continue;
        }
        // A -- straight after the program ends dosrun's options too.
        if (o.args.empty() && std::strcmp(args.value(), "--") == 0 && !dashes_seen) {
            dashes_seen = true;
            continue;
        }
        o.args.push_back(args.value());
    }
    if (!o.file)
        nybble::usage_error(dosrun, failed, "file", nullptr, "missing");
    if (!nybble::dosrun::command_tail(o.args.data(), o.args.size(), o.tail))
        nybble::usage_error(dosrun, failed, "arguments", nullptr, "longer than DOS's command tail of 126 bytes");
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

    // Stops the run for what happened where, as one line.
    [[noreturn]] void stop(const char* what, unsigned cs, unsigned ip, const char* where = "at")
    {
        char line[256];
        std::snprintf(line, sizeof line, "%s %s %04X:%04X%s", what, where, cs & 0xFFFF, ip & 0xFFFF,
            source ? " (this looks like assembly source: assemble it with nasm -f bin first)" : "");
        if (trace) {
            note("stopped:", line);
            flush_trace(); // the stop is the cause, even when its trace cannot go out
        }
        con.fail(failed, "dosrun", file, line);
    }

    // The program's end by call, with its status; for the trace, a line
    // that says so, and a trace that cannot be written out ends it as a
    // failure instead.
    [[noreturn]] void end(const char* call, std::uint8_t status)
    {
        if (trace) {
            char what[32];
            std::snprintf(what, sizeof what, "ended with status %u", status);
            note(call, what);
            if (!flush_trace())
                trace_failed();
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
        case Kind::stop: stop(s.text, cs, ip, where);
        case Kind::ends: end(s.call, s.byte);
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
        cpu.set(Reg::cs, cs);
        cpu.set(Reg::ip, ip);
        cpu.set(Reg::sp, static_cast<std::uint16_t>(sp + 6));
    }

    // A vector of dosrun's that serves nothing: says which interrupt led
    // there, as the Cpu recorded it. One did if the last taken through the
    // vector still has its return frame on top of the stack: it came
    // straight here, or a handler of the program's passed it on with the
    // stack as it found it, as DOS programs chain.
    [[noreturn]] void not_served(unsigned vector, std::uint16_t cs, std::uint16_t ip)
    {
        using nybble::cpu::Cause;
        const auto& i = cpu.last_interrupt(static_cast<std::uint8_t>(vector));
        if (i.number == 0 || i.ss != cpu.get(Reg::ss) || i.sp != cpu.get(Reg::sp)) {
            char what[80];
            std::snprintf(
                what, sizeof what, "HLT of dosrun's handler of INT %02Xh, reached without that interrupt,", vector);
            stop(what, cs, ip - 1);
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
            const Stop why = trace ? run_traced(budget) : cpu.run(budget);
            const std::uint16_t cs = cpu.get(Reg::cs), ip = cpu.get(Reg::ip);
            if (why == Stop::budget) {
                char what[192];
                std::snprintf(what, sizeof what,
                    "a runaway: %llu instructions, prefixes and REP repetitions in all, with no console call; stopped "
                    "in %s",
                    static_cast<unsigned long long>(runaway), instruction(cs, ip).text);
                stop(what, cs, ip);
            }
            if (why == Stop::port) {
                char what[128];
                std::snprintf(what, sizeof what, "I/O port %04Xh accessed by %s", cpu.port(), instruction(cs, ip).text);
                stop(what, cs, ip);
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

std::uint32_t vector(const std::uint8_t* memory, unsigned n)
{
    const std::uint8_t* v = memory + 4 * n;
    return static_cast<std::uint32_t>(v[3] << 24 | v[2] << 16 | v[1] << 8 | v[0]);
}

// Lays out conventional memory as DOS does when it starts a program: the
// environment's block, then the program's from its PSP, as much as it
// takes of what is left, the rest free; the image loaded behind the PSP.
// Returns the registers it starts with.
Registers start(const Options& o, const std::uint8_t* file, std::uint32_t size, nybble::dosrun::Dos& dos,
    const std::uint8_t* environment, std::size_t environment_size)
{
    using namespace nybble::dosrun;
    std::uint8_t* const memory = dos.arena.memory();
    const auto environment_paragraphs =
        static_cast<std::uint16_t>(std::max<std::size_t>(16, (environment_size + 15) / 16));
    std::uint16_t environment_segment, largest, block;
    dos.arena.clear();
    dos.arena.allocate(environment_paragraphs, segment, environment_segment, largest);
    std::memcpy(memory + (environment_segment << 4), environment, environment_size);
    dos.arena.allocate(0xFFFF, segment, block, largest); // fails, to say what is left
    Registers r = entry(o.bx);
    std::uint16_t paragraphs = largest;
    if (is_mz(file, size)) {
        ExeStart exe{};
        if (const char* why = load_exe(file, size, memory, segment, largest, exe))
            file_error(o.file, cannot_run, why);
        paragraphs = exe.paragraphs;
        r.cs = exe.cs;
        r.ip = exe.ip;
        r.ss = exe.ss;
        r.sp = exe.sp;
    } else {
        std::memcpy(memory + base + 0x100, file, size);
        // The stack: SP at FFFEh on a zero word, so a RET goes to INT 20h.
        memory[base + 0xFFFE] = memory[base + 0xFFFF] = 0;
    }
    dos.arena.allocate(paragraphs, segment, block, largest);
    dos.arena.name(segment, mcb_name(o.file));
    Psp p{segment, static_cast<std::uint16_t>(segment + paragraphs), environment_segment, psp_call,
        vector(memory, 0x22), vector(memory, 0x23), vector(memory, 0x24), {}};
    std::memcpy(p.tail, o.tail, sizeof p.tail);
    r.ax = write_psp(memory, p); // which FCBs name a drive there is not
    return r;
}

} // namespace

int main(int argc, char* argv[])
{
    const Options options = parse(argc, argv);
    static Cpu cpu; // its 1 MiB is no place for the stack
    struct stat program;
    static std::uint8_t file[max_file + 1];
    const std::uint32_t size = read_program(options.file, file, program);
    const bool source = !nybble::dosrun::is_mz(file, size) && looks_like_source(options.file, file, size);
    static std::uint8_t environment[nybble::dosrun::environment_room];
    const std::size_t environment_size = nybble::dosrun::environment(
        options.env.data(), options.env.size(), dos_path(options.file), environment, sizeof environment);
    if (environment_size == 0)
        nybble::usage_error(dosrun, failed, "--env", nullptr, "more than DOS's environment of 32 KiB");
    // The environment's MCB first, so that the program's PSP is at its
    // segment. Its block holds 256 bytes or more, as COMMAND.COM's does, so
    // that where it lies does not move with the program's name.
    const std::size_t environment_paragraphs = std::max<std::size_t>(16, (environment_size + 15) / 16);
    const auto first_mcb = static_cast<std::uint16_t>(segment - 1 - environment_paragraphs - 1);
    static nybble::dosrun::Dos dos(cpu, rom, segment, first_mcb, memory_end);
    if (const char* why = dos.files.use_folder(options.dir))
        file_error(options.dir, failed, why);
    static constinit Trace trace; // a static, for the console to flush it on its way out
    if (options.trace)
        if (const char* why = trace.open(options.trace, program))
            file_error(options.trace, failed, why);
    furnish(cpu.memory());
    cpu.set_rom(rom);
    cpu.set_registers(start(options, file, size, dos, environment, environment_size));
    nybble::Console con = nybble::attach(program_name(options.file), options.bx);
    Machine machine{cpu, con, options.file, isatty(1) == 1, source};
    machine.services.serve_with(dos);
    if (options.trace) {
        machine.trace = &trace;
        nybble::also_flush([] { trace.flush(); });
    }
    machine.run();
}
