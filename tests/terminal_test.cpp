// The PC's screen on a real terminal, as a learner sees it: the tutorial
// programs of tests/dos run in a tmux pane, their screen read back from
// tmux while they run and after they end, and the terminal's modes and
// settings after every way out held to what they were before; keys typed
// as tmux sends them.
#include "harness.hpp"
#include "tmux.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

namespace nybble::test {
namespace {

using namespace std::string_literals;

std::string fixture(const char* name)
{
    return std::string(FIXTURE_DIR "/") + name + ".com";
}

std::string command(const char* program, const std::string& options = "")
{
    return std::string(DOSRUN) + " " + options + (options.empty() ? "" : " ") + fixture(program);
}

// The terminal's modes in a pane where nothing ran.
std::string fresh_modes()
{
    static const std::string modes = [] {
        Tmux t(80, 25, "true");
        t.ended();
        return t.modes();
    }();
    return modes;
}

// What the same run leaves in a pipe, as the terminal would show it: each
// CR LF a line end, so that it reads as the pane's rows.
std::string as_in_a_pipe(const char* program, const Bytes& input = "")
{
    Job j;
    j.program = DOSRUN;
    j.args = {fixture(program)};
    j.input = input;
    std::string out = run(j).out, rows;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
            rows += out[i];
    return rows;
}

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class Terminal : public testing::Test {
protected:
    void SetUp() override
    {
        if (!tmux_found())
            GTEST_SKIP() << "tmux is not installed";
    }
};

// A program that draws and ends: on the terminal, what it streamed before,
// then its final screen, as in a pipe; the terminal as it was.
TEST_F(Terminal, FinalScreenInTheScrollback)
{
    // With input from /dev/null too: the screen is the terminal's all the same.
    struct Run {
        const char* program;
        const char* input;
    };
    for (const Run r :
        {Run{"box", ""}, Run{"b800", ""}, Run{"clear", ""}, Run{"mixed", ""}, Run{"box", " < /dev/null"}}) {
        Tmux t(80, 40, command(r.program) + r.input);
        const std::string program = std::string(r.program) + r.input;
        ASSERT_TRUE(t.ended()) << program;
        EXPECT_EQ(0, t.status()) << program;
        EXPECT_EQ(as_in_a_pipe(r.program), t.screen()) << program;
        EXPECT_EQ(fresh_modes(), t.modes()) << program;
        EXPECT_TRUE(t.same_settings()) << program;
    }
}

// --screen text on a terminal: no screen drawn, only the final one at the
// end, as in a pipe, without its colours.
TEST_F(Terminal, ScreenTextOnATerminal)
{
    Tmux t(80, 40, command("box", "--screen text"));
    ASSERT_TRUE(t.ended());
    EXPECT_EQ(as_in_a_pipe("box"), t.screen());
    EXPECT_EQ(std::string::npos, t.screen(true).find("\x1b[")) << t.screen(true);
    EXPECT_EQ(fresh_modes(), t.modes());
}

// While the program waits for a key the screen is drawn in full on the
// alternate screen, in its colours, the cursor where the BIOS has it; the
// key typed is drawn at it, and the scrollback gets the final screen.
TEST_F(Terminal, LiveWhileItWaits)
{
    Tmux t(80, 25, command("menu"));
    ASSERT_TRUE(t.wait_for("Main menu"));
    EXPECT_EQ("1", t.format("#{alternate_on}"));
    EXPECT_EQ("1", t.format("#{cursor_flag}"));
    const std::string pipe = as_in_a_pipe("menu", "2");
    std::string live = pipe;
    live.erase(live.rfind('2'), 1); // all but the key not yet typed, and the blank before it
    live.erase(live.find_last_not_of(" \n") + 1).append("\n");
    EXPECT_EQ(live, t.screen());
    const std::string colours = t.screen(true);
    EXPECT_NE(colours.find("\x1b[30m\x1b[47m Main menu"), std::string::npos) << colours;
    t.type("2");
    ASSERT_TRUE(t.ended());
    EXPECT_EQ(0, t.status());
    EXPECT_EQ(pipe, t.screen());
    EXPECT_EQ(fresh_modes(), t.modes());
    EXPECT_TRUE(t.same_settings());
}

// Each change shows before the program waits for the next key, however
// soon after the one before.
TEST_F(Terminal, DrawnBeforeEachWait)
{
    Tmux t(80, 25, command("typewriter"));
    for (const char* key : {"a", "b", "c"}) {
        pause_ms(100);
        t.type(key);
        ASSERT_TRUE(t.wait_for(std::string("abc").substr(0, static_cast<std::size_t>(key[0] - 'a' + 1)), 2000))
            << key << "\n"
            << t.screen();
    }
    t.keys({"Escape"});
    ASSERT_TRUE(t.ended());
    EXPECT_EQ("abc\n", t.screen());
}

// The cursor shown where the BIOS has it: after the prompt.
TEST_F(Terminal, CursorWhereTheBiosHasIt)
{
    Tmux t(80, 25, command("menu"));
    ASSERT_TRUE(t.wait_for("Main menu"));
    const std::string pipe = as_in_a_pipe("menu", "2");
    // The key is written at the cursor: its row and column are the cursor's.
    std::size_t row = 0, at = pipe.rfind('2');
    for (std::size_t i = 0; i < at; ++i)
        row += pipe[i] == '\n';
    const std::size_t column = at - (pipe.rfind('\n', at) + 1);
    EXPECT_EQ(std::to_string(column) + "," + std::to_string(row), t.format("#{cursor_x},#{cursor_y}"));
    t.type("2");
    ASSERT_TRUE(t.ended());
}

// On a terminal of 24 rows, one line says so, and the rows that fit are
// drawn; resized while the program waits, the screen is drawn again.
TEST_F(Terminal, TooSmallSaysSoInOneLine)
{
    Tmux t(80, 25, command("menu"));
    ASSERT_TRUE(t.wait_for("Main menu"));
    t.resize(80, 24);
    ASSERT_TRUE(t.wait_for("dosrun: this terminal is 80x24, smaller than the PC's 80x25 screen"));
    EXPECT_NE(t.screen().find("Main menu"), std::string::npos);
    t.type("1");
    ASSERT_TRUE(t.ended());
    EXPECT_EQ(as_in_a_pipe("menu", "1"), t.screen()); // the whole screen at the end
}

// Every way out: Ctrl-C, SIGTERM, a stop of the run; each time the final
// screen in the scrollback, the terminal as it was.
TEST_F(Terminal, EveryWayOutPutsTheTerminalBack)
{
    struct Way {
        const char* name;
        const char* program;
        int status;
        std::string shows; // in the scrollback at the end
        std::string run = command(program);
    };
    const Way ways[] = {
        {"ctrl_c", "menu", 128 + SIGINT, "Main menu"},
        {"sigterm", "menu", 128 + SIGTERM, "Main menu"},
        // From the fixtures' folder, so that the stop's line, which names
        // the file as given, fits the pane's 80 columns wherever the build is.
        {"stopped", "screen_then_stop", 125, "Hi\ndosrun: screen_then_stop.com: INT 99h",
            "cd " FIXTURE_DIR " && " DOSRUN " screen_then_stop.com"},
        {"ctrl_c_computing", "retrace_forever", 128 + SIGINT, "G"},
    };
    for (const Way& w : ways) {
        Tmux t(80, 30, w.run);
        if (w.program == "menu"s) {
            ASSERT_TRUE(t.wait_for("Main menu")) << w.name;
            if (w.name == "ctrl_c"s)
                t.keys({"C-c"});
            else
                t.signal_child(SIGTERM);
        } else if (w.name == "ctrl_c_computing"s) {
            ASSERT_TRUE(t.wait_for("G")) << w.name; // drawn as it runs, with no wait
            t.keys({"C-c"});
        }
        ASSERT_TRUE(t.ended()) << w.name;
        EXPECT_EQ(w.status, t.status()) << w.name;
        const std::string shown = t.screen();
        EXPECT_NE(shown.find(w.shows), std::string::npos) << w.name << "\n" << shown;
        EXPECT_EQ(fresh_modes(), t.modes()) << w.name;
        EXPECT_TRUE(t.same_settings()) << w.name;
    }
}

// Ctrl-Z at a shell with job control: the shell's own screen back while it
// is stopped, and at fg the PC's screen drawn again, waiting as before.
TEST_F(Terminal, StopAndContinue)
{
    Tmux t(80, 25, "env PS1='$ ' bash --norc --noprofile -i", false);
    ASSERT_TRUE(t.wait_for("$"));
    t.type("stty -g >" + t.dir() + "/before; " + command("menu") + "; stty -g >" + t.dir() + "/after\r");
    ASSERT_TRUE(t.wait_for("Main menu"));
    t.keys({"C-z"});
    ASSERT_TRUE(t.wait_for("Stopped"));
    EXPECT_EQ(fresh_modes(), t.modes());
    t.type("fg\r");
    ASSERT_TRUE(t.wait_for("Main menu"));
    EXPECT_EQ("1", t.format("#{alternate_on}"));
    t.type("3");
    ASSERT_TRUE(t.made("after"));
    EXPECT_EQ(fresh_modes(), t.modes());
    EXPECT_TRUE(t.same_settings());
}

// Mode 13h in half blocks of 24-bit colour, the picture kept in the scrollback.
TEST_F(Terminal, Mode13hInHalfBlocks)
{
    Tmux t(80, 25, command("gradient"));
    ASSERT_TRUE(t.ended());
    EXPECT_EQ(0, t.status());
    const std::string shown = t.screen(true);
    EXPECT_NE(shown.find("\xE2\x96\x80"), std::string::npos) << shown; // the upper half block
    EXPECT_NE(shown.find("\x1b[38;2;"), std::string::npos) << shown;
    EXPECT_EQ(fresh_modes(), t.modes());
}

// Where no shell can resume it, the kernel drops Ctrl-Z's stop: the PC's
// screen comes back at once, and the program waits on.
TEST_F(Terminal, CtrlZWhereNoShellCanResume)
{
    Tmux t(80, 25, command("menu"));
    ASSERT_TRUE(t.wait_for("Main menu"));
    t.keys({"C-z"});
    pause_ms(200);
    EXPECT_EQ("1", t.format("#{alternate_on}"));
    EXPECT_NE(t.screen().find("Main menu"), std::string::npos) << t.screen();
    t.type("1");
    ASSERT_TRUE(t.ended());
    EXPECT_EQ(0, t.status());
    EXPECT_EQ(fresh_modes(), t.modes());
}

// Keys as tmux sends them, each one key with the PC's scan code.
TEST_F(Terminal, KeysAsTmuxSendsThem)
{
    Tmux t(80, 25, command("arrows", "--bx 0x10"));
    pause_ms(300);
    t.keys({"Up", "Down", "Left", "Right", "Home", "End", "PPage", "NPage", "IC", "DC", "F1", "F5", "F12", "S-F1",
        "C-Left", "M-Up", "BTab", "a"});
    ASSERT_TRUE(t.wait_for("1E61"));
    t.keys({"Escape"});
    ASSERT_TRUE(t.ended());
    EXPECT_EQ(0, t.status());
    EXPECT_EQ("48E0 50E0 4BE0 4DE0 47E0 4FE0 49E0 51E0 52E0 53E0 3B00 3F00 8600 5400 73E0 9800\n" // 80 columns
              "0F00 1E61\n",
        t.screen());
    EXPECT_TRUE(t.same_settings());
}

} // namespace
} // namespace nybble::test
