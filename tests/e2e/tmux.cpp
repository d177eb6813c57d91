/*
 * Drives a program through tmux shell commands, each run by output() against session door on this
 * object's own server. The constructor starts the session, keys() and resize() act on it, and both
 * waits poll it until a deadline. Errors are discarded, so a failed command just yields empty
 * text.
 */
#include "tmux.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
// With the pid, gives each object in each running process its own socket name.
int sessions = 0;
}  // namespace

Tmux::Tmux(const std::string& command, int cols, int rows)
    : socket_("quibra-" + std::to_string(getpid()) + "-" + std::to_string(++sessions)) {
    // The shell sees command inside single quotes, so it must contain none.
    output("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -s door '" + command + "'");
    // Keeps the pane after the program ends, so exit_code() can still read its status.
    output("set-option -t door remain-on-exit on");
}

Tmux::~Tmux() { output("kill-server"); }

// The shell splits keys: "'Terry Tmux' Enter" is two arguments.
void Tmux::keys(const std::string& keys) { output("send-keys -t door " + keys); }

void Tmux::resize(int cols, int rows) {
    output("resize-window -t door -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

std::string Tmux::pane() { return output("capture-pane -p -t door"); }

bool Tmux::wait_for(const std::string& text, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pane().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int Tmux::exit_code(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        std::string dead = output("display-message -p -t door '#{pane_dead} #{pane_dead_status}'");
        // "1 3" means dead with status 3; the number starts at offset 2.
        if (dead.rfind("1 ", 0) == 0) return std::atoi(dead.c_str() + 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

std::string Tmux::output(const std::string& args) {
    std::string cmd = "tmux -L " + socket_ + " " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        pclose(p);
    }
    return out;
}
