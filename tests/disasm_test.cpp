// The disassembler against every case captured from a real 8086: its text
// must say what the suite's own name for the case says, by the rules that
// normalise() writes down once for both texts; its length must be the
// case's; and nasm must assemble the text of every documented instruction
// at 100h, to the case's own bytes where the text has only one encoding.
#include "disasm.hpp"
#include "encoding.hpp"
#include "hardware_cases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nybble::cpu::disassemble;
using nybble::cpu::Instruction;
using nybble::cpu::memory_size;

// --- the agreement rules -------------------------------------------------------

bool is_word(std::string_view s, std::initializer_list<std::string_view> words)
{
    return std::find(words.begin(), words.end(), s) != words.end();
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A number: decimal digits, or hex digits and h. Registers are lower case,
// so Ah, Bh, Ch and Dh are numbers and ah, bh, ch and dh registers.
bool is_number(std::string_view s)
{
    if (s.empty())
        return false;
    if (std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    if (s.size() < 2 || s.back() != 'h')
        return false;
    const std::string_view digits = s.substr(0, s.size() - 1);
    return std::all_of(digits.begin(), digits.end(), is_hex_digit) &&
        ((digits[0] >= '0' && digits[0] <= '9') ||
            std::any_of(digits.begin(), digits.end(), [](char c) { return c >= 'A' && c <= 'F'; }));
}

unsigned number(std::string_view s)
{
    if (s.back() != 'h')
        return static_cast<unsigned>(std::stoul(std::string(s), nullptr, 10));
    return static_cast<unsigned>(std::stoul(std::string(s.substr(0, s.size() - 1)), nullptr, 16));
}

std::string hex4(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

bool is_string_mnemonic(std::string_view m)
{
    return m.size() == 5 && is_word(m.substr(0, 4), {"movs", "cmps", "lods", "stos", "scas"}) &&
        (m[4] == 'b' || m[4] == 'w');
}

std::string synonym(const std::string& m)
{
    static const std::pair<const char*, const char*> table[] = {
        {"je", "jz"},
        {"jne", "jnz"},
        {"jc", "jb"},
        {"jnae", "jb"},
        {"jnc", "jae"},
        {"jnb", "jae"},
        {"jna", "jbe"},
        {"jnbe", "ja"},
        {"jpe", "jp"},
        {"jpo", "jnp"},
        {"jnge", "jl"},
        {"jnl", "jge"},
        {"jng", "jle"},
        {"jnle", "jg"},
        {"loopz", "loope"},
        {"loopnz", "loopne"},
        {"retn", "ret"},
        {"sal", "shl"},
        {"xlatb", "xlat"},
    };
    for (const auto& [from, to] : table)
        if (m == from)
            return to;
    return m;
}

bool is_near_branch(const std::string& m)
{
    return is_word(m,
        {"jo", "jno", "jb", "jae", "jz", "jnz", "jbe", "ja", "js", "jns", "jp", "jnp", "jl", "jge", "jle", "jg", "jcxz",
            "loop", "loope", "loopne", "jmp", "call"});
}

// A memory operand as its segment, its registers and the sum of its
// numbers: "ss:bp+si+FF9Ch".
std::string memory_operand(std::string_view inside, const std::string& prefix_segment)
{
    std::string segment = prefix_segment;
    if (inside.size() > 3 && inside[2] == ':') {
        segment = std::string(inside.substr(0, 2));
        inside.remove_prefix(3);
    }
    std::vector<std::string> regs;
    unsigned sum = 0;
    std::size_t i = 0;
    while (i < inside.size()) {
        bool minus = false;
        if (inside[i] == '+' || inside[i] == '-')
            minus = inside[i++] == '-';
        const std::size_t end = inside.find_first_of("+-", i);
        const std::string_view term = inside.substr(i, end == std::string_view::npos ? end : end - i);
        i = end == std::string_view::npos ? inside.size() : end;
        if (is_number(term))
            sum += minus ? 0x10000 - number(term) : number(term);
        else
            regs.emplace_back(term);
    }
    std::sort(regs.begin(), regs.end());
    if (segment.empty())
        segment = std::find(regs.begin(), regs.end(), "bp") != regs.end() ? "ss" : "ds";
    std::string out = segment + ":";
    for (const std::string& r : regs)
        out += r + "+";
    return "[" + out + hex4(sum) + "]";
}

// One text by the rules, to compare with another: prefixes are a set and
// go first, then the mnemonic, then the operands. A near branch's target
// counts from origin: 0 for the disassembler's absolute one, the case's IP
// for the name's, which counts from the instruction's first byte.
std::string normalise(std::string_view text, std::uint16_t origin)
{
    std::set<std::string> prefixes;
    std::string segment_word;
    std::string mnemonic;
    for (;;) {
        const std::size_t space = text.find(' ');
        std::string word(text.substr(0, space));
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        if (is_word(word, {"cs", "ds", "es", "ss"}))
            segment_word = word;
        else if (word == "notrack") // 3Eh before a near CALL or JMP, as later processors name it
            segment_word = "ds";
        else if (is_word(word, {"rep", "repe", "repz"}))
            prefixes.insert("rep");
        else if (is_word(word, {"repne", "repnz"}))
            prefixes.insert("repne");
        else if (word == "lock")
            prefixes.insert(word);
        else {
            mnemonic = synonym(word);
            break;
        }
    }
    // Operands, without the words of size and distance.
    struct Operand {
        std::string text;
        bool far = false, byte = false;
    };
    std::vector<Operand> operands;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        Operand o;
        std::size_t i = 0;
        while (i < part.size()) {
            const std::size_t end = part.find_first_of(" [:]+-", i);
            const std::string_view piece = part.substr(i, end == std::string_view::npos ? end : end - i);
            if (is_word(piece, {"byte", "word", "dword", "short", "near", "far", "ptr"})) {
                o.far = o.far || piece == "far";
                // [byte bx+0] is a displacement's size, not the operand's
                o.byte = o.byte || (piece == "byte" && o.text.find('[') == std::string::npos);
            } else {
                o.text += piece;
            }
            if (end == std::string_view::npos)
                break;
            if (part[end] != ' ')
                o.text += part[end];
            i = end + 1;
        }
        operands.push_back(o);
    }
    // ESC's six-bit opcode, which the suite's names leave out, as they do
    // the 8087's name for it, and its register.
    if (is_word(mnemonic, {"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"}))
        mnemonic = "esc";
    if (mnemonic == "esc" && operands.size() == 2)
        operands.erase(operands.begin());
    if (mnemonic == "esc" && !operands.empty() && !operands[0].text.starts_with('['))
        operands.clear();
    const bool far_pointer =
        !operands.empty() && operands[0].text.find(':') != std::string::npos && operands[0].text[0] != '[';
    if ((mnemonic == "jmp" || mnemonic == "call") && !operands.empty() && (operands[0].far || far_pointer))
        mnemonic += 'f';

    const bool string = is_string_mnemonic(mnemonic);
    if (string) {
        if (!mnemonic.starts_with("cmps") && !mnemonic.starts_with("scas") && prefixes.erase("repne"))
            prefixes.insert("rep");
        // DS is the source's own; STOS and SCAS have no source
        if (!segment_word.empty() && segment_word != "ds" && !mnemonic.starts_with("stos") &&
            !mnemonic.starts_with("scas"))
            prefixes.insert(segment_word);
    } else {
        prefixes.erase("rep");
        prefixes.erase("repne");
    }

    const bool byte_first = !operands.empty() &&
        (operands[0].byte || is_word(operands[0].text, {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"}));
    std::vector<std::string> out;
    for (const Operand& o : operands) {
        const std::string& t = o.text;
        if (t.starts_with('[')) {
            out.push_back(memory_operand(std::string_view(t).substr(1, t.size() - 2), string ? "" : segment_word));
        } else if (far_pointer && t.find(':') != std::string::npos) {
            const std::size_t colon = t.find(':');
            out.push_back(hex4(number(t.substr(0, colon))) + ":" + hex4(number(t.substr(colon + 1))));
        } else if (is_number(t)) {
            unsigned v = number(t);
            if (is_near_branch(mnemonic))
                v += origin;
            out.push_back(hex4(byte_first ? v & 0xFF : v));
        } else {
            out.push_back(t);
        }
    }
    if (out.size() == 2 && out[1] == "0001" &&
        is_word(mnemonic, {"rol", "ror", "rcl", "rcr", "shl", "shr", "sar", "setmo"}))
        out.pop_back();
    if (mnemonic == "xchg")
        std::sort(out.begin(), out.end());
    // IMUL of a register by an immediate into itself, as two operands
    if (mnemonic == "imul" && out.size() == 3 && out[0] == out[1])
        out.erase(out.begin() + 1);
    // LEA's address is an offset, whatever the segment
    if (mnemonic == "lea" && out.size() == 2 && out[1].find(':') != std::string::npos)
        out[1].erase(0, out[1].find(':') + 1);

    std::string n;
    for (const std::string& p : prefixes)
        n += p + " ";
    n += mnemonic;
    for (std::size_t i = 0; i < out.size(); ++i)
        n += (i ? ", " : " ") + out[i];
    return n;
}

// --- the cases -------------------------------------------------------------------

struct Case {
    std::string file, name, status;
    std::vector<std::uint8_t> bytes;
    std::uint16_t cs, ip;
    bool raises_invalid = false; // INT 6, on the 80286
};

std::string hex_bytes(const std::vector<std::uint8_t>& bytes)
{
    std::string s;
    for (std::uint8_t b : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%s%02X", s.empty() ? "" : " ", b);
        s += h;
    }
    return s;
}

// Every case, read once.
std::vector<Case> read_cases(const std::filesystem::path& dir)
{
    return [&] {
        const nlohmann::json meta = hardware_cases::read(dir / "metadata.json");
        std::vector<Case> out;
        for (const auto& path : hardware_cases::files(dir)) {
            const std::string file = path.filename().string();
            const nlohmann::json& entry = hardware_cases::entry(meta, file);
            for (const nlohmann::json& c : hardware_cases::read(path)) {
                Case k{file, c.at("name").get<std::string>(), "", c.at("bytes").get<std::vector<std::uint8_t>>(),
                    c.at("initial").at("regs").at("cs").get<std::uint16_t>(),
                    c.at("initial").at("regs").at("ip").get<std::uint16_t>()};
                // A file of one opcode whose reg field picks the status.
                const nlohmann::json* e = &entry;
                if (!e->contains("status") && e->contains("reg")) {
                    std::size_t n = 0;
                    while (n < k.bytes.size() && nybble::cpu::encoding::is_prefix(k.bytes[n]))
                        ++n;
                    const std::string reg(1, static_cast<char>('0' + ((k.bytes.at(n + 1) >> 3) & 7)));
                    e = &(*e)["reg"][reg];
                }
                k.status = e->at("status").get<std::string>();
                // INT 6 raised by the processor, not asked for by INT n
                std::size_t op = 0;
                while (op + 1 < k.bytes.size() && nybble::cpu::encoding::is_prefix(k.bytes[op]))
                    ++op;
                k.raises_invalid =
                    c.contains("exception") && c["exception"].at("number").get<int>() == 6 && k.bytes[op] != 0xCD;
                out.push_back(std::move(k));
            }
        }
        return out;
    }();
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = read_cases(HARDWARE_CASES);
    return all;
}
const std::vector<Case>& cases_286()
{
    static const std::vector<Case> all = read_cases(HARDWARE_CASES_286);
    return all;
}

// A machine's memory with one instruction in it at a time.
class Memory {
public:
    explicit Memory(nybble::cpu::Model model = nybble::cpu::Model::i8086)
        : model_(model), wrap_(model == nybble::cpu::Model::i8086 ? memory_size - 1 : ~0u),
          bytes_(nybble::cpu::physical_size)
    {
    }
    Instruction disassemble(const std::vector<std::uint8_t>& code, std::uint16_t cs, std::uint16_t ip)
    {
        for (std::size_t k = 0; k < code.size(); ++k)
            at(cs, ip, k) = code[k];
        const Instruction i = nybble::cpu::disassemble(bytes_.data(), cs, ip, model_);
        for (std::size_t k = 0; k < code.size(); ++k)
            at(cs, ip, k) = 0;
        return i;
    }
    std::uint8_t& at(std::uint16_t cs, std::uint16_t ip, std::size_t k)
    {
        return bytes_[((std::uint32_t{cs} << 4) + static_cast<std::uint16_t>(ip + k)) & wrap_];
    }
    const std::uint8_t* data() const { return bytes_.data(); }

private:
    nybble::cpu::Model model_;
    std::uint32_t wrap_;
    std::vector<std::uint8_t> bytes_;
};

// The cases of one processor, each against the disassembler's text.
void agree(const std::vector<Case>& all, nybble::cpu::Model model)
{
    Memory memory(model);
    long bad = 0;
    for (const Case& c : all) {
        const Instruction i = memory.disassemble(c.bytes, c.cs, c.ip);
        const std::string ours = normalise(i.text, 0), theirs = normalise(c.name, c.ip);
        // An opcode the processor refuses reads as its bytes, whatever the suite calls it.
        const bool refused = c.raises_invalid;
        const bool ok = (refused ? std::string_view(i.text).find("db ") != std::string_view::npos
                                 : ours == theirs && i.length == c.bytes.size()) &&
            (c.status == "normal" || c.status == "fpu" || !i.documented) && !std::strstr(i.text, "  ");
        if (!ok && bad++ < 20)
            ADD_FAILURE() << c.file << " [" << hex_bytes(c.bytes) << "] at " << hex4(c.cs) << ":" << hex4(c.ip)
                          << "\n  name: " << c.name << "  (" << theirs << ")"
                          << "\n  ours: " << i.text << "  (" << ours << "), length " << i.length
                          << (i.documented ? ", documented" : "") << "; the case is " << c.status;
    }
    EXPECT_EQ(bad, 0) << "cases that differ";
}

TEST(Disassembler, AgreesWithTheNameAndLengthOfEveryHardwareCase)
{
    agree(cases(), nybble::cpu::Model::i8086);
}

TEST(Disassembler, AgreesWithTheNameAndLengthOfEvery80286Case)
{
    agree(cases_286(), nybble::cpu::Model::i80286);
}

// What the hardware cases do not show: the texts of the project's own
// examples, numbers that begin with a letter, displacements wider than
// they need be, many prefixes, and code that wraps at the segment's end.
struct Hand {
    std::vector<std::uint8_t> bytes;
    std::uint16_t cs, ip;
    const char* text;
    bool documented = true;
};
const Hand hand_cases[] = {
    {{0xB4, 0x01}, 0x1000, 0x100, "mov ah, 01h"},
    {{0x3C, 0x0D}, 0x1000, 0x100, "cmp al, 0Dh"},
    {{0xC6, 0x80, 0x00, 0x03, 0x34}, 0x1000, 0x100, "mov byte [bx+si+0300h], 34h"},
    {{0x74, 0x10}, 0x1000, 0x100, "jz 0112h"},
    {{0x2E, 0xF3, 0xAC}, 0x1000, 0x100, "cs rep lodsb"},
    {{0x2E, 0xF2, 0xAC}, 0x1000, 0x100, "cs rep lodsb"},
    {{0xEA, 0x00, 0x01, 0x00, 0x10}, 0x1000, 0x100, "jmp 1000h:0100h"},
    {{0x9A, 0x02, 0x7C, 0x11, 0xF2}, 0x1000, 0x100, "call 0F211h:7C02h"},
    {{0xFF, 0x5E, 0x4C}, 0x1000, 0x100, "call far [bp+4Ch]"},
    {{0xCC}, 0x1000, 0x100, "int3"},
    {{0xCD, 0x21}, 0x1000, 0x100, "int 21h"},
    {{0x00, 0x26, 0xB6, 0xB7}, 0x1000, 0x100, "add [0B7B6h], ah"},
    {{0xB0, 0xFF}, 0x1000, 0x100, "mov al, 0FFh"},
    {{0xB0, 0x9A}, 0x1000, 0x100, "mov al, 9Ah"}, // a leading 0 only before a letter
    {{0xB0, 0xA9}, 0x1000, 0x100, "mov al, 0A9h"},
    {{0x83, 0xC2, 0xE3}, 0x1000, 0x100, "add dx, 0FFE3h"},
    {{0x81, 0x40, 0x49, 0xB5, 0xFF}, 0x1000, 0x100, "add word [bx+si+49h], 0FFB5h"},
    {{0xE8, 0xFD, 0xFF}, 0x1000, 0x100, "call 0100h"},
    {{0xE9, 0x00, 0x00}, 0x1000, 0x100, "jmp 0103h"},
    {{0xEB, 0xFE}, 0x1000, 0x100, "jmp short 0100h"},
    {{0xE2, 0xFE}, 0x1000, 0x100, "loop 0100h"},
    {{0xC2, 0x00, 0x00}, 0x1000, 0x100, "ret 0000h"},
    {{0xD1, 0xE0}, 0x1000, 0x100, "shl ax, 1"},
    {{0xD2, 0x27}, 0x1000, 0x100, "shl byte [bx], cl"},
    {{0xA1, 0x34, 0x12}, 0x1000, 0x100, "mov ax, [1234h]"},
    {{0x26, 0xA2, 0xCD, 0xAB}, 0x1000, 0x100, "mov [es:0ABCDh], al"},
    {{0x8D, 0x62, 0x8B}, 0x1000, 0x100, "lea sp, [bp+si-75h]"},
    {{0xC4, 0x1F}, 0x1000, 0x100, "les bx, [bx]"},
    {{0xD7}, 0x1000, 0x100, "xlatb"},
    {{0xF3, 0xA6}, 0x1000, 0x100, "repe cmpsb"},
    {{0xF2, 0xAF}, 0x1000, 0x100, "repne scasw"},
    {{0x26, 0xA5}, 0x1000, 0x100, "es movsw"},
    // Displacements: signed, and marked where wider than nasm makes them.
    {{0x8B, 0x47, 0x80}, 0x1000, 0x100, "mov ax, [bx-80h]"},
    {{0x8B, 0x87, 0x00, 0x80}, 0x1000, 0x100, "mov ax, [bx-8000h]"},
    {{0x8B, 0x87, 0x05, 0x00}, 0x1000, 0x100, "mov ax, [word bx+0005h]"},
    {{0x8B, 0x86, 0xFE, 0xFF}, 0x1000, 0x100, "mov ax, [word bp-0002h]"},
    {{0x8B, 0x87, 0x80, 0x00}, 0x1000, 0x100, "mov ax, [bx+0080h]"},
    {{0x8B, 0x44, 0x00}, 0x1000, 0x100, "mov ax, [byte si+00h]"},
    {{0x8B, 0x46, 0x00}, 0x1000, 0x100, "mov ax, [bp+00h]"},
    {{0x26, 0x8B, 0x87, 0x05, 0x00}, 0x1000, 0x100, "mov ax, [es:word bx+0005h]"},
    // Of many prefixes, those that act: the last segment, the last repeat.
    {{0x26, 0x2E, 0x3E, 0x8B, 0x07}, 0x1000, 0x100, "mov ax, [ds:bx]"},
    {{0xF2, 0xF3, 0xA6}, 0x1000, 0x100, "repe cmpsb"},
    {{0xF0, 0xF0, 0x01, 0x07}, 0x1000, 0x100, "lock add [bx], ax"},
    {{0xF1, 0x36, 0x86, 0x07}, 0x1000, 0x100, "lock xchg al, [ss:bx]", false}, // F1h: LOCK, undocumented
    {{0x2E, 0x04, 0x7E}, 0x1000, 0x100, "cs add al, 7Eh"},
    {{0xF3, 0xF6, 0xEC}, 0x1000, 0x100, "rep imul ah"},
    {{0xF2, 0xF7, 0xE3}, 0x1000, 0x100, "mul bx"}, // a repeat only where it acts
    {{0xF2, 0x74, 0x10}, 0x1000, 0x100, "jz 0113h"},
    {{0xF3, 0x90}, 0x1000, 0x100, "nop"},
    // ESC, which Intel documents: its six-bit opcode, three bits of the
    // opcode's and the reg field, then its operand
    {{0xD8, 0x14}, 0x1000, 0x100, "esc 02h, [si]"},
    {{0xDF, 0x3F}, 0x1000, 0x100, "esc 3Fh, [bx]"},
    {{0xDB, 0xC1}, 0x1000, 0x100, "esc 18h, cx"},
    {{0x3E, 0x74, 0x10}, 0x1000, 0x100, "ds jz 0113h"},
    // Bytes and targets wrap at the segment's end, addresses at 1 MiB.
    {{0xB8, 0x34, 0x12}, 0x1000, 0xFFFF, "mov ax, 1234h"},
    {{0x8B, 0x87, 0x34, 0x12}, 0x1000, 0xFFFE, "mov ax, [bx+1234h]"},
    {{0xEB, 0x10}, 0x1000, 0xFFF0, "jmp short 0002h"},
    {{0xE8, 0x00, 0x00}, 0x1000, 0xFFFE, "call 0001h"},
    {{0x79, 0x80}, 0x1000, 0x0010, "jns 0FF92h"},
    {{0xB4, 0x4C}, 0xFFFF, 0x000F, "mov ah, 4Ch"},
    // Undocumented, in the suite's words.
    {{0x0F}, 0x1000, 0x100, "pop cs", false},
    {{0xD6}, 0x1000, 0x100, "salc", false},
    {{0xD0, 0xF0}, 0x1000, 0x100, "setmo al", false},
    {{0xD3, 0x37}, 0x1000, 0x100, "setmoc word [bx], cl", false},
    {{0x60, 0x10}, 0x1000, 0x100, "jo 0112h", false},
    {{0x82, 0xC0, 0x01}, 0x1000, 0x100, "add al, 01h", false},
    {{0xC0, 0x02, 0x00}, 0x1000, 0x100, "ret 0002h", false},
    {{0xC9}, 0x1000, 0x100, "retf", false},
    {{0xF6, 0xC8, 0x05}, 0x1000, 0x100, "test al, 05h", false},
    {{0xFF, 0xF8}, 0x1000, 0x100, "push ax", false},
    {{0xFE, 0xD0}, 0x1000, 0x100, "call al", false},
    {{0xFE, 0x18}, 0x1000, 0x100, "call far byte [bx+si]", false},
    {{0xFE, 0x37}, 0x1000, 0x100, "push byte [bx]", false},
    {{0xFF, 0xE8}, 0x1000, 0x100, "jmp far ax", false},
    {{0x8C, 0xF0}, 0x1000, 0x100, "mov ax, ss", false},
    {{0x8E, 0xC8}, 0x1000, 0x100, "mov cs, ax", false},
    {{0x8F, 0xC8}, 0x1000, 0x100, "pop ax", false},
    {{0xC6, 0xC8, 0x05}, 0x1000, 0x100, "mov al, 05h", false},
    {{0x8D, 0xC3}, 0x1000, 0x100, "lea ax, bx", false},
    {{0xC5, 0xC3}, 0x1000, 0x100, "lds ax, bx", false},
};

// The 80286's own forms, and what it refuses.
const Hand hand_cases_286[] = {
    {{0x60}, 0x1000, 0x100, "pusha"},
    {{0x61}, 0x1000, 0x100, "popa"},
    {{0x68, 0x34, 0x12}, 0x1000, 0x100, "push 1234h"},
    {{0x6A, 0xF0}, 0x1000, 0x100, "push 0FFF0h"},
    {{0x6B, 0xC3, 0x10}, 0x1000, 0x100, "imul ax, bx, 0010h"},
    {{0x69, 0x07, 0x00, 0x01}, 0x1000, 0x100, "imul ax, [bx], 0100h"},
    {{0xC1, 0xE0, 0x03}, 0x1000, 0x100, "shl ax, 03h"},
    {{0xC0, 0x37, 0x03}, 0x1000, 0x100, "shl byte [bx], 03h", false}, // /6
    {{0xD0, 0xF0}, 0x1000, 0x100, "shl al, 1", false},
    {{0xC8, 0x08, 0x00, 0x00}, 0x1000, 0x100, "enter 0008h, 00h"},
    {{0xC9}, 0x1000, 0x100, "leave"},
    {{0x62, 0x07}, 0x1000, 0x100, "bound ax, [bx]"},
    {{0xF3, 0x6C}, 0x1000, 0x100, "rep insb"},
    {{0x2E, 0x6F}, 0x1000, 0x100, "cs outsw"},
    {{0xF3, 0xF6, 0xEC}, 0x1000, 0x100, "imul ah"}, // a repeat negates nothing here
    {{0x0F, 0x01, 0xE0}, 0x1000, 0x100, "smsw ax"},
    {{0x0F, 0x01, 0x37}, 0x1000, 0x100, "lmsw word [bx]"},
    {{0x0F, 0x01, 0x07}, 0x1000, 0x100, "sgdt [bx]"},
    {{0x0F, 0x01, 0x1E, 0x34, 0x12}, 0x1000, 0x100, "lidt [1234h]"},
    {{0x0F, 0x06}, 0x1000, 0x100, "clts"},
    {{0xD8, 0x07}, 0x1000, 0x100, "esc 00h, [bx]"},
    // what it refuses: its bytes, to the ModRM byte and displacement
    {{0x0F, 0x00}, 0x1000, 0x100, "db 0Fh, 00h", false},
    {{0x0F, 0x05}, 0x1000, 0x100, "db 0Fh, 05h", false},
    {{0x63}, 0x1000, 0x100, "db 63h", false},
    {{0x66}, 0x1000, 0x100, "db 66h", false},
    {{0xFE, 0xD0}, 0x1000, 0x100, "db 0FEh, 0D0h", false},
    {{0x8E, 0x0E, 0x34, 0x12}, 0x1000, 0x100, "db 8Eh, 0Eh, 34h, 12h", false},
    {{0x8D, 0xC3}, 0x1000, 0x100, "db 8Dh, 0C3h", false},
    {{0x0F, 0x01, 0xD8}, 0x1000, 0x100, "db 0Fh, 01h, 0D8h", false},
};

TEST(Disassembler, HandCases)
{
    Memory memory;
    for (const Hand& h : hand_cases) {
        const Instruction i = memory.disassemble(h.bytes, h.cs, h.ip);
        EXPECT_STREQ(i.text, h.text) << "[" << hex_bytes(h.bytes) << "]";
        EXPECT_EQ(i.length, h.bytes.size()) << h.text;
        EXPECT_EQ(i.documented, h.documented) << h.text;
    }
}

TEST(Disassembler, HandCasesOfThe80286)
{
    Memory memory(nybble::cpu::Model::i80286);
    for (const Hand& h : hand_cases_286) {
        const Instruction i = memory.disassemble(h.bytes, h.cs, h.ip);
        EXPECT_STREQ(i.text, h.text) << "[" << hex_bytes(h.bytes) << "]";
        EXPECT_EQ(i.length, h.bytes.size()) << h.text;
        EXPECT_EQ(i.documented, h.documented) << h.text;
    }
}

TEST(Disassembler, ASegmentOfNothingButPrefixesIsOneInstructionOfThemAll)
{
    Memory memory;
    for (unsigned k = 0; k < 0x10000; ++k)
        memory.at(0x2000, 0, k) = 0x2E;
    const Instruction i = nybble::cpu::disassemble(memory.data(), 0x2000, 0x1234);
    EXPECT_STREQ(i.text, "cs");
    EXPECT_EQ(i.length, 0x10000u);
    EXPECT_FALSE(i.documented);
}

// The memory operand as a trace reads it: its segment, width and offset
// with the registers of the moment.
TEST(Disassembler, MemoryOperands)
{
    using nybble::cpu::encoding::SegReg;
    struct Operand {
        std::vector<std::uint8_t> bytes;
        bool memory;
        SegReg segment;
        unsigned width;
        std::uint16_t offset; // with the registers below
    };
    nybble::cpu::Registers r{};
    r.bx = 0x1000;
    r.si = 0x0200;
    r.di = 0x0030;
    r.bp = 0xFFF0;
    const Operand table[] = {
        {{0x8B, 0x43, 0x10}, true, SegReg::SS, 2, 0x0030}, // mov ax, [bp+di+10h]: wraps
        {{0x26, 0x8B, 0x43, 0x10}, true, SegReg::ES, 2, 0x0030}, // with es:
        {{0x8A, 0x80, 0xFE, 0xFF}, true, SegReg::DS, 1, 0x11FE}, // mov al, [bx+si-2]
        {{0x8B, 0x46, 0x00}, true, SegReg::SS, 2, 0xFFF0}, // [bp+00h]
        {{0x8B, 0x1E, 0x34, 0x12}, true, SegReg::DS, 2, 0x1234}, // [1234h]
        {{0x2E, 0xA0, 0x34, 0x12}, true, SegReg::CS, 1, 0x1234}, // mov al, [cs:1234h]
        {{0xA3, 0xFF, 0xFF}, true, SegReg::DS, 2, 0xFFFF}, // mov [0FFFFh], ax
        {{0xC4, 0x1F}, true, SegReg::DS, 4, 0x1000}, // les bx, [bx]
        {{0xFF, 0x5E, 0x04}, true, SegReg::SS, 4, 0xFFF4}, // call far [bp+04h]
        {{0xFE, 0x04}, true, SegReg::DS, 1, 0x0200}, // inc byte [si]
        {{0x8F, 0x05}, true, SegReg::DS, 2, 0x0030}, // pop word [di]
        {{0x8D, 0x40, 0x10}, false, SegReg::ES, 0, 0}, // lea: an address, not read
        {{0xA4}, false, SegReg::ES, 0, 0}, // movsb
        {{0x01, 0xC0}, false, SegReg::ES, 0, 0}, // add ax, ax
    };
    Memory memory;
    for (const Operand& o : table) {
        const Instruction i = memory.disassemble(o.bytes, 0x1000, 0x100);
        EXPECT_EQ(i.memory, o.memory) << i.text;
        if (!o.memory || !i.memory)
            continue;
        EXPECT_EQ(i.segment, o.segment) << i.text;
        EXPECT_EQ(i.width, o.width) << i.text;
        EXPECT_EQ(nybble::cpu::memory_offset(i, r), o.offset) << i.text;
    }
}

// nasm's verdict on many texts at once: each in a section of its own at
// 100h, padded to a slot of 16 bytes whose last byte is its length.
class Nasm {
public:
    struct Result {
        std::string error; // nasm's message, if it refused the text
        std::vector<std::uint8_t> bytes; // else what it made of it
    };

    static std::vector<Result> assemble(const std::vector<std::string>& texts, const char* cpu = "8086")
    {
        char dir_template[] = "/tmp/disasm_test.XXXXXX";
        const char* dir = mkdtemp(dir_template);
        if (!dir)
            throw std::runtime_error("mkdtemp failed");
        const std::filesystem::path asm_path = std::filesystem::path(dir) / "t.asm",
                                    bin_path = std::filesystem::path(dir) / "t.bin",
                                    err_path = std::filesystem::path(dir) / "t.err";
        std::vector<int> line_of;
        {
            std::ofstream out(asm_path);
            out << "cpu " << cpu << "\nbits 16\n";
            int line = 3;
            for (std::size_t k = 0; k < texts.size(); ++k) {
                out << "section s" << k << " vstart=100h align=1\n"
                    << texts[k] << "\ne" << k << ": times 15-(e" << k << "-$$) db 0\ndb e" << k << "-$$\n";
                line_of.push_back(line + 1);
                line += 4;
            }
        }
        const auto quoted = [](const std::string& s) { return "'" + s + "'"; };
        const std::string command = quoted(NASM) + " -f bin -o " + quoted(bin_path.string()) + " " +
            quoted(asm_path.string()) + " 2>" + quoted(err_path.string());
        const int status = std::system(command.c_str());
        std::vector<Result> results(texts.size());
        // Lines of "t.asm:LINE: error: why", on the line of a text; a warning
        // (LOCK where a later processor would refuse it) is not a refusal.
        std::ifstream err(err_path);
        std::string message;
        bool failed = false;
        while (std::getline(err, message)) {
            const std::size_t colon = message.find(".asm:");
            if (colon == std::string::npos || message.find(": error: ") == std::string::npos)
                continue;
            const int line = std::atoi(message.c_str() + colon + 5);
            const auto at = std::lower_bound(line_of.begin(), line_of.end(), line);
            if (at == line_of.end() || *at != line)
                continue;
            results[static_cast<std::size_t>(at - line_of.begin())].error = message.substr(colon + 5);
            failed = true;
        }
        if (status != 0 && !failed)
            results.at(0).error = "nasm failed: " + command;
        std::ifstream bin(bin_path, std::ios::binary);
        const std::vector<char> image{std::istreambuf_iterator<char>(bin), {}};
        if (status == 0 && image.size() == 16 * texts.size())
            for (std::size_t k = 0; k < texts.size(); ++k) {
                const auto* slot = reinterpret_cast<const std::uint8_t*>(image.data()) + 16 * k;
                results[k].bytes.assign(slot, slot + std::min<unsigned>(slot[15], 15));
            }
        std::filesystem::remove_all(dir);
        return results;
    }
};

// nasm must take the text of every documented instruction as it stands,
// and make of it bytes that are the same instruction: the case's own where
// the text has one encoding only, else bytes that read back as the same
// text by the rules (mov bx, ax is 89h or 8Bh; xchg bx, ax 87h or 93h).
void assemble_all(const std::vector<Case>& all, const Hand* hands, std::size_t n_hands, nybble::cpu::Model model)
{
    Memory memory(model);
    std::vector<const Case*> which;
    std::vector<std::string> texts, sources;
    std::vector<std::vector<std::uint8_t>> codes;
    const Case hand{"the hand cases", "", "normal", {}, 0, 0};
    const auto add = [&](const Case& c, const std::vector<std::uint8_t>& bytes) {
        const Instruction i = memory.disassemble(bytes, 0, 0x100);
        if (!i.documented || (" " + std::string(i.text)).find(" esc ") != std::string::npos) // nasm has no ESC
            return;
        which.push_back(&c);
        codes.push_back(bytes);
        texts.emplace_back(i.text);
        // nasm takes a conditional jump to a number for one that may be
        // far, and jumps around a near one; short is the 8086's own.
        std::string source = i.text;
        const std::size_t space = source.rfind(' ');
        if (space != std::string::npos && space > 0) {
            const std::size_t word = source.rfind(' ', space - 1) + 1;
            const std::string_view before(source.data() + word, space - word);
            if (before.starts_with('j') && before != "jmp" && before != "jcxz")
                source.insert(space + 1, "short ");
        }
        sources.push_back(source);
    };
    for (const Case& c : all)
        add(c, c.bytes);
    for (std::size_t k = 0; k < n_hands; ++k)
        add(hand, hands[k].bytes);
    // A few hundred sections to a run: nasm takes time by their square.
    constexpr std::size_t batch = 500;
    long refused = 0, differ = 0;
    for (std::size_t from = 0; from < sources.size(); from += batch) {
        const std::size_t to = std::min(sources.size(), from + batch);
        const auto results =
            Nasm::assemble({sources.begin() + static_cast<long>(from), sources.begin() + static_cast<long>(to)},
                model == nybble::cpu::Model::i8086 ? "8086" : "286");
        for (std::size_t k = from; k < to; ++k) {
            const Nasm::Result& r = results[k - from];
            const Case& c = *which[k];
            if (!r.error.empty()) {
                if (refused++ < 20)
                    ADD_FAILURE() << c.file << " [" << hex_bytes(codes[k]) << "] " << sources[k] << ": nasm says "
                                  << r.error;
                continue;
            }
            if (r.bytes == codes[k])
                continue;
            const Instruction back = memory.disassemble(r.bytes, 0, 0x100);
            if (normalise(back.text, 0) == normalise(texts[k], 0) && back.length == r.bytes.size())
                continue;
            if (differ++ < 20)
                ADD_FAILURE() << c.file << " [" << hex_bytes(codes[k]) << "] " << texts[k] << ": nasm made ["
                              << hex_bytes(r.bytes) << "], which reads " << back.text;
        }
    }
    EXPECT_EQ(refused, 0) << "texts nasm refused";
    EXPECT_EQ(differ, 0) << "texts nasm made another instruction of";
}

TEST(Nasm, AssemblesTheTextOfEveryDocumentedCaseAt100h)
{
    if (std::string_view(NASM).empty())
        GTEST_SKIP() << "nasm not found: install nasm, then configure again";
    assemble_all(cases(), hand_cases, std::size(hand_cases), nybble::cpu::Model::i8086);
}

TEST(Nasm, AssemblesTheTextOfEveryDocumented80286CaseAt100h)
{
    if (std::string_view(NASM).empty())
        GTEST_SKIP() << "nasm not found: install nasm, then configure again";
    assemble_all(cases_286(), hand_cases_286, std::size(hand_cases_286), nybble::cpu::Model::i80286);
}

} // namespace
