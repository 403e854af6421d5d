// dosrun: runs a DOS .COM program on this host under an 8086 emulator,
// serving its console calls through the same console as the native programs.
#include "console.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <x86emu.h> // defines short names such as u8: this file is its only user

namespace {

// For --help, --version and usage messages; parse() reads the command line.
constexpr nybble::Program dosrun{"dosrun", nybble::Operands::none, "[--bx WORD] FILE.COM",
    "Run a DOS .COM program here, with INT 21h functions 01h, 02h and 4Ch on this console.\n"
    "Exit status: the program's own; 125 when dosrun or the program fails, 126 for a file\n"
    "it cannot run, 127 for a file not found."};

// The loader's own statuses, as env and timeout have them.
constexpr int failed = 125;
constexpr int cannot_run = 126;
constexpr int not_found = 127;

constexpr u16 segment = 0x1000; // CS = DS = ES = SS
constexpr u32 base = segment << 4;
constexpr u32 span = 0x10000;
constexpr unsigned max_image = span - 0x100;
// A runaway: this many instructions without a console call.
constexpr u64 runaway = 10'000'000;

u8 memory[span];

struct Machine {
    nybble::Console con;
    char fault[128] = ""; // why the run stopped, when it did
};

Machine& machine(x86emu_t* emu) { return *static_cast<Machine*>(emu->_private); }

// Stops the run for what happened at cs:ip; the first reason stands.
void stop_at(x86emu_t* emu, const char* what, unsigned cs, unsigned ip)
{
    Machine& m = machine(emu);
    if (m.fault[0] == '\0')
        std::snprintf(m.fault, sizeof m.fault, "%s at %04X:%04X", what, cs, ip & 0xFFFF);
    x86emu_stop(emu);
}

// Stops the run for what the instruction being executed did.
void stop(x86emu_t* emu, const char* format, unsigned detail = 0)
{
    char what[96];
    std::snprintf(what, sizeof what, format, detail);
    stop_at(emu, what, emu->x86.saved_cs, emu->x86.saved_eip);
}

// All memory and port traffic: only the program's own 64 KiB is there.
unsigned on_memory(x86emu_t* emu, u32 addr, u32* val, unsigned type)
{
    const unsigned kind = type & ~0xFFu;
    if (kind == X86EMU_MEMIO_I || kind == X86EMU_MEMIO_O) {
        stop(emu, "I/O port %04Xh accessed", addr & 0xFFFF);
        *val = 0;
        return 1;
    }
    const unsigned size = (type & 0xFF) == X86EMU_MEMIO_16 ? 2 : (type & 0xFF) == X86EMU_MEMIO_32 ? 4 : 1;
    if (addr < base || addr - base > span - size) {
        stop(emu, "memory at %05Xh accessed, outside its 64 KiB", addr);
        *val = 0;
        return 1;
    }
    u8* p = memory + (addr - base);
    if (kind == X86EMU_MEMIO_W) {
        for (unsigned i = 0; i < size; ++i)
            p[i] = static_cast<u8>(*val >> (8 * i));
    } else {
        u32 v = 0;
        for (unsigned i = 0; i < size; ++i)
            v |= static_cast<u32>(p[i]) << (8 * i);
        *val = v;
    }
    return 0;
}

// Every interrupt, the processor's own included. Returns 1 always: the
// library would otherwise go through an interrupt table there is none of.
int on_interrupt(x86emu_t* emu, u8 num, unsigned type)
{
    Machine& m = machine(emu);
    // The processor's own: a divide error comes as a soft interrupt that
    // restarts its instruction, an invalid opcode as a fault.
    if ((type & 0xFF) == INTR_TYPE_FAULT || (type & INTR_MODE_RESTART)) {
        stop(emu, num == 0 ? "divide error" : num == 6 ? "invalid opcode" : "processor exception %02Xh", num);
        return 1;
    }
    if (num == 0x20)
        m.con.terminate(0);
    if (num != 0x21) {
        stop(emu, "INT %02Xh, which is not served", num);
        return 1;
    }
    switch (emu->x86.R_AH) {
    case 0x01:
        emu->x86.R_AL = m.con.con_in_echo();
        break;
    case 0x02:
        m.con.con_out(emu->x86.R_DL);
        emu->x86.R_AL = emu->x86.R_DL; // as DOS leaves it
        break;
    case 0x4C:
        m.con.terminate(emu->x86.R_AL);
    default:
        stop(emu, "INT 21h function %02Xh, which is not served", emu->x86.R_AH);
        return 1;
    }
    emu->max_instr = emu->x86.R_TSC + runaway;
    return 1;
}

// Why the emulator stopped by itself: the instruction it stopped at.
const char* stopped_at(x86emu_t* emu)
{
    u32 ip = emu->x86.saved_eip & 0xFFFF;
    u8 op = memory[ip];
    static constexpr u8 prefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    while (std::memchr(prefixes, op, sizeof prefixes) && ip < 0xFFFF)
        op = memory[++ip];
    if (op == 0xF4)
        return "HLT, with nothing to wake it";
    if ((op & 0xF4) == 0xE4 || (op & 0xFC) == 0x6C)
        return "an I/O port accessed";
    return "the emulator stopped";
}

[[noreturn]] void file_error(const char* file, int status, const char* why)
{
    nybble::attach("dosrun", 0).fail(status, "dosrun", file, why);
}

// Loads the file at 100h behind a PSP, as DOS does.
void load(const char* file)
{
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        file_error(file, errno == ENOENT ? not_found : cannot_run, std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        file_error(file, cannot_run, std::strerror(EISDIR));
    unsigned size = 0;
    for (;;) {
        u8 one_more;
        u8* to = size < max_image ? memory + 0x100 + size : &one_more;
        const ssize_t n = read(fd, to, size < max_image ? max_image - size : 1);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            file_error(file, cannot_run, std::strerror(errno));
        size += static_cast<unsigned>(n);
        if (size > max_image)
            file_error(file, cannot_run, "over 65280 bytes, too big for a .COM program");
    }
    close(fd);
    if (size == 0)
        file_error(file, cannot_run, "empty, not a .COM program");
    if (size >= 2 && ((memory[0x100] == 'M' && memory[0x101] == 'Z') || (memory[0x100] == 'Z' && memory[0x101] == 'M')))
        file_error(file, cannot_run, "an MZ executable, not a .COM program");
    // The PSP: INT 20h at 0, the top of memory at 2, an empty command tail.
    memory[0x00] = 0xCD;
    memory[0x01] = 0x20;
    memory[0x02] = static_cast<u8>((segment + 0x1000) & 0xFF);
    memory[0x03] = static_cast<u8>((segment + 0x1000) >> 8);
    memory[0x80] = 0;
    memory[0x81] = 0x0D;
    // The stack: SP at FFFEh on a zero word, so a RET goes to INT 20h.
    memory[0xFFFE] = memory[0xFFFF] = 0;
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
};

Options parse(int argc, char* argv[])
{
    Options o;
    const char* bx_text = nullptr;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0)
                options = false;
            else if (std::strcmp(arg, "--help") == 0)
                nybble::help(dosrun);
            else if (std::strcmp(arg, "--version") == 0)
                nybble::version(dosrun);
            else if (std::strncmp(arg, "--bx=", 5) == 0)
                bx_text = arg + 5;
            else if (std::strcmp(arg, "--bx") == 0 && i + 1 < argc)
                bx_text = argv[++i];
            else if (std::strcmp(arg, "--bx") == 0)
                nybble::usage_error(dosrun, failed, "option", arg, "needs a WORD");
            else
                nybble::usage_error(dosrun, failed, "option", arg, "unknown");
            continue;
        }
        if (o.file)
            nybble::usage_error(dosrun, failed, "operand", arg, "only one file is taken");
        o.file = arg;
    }
    if (!o.file)
        nybble::usage_error(dosrun, failed, "file", nullptr, "missing");
    if (bx_text)
        if (const char* why = nybble::parse_word(bx_text, o.bx))
            nybble::usage_error(dosrun, failed, "--bx", bx_text, why);
    return o;
}

// An emulator ready to enter the loaded program, with BX as given.
x86emu_t* boot(Machine& m, std::uint16_t bx)
{
    x86emu_t* emu = x86emu_new(0, 0); // no port reaches the host's
    emu->_private = &m;
    x86emu_set_memio_handler(emu, on_memory);
    x86emu_set_intr_handler(emu, on_interrupt);
    for (sel_t* seg : {emu->x86.R_CS_SEL, emu->x86.R_DS_SEL, emu->x86.R_ES_SEL, emu->x86.R_SS_SEL})
        x86emu_set_seg_register(emu, seg, segment);
    emu->x86.R_IP = 0x100;
    emu->x86.R_SP = 0xFFFE;
    emu->x86.R_BX = bx;
    emu->x86.R_FLG = F_ALWAYS_ON | F_IF;
    emu->max_instr = runaway;
    return emu;
}

// Runs the program until it ends, which ends dosrun too, or is stopped.
void run(x86emu_t* emu)
{
    const unsigned why = x86emu_run(emu, X86EMU_RUN_MAX_INSTR | X86EMU_RUN_LOOP);
    if (why & (X86EMU_RUN_MAX_INSTR | X86EMU_RUN_LOOP)) {
        char what[96];
        std::snprintf(what, sizeof what, "a runaway: over %llu instructions without a console call",
            static_cast<unsigned long long>(runaway));
        stop_at(emu, what, emu->x86.R_CS, emu->x86.R_IP);
    } else {
        stop_at(emu, stopped_at(emu), emu->x86.saved_cs, emu->x86.saved_eip);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    const Options options = parse(argc, argv);
    load(options.file);
    Machine m{nybble::attach(program_name(options.file), options.bx)};
    run(boot(m, options.bx));
    m.con.fail(failed, "dosrun", options.file, m.fault);
}
