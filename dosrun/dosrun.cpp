// dosrun: runs a DOS .COM or .EXE program on this host on nybble's own
// 8086, serving its console calls through the same console as the native
// programs, and its files in one folder. This file starts a run: the
// options, the loading, memory and the PSP as DOS lays them out; the
// machine and its run loop are in machine.hpp.
#include "console.hpp"
#include "cpu.hpp"
#include "debugger.hpp"
#include "gdb_endpoint.hpp"
#include "gdb_front.hpp"
#include "dos.hpp"
#include "exe.hpp"
#include "machine.hpp"
#include "keys.hpp"
#include "psp.hpp"
#include "screen.hpp"
#include "screenshot.hpp"
#include "services.hpp"
#include "terminal_screen.hpp"
#include "trace.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace nybble::dosrun;
using nybble::cpu::Cpu;
using nybble::cpu::Registers;

constexpr nybble::Option options[] = {{"--bx", "WORD"}, {"--trace", "TRACEFILE"}, {"--debug", nullptr},
    {"--commands", "FILE"}, {"--listing", "FILE"}, {"--history", "N"}, {"--screenshot", "PNG"}, {"--dir", "DIR"},
    {"--env", "NAME=VALUE"}, {"--screen", "MODE"}, {"--last", "N"}, {"--trace-only", "WHAT"}, {"--gdb", "ENDPOINT"},
    {"--cpu", "CPU"}};
constexpr const nybble::Option* bx_option = &options[0];
constexpr const nybble::Option* trace_option = &options[1];
constexpr const nybble::Option* debug_option = &options[2];
constexpr const nybble::Option* commands_option = &options[3];
constexpr const nybble::Option* listing_option = &options[4];
constexpr const nybble::Option* history_option = &options[5];
constexpr const nybble::Option* screenshot_option = &options[6];
constexpr const nybble::Option* dir_option = &options[7];
constexpr const nybble::Option* env_option = &options[8];
constexpr const nybble::Option* screen_option = &options[9];
constexpr const nybble::Option* last_option = &options[10];
constexpr const nybble::Option* only_option = &options[11];
constexpr const nybble::Option* gdb_option = &options[12];
constexpr const nybble::Option* cpu_option = &options[13];

// For --help, --version and usage messages; parse() reads the command line.
constexpr nybble::Program dosrun{"dosrun", nybble::Operands::none, "[OPTION]... FILE [ARG]...",
    "Run the DOS .COM or .EXE program FILE here on nybble's own 8086, serving its\n"
    "calls to DOS and the BIOS on this console; dosrun(1) lists them. The ARGs are\n"
    "its command tail. Options, before FILE:\n"
    "  --bx WORD          BX at entry (0 without it)\n"
    "  --cpu CPU          8086 (the default), or 286: an 80286 in real mode\n"
    "  --dir DIR          the folder that is drive C: (the current one without it)\n"
    "  --env NAME=VALUE   one more variable in its environment\n"
    "  --trace TRACEFILE  each instruction to TRACEFILE before it runs, with the\n"
    "                     registers\n"
    "  --last N           only the trace's last N lines, written at the end or a stop\n"
    "  --trace-only program  no trace lines inside dosrun's own handlers\n"
    "  --debug            stop before the first instruction at a DEBUG-style prompt\n"
    "                     (? lists its commands)\n"
    "  --commands FILE    --debug's commands from FILE, not the terminal\n"
    "  --listing FILE     nasm's -l listing of the program, for its labels and lines\n"
    "  --gdb ENDPOINT     run it under gdb, waiting for it at a port on 127.0.0.1\n"
    "                     (1234, [::1]:1234) or a Unix socket (./dos.sock)\n"
    "  --history N        keep N steps (10000000) to go back over, for --debug or\n"
    "                     --gdb\n"
    "  --screen MODE      the PC's screen: auto (live on a terminal, else as text at\n"
    "                     the end), text or ansi (at the end, without or with its\n"
    "                     colours), none\n"
    "  --screenshot PNG   draw the screen at the end into the PNG file named\n"
    "Exit status: the program's own; 1 when input ends early or on a read or write\n"
    "error; 125 when dosrun or the program fails; 126 for a file it cannot run;\n"
    "127 for a file not found.",
    options, std::size(options), failed, true};

constexpr std::uint32_t max_image = 0x10000 - 0x100;
// Conventional memory, which DOS hands out in blocks: the environment's,
// then the program's from its PSP.
constexpr std::uint16_t memory_end = 0xA000;
// The most of a file read: an .EXE as big as conventional memory, and a byte more.
constexpr std::uint32_t max_file = (memory_end - segment) * 16u;

// The CP/M-style entry at PSP:5, as DOS has it: a far call whose target
// F01D:FEF0 wraps round 1 MiB to the machine's jump for call 5, so that
// the word at PSP:6 is the segment's size.
constexpr std::uint8_t psp_call[] = {0x9A, 0xF0, 0xFE, 0x1D, 0xF0};
static_assert(linear(psp_call[4] << 8 | psp_call[3], psp_call[2] << 8 | psp_call[1]) == cpm_jump);

// Where a load fails: why, and the status for it.
struct Refused {
    const char* why = nullptr;
    int status = cannot_run;
};

// Reads the file whole into bytes, which hold max_file and one more; sets
// size to its size and st to the file's. Returns why it cannot be run, if so.
Refused load(const char* file, std::uint8_t* bytes, struct stat& st, std::uint32_t& size)
{
    // Not blocking on a FIFO with no writer, nor taking a terminal as ours.
    const int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {std::strerror(errno), errno == ENOENT ? not_found : cannot_run};
    const auto refuse = [fd](const char* why) {
        close(fd);
        return Refused{why};
    };
    if (fstat(fd, &st) != 0)
        return refuse(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return refuse(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        return refuse("not a regular file");
    size = 0;
    while (size <= max_file) {
        const std::size_t want = max_file + 1 - size;
        const ssize_t n =
            nybble::retry(fd, POLLIN, nybble::Wait::in_call, [&] { return read(fd, bytes + size, want); });
        if (n == 0)
            break;
        if (n < 0)
            return refuse(std::strerror(static_cast<int>(-n)));
        size += static_cast<std::uint32_t>(n);
    }
    close(fd);
    if (size == 0)
        return {"empty, not a .COM program"};
    if (!is_mz(bytes, size) && size > max_image)
        return {"over 65280 bytes, too big for a .COM program"};
    if (size > max_file)
        return {"an MZ file bigger than conventional memory"};
    return {nullptr, 0};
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
    const char* screenshot = nullptr;
    bool debug = false;
    const char* commands = nullptr;
    const char* listing = nullptr;
    std::uint64_t history = 10'000'000;
    const char* gdb = nullptr; // the endpoint, as given
    nybble::cpu::Model model = nybble::cpu::Model::i8086;
    std::uint64_t last = 0; // all
    bool only_program = false;
    const char* dir = ".";
    std::vector<const char*> env;
    std::vector<const char*> args; // the program's
    std::uint8_t tail[128]; // they, as its command tail
    // How the screen is shown: live on the terminal, or at the end as Show says.
    bool live = false;
    PcScreen::Show show = PcScreen::Show::text;
};

// Where --gdb waits; a static, for its name to be removed on the way out.
constinit nybble::gdb::Endpoint endpoint;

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

// --screen's MODE: auto, text, ansi or none. The debugger's prompt has
// the terminal to itself: with it, auto draws no screen live.
bool parse_screen(const char* mode, Options& o)
{
    o.live = false;
    if (std::strcmp(mode, "auto") == 0) {
        o.live = isatty(1) == 1 && !o.debug;
        o.show = o.live ? PcScreen::Show::none : PcScreen::Show::text; // live: the terminal's own final screen
    } else if (std::strcmp(mode, "text") == 0) {
        o.show = PcScreen::Show::text;
    } else if (std::strcmp(mode, "ansi") == 0) {
        o.show = PcScreen::Show::ansi;
    } else if (std::strcmp(mode, "none") == 0) {
        o.show = PcScreen::Show::none;
    } else {
        return false;
    }
    return true;
}

Options parse(int argc, char* argv[])
{
    Options o;
    const char* bx_text = nullptr;
    const char* screen = "auto";
    bool history_given = false;
    bool dashes_seen = false;
    for (nybble::Scanner args(argc, argv, dosrun); args.next();) {
        if (args.option() == screen_option) {
            screen = args.value();
            continue;
        }
        if (args.option() == cpu_option) {
            if (std::strcmp(args.value(), "286") == 0)
                o.model = nybble::cpu::Model::i80286;
            else if (std::strcmp(args.value(), "8086") != 0)
                nybble::usage_error(dosrun, failed, "--cpu", args.value(), "not a processor dosrun runs: 8086 or 286");
            continue;
        }
        if (args.option() == bx_option) {
            bx_text = args.value();
            continue;
        }
        if (args.option() == trace_option) {
            o.trace = args.value();
            continue;
        }
        if (args.option() == screenshot_option) {
            o.screenshot = args.value();
            if (!can_write_png())
                nybble::usage_error(dosrun, failed, "--screenshot", o.screenshot,
                    "this dosrun was built without libpng, so it cannot write pictures");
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
        if (args.option() == gdb_option) {
            o.gdb = args.value();
            if (const char* why = endpoint.parse(o.gdb))
                nybble::usage_error(dosrun, failed, "--gdb", o.gdb, why);
            continue;
        }
        if (args.option() == history_option) {
            if (const char* why = parse_count(args.value(), 1'000'000'000'000, o.history))
                nybble::usage_error(dosrun, failed, "--history", args.value(), why);
            history_given = true;
            continue;
        }
        if (args.option() == last_option) {
            if (const char* why = parse_count(args.value(), 100'000'000, o.last))
                nybble::usage_error(dosrun, failed, "--last", args.value(), why);
            if (o.last == 0)
                nybble::usage_error(dosrun, failed, "--last", args.value(), "keeps at least 1 line");
            continue;
        }
        if (args.option() == only_option) {
            if (std::strcmp(args.value(), "program") != 0)
                nybble::usage_error(dosrun, failed, "--trace-only", args.value(), "only 'program' is known");
            o.only_program = true;
            continue;
        }
        if (args.option() == dir_option) {
            o.dir = args.value();
            continue;
        }
        if (args.option() == env_option) {
            if (const char* why = environment_entry_error(args.value()))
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
    if (!command_tail(o.args.data(), o.args.size(), o.tail))
        nybble::usage_error(dosrun, failed, "arguments", nullptr, "longer than DOS's command tail of 126 bytes");
    if (o.debug && o.gdb)
        nybble::usage_error(dosrun, failed, "--gdb", o.gdb, "one front end at a time: --debug or --gdb");
    if (!o.debug && !o.gdb && history_given)
        nybble::usage_error(dosrun, failed, "--history", nullptr, "is for --debug and --gdb");
    if (!o.trace && o.last)
        nybble::usage_error(dosrun, failed, "--last", nullptr, "is for --trace");
    if (!o.trace && o.only_program)
        nybble::usage_error(dosrun, failed, "--trace-only", nullptr, "is for --trace");
    if (!o.debug) {
        if (o.commands)
            nybble::usage_error(dosrun, failed, "--commands", o.commands, "is for --debug");
        if (o.listing)
            nybble::usage_error(dosrun, failed, "--listing", o.listing, "is for --debug");
    }
    if (bx_text)
        if (const char* why = nybble::parse_word(bx_text, o.bx))
            nybble::usage_error(dosrun, failed, "--bx", bx_text, why);
    if (!parse_screen(screen, o))
        nybble::usage_error(dosrun, failed, "--screen", screen, "not auto, text, ansi or none");
    return o;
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

// Ends dosrun before the program runs, for a file that cannot be.
[[noreturn]] void refuse(const char* file, int status, const char* why)
{
    nybble::attach("dosrun", 0).fail(status, "dosrun", file, why);
}

std::uint32_t vector(const std::uint8_t* memory, unsigned n)
{
    const std::uint8_t* v = memory + 4 * n;
    return static_cast<std::uint32_t>(v[3] << 24 | v[2] << 16 | v[1] << 8 | v[0]);
}

// The environment's block holds 256 bytes or more, as COMMAND.COM's does,
// so that where the blocks lie does not move with the program's name.
std::uint16_t environment_paragraphs(std::size_t size)
{
    return static_cast<std::uint16_t>(std::max<std::size_t>(16, (size + 15) / 16));
}

// Where the program's bytes went.
struct Loaded {
    std::uint16_t segment, offset;
    std::uint32_t size;
    std::uint16_t end; // of the program's block
    bool com;
};

// Lays out conventional memory as DOS does when it starts a program: the
// environment's block, then the program's from its PSP, as much as it
// takes of what is left, the rest free; the image loaded behind the PSP.
// Returns the registers it starts with, or why the file cannot be run.
const char* lay_out(const Options& o, const std::uint8_t* file, std::uint32_t size, Arena& arena,
    const std::uint8_t* environment, std::size_t environment_size, Registers& r, Loaded& program)
{
    std::uint8_t* const memory = arena.memory();
    std::uint16_t environment_segment, largest, block;
    arena.clear();
    arena.allocate(environment_paragraphs(environment_size), segment, environment_segment, largest);
    std::memcpy(memory + (environment_segment << 4), environment, environment_size);
    arena.allocate(0xFFFF, segment, block, largest); // fails, to say what is left
    r = entry(o.bx);
    std::uint16_t paragraphs = largest;
    if (is_mz(file, size)) {
        ExeStart exe{};
        if (const char* why = load_exe(file, size, memory, segment, largest, exe))
            return why;
        paragraphs = exe.paragraphs;
        r.cs = exe.cs;
        r.ip = exe.ip;
        r.ss = exe.ss;
        r.sp = exe.sp;
        program = {exe.load, 0, exe.image, 0, false};
    } else {
        program = {segment, 0x100, size, 0, true};
        std::memcpy(memory + base + 0x100, file, size);
        // The stack: SP at FFFEh on a zero word, so a RET goes to INT 20h.
        memory[base + 0xFFFE] = memory[base + 0xFFFF] = 0;
    }
    arena.allocate(paragraphs, segment, block, largest);
    arena.name(segment, mcb_name(o.file));
    program.end = static_cast<std::uint16_t>(segment + paragraphs);
    Psp p{segment, static_cast<std::uint16_t>(segment + paragraphs), environment_segment, psp_call,
        vector(memory, 0x22), vector(memory, 0x23), vector(memory, 0x24), {}};
    std::memcpy(p.tail, o.tail, sizeof p.tail);
    r.ax = write_psp(memory, p); // which FCBs name a drive there is not
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    const Options options = parse(argc, argv);
    static Cpu cpu(options.model); // its 1 MiB is no place for the stack
    // A20 off, as a PC's BIOS leaves it: addresses wrap at 1 MiB as on the
    // 8086, which the CP/M-style entry's far call relies on.
    cpu.set_a20(false);
    struct stat program;
    std::uint32_t size = 0;
    static std::uint8_t file[max_file + 1];
    if (const Refused r = load(options.file, file, program, size); r.why)
        refuse(options.file, r.status, r.why);
    const bool source = !is_mz(file, size) && looks_like_source(options.file, file, size);
    static std::uint8_t environment[environment_room];
    const std::size_t environment_size = nybble::dosrun::environment(
        options.env.data(), options.env.size(), dos_path(options.file), environment, sizeof environment);
    if (environment_size == 0)
        nybble::usage_error(dosrun, failed, "--env", nullptr, "more than DOS's environment of 32 KiB");
    static constinit Trace trace; // a static, for the console to flush it on its way out
    if (options.trace)
        if (const char* why = trace.open(options.trace, program))
            refuse(options.trace, failed, why);
    nybble::Console con = nybble::attach(program_name(options.file), options.bx);
    Machine machine{cpu, con, options.file, isatty(1) == 1 || trace.shares_output(), source};
    machine.furnish();
    Keyboard keyboard{machine};
    Services services{machine, keyboard};
    // The environment's MCB first, so that the program's PSP is at its segment.
    Dos dos{machine, services, segment,
        static_cast<std::uint16_t>(segment - 1 - environment_paragraphs(environment_size) - 1), memory_end};
    if (const char* why = dos.files.use_folder(options.dir))
        con.fail(failed, "dosrun", options.dir, why);
    Registers r;
    Loaded loaded{};
    if (const char* why = lay_out(options, file, size, dos.arena, environment, environment_size, r, loaded))
        con.fail(cannot_run, "dosrun", options.file, why);
    machine.set_program(loaded.segment, loaded.offset, loaded.size, loaded.end, loaded.com);
    cpu.set_registers(r);
    static PcScreen screen{machine, options.show, options.screenshot};
    services.set_display(&screen);
    static std::optional<TerminalScreen> live; // its hooks hold it till the end
    if (options.live)
        live.emplace(machine, screen.screen());
    if (options.trace) {
        if (options.last)
            trace.keep_last(options.last);
        if (options.only_program)
            trace.leave_out_from(rom);
        machine.set_trace(&trace);
    }
    if (options.debug)
        debug(machine, options.file, options.commands, options.listing, options.history);
    if (options.gdb)
        run_under_gdb(machine, screen.screen(), endpoint, options.gdb, options.history);
    machine.run();
}
