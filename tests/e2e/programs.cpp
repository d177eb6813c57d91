#include "programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

Program::Program(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log,
                 const std::map<std::string, std::string>& env) {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setpgid(0, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> raw;
        for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    setpgid(pid_, pid_);
}

Program::~Program() {
    if (status_ >= 0) return;
    kill(-pid_, SIGTERM);
    if (wait(3000) < 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int Program::wait(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (status_ < 0) {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
        else if (std::chrono::steady_clock::now() > end) return -1;
        else usleep(10000);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

std::vector<pid_t> running_under(pid_t root, const std::string& exe) {
    namespace fs = std::filesystem;
    std::map<pid_t, pid_t> parent;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream fields(stat.substr(paren + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (state != "Z") parent[pid_t(std::stol(name))] = ppid;
    }
    std::vector<pid_t> found;
    std::error_code ec;
    fs::path wanted = fs::weakly_canonical(exe, ec);
    for (const auto& [pid, ppid] : parent) {
        bool below = false;
        for (pid_t p = ppid; p > 1 && !below; p = parent.count(p) ? parent[p] : 0) below = p == root;
        if (!below) continue;
        fs::path prog = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && prog == wanted) found.push_back(pid);
    }
    return found;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string substituted(std::string text, const std::map<std::string, std::string>& with) {
    std::vector<std::pair<std::string, std::string>> order(with.begin(), with.end());
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first.size() > b.first.size(); });
    // Marked first, so that no value is itself replaced by a shorter key.
    for (size_t i = 0; i < order.size(); ++i) {
        std::string mark = std::string("\x01").append(std::to_string(i)).append("\x02");
        for (size_t at; (at = text.find(order[i].first)) != std::string::npos;)
            text.replace(at, order[i].first.size(), mark);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        std::string mark = std::string("\x01").append(std::to_string(i)).append("\x02");
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), order[i].second);
    }
    return text;
}
