// The one table of what dosrun serves, and the README's and dosrun.1's
// tables of served calls held to it: every call the table serves is in
// both, and neither names one it does not.
#include "dos.hpp"
#include "served.hpp"
#include "keys.hpp"
#include "services.hpp"
#include "screen.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace nybble::dosrun {
namespace {

using Names = std::set<std::string>;

// Every file that registers rows with the machine adds them here.
Names served()
{
    Table t;
    t.add(Services::rows(), nullptr);
    t.add(Keyboard::rows(), nullptr);
    t.add(Dos::rows(), nullptr);
    t.add(BiosVideo::rows(), nullptr);
    t.add(PcScreen::rows(), nullptr);
    Names names;
    for (const Table::Row& r : t.rows())
        names.insert(r.name);
    return names;
}

std::string text_of(const std::string& path)
{
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The calls a document's row names: "INT 20h; INT 21h 00h", "INT 21h 07h,
// 08h", "call 5 00h, 01h", each call's functions after it up to the first
// word that is not one ("INT 21h 3Fh, 40h, other handles").
void add_calls(const std::string& row, Names& names)
{
    static const std::regex call(R"((INT [0-9A-F]{2}h|call 5)((?:,? [0-9A-F]{2}h)*))");
    static const std::regex function(R"([0-9A-F]{2}h)");
    for (std::sregex_iterator c(row.begin(), row.end(), call), end; c != end; ++c) {
        const std::string entry = (*c)[1], functions = (*c)[2];
        if (functions.empty())
            names.insert(entry);
        for (std::sregex_iterator f(functions.begin(), functions.end(), function); f != end; ++f)
            names.insert(entry + " " + f->str());
    }
}

// The README's table after "What dosrun serves:", by its first column.
Names in_readme()
{
    const std::string text = text_of(SOURCE_DIR "/README.md");
    std::istringstream lines(text.substr(text.find("What dosrun serves:")));
    Names names;
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line); // blank
    std::getline(lines, line); // header
    std::getline(lines, line); // |---|
    while (std::getline(lines, line) && line.rfind("| ", 0) == 0)
        add_calls(line.substr(2, line.find(" |", 2) - 2), names);
    return names;
}

// dosrun.1's list under "Services", by its .It lines.
Names in_manual()
{
    const std::string text = text_of(SOURCE_DIR "/dosrun/dosrun.1.in");
    std::istringstream lines(text.substr(text.find(".Ss Services")));
    Names names;
    std::string line;
    while (std::getline(lines, line) && line != ".El")
        if (line.rfind(".It ", 0) == 0)
            add_calls(line.substr(4), names);
    return names;
}

// What one set has that the other has not.
Names less(const Names& a, const Names& b)
{
    Names d;
    for (const std::string& n : a)
        if (!b.count(n))
            d.insert(n);
    return d;
}

TEST(Served, TheDocumentsListWhatTheTableServes)
{
    const Names table = served();
    ASSERT_FALSE(table.empty());
    for (const auto& [document, names] : {std::pair{"README.md", in_readme()}, {"dosrun.1", in_manual()}}) {
        EXPECT_EQ(Names{}, less(table, names)) << "served, but not in " << document;
        EXPECT_EQ(Names{}, less(names, table)) << "in " << document << ", but not served";
    }
}

// The names in stop lines and in the trace, formatted from the numbers.
TEST(Served, NamesFromTheNumbers)
{
    const Handler none = [](void*, Call&) {};
    const Service rows[] = {{0x20, By::none, 0, "", none}, {0x21, By::ah, 0x09, "", none},
        {0x10, By::ah, 0xFF, "", none}, {call_5, By::cl, 0x0C, "", none}};
    Table t;
    t.add(rows, nullptr);
    EXPECT_STREQ("INT 20h", t.find(0x20, 0x4C)->name);
    EXPECT_STREQ("INT 21h 09h", t.find(0x21, 0x09)->name);
    EXPECT_STREQ("INT 10h FFh", t.find(0x10, 0xFF)->name);
    EXPECT_STREQ("call 5 0Ch", t.find(call_5, 0x0C)->name);
    EXPECT_EQ(nullptr, t.find(0x21, 0x0A));
    EXPECT_EQ(nullptr, t.find(call_5, 0x09));
    EXPECT_FALSE(t.serves(0x16));
}

} // namespace
} // namespace nybble::dosrun
