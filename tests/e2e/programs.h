// Programs the tests start beside the door (a bridge, a server): each in a
// process group of its own, with its output kept in a file, ended with its
// group; and the processes that run under one of them.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class Program {
   public:
    // argv[0] is found on PATH; env is added to this process's environment.
    Program(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log,
            const std::map<std::string, std::string>& env = {});
    ~Program();  // SIGTERM to the group, then SIGKILL
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    pid_t pid() const { return pid_; }
    // Its exit code once it has ended, or -1 when it has not in time.
    int wait(int timeout_ms);

   private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The processes below root (children, their children …) whose program is exe.
std::vector<pid_t> running_under(pid_t root, const std::string& exe);

// The words of a command line as a shell splits a simple one (blanks
// separate; no quotes are needed by the commands split here).
std::vector<std::string> words(const std::string& line);

// Every occurrence of each key replaced by its value, longest key first.
std::string substituted(std::string text, const std::map<std::string, std::string>& with);
