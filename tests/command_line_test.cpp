// The command line of all four programs as a user meets it: --help and
// --version wherever they stand, answers that fit the screen and are
// signed by their program when they cannot be written, and tests that
// live apart from the programs.
#include "harness.hpp"

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace nybble::test {
namespace {

struct Program {
    const char* name;
    const char* path;
};

const Program programs[] = {
    {"keyhex", KEYHEX},
    {"hexbits", HEXBITS},
    {"wordhex", WORDHEX},
    {"dosrun", DOSRUN},
};

std::string help_start(const std::string& name)
{
    return "usage: " + name;
}
std::string version_line(const std::string& name)
{
    return name + " (nybble) " NYBBLE_VERSION "\n";
}

// What a command line is answered with.
enum class Answer { help, version, usage_error, not_found };

struct Line {
    const char* program;
    std::vector<std::string> args;
    Answer answer;
};

void PrintTo(const Line& l, std::ostream* os)
{
    *os << l.program;
    for (const auto& arg : l.args)
        *os << " '" << arg << "'";
}

// Options are all taken, in order, before any operand is looked at; "--"
// makes everything after it an operand. dosrun's end at the program's
// name: what follows is the program's.
const Line lines[] = {
    {"keyhex", {"junk", "--help"}, Answer::help},
    {"keyhex", {"--help", "junk"}, Answer::help},
    {"keyhex", {"-", "--version"}, Answer::version},
    {"hexbits", {"1A2F", "--version", "--help"}, Answer::version},
    {"hexbits", {"--help", "--version"}, Answer::help},
    {"wordhex", {"1", "2", "--help"}, Answer::help},
    {"wordhex", {"junk", "--version"}, Answer::version},
    {"wordhex", {"--help", "--bogus"}, Answer::help},
    {"dosrun", {"--help", "/nonexistent.com"}, Answer::help},
    {"dosrun", {"--bx", "bad", "--version", "a.com", "b.com"}, Answer::version},
    {"dosrun", {"--bx=1", "--help", "a.com"}, Answer::help},
    {"dosrun", {"/nonexistent.com", "--help"}, Answer::not_found},
    {"dosrun", {"/nonexistent.com", "--bx", "bad", "--version"}, Answer::not_found},
    // An unknown option before them is an error first, as with GNU tools.
    {"keyhex", {"--bogus", "--help"}, Answer::usage_error},
    // After "--" they are operands.
    {"wordhex", {"--", "--help"}, Answer::usage_error},
    {"keyhex", {"x", "--", "--version"}, Answer::usage_error},
    {"hexbits", {"--", "--help", "--version"}, Answer::usage_error},
    {"dosrun", {"--", "--help"}, Answer::not_found},
    // An option's value is its own, whatever it looks like.
    {"dosrun", {"--bx", "--help", "a.com"}, Answer::usage_error},
    {"dosrun", {"--screen", "colour", "a.com"}, Answer::usage_error},
};

class HelpAnywhere : public testing::TestWithParam<Line> { };

TEST_P(HelpAnywhere, BeforeDoubleDash)
{
    const Line& l = GetParam();
    const std::string name = l.program;
    const Outcome o = run({std::string(BIN_DIR "/") + l.program, l.args, "AB\r1A2F"});
    const int usage_status = name == "dosrun" ? 125 : 2;
    switch (l.answer) {
    case Answer::help:
        EXPECT_EQ(0, o.status);
        EXPECT_EQ(0u, o.out.rfind(help_start(name), 0)) << o.out;
        EXPECT_EQ("", o.err);
        break;
    case Answer::version:
        EXPECT_EQ(0, o.status);
        EXPECT_EQ(version_line(name), o.out);
        EXPECT_EQ("", o.err);
        break;
    case Answer::usage_error:
        EXPECT_EQ(usage_status, o.status);
        EXPECT_EQ("", o.out);
        EXPECT_TRUE(one_line_message(name, o.err));
        EXPECT_NE(std::string::npos, o.err.find("(usage: " + name)) << o.err;
        break;
    case Answer::not_found:
        EXPECT_EQ(127, o.status);
        EXPECT_TRUE(one_line_message("dosrun", o.err));
        EXPECT_NE(std::string::npos, o.err.find(": No such file or directory\n")) << o.err;
        break;
    }
    EXPECT_EQ("AB\r1A2F", o.unread);
}

INSTANTIATE_TEST_SUITE_P(Programs, HelpAnywhere, testing::ValuesIn(lines));

// An answer that cannot be written is an error, in a line signed by the
// program that answers.
TEST(Answers, WriteErrorsAreSignedByTheirProgram)
{
    const std::pair<Sink, const char*> sinks[] = {
        {Sink::full, "No space left on device"},
        {Sink::closed, "Bad file descriptor"},
    };
    for (const Program& p : programs)
        for (const char* option : {"--help", "--version"})
            for (const auto& [sink, why] : sinks) {
                Job j{p.path, {option}, ""};
                j.sink = sink;
                const Outcome o = run(j);
                EXPECT_EQ(1, o.status) << p.name << " " << option;
                EXPECT_EQ(std::string(p.name) + ": write error: " + why + "\n", o.err) << option;
            }
}

// Lines of --help, split at each newline; the answer ends with one.
std::vector<std::string> help_lines(const Program& p)
{
    const Outcome o = run({p.path, {"--help"}, ""});
    EXPECT_EQ(0, o.status) << p.name;
    EXPECT_EQ('\n', o.out.empty() ? '\0' : o.out.back()) << p.name;
    std::vector<std::string> lines;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Help, FitsEightyColumns)
{
    for (const Program& p : programs) {
        const auto lines = help_lines(p);
        EXPECT_GE(lines.size(), 3u) << p.name;
        for (const auto& line : lines)
            EXPECT_LE(line.size(), 80u) << p.name << ": " << line;
    }
}

// Where success is not status 0, --help says what it is.
TEST(Help, SaysWhatSuccessIsWhereItIsNotZero)
{
    const std::pair<const char*, const char*> cases[] = {
        {KEYHEX, "\nExit status: 13 once Enter is read"},
        {WORDHEX, "\nExit status: 48 to 57, 65 to 70, the code of the last digit written"},
    };
    for (const auto& [program, says] : cases) {
        const Outcome o = run({program, {"--help"}, ""});
        EXPECT_NE(std::string::npos, o.out.find(says)) << o.out;
    }
}

// --help says every exit status that the manual page lists, in its order
// and with its numbers: the page's tags are the heads of the help's parts.
TEST(Help, SaysEveryStatusAsTheManualPageDoes)
{
    for (const Program& p : programs) {
        std::ifstream page(std::string(MAN_DIR "/") + p.name + ".1");
        ASSERT_TRUE(page) << p.name;
        std::vector<std::string> tags;
        bool in_section = false;
        for (std::string line; std::getline(page, line);) {
            if (line.rfind(".Sh ", 0) == 0)
                in_section = line == ".Sh EXIT STATUS";
            else if (in_section && line.rfind(".It ", 0) == 0)
                tags.push_back(line.substr(4));
        }
        const std::string help = run({p.path, {"--help"}, ""}).out;
        const auto at = help.find("Exit status: ");
        ASSERT_NE(std::string::npos, at) << help;
        std::vector<std::string> parts;
        std::istringstream statuses(help.substr(at + 13));
        for (std::string part; std::getline(statuses, part, ';');)
            parts.push_back(part.substr(part.find_first_not_of(" \n")));
        ASSERT_EQ(tags.size(), parts.size()) << p.name << ": " << help;
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const std::string& part = parts[i];
            EXPECT_TRUE(part.rfind(tags[i], 0) == 0 &&
                (part.size() == tags[i].size() || part[tags[i].size()] == ' ' || part[tags[i].size()] == ','))
                << p.name << ": the page's " << tags[i] << ", the help's " << part;
        }
    }
}

// keyhex's page says how it reads, as the README does: in blocks where
// what it did not use can be given back, a byte at a time elsewhere.
TEST(ManualPage, KeyhexSaysHowItReads)
{
    std::ifstream page(MAN_DIR "/keyhex.1");
    const std::string text{std::istreambuf_iterator<char>(page), {}};
    EXPECT_NE(std::string::npos, text.find("blocks of 64 KiB")) << text;
    EXPECT_EQ(std::string::npos, text.find("reads standard input one byte at a time")) << text;
}

// What a --help or a manual page calls the things of its command line:
// each option's value by the option's name, and the operand.
struct Said {
    std::map<std::string, std::string> values;
    std::string operand;
};

Said from_help(const Bytes& help)
{
    const auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    Said said;
    // The options in the synopsis, [--bx WORD], or in a list, --bx WORD.
    const std::string options = help.substr(0, help.find("Exit status:"));
    static const std::regex option(R"((?:^|\n|\[) *--([a-z]+) ([A-Z]+)\b)");
    for (std::sregex_iterator m(options.begin(), options.end(), option), end; m != end; ++m)
        said.values[(*m)[1]] = lower((*m)[2]);
    // The operand: the synopsis's first word after the name not in brackets.
    std::istringstream synopsis(help.substr(0, help.find('\n')));
    std::string word;
    synopsis >> word >> word;
    while (synopsis >> word)
        if (word[0] != '[') {
            said.operand = lower(word);
            break;
        }
    return said;
}

Said from_manual(const std::string& path)
{
    std::ifstream f(path);
    Said said;
    std::string line, section;
    static const std::regex option(R"(^\.Op Fl \\-([a-z]+) Ar ([a-z]+)$)");
    while (std::getline(f, line)) {
        if (line.rfind(".Sh ", 0) == 0)
            section = line.substr(4);
        std::smatch m;
        if (section == "SYNOPSIS" && std::regex_match(line, m, option))
            said.values[m[1]] = m[2];
        else if (section == "SYNOPSIS" && line.rfind(".Ar ", 0) == 0 && said.operand.empty())
            said.operand = line.substr(4);
    }
    return said;
}

// --help and the manual page name each thing alike: every option of the
// page's synopsis with its value's name, and the operand.
TEST(Help, NamesThingsAsTheManualPageDoes)
{
    const std::pair<const char*, const char*> pages[] = {{DOSRUN, MAN_DIR "/dosrun.1"}};
    for (const auto& [program, page] : pages) {
        const Said help = from_help(run({program, {"--help"}, ""}).out);
        const Said manual = from_manual(page);
        ASSERT_FALSE(manual.values.empty()) << page;
        for (const auto& [name, value] : manual.values)
            EXPECT_EQ(value, help.values.count(name) ? help.values.at(name) : "(none)") << program << " --" << name;
        EXPECT_EQ(manual.operand, help.operand) << program;
    }
}

// Completing a program's name in bin/ finds no test: the tests live apart.
TEST(Build, TestsLiveApartFromThePrograms)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string exe(self, static_cast<std::size_t>(n));
    EXPECT_NE(std::string(BIN_DIR), exe.substr(0, exe.rfind('/'))) << exe;
    for (const Program& p : programs)
        EXPECT_EQ(0, access(p.path, X_OK)) << p.path;
    EXPECT_EQ(std::string(BIN_DIR "/keyhex"), KEYHEX);
}

} // namespace
} // namespace nybble::test
