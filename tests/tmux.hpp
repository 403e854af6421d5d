// A program on a real terminal, as a user sees it: a pane of a private
// tmux server, which draws what the program writes as a terminal does, and
// which tests read back as its screen (capture-pane) and its modes.
#pragma once

#include <string>
#include <vector>

namespace nybble::test {

// Whether tmux is there to run.
bool tmux_found();

class Tmux {
public:
    // Runs command (by sh) in a new pane of width by height. With
    // wrapped, the pane's shell takes the terminal's settings before and
    // after it, and its status, for ended(), status() and same_settings(),
    // then stays, so that the screen it left can be read.
    Tmux(unsigned width, unsigned height, const std::string& command, bool wrapped = true);
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // The pane's screen now: its rows as text, trailing blanks and trailing
    // empty rows dropped; with colours, with each cell's SGR as tmux has it.
    std::string screen(bool colours = false);
    // Waits until the screen holds text; false if it does not in time.
    bool wait_for(const std::string& text, int timeout_ms = 5000);
    // The pane's format, as tmux display -p gives it ("#{alternate_on}").
    std::string format(const std::string& f);
    // The terminal's modes that a program may change and must put back:
    // the alternate screen, the cursor shown, its keys' modes, the wrap...
    std::string modes();
    // Keys as tmux names them ("F1", "Up", "C-c", "Escape"), each sent alone.
    void keys(const std::vector<std::string>& names);
    // Bytes typed as they are.
    void type(const std::string& bytes);
    // The pane made width by height, as a user resizes a terminal.
    void resize(unsigned width, unsigned height);
    // With wrapped: waits for the command to end; then its status, and
    // whether the terminal's settings are as they were before it.
    bool ended(int timeout_ms = 5000);
    int status();
    bool same_settings();
    // The folder of those files, for a command of the test's own; whether
    // a file there exists, waiting for it.
    const std::string& dir() const { return dir_; }
    bool made(const std::string& name, int timeout_ms = 5000);
    // Sends sig to the process the pane's shell runs.
    void signal_child(int sig);

private:
    std::string run(const std::vector<std::string>& args);
    std::string socket_;
    std::string dir_; // the shell's files: before, after, status
};

} // namespace nybble::test
