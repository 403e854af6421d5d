#include "tmux.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nybble::test {
namespace {

std::string read_file(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Rows without their trailing blanks, and without empty rows at the end.
std::string trimmed(const std::string& text)
{
    std::string out, row;
    std::size_t kept = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n') {
            row += text[i];
            continue;
        }
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        out += row;
        out += '\n';
        if (!row.empty())
            kept = out.size();
        row.clear();
    }
    return out.substr(0, kept);
}

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

bool tmux_found()
{
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

Tmux::Tmux(unsigned width, unsigned height, const std::string& command, bool wrapped)
{
    char dir[] = "/tmp/nybble-tmux-XXXXXX";
    if (!mkdtemp(dir)) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    dir_ = dir;
    socket_ = dir_ + "/socket";
    std::string script = command;
    if (wrapped)
        // A trap of its own, so that Ctrl-C ends the command and not the shell.
        script = "trap : INT; stty -g >" + dir_ + "/before; " + command + "; echo $? >" + dir_ +
            "/status.new; stty -g >" + dir_ + "/after; mv " + dir_ + "/status.new " + dir_ + "/status; exec sleep 600";
    // No configuration but ours; a pane of its own size, whatever clients come.
    run({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), "sh", "-c",
        script});
    run({"set-option", "-g", "window-size", "manual"});
}

Tmux::~Tmux()
{
    if (socket_.empty())
        return;
    run({"kill-server"});
    std::system(("rm -rf " + dir_).c_str());
}

std::string Tmux::run(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"tmux", "-S", socket_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid;
    const int err = posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(out[0]);
    if (err != 0) {
        ADD_FAILURE() << "tmux: " << std::strerror(err);
        return text;
    }
    int st;
    waitpid(pid, &st, 0);
    return text;
}

std::string Tmux::screen(bool colours)
{
    return trimmed(colours ? run({"capture-pane", "-p", "-e"}) : run({"capture-pane", "-p"}));
}

bool Tmux::wait_for(const std::string& text, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (screen().find(text) != std::string::npos)
            return true;
        pause_ms(20);
    }
    return false;
}

std::string Tmux::format(const std::string& f)
{
    std::string s = run({"display-message", "-p", f});
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

std::string Tmux::modes()
{
    return format("alternate #{alternate_on}, cursor shown #{cursor_flag}, cursor keys #{keypad_cursor_flag}, keypad "
                  "#{keypad_flag}, insert #{insert_flag}, wrap #{wrap_flag}, origin #{origin_flag}, mouse "
                  "#{mouse_any_flag}");
}

void Tmux::keys(const std::vector<std::string>& names)
{
    for (const auto& k : names)
        run({"send-keys", k});
}

void Tmux::type(const std::string& bytes)
{
    run({"send-keys", "-l", bytes});
}

void Tmux::resize(unsigned width, unsigned height)
{
    run({"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)});
}

bool Tmux::ended(int timeout_ms)
{
    return made("status", timeout_ms);
}

bool Tmux::made(const std::string& name, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (exists(dir_ + "/" + name))
            return true;
        pause_ms(20);
    }
    return false;
}

void Tmux::signal_child(int sig)
{
    const std::string shell = format("#{pane_pid}");
    const std::string children = read_file("/proc/" + shell + "/task/" + shell + "/children");
    const int pid = std::atoi(children.c_str());
    if (pid > 0)
        kill(pid, sig);
    else
        ADD_FAILURE() << "the pane's shell " << shell << " runs nothing";
}

int Tmux::status()
{
    return std::atoi(read_file(dir_ + "/status").c_str());
}

bool Tmux::same_settings()
{
    const std::string before = read_file(dir_ + "/before"), after = read_file(dir_ + "/after");
    EXPECT_EQ(before, after) << "the terminal's settings (stty -g) before and after";
    return !before.empty() && before == after;
}

} // namespace nybble::test
