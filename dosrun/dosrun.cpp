// dosrun: runs a DOS .COM program on this host on nybble's own 8086,
// serving its console calls through the same console as the native programs.
// This file starts a run: the options, the loading, the PSP; the machine
// and its run loop are in machine.hpp.
#include "console.hpp"
#include "cpu.hpp"
#include "debugger.hpp"
#include "machine.hpp"
#include "services.hpp"
#include "trace.hpp"
#include "screen.hpp"
#include "screenshot.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace nybble::dosrun;
using nybble::cpu::Cpu;
using nybble::cpu::Registers;

constexpr nybble::Option options[] = {{"--bx", "WORD"}, {"--trace", "FILE"}, {"--debug", nullptr},
    {"--commands", "FILE"}, {"--listing", "FILE"}, {"--history", "N"}, {"--screenshot", "PNG"}, {"--last", "N"},
    {"--trace-only", "WHAT"}};
constexpr const nybble::Option* bx_option = &options[0];
constexpr const nybble::Option* trace_option = &options[1];
constexpr const nybble::Option* debug_option = &options[2];
constexpr const nybble::Option* commands_option = &options[3];
constexpr const nybble::Option* listing_option = &options[4];
constexpr const nybble::Option* history_option = &options[5];
constexpr const nybble::Option* screenshot_option = &options[6];
constexpr const nybble::Option* last_option = &options[7];
constexpr const nybble::Option* only_option = &options[8];

// For --help, --version and usage messages; parse() reads the command line.
constexpr nybble::Program dosrun{"dosrun", nybble::Operands::none,
    "[--bx WORD] [--trace FILE] [--debug] [--screenshot PNG] FILE.COM",
    "Run a DOS .COM program here on nybble's own 8086, serving its console calls\n"
    "to DOS and the BIOS on this console; dosrun(1) lists them. --trace FILE\n"
    "writes each instruction to FILE before it runs, with the registers and flags.\n"
    "--debug stops before the first instruction with a DEBUG-style prompt (? lists\n"
    "its commands), read from the terminal or from --commands FILE; --listing FILE\n"
    "is nasm's -l listing of the program, for its labels and source lines;\n"
    "--history N keeps N steps (10000000) to go back over. --screenshot PNG\n"
    "draws the screen at the end into the PNG file named. --last N keeps only\n"
    "the trace's last N lines; --trace-only program leaves out dosrun's handlers.\n"
    "Exit status: the program's own; 125 when dosrun or the program fails; 126 for\n"
    "a file it cannot run; 127 for a file not found.",
    options, std::size(options), failed};

constexpr std::uint32_t max_image = 0x10000 - 0x100;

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

// Loads the file at 100h behind a PSP, as DOS does, into memory; sets size
// to its size and st to the file's. Returns why it cannot be run, if so.
Refused load(const char* file, std::uint8_t* memory, struct stat& st, std::uint32_t& size)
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
    std::uint8_t* const image = memory + base + 0x100;
    size = 0;
    for (;;) {
        std::uint8_t one_more;
        std::uint8_t* to = size < max_image ? image + size : &one_more;
        const std::size_t want = size < max_image ? max_image - size : 1;
        const ssize_t n = nybble::retry(fd, POLLIN, nybble::Wait::in_call, [&] { return read(fd, to, want); });
        if (n == 0)
            break;
        if (n < 0)
            return refuse(std::strerror(static_cast<int>(-n)));
        size += static_cast<std::uint32_t>(n);
        if (size > max_image)
            return refuse("over 65280 bytes, too big for a .COM program");
    }
    close(fd);
    if (size == 0)
        return {"empty, not a .COM program"};
    if (size >= 2 && ((image[0] == 'M' && image[1] == 'Z') || (image[0] == 'Z' && image[1] == 'M')))
        return {"an MZ executable, not a .COM program"};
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

// The PSP: INT 20h at 0, the first segment past the program's memory at
// 2, the CP/M-style entry at 5, an empty command tail; and the stack, SP
// at FFFEh on a zero word, so that a RET goes to INT 20h.
void build_psp(std::uint8_t* memory)
{
    std::uint8_t* const psp = memory + base;
    psp[0x00] = 0xCD;
    psp[0x01] = 0x20;
    psp[0x02] = static_cast<std::uint8_t>(rom_segment);
    psp[0x03] = static_cast<std::uint8_t>(rom_segment >> 8);
    std::memcpy(psp + 5, psp_call, sizeof psp_call);
    psp[0x80] = 0;
    psp[0x81] = 0x0D;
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
    const char* screenshot = nullptr;
    bool debug = false;
    const char* commands = nullptr;
    const char* listing = nullptr;
    std::uint64_t history = 10'000'000;
    std::uint64_t last = 0; // all
    bool only_program = false;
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
        if (o.file)
            nybble::usage_error(dosrun, failed, "operand", args.value(), "only one file is taken");
        o.file = args.value();
    }
    if (!o.file)
        nybble::usage_error(dosrun, failed, "file", nullptr, "missing");
    if (!o.trace && o.last)
        nybble::usage_error(dosrun, failed, "--last", nullptr, "is for --trace");
    if (!o.trace && o.only_program)
        nybble::usage_error(dosrun, failed, "--trace-only", nullptr, "is for --trace");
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

} // namespace

int main(int argc, char* argv[])
{
    const Options options = parse(argc, argv);
    static Cpu cpu; // its 1 MiB is no place for the stack
    struct stat program;
    std::uint32_t size = 0;
    if (const Refused r = load(options.file, cpu.memory(), program, size); r.why)
        refuse(options.file, r.status, r.why);
    const bool source = looks_like_source(options.file, cpu.memory() + base + 0x100, size);
    static constinit Trace trace; // a static, for the console to flush it on its way out
    if (options.trace)
        if (const char* why = trace.open(options.trace, program))
            refuse(options.trace, failed, why);
    build_psp(cpu.memory());
    cpu.set_registers(entry(options.bx));
    nybble::Console con = nybble::attach(program_name(options.file), options.bx);
    Machine machine{cpu, con, options.file, isatty(1) == 1, source};
    machine.furnish();
    Services services{machine};
    static PcScreen screen{machine, PcScreen::Show::text, options.screenshot, !options.debug};
    services.set_display(&screen);
    if (options.trace) {
        if (options.last)
            trace.keep_last(options.last);
        if (options.only_program)
            trace.leave_out_from(rom);
        machine.set_trace(&trace);
    }
    if (options.debug)
        debug(machine, options.file, options.commands, options.listing, options.history);
    machine.run();
}
