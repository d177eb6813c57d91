// The sysop's keys on a real terminal: the door in tmux, keys sent with
// send-keys as a sysop's terminal sends them, the pane read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "door_process.h"

namespace {

class Tmux {
   public:
    explicit Tmux(const std::string& command) : socket_("quibra-keys-" + std::to_string(getpid())) {
        run("new-session -d -x 80 -y 25 -s door " + quote(command));
        run("set-option -t door remain-on-exit on");
    }
    ~Tmux() { run("kill-server"); }
    void keys(const std::string& keys) { run("send-keys -t door " + keys); }
    std::string pane() { return output("capture-pane -p -t door"); }
    bool wait_for(const std::string& text, int timeout_ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pane().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The exit code of the door once its pane is dead, or -1.
    int exit_code(int timeout_ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            std::string dead = output("display-message -p -t door '#{pane_dead} #{pane_dead_status}'");
            if (dead.rfind("1 ", 0) == 0) return std::atoi(dead.c_str() + 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

   private:
    static std::string quote(const std::string& s) { return "'" + s + "'"; }
    void run(const std::string& args) { output(args); }
    std::string output(const std::string& args) {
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
    std::string socket_;
};

TEST(SysopKeysUnderTmux, HelpTimeChatAndQuit) {
    ScratchDir dir;
    dir.copy_examples();
    Tmux tmux("cd " + dir.path() + " && exec env LANG=C.UTF-8 TERM=screen " QUIBRA_BIN " door.cfg LOCAL");
    ASSERT_TRUE(tmux.wait_for("Please enter your name:")) << tmux.pane();
    tmux.keys("'Terry Tmux' Enter");
    ASSERT_TRUE(tmux.wait_for("Exit from Quibra")) << tmux.pane();
    ASSERT_TRUE(tmux.wait_for("Time Left:  60")) << tmux.pane();

    tmux.keys("Home");
    ASSERT_TRUE(tmux.wait_for("[F6] Take 5 Minutes")) << tmux.pane();
    tmux.keys("Home");
    ASSERT_TRUE(tmux.wait_for("Terry Tmux")) << tmux.pane();

    tmux.keys("F6");
    ASSERT_TRUE(tmux.wait_for("Time Left:  55")) << tmux.pane();
    tmux.keys("F7 F7");
    ASSERT_TRUE(tmux.wait_for("Time Left:  65")) << tmux.pane();

    tmux.keys("F10");
    ASSERT_TRUE(tmux.wait_for("[ Chat Mode ]")) << tmux.pane();
    tmux.keys("'hello caller'");
    ASSERT_TRUE(tmux.wait_for("hello caller")) << tmux.pane();
    tmux.keys("F10");  // nothing during chat
    tmux.keys("Escape");
    ASSERT_TRUE(tmux.wait_for("Exit from Quibra")) << tmux.pane();
    EXPECT_EQ(tmux.pane().find("Chat Mode"), std::string::npos);

    tmux.keys("F9");
    EXPECT_EQ(tmux.exit_code(), 0);
}

}  // namespace
