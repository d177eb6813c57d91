// Callers over SSH: an sshd on a loopback port with examples/ssh/quibra.conf
// (its account the user the tests run as, who logs on with a key here), an
// `ssh -tt` caller on a terminal of its own: a guest call on the session's
// terminal, ended by the caller's X or hang-up, and nothing else for the
// account.
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "caller.h"
#include "door_process.h"
#include "programs.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string sshd_program() {
    for (const char* p : {"/usr/sbin/sshd", "/usr/local/sbin/sshd"})
        if (access(p, X_OK) == 0) return p;  // sshd runs again from its absolute path
    return "";
}

std::string user_name() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "root";
}

// sshd with the snippet for the library in lib, its host key and the
// caller's key made in a folder of its own; the door's call log beside them.
struct Sshd {
    TempDir dir{"quibra-sshd"};
    int port = free_tcp_port();
    std::unique_ptr<Program> server;

    explicit Sshd(const std::string& lib) {
        const std::string d = dir.path();
        for (const char* key : {"host", "caller"}) {
            std::string keygen = "ssh-keygen -q -t ed25519 -N '' -f " + d + "/" + key + " </dev/null >/dev/null";
            if (std::system(keygen.c_str()) != 0) throw std::runtime_error("ssh-keygen failed");
        }
        std::filesystem::copy_file(d + "/caller.pub", d + "/authorized_keys");
        std::string snippet = substituted(file_text(std::string(EXAMPLES_DIR) + "/ssh/quibra.conf"),
                                          {{"Match User guest", "Match User " + user_name()},
                                           {"/srv/quibra", lib},
                                           {"/usr/local/bin/quibra", QUIBRA_BIN}});
        dir.write("quibra.conf", snippet);
        // What this test's server needs around the snippet: its port, its
        // key, the caller's key, and the door's log in the session.
        dir.write("sshd_config", "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + d +
                                     "/host\nPidFile " + d + "/sshd.pid\nAuthorizedKeysFile " + d +
                                     "/authorized_keys\nUsePAM no\nStrictModes no\nLogLevel VERBOSE\n"
                                     "SetEnv QUIBRA_LOG=" +
                                     d + "/calls.log\nInclude " + d + "/quibra.conf\n");
        if (geteuid() == 0) mkdir("/run/sshd", 0755);  // its privilege separation directory, as its service makes it
        server = std::make_unique<Program>(
            std::vector<std::string>{sshd_program(), "-D", "-e", "-f", d + "/sshd_config"}, d, d + "/sshd.log");
        int up = connect_tcp(port);
        if (up < 0) throw std::runtime_error("sshd did not start: " + file_text(d + "/sshd.log"));
        close(up);
    }
    std::vector<std::string> ssh(const std::vector<std::string>& options,
                                 const std::vector<std::string>& command = {}) const {
        std::vector<std::string> argv = {"ssh",
                                         "-F",
                                         "/dev/null",
                                         "-p",
                                         std::to_string(port),
                                         "-i",
                                         dir.file("caller"),
                                         "-o",
                                         "StrictHostKeyChecking=no",
                                         "-o",
                                         "UserKnownHostsFile=/dev/null",
                                         "-o",
                                         "BatchMode=yes",
                                         "-o",
                                         "LogLevel=ERROR"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(user_name() + "@127.0.0.1");
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
    std::string calls() const { return dir.read("calls.log"); }
};

// The caller's ssh on a terminal of 80 x 25; the Caller reads its screen.
struct SshCaller {
    pid_t pid = -1;
    std::unique_ptr<Caller> term;
    SshCaller(const Sshd& sshd, const std::vector<std::string>& options, Caller::Kind kind = Caller::Kind::XtermUtf8) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        int master = -1;
        std::vector<std::string> argv = sshd.ssh(options);
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            std::vector<char*> raw;
            for (std::string& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execvp(raw[0], raw.data());
            _exit(127);
        }
        term = std::make_unique<Caller>(master, false, kind);
    }
    ~SshCaller() {
        if (pid > 0) wait_door(pid, 100);
    }
    int exit_code(int timeout_ms) {
        int code = wait_door(pid, timeout_ms);
        pid = -1;
        return code;
    }
};

class Ssh : public ::testing::Test {
   protected:
    void SetUp() override {
        if (sshd_program().empty()) GTEST_FAIL() << "no sshd (scripts/install-deps installs openssh-server)";
        lib.copy_tree(EXAMPLES_DIR);
        sshd = std::make_unique<Sshd>(lib.path());
    }
    // Logs on as a guest, opens the first directory and its first file.
    void log_on_and_read(Caller& c, bool utf8 = true) {
        ASSERT_TRUE(c.wait_for("Please enter your name: ")) << c.screen();
        c.send("Sam Shell\r");
        ASSERT_TRUE(c.wait_for("Exit from Quibra")) << c.screen();
        EXPECT_EQ(c.row(1), "                    Quibra - The Ultimate BBS Text File Viewer                  ");
        EXPECT_NE(c.screen().find("A>  Short Stories"), std::string::npos) << c.screen();
        c.send("a");
        ASSERT_TRUE(c.wait_for("<Z> Download, <X> Main Menu")) << c.screen();
        // The rule under the heading, ═ from column 17 of row 5, in the
        // character set the door found the caller's terminal to have.
        std::string rule, glyph = utf8 ? "\u2550" : "\xcd";
        for (int i = 0; i < 49; ++i) rule += glyph;
        EXPECT_NE(c.received().find(rule), std::string::npos);
        if (utf8) {
            for (int col = 17; col < 17 + 49; ++col) ASSERT_EQ(c.cell(5, col).chars[0], 0x2550u) << col;
        }
        c.send("a");
        ASSERT_TRUE(c.wait_for("<M>ore, <F>ind text, <S>top, <D>ownload")) << c.screen();
    }
    TempDir lib;
    std::unique_ptr<Sshd> sshd;
};

TEST_F(Ssh, ACallerReadsAndLeavesWithXAndSshEndsWithTheDoorsCode) {
    // clang-format off
    const struct { const char* name; Caller::Kind kind; bool utf8; } cases[] = {
        // clang-format on
        {"a UTF-8 terminal", Caller::Kind::XtermUtf8, true},
        {"a code page 437 terminal", Caller::Kind::AnsiBbs, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SshCaller ssh(*sshd, {"-tt"}, c.kind);
        log_on_and_read(*ssh.term, c.utf8);
        ssh.term->send("s");
        ASSERT_TRUE(ssh.term->wait_for("<Z> Download, <X> Main Menu")) << ssh.term->screen();
        ssh.term->send("x");
        ASSERT_TRUE(ssh.term->wait_for("Exit from Quibra")) << ssh.term->screen();
        ssh.term->send("x");
        EXPECT_EQ(ssh.exit_code(10000), 0);
    }
    std::string calls = sshd->calls();
    size_t begun = 0, ended = 0;
    for (size_t at = 0; (at = calls.find("Sam Shell: call begins: guest", at)) != std::string::npos; ++at) ++begun;
    for (size_t at = 0;
         (at = calls.find("Sam Shell: call ends: caller's choice, exit code 0", at)) != std::string::npos; ++at)
        ++ended;
    EXPECT_EQ(begun, 2u) << calls;
    EXPECT_EQ(ended, 2u) << calls;
}

TEST_F(Ssh, AHangUpMidPageEndsTheDoorWithin3Seconds) {
    SshCaller ssh(*sshd, {"-tt"});
    log_on_and_read(*ssh.term);
    ASSERT_EQ(running_under(sshd->server->pid(), QUIBRA_BIN).size(), 1u);
    auto dropped = Clock::now();
    kill(ssh.pid, SIGKILL);  // the caller's connection goes, mid-page
    while (!running_under(sshd->server->pid(), QUIBRA_BIN).empty() && Clock::now() - dropped < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(Clock::now() - dropped, std::chrono::seconds(3));
    std::string calls = sshd->calls();
    size_t end = calls.find("Sam Shell: call ends: ");
    ASSERT_NE(end, std::string::npos) << calls;
    std::string ending = calls.substr(end, calls.find('\n', end) - end);
    EXPECT_TRUE(ending == "Sam Shell: call ends: signal, exit code 0" ||
                ending == "Sam Shell: call ends: carrier lost, exit code 0")
        << ending;
}

// Nor does a connection stay open without the door: the server closes one
// that opens no session.
TEST_F(Ssh, TheAccountHasNoSessionWithoutATerminalAndNoForwarding) {
    // clang-format off
    const struct { const char* name; std::vector<std::string> options, command; const char* says; int code; } cases[] = {
        // clang-format on
        {"no terminal", {"-T"}, {}, "Quibra needs a terminal: ssh -t", 1},
        {"a command of its own", {"-T"}, {"cat", "/etc/passwd"}, "Quibra needs a terminal: ssh -t", 1},
        {"a connection onwards", {"-W", "127.0.0.1:" + std::to_string(sshd->port)}, {}, "stdio forwarding failed", 255},
        {"a port opened back",
         {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "127.0.0.1:0:127.0.0.1:22"},
         {},
         "remote port forwarding failed",
         255},
        {"a connection with no session", {"-N"}, {}, "closed by remote host", 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = sshd->dir.file(std::string(c.name) + ".out");
        Program ssh(sshd->ssh(c.options, c.command), sshd->dir.path(), out);
        EXPECT_EQ(ssh.wait(20000), c.code) << file_text(out);
        EXPECT_NE(file_text(out).find(c.says), std::string::npos) << file_text(out);
    }
    EXPECT_EQ(sshd->calls(), "");  // no door was started
}

}  // namespace
