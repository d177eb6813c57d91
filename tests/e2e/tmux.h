// A program in a tmux pane of its own server: keys sent as a terminal sends
// them (send-keys), the pane read back (capture-pane).
#pragma once

#include <string>

class Tmux {
   public:
    explicit Tmux(const std::string& command, int cols = 80, int rows = 25);
    ~Tmux();
    void keys(const std::string& keys);
    void resize(int cols, int rows);
    std::string pane();
    bool wait_for(const std::string& text, int timeout_ms = 10000);
    // The program's exit code once its pane is dead, or -1.
    int exit_code(int timeout_ms = 10000);

   private:
    std::string output(const std::string& args);
    std::string socket_;
};
