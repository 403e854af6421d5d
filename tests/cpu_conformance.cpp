// cpu_conformance [--cpu 8086|286] DIR: runs every *.json.gz of cases
// captured from a real 8086 (the default) or 80286 in DIR on nybble::cpu.
// On the 8086 every flag is compared, undefined or not, but for the few
// opcodes below whose undefined flags the 8086 takes from the inner steps of
// its multiply and divide loops; for those, and on the 80286 for every
// opcode, DIR/metadata.json says which flags to leave out. One line per file
// with a mismatch, then a total. Each case runs twice: by step(), and by
// run() with a budget of just the instruction, which takes the run loop's
// own path where it has one.
#include "cpu.hpp"
#include "disasm.hpp"
#include "encoding.hpp"
#include "hardware_cases.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using nybble::cpu::Cpu;
using nybble::cpu::Model;
using nybble::cpu::Registers;

[[noreturn]] void fail(const std::string& what, const std::string& why)
{
    std::fprintf(stderr, "cpu_conformance: %s: %s\n", what.c_str(), why.c_str());
    std::exit(2);
}

struct Field {
    const char* name;
    std::uint16_t Registers::*member;
};
constexpr Field fields[] = {
    {"ax", &Registers::ax},
    {"bx", &Registers::bx},
    {"cx", &Registers::cx},
    {"dx", &Registers::dx},
    {"cs", &Registers::cs},
    {"ss", &Registers::ss},
    {"ds", &Registers::ds},
    {"es", &Registers::es},
    {"sp", &Registers::sp},
    {"bp", &Registers::bp},
    {"si", &Registers::si},
    {"di", &Registers::di},
    {"ip", &Registers::ip},
    {"flags", &Registers::flags},
};

Registers registers_of(const json& regs, const Registers& base)
{
    Registers r = base;
    for (const Field& f : fields)
        if (regs.contains(f.name))
            r.*f.member = regs[f.name].get<std::uint16_t>();
    return r;
}

// IMUL, DIV and IDIV: their undefined flags are what the microcode's last
// add or subtract in its loop left, which this processor does not follow.
constexpr const char* loose_flags[] = {"F6.5", "F6.6", "F6.7", "F7.5", "F7.6", "F7.7"};

// The flags mask for a file named XX.json.gz or XX.R.json.gz.
std::uint16_t flags_mask(const json& meta, const std::string& file, Model model)
{
    if (model == Model::i8086 && std::none_of(std::begin(loose_flags), std::end(loose_flags), [&](const char* name) {
            return file.starts_with(std::string(name) + ".");
        }))
        return 0xFFFF;
    const json& entry = hardware_cases::entry(meta, file);
    return entry.contains("flags-mask") ? entry["flags-mask"].get<std::uint16_t>() : 0xFFFF;
}

// "where want W got G", in hex of the given width.
std::string differs(const char* where, unsigned want, unsigned got, int digits)
{
    char b[80];
    std::snprintf(b, sizeof b, "%s want %0*X got %0*X", where, digits, want, digits, got);
    return b;
}

// The disassembler's text of a case, beside the suite's own name for it.
std::string disassembled(const json& c)
{
    std::vector<std::uint8_t> code(nybble::cpu::physical_size);
    const auto bytes = c.at("bytes").get<std::vector<std::uint8_t>>();
    std::copy(bytes.begin(), bytes.end(), code.begin());
    return nybble::cpu::disassemble(code.data(), 0, 0).text;
}

// Runs one case, by step() or else by run() with a budget of exactly the
// instruction's cost; returns an empty string when it matches, else what
// differs.
std::string run_case(Cpu& cpu, const json& c, std::uint16_t mask, bool by_run)
{
    std::uint8_t* mem = cpu.memory();
    const json& init = c.at("initial");
    const json& fin = c.at("final");
    for (const json& cell : init.at("ram"))
        mem[cell[0].get<std::uint32_t>()] = cell[1].get<std::uint8_t>();
    const Registers before = registers_of(init.at("regs"), Registers{});
    cpu.set_registers(before);
    if (by_run) {
        const json& bytes = c.at("bytes");
        std::uint64_t cost = 1;
        bool rep = false;
        std::size_t n = 0;
        for (; n < bytes.size() && nybble::cpu::encoding::is_prefix(bytes[n].get<std::uint8_t>()); ++n) {
            ++cost;
            rep = rep || (bytes[n].get<std::uint8_t>() & 0xFE) == 0xF2;
        }
        const std::uint8_t op = n < bytes.size() ? bytes[n].get<std::uint8_t>() : 0;
        const bool string = (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF) ||
            (op >= 0x6C && op <= 0x6F && cpu.model() != Model::i8086);
        if (rep && string) // each repetition as the hardware counted CX down
            cost += static_cast<std::uint16_t>(before.cx - registers_of(fin.at("regs"), before).cx);
        if (cpu.run(cost) == nybble::cpu::Stop::port)
            cpu.step();
    } else {
        cpu.step();
    }
    const Registers want = registers_of(fin.at("regs"), before);
    const Registers got = cpu.registers();

    std::string diff;
    for (const Field& f : fields) {
        std::uint16_t w = want.*f.member, g = got.*f.member;
        if (f.member == &Registers::flags) {
            w &= mask;
            g &= mask;
        }
        if (w != g) {
            diff = differs(f.name, w, g, 4);
            break;
        }
    }
    // An interrupt taken by the instruction pushed flags, FLAGS at SS:SP+4
    // of the final stack; its undefined bits are masked there too. The
    // 80286's cases say where.
    std::uint32_t flags_at = ~0u;
    const std::uint32_t wrap = cpu.model() == Model::i8086 ? nybble::cpu::memory_size - 1 : ~0u;
    if (c.contains("exception")) {
        flags_at = c["exception"].at("flag_address").get<std::uint32_t>();
    } else if (static_cast<std::uint16_t>(before.sp - 6) == want.sp && want.ss == before.ss) {
        const std::uint32_t base = std::uint32_t{want.ss} << 4;
        flags_at = (base + static_cast<std::uint16_t>(want.sp + 4)) & wrap;
    }
    if (diff.empty()) {
        for (const json& cell : fin.at("ram")) {
            const auto a = cell[0].get<std::uint32_t>();
            std::uint8_t w = cell[1].get<std::uint8_t>(), g = mem[a];
            if (a == flags_at) {
                w &= mask & 0xFF;
                g &= mask & 0xFF;
            } else if (a == ((flags_at + 1) & wrap) && flags_at != ~0u) {
                w &= mask >> 8;
                g &= mask >> 8;
            }
            if (w != g) {
                char where[16];
                std::snprintf(where, sizeof where, "[%05X]", a);
                diff = differs(where, w, g, 2);
                break;
            }
        }
    }
    // Back to zero for the next case, wherever this one reached.
    for (const json* ram : {&init.at("ram"), &fin.at("ram")})
        for (const json& cell : *ram)
            mem[cell[0].get<std::uint32_t>()] = 0;
    return diff;
}

} // namespace

int conform(const std::filesystem::path& dir, Model model);

int main(int argc, char** argv)
{
    Model model = Model::i8086;
    if (argc == 4 && std::strcmp(argv[1], "--cpu") == 0) {
        if (std::strcmp(argv[2], "286") == 0)
            model = Model::i80286;
        else if (std::strcmp(argv[2], "8086") != 0)
            fail(argv[2], "not a processor this runs: 8086 or 286");
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: cpu_conformance [--cpu 8086|286] DIR\n");
        return 2;
    }
    try {
        return conform(argv[1], model);
    } catch (const json::exception& e) {
        fail(argv[1], std::string("a case not of the expected form: ") + e.what());
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "cpu_conformance: %s\n", e.what());
        return 2;
    }
}

int conform(const std::filesystem::path& dir, Model model)
{
    const json meta = hardware_cases::read(dir / "metadata.json");
    const std::vector<std::filesystem::path> files = hardware_cases::files(dir);

    auto cpu = std::make_unique<Cpu>(model);
    long passed = 0, failed = 0;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        const json cases = hardware_cases::read(path);
        const std::uint16_t mask = flags_mask(meta, name, model);
        long bad = 0;
        std::string first;
        for (const json& c : cases) {
            std::string d = run_case(*cpu, c, mask, false);
            if (d.empty())
                d = run_case(*cpu, c, mask, true);
            if (d.empty())
                continue;
            if (bad++ == 0)
                first = c.at("name").get<std::string>() + " (" + disassembled(c) + "): " + d;
        }
        passed += static_cast<long>(cases.size()) - bad;
        failed += bad;
        if (bad)
            std::printf("%s: %ld of %zu differ; first: %s\n", name.c_str(), bad, cases.size(), first.c_str());
    }
    std::printf("%ld passed, %ld failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
