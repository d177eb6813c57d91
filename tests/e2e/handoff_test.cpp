// How today's Linux BBSes hand a caller to the door: a DOOR32.SYS naming an
// inherited socket, one configuration for every node (-d, -n), standard
// input and output on a pseudo-terminal, a connect-back socket, a modem
// line on a pseudo-terminal, and a guest from a socket unit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "caller.h"
#include "door_process.h"

namespace {

std::string door32_sys(int comm, int handle, const std::string& end, bool ctrl_z) {
    // clang-format off
    const std::vector<std::string> lines = {std::to_string(comm), std::to_string(handle), "115200", "Test BBS 1.0",
                                            "5",  "Eleanor Rigby", "Nell", "35", "42", "1", "3"};
    // clang-format on
    std::string out;
    for (const std::string& l : lines) out += l + end;
    if (ctrl_z) out += '\x1a';
    return out;
}

// ---- DOOR32.SYS with an inherited socket ------------------------------------------

struct Door32Case {
    const char* name;
    const char* file;
    const char* line_end;
    bool ctrl_z;
    bool raw;  // the BBS speaks telnet to the caller itself
};
inline void PrintTo(const Door32Case& c, std::ostream* os) { *os << c.name; }

class Door32Call : public ::testing::TestWithParam<Door32Case> {};

TEST_P(Door32Call, LogsOnWithTheCallersRecordAndEndsOnHangUp) {
    const Door32Case& c = GetParam();
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    dir.write("door.cfg", "DOOR32\nnode3\nBoard\nSysop\n0\n");
    dir.write(std::string("node3/") + c.file, door32_sys(2, 7, c.line_end, c.ctrl_z));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_SCREEN", dir.path() + "/screen.txt"}}, dir.path()};
    if (c.raw) run.env["PC_DOOR32_SOCKET"] = "raw";
    pid_t pid = spawn_door(run, {{sv[1], 7}});
    close(sv[1]);
    Caller caller(sv[0], !c.raw);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    EXPECT_NE(caller.screen().find("E>  Sysop's Shelf"), std::string::npos);  // level 35 sees level 10
    EXPECT_EQ(caller.received().find("\xff"), std::string::npos);             // telnet stays on the wire
    if (c.raw) {
        EXPECT_EQ(caller.wire().find("\xff"), std::string::npos);  // and a raw line has none
    }
    std::string screen = file_text(dir.path() + "/screen.txt");
    EXPECT_NE(screen.find("Eleanor Rigby"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Security Level: 35"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Time Left:  42"), std::string::npos) << screen;
    EXPECT_NE(screen.find("(115200)"), std::string::npos) << screen;
    // ps shows the command line as the BBS gave it.
    std::string cmdline = file_text("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline.substr(cmdline.find('\0')), std::string("\0door.cfg\0", 10));
    caller.hang_up();
    EXPECT_EQ(wait_door(pid, 10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Door32Call,
                         ::testing::Values(Door32Case{"TelnetUpperCaseCrLf", "DOOR32.SYS", "\r\n", false, false},
                                           Door32Case{"RawUpperCaseCrLf", "DOOR32.SYS", "\r\n", false, true},
                                           Door32Case{"TelnetLowerCaseLfCtrlZ", "door32.sys", "\n", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- One configuration for every node ------------------------------------------------

std::string chain_txt(const std::string& name) {
    std::vector<std::string> l(21, "0");
    l[1] = name;
    l[2] = name;
    l[10] = "20";
    l[13] = "1";
    l[15] = "3600";
    l[19] = "2400";
    l[20] = "1";
    std::string out;
    for (const std::string& s : l) out += s + "\r\n";
    return out;
}

TEST(Nodes, DashDAndDashNKeepTwoNodesApartInOneDirectory) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    dir.write("door.cfg", "WWIV\nnowhere\nBoard\nSysop\n0\n");  // line 2 is overridden
    dir.write("node1/CHAIN.TXT", chain_txt("First Caller"));
    dir.write("node2/chain.txt", chain_txt("Second Caller"));
    dir.write("sendfile.bat", "exit 0\n");
    struct Node {
        std::vector<std::string> args;
        std::string keys;
        int fd = -1;
        pid_t pid = -1;
    } nodes[2] = {{{"-d", dir.path() + "/node1", "-n", "1", "door.cfg"}, "azb\r"},
                  {{"-d", dir.path() + "/node2/chain.txt", "-n", "2", "door.cfg"}, "azc\r"}};
    for (Node& n : nodes) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        DoorRun run{n.args, {{"PC_CONSOLE", "none"}, {"PC_COM1", "fd:7"}}, dir.path()};
        n.pid = spawn_door(run, {{sv[1], 7}});
        close(sv[1]);
        n.fd = sv[0];
    }
    Caller first(nodes[0].fd, false), second(nodes[1].fd, false);
    Caller* callers[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(callers[i]->wait_for("Exit from Quibra")) << callers[i]->screen();
        callers[i]->send(nodes[i].keys.substr(0, 1));
        ASSERT_TRUE(callers[i]->wait_for("<Z> Download")) << callers[i]->screen();
        callers[i]->send(nodes[i].keys.substr(1, 1));
        ASSERT_TRUE(callers[i]->wait_for("to download:")) << callers[i]->screen();
    }
    for (int i = 0; i < 2; ++i) callers[i]->send(nodes[i].keys.substr(2));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(callers[i]->wait_for("Please select from one")) << callers[i]->screen();
    EXPECT_EQ(file_text(dir.path() + "/dlbatch.lst"), dir.path() + "/texts/stories/clockmkr.txt\r\n");
    EXPECT_EQ(file_text(dir.path() + "/dlbatch2.lst"), dir.path() + "/texts/stories/lastbus.txt\r\n");
    for (int i = 0; i < 2; ++i) {
        callers[i]->send("x");
        EXPECT_EQ(wait_door(nodes[i].pid, 10000), 0);
    }
}

// Two callers on drop files without a node number, in one directory, choose
// at the same moment: each transfer gets its own list, and the list of the
// door that found the node's list held is removed afterwards.
TEST(Nodes, TwoNodelessCallersAtOnceEachGetTheirOwnFiles) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    dir.write("door.cfg", "WWIV\nnode\nBoard\nSysop\n0\n");
    dir.write("node/CHAIN.TXT", chain_txt("Any Caller"));
    // The transfer keeps what its list held, under the door's process id.
    dir.write("sendfile.bat", "cat \"${3#@}\" > got-$PPID.txt\necho \"${3#@}\" > name-$PPID.txt\nsleep 1\n");
    pid_t pids[2];
    int fds[2];
    for (int i = 0; i < 2; ++i) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_COM1", "fd:7"}}, dir.path()};
        pids[i] = spawn_door(run, {{sv[1], 7}});
        close(sv[1]);
        fds[i] = sv[0];
    }
    Caller a(fds[0], false), b(fds[1], false);
    Caller* callers[2] = {&a, &b};
    const char* letters[2] = {"a\r", "b\r"};
    for (Caller* c : callers) {
        ASSERT_TRUE(c->wait_for("Exit from Quibra")) << c->screen();
        c->send("a");
        ASSERT_TRUE(c->wait_for("<Z> Download")) << c->screen();
        c->send("z");
        ASSERT_TRUE(c->wait_for("to download:")) << c->screen();
    }
    for (int i = 0; i < 2; ++i) callers[i]->send(letters[i]);
    for (Caller* c : callers) ASSERT_TRUE(c->wait_for("Please select from one", 15000)) << c->screen();
    const char* files[2] = {"lighthse.txt", "clockmkr.txt"};
    std::set<std::string> names;
    for (int i = 0; i < 2; ++i) {
        std::string pid = std::to_string(pids[i]);
        EXPECT_EQ(file_text(dir.path() + "/got-" + pid + ".txt"), dir.path() + "/texts/stories/" + files[i] + "\r\n");
        names.insert(file_text(dir.path() + "/name-" + pid + ".txt"));
    }
    EXPECT_EQ(names.size(), 2u);  // two lists, one of them the door's own
    EXPECT_EQ(names.count(dir.path() + "/dlbatch.lst\n"), 1u);
    for (const std::string& n : names)
        if (n.find("/dlbatch-") != std::string::npos) {
            EXPECT_FALSE(std::ifstream(n.substr(0, n.size() - 1)).good()) << n;  // removed after its transfer
        }
    for (int i = 0; i < 2; ++i) {
        callers[i]->send("x");
        EXPECT_EQ(wait_door(pids[i], 10000), 0);
    }
}

// ---- The command line ----------------------------------------------------------------------

TEST(CommandLine, HelpVersionAndBadOptions) {
    TempDir dir;
    // clang-format off
    const struct { std::vector<std::string> args; std::string out; int code; } cases[] = {
        // clang-format on
        {{"--version"}, "Quibra 1.0\n", 0},
        {{"-x", "door.cfg"}, "quibra: unknown option '-x' (see --help)\n", 1},
        {{"-n", "two", "door.cfg"}, "-n: bad value 'two' (use a node number 1-32767)\n", 1},
        {{"-n", "0", "door.cfg"}, "-n: bad value '0' (use a node number 1-32767)\n", 1},
        {{"door.cfg", "-d"}, "■ ERROR: Unable to open file: door.cfg! (in " + dir.path() + ")\n", 1},  // options first
        {{"-d"}, "-d: missing its value (see --help)\n", 1},
        {{"-c"}, "-c: missing its value (see --help)\n", 1},
        {{"-c", "fd:x", "door.cfg"},
         "-c: bad value 'fd:x' (use tty:DEVICE, fd:N, stdio, listen:HOST:PORT, connect:HOST:PORT or pty:PATH, then "
         ",telnet and ,cp437 ,utf8 or ,auto as wanted)\n",
         1},
        {{"--line", "stdio,zmodem", "door.cfg"},
         "--line: unknown option 'zmodem' in 'stdio,zmodem' (use telnet, cp437, utf8 or auto)\n",
         1},
        {{"-d", std::string(255, 'd'), "door.cfg"}, "-d: the path is longer than 254 characters\n", 1},
        {{"-l", std::string(256, 'l'), "door.cfg"}, "-l: the path is longer than 255 characters\n", 1},
        // A value in the option's own word, as getopt_long reads it.
        {{"-n0", "door.cfg"}, "-n: bad value '0' (use a node number 1-32767)\n", 1},
        {{"-n2", "-d/none", "-lcalls.log", "door.cfg"},
         "■ ERROR: Unable to open file: door.cfg! (in " + dir.path() + ")\n",
         1},
        {{"-cfd:x", "door.cfg"},
         "-c: bad value 'fd:x' (use tty:DEVICE, fd:N, stdio, listen:HOST:PORT, connect:HOST:PORT or "
         "pty:PATH, then ,telnet and ,cp437 ,utf8 or ,auto as wanted)\n",
         1},
        {{"--line=stdio,zmodem", "door.cfg"},
         "--line: unknown option 'zmodem' in 'stdio,zmodem' (use telnet, cp437, utf8 or auto)\n",
         1},
        // The caller's line is standard output: the message is not written there.
        {{"--line=stdio", "door.cfg"}, "", 1},
        {{"-cstdio", "door.cfg"}, "", 1},
        {{"--check=yes", "door.cfg"}, "--check: takes no value (see --help)\n", 1},
        {{"--lines", "stdio", "door.cfg"}, "quibra: unknown option '--lines' (see --help)\n", 1},
        {{"-hx"}, "quibra: unknown option '-hx' (see --help)\n", 1},
        {{"--", "-x.cfg"},
         "■ ERROR: Unable to open file: -x.cfg! (in " + dir.path() + ")\n",
         1},  // a configuration named -x.cfg
        {{"-n", "2", "--", "--", "x"}, "■ ERROR: Unable to open file: --! (in " + dir.path() + ")\n", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        DoorRun run{c.args, {{"PC_CONSOLE", "none"}}, dir.path()};
        PipeResult r = run_with_pipes(run, "");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.code, c.code);
    }
    for (const char* help : {"-h", "--help"}) {
        DoorRun run{{help}, {{"PC_CONSOLE", "none"}}, dir.path()};
        PipeResult r = run_with_pipes(run, "");
        EXPECT_EQ(
            r.out.rfind("usage: quibra [--check] [-c LINE] [-d PATH] [-n NODE] [-l LOG] CONFIG [LOCAL | GUEST | IRQ]\n",
                        0),
            0u)
            << r.out;
        EXPECT_NE(r.out.find("-n NODE"), std::string::npos);
        EXPECT_EQ(r.code, 0);
    }
}

// Each program answers --version and --help on standard output (exit code
// 0) and refuses an option it does not know in one line on standard error.
TEST(CommandLine, EveryProgramHasItsVersionHelpAndOneLineRefusal) {
    TempDir dir;
    std::string err = dir.path() + "/err.txt";
    // clang-format off
    const struct { std::string program; std::vector<std::string> args; std::string out, err; int code; } cases[] = {
        {QUIBRA_BIN, {"--version"}, "Quibra 1.0\n", "", 0},
        {LIBRARY_BIN, {"--version"}, "quibra-library 1.0\n", "", 0},
        {ATTACH_BIN, {"--version"}, "quibra-attach 1.0\n", "", 0},
        {LIBRARY_BIN, {"-h"}, "usage: quibra-library SUBCOMMAND [ARGUMENTS]\n", "", 0},
        {ATTACH_BIN, {"--help"}, "usage: quibra-attach PATH   (the node's PC_ATTACH socket; Ctrl-] detaches)\n", "", 0},
        {ATTACH_BIN, {"-h"}, "usage: quibra-attach PATH   (the node's PC_ATTACH socket; Ctrl-] detaches)\n", "", 0},
        {LIBRARY_BIN, {"--all", "scan"}, "", "quibra-library: unknown option '--all' (see --help)\n", 1},
        {ATTACH_BIN, {"-x", "node1.sock"}, "", "quibra-attach: unknown option '-x' (see --help)\n", 1},
        {ATTACH_BIN, {"a.sock", "b.sock"}, "", "usage: quibra-attach PATH   (the node's PC_ATTACH socket; Ctrl-] detaches)\n", 1},
        // A path that starts with -, after --.
        {ATTACH_BIN, {"--", "-node1.sock"}, "", "quibra-attach: cannot attach at -node1.sock: No such file or directory\n", 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args[0]);
        DoorRun run{{"-c", c.program + " \"$@\" 2>" + err, "sh"}, {{"PC_CONSOLE", "none"}}, dir.path(), "/bin/sh"};
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        PipeResult r = run_with_pipes(run, "");
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(file_text(err), c.err);
        EXPECT_EQ(r.code, c.code);
    }
}

// A bad setting when -c makes standard output the caller's line: the
// message is not written there.
TEST(CommandLine, ABadSettingWithAStdioLineGivenByDashCLeavesStandardOutputAlone) {
    TempDir dir;
    for (const char* line : {"stdio", "stdio,telnet"}) {
        DoorRun run{{"-c", line, "door.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_CLOCK", "soon"}}, dir.path()};
        PipeResult r = run_with_pipes(run, "");
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.code, 1) << line;
    }
}

TEST(CommandLine, AStartUpErrorOnAStdioLineGoesToStandardErrorOnly) {
    TempDir dir;
    int sv[2], err[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(pipe(err), 0);
    DoorRun run{{"missing.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_COM1", "stdio,telnet"}}, dir.path()};
    pid_t pid = spawn_door(run, {{sv[1], 0}, {sv[1], 1}, {err[1], 2}});
    close(sv[1]);
    close(err[1]);
    EXPECT_EQ(wait_door(pid, 10000), 1);
    char buf[512];
    ssize_t n = read(err[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)),
              "■ ERROR: Unable to open file: missing.cfg! (in " + dir.path() + ")\n");
    n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_LE(n, 0) << std::string(buf, size_t(n > 0 ? n : 0));  // the caller got nothing, not even telnet
    close(sv[0]);
    close(err[0]);
}

// ---- Lines: connect-back, stdio on a terminal, a pseudo-terminal opened late ---------

TEST(Lines, ConnectReachesTheBbsThatListens) {
    TempDir dir;
    write_sample_node(dir, "Connie Back", 38400);
    // An IPv6 address is written in brackets, as in a URL.
    for (auto [family, host] : {std::pair{AF_INET, "127.0.0.1"}, std::pair{AF_INET6, "[::1]"}}) {
        SCOPED_TRACE(host);
        int port = 0;
        int listener = loopback_listener(port, family);
        std::string where = std::string(host) + ":" + std::to_string(port);
        DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_COM1", "connect:" + where}}, dir.path()};
        pid_t pid = spawn_door(run, {});
        int fd = accept(listener, nullptr, nullptr);
        close(listener);
        ASSERT_GE(fd, 0);
        Caller caller(fd, false);
        ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
        caller.hang_up();
        EXPECT_EQ(wait_door(pid, 10000), 0);

        // Nobody listening: a one-line setting error.
        PipeResult r = run_with_pipes(run, "");
        EXPECT_EQ(r.out, "PC_COM1: cannot connect to " + where + ": Connection refused\n");
        EXPECT_EQ(r.code, 1);
    }
}

// A connection on its way to the port (SYN sent, no answer yet).
bool connecting_to(int port) {
    std::istringstream table(file_text("/proc/net/tcp"));
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote.size() > 5 && remote.substr(remote.size() - 5) == want && state == "02") return true;
    }
    return false;
}

// SIGHUP or SIGTERM while the door still connects ends it as a start-up
// failure: one line, exit code 1 (a BBS whose queue is full never answers).
TEST(Lines, ASignalWhileConnectingEndsTheDoorAsAStartUpFailure) {
    TempDir dir;
    write_sample_node(dir, "Connie Back", 38400);
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        int port = 0;
        int listener = loopback_listener(port, AF_INET, 0);
        int filler = connect_tcp(port);  // the whole queue
        ASSERT_GE(filler, 0);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        DoorRun run{{"door.cfg"},
                    {{"PC_CONSOLE", "none"}, {"PC_COM1", "connect:127.0.0.1:" + std::to_string(port)}},
                    dir.path()};
        pid_t pid = spawn_door(run, {{out[1], 1}});
        close(out[1]);
        for (int i = 0; i < 500 && !connecting_to(port); ++i) usleep(10000);
        ASSERT_TRUE(connecting_to(port));
        kill(pid, sig);
        EXPECT_EQ(wait_door(pid, 5000), 1);
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)),
                  "PC_COM1: cannot connect to 127.0.0.1:" + std::to_string(port) + ": ended by a signal\n");
        for (int fd : {out[0], filler, listener}) close(fd);
    }
}

// A new pseudo-terminal whose slave side is cooked, as a BBS's terminal is
// before it hands the line over: its modes in cooked.
void open_cooked_pty(int& master, int& slave, termios& cooked) {
    master = new_pty_master();
    ASSERT_GE(master, 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    ASSERT_TRUE(cooked.c_lflag & ICANON);
}

TEST(Lines, StdioOnACookedTerminalIsRawWhileTheDoorRuns) {
    TempDir dir;
    write_sample_node(dir, "Terry Tty", 38400);
    int master = -1, slave = -1;
    termios cooked{};
    ASSERT_NO_FATAL_FAILURE(open_cooked_pty(master, slave, cooked));
    DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_COM1", "stdio"}}, dir.path()};
    pid_t pid = spawn_door(run, {{slave, 0}, {slave, 1}});
    Caller caller(master, false);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    size_t before = caller.received().size();
    caller.send("b");  // no line end: a cooked terminal would hold it
    ASSERT_TRUE(caller.wait_for("Directory for:  Guides for Callers")) << caller.screen();
    // What came back starts with the door's clear, not an echo of the key.
    EXPECT_EQ(caller.received().substr(before, 2), "\x1b[");
    caller.send("xx");
    EXPECT_EQ(wait_door(pid, 10000), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);  // given back cooked, with echo
    EXPECT_EQ(after.c_iflag, cooked.c_iflag);
    close(slave);
}

// DOOR32.SYS comm type 1: the terminal the BBS hands over runs raw, and is
// given back as it was, as a stdio line is.
TEST(Lines, ASerialHandleOnATerminalGetsItsModesBack) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    dir.write("door.cfg", "DOOR32\nnode1\nBoard\nSysop\n0\n");
    dir.write("node1/DOOR32.SYS", door32_sys(1, 7, "\n", false));
    int master = -1, slave = -1;
    termios cooked{};
    ASSERT_NO_FATAL_FAILURE(open_cooked_pty(master, slave, cooked));
    DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}}, dir.path()};
    pid_t pid = spawn_door(run, {{slave, 7}});
    Caller caller(master, false);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    caller.send("x");
    EXPECT_EQ(wait_door(pid, 10000), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    EXPECT_EQ(after.c_iflag, cooked.c_iflag);
    EXPECT_EQ(after.c_oflag, cooked.c_oflag);
    EXPECT_EQ(after.c_cflag, cooked.c_cflag);
    close(slave);
}

TEST(Lines, APseudoTerminalOpenedLateSeesTheWholeFirstScreen) {
    TempDir dir;
    write_sample_node(dir, "Lata Late", 38400);
    std::string link = dir.path() + "/modem";
    DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_COM1", "pty:" + link}}, dir.path()};
    pid_t pid = spawn_door(run, {});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSAFLUSH, &t);  // as a terminal program sets up its line
    Caller caller(fd, false);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    EXPECT_EQ(caller.row(1), "                    Quibra - The Ultimate BBS Text File Viewer                  ");
    EXPECT_NE(caller.screen().find("A>  Short Stories"), std::string::npos);
    // From the first byte on: the probe of the character set, then the screen.
    EXPECT_EQ(caller.received().rfind("\r\xc3\xa9\x1b[6n", 0), 0u);
    caller.hang_up();
    EXPECT_EQ(wait_door(pid, 10000), 0);
}

TEST(Lines, AListenerSaysItWaitsAndForgetsTheKeysTypedMeanwhile) {
    TempDir dir;
    write_sample_node(dir, "Lena Listen", 38400);
    int port = 0;
    port = free_tcp_port();
    std::string where = "127.0.0.1:" + std::to_string(port);
    PtyDoor sysop(DoorRun{{"door.cfg"}, {{"PC_COM1", "listen:" + where}, {"TERM", "xterm"}}, dir.path()});
    ASSERT_TRUE(sysop.wait_for("Waiting for a caller on " + where)) << sysop.screen();
    sysop.send("x");  // X at the menu would end the call at once
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    Caller caller(fd, false);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    caller.send("b");
    ASSERT_TRUE(caller.wait_for("Directory for:  Guides for Callers")) << caller.screen();
    caller.hang_up();
    EXPECT_EQ(sysop.wait_exit(), 0);
}

// ---- The README's remote examples, as written ---------------------------------------------

// Runs systemd-socket-activate on a free port with the given arguments after
// its own, in dir; its process group.
pid_t socket_activate(const std::string& dir, int& port, std::vector<std::string> args) {
    port = free_tcp_port();
    std::vector<std::string> argv = {"systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    return pid;
}

void end_group(pid_t group) {
    kill(-group, SIGTERM);
    int st = 0;
    waitpid(group, &st, 0);
}

TEST(Examples, Door32SysOnTheSocketASocketUnitHandsOver) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    int port = 0;
    std::string screen_file = dir.path() + "/screen.txt";
    pid_t unit = socket_activate(
        dir.path(), port,
        {"-a", "-E", "PC_CONSOLE=none", "-E", "PC_SCREEN=" + screen_file, QUIBRA_BIN, "remote/door32.cfg"});
    int fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    Caller caller(fd, true);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    EXPECT_NE(file_text(screen_file).find("Rita Remote"), std::string::npos);
    caller.send("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    end_group(unit);
}

TEST(Examples, TheRemoteDoorSysOnAListener) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    int port = 0;
    port = free_tcp_port();
    DoorRun run{{"remote/door.cfg"},
                {{"PC_CONSOLE", "none"}, {"PC_COM1", "listen:127.0.0.1:" + std::to_string(port) + ",telnet"}},
                dir.path()};
    pid_t pid = spawn_door(run, {});
    int fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    Caller caller(fd, true);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    EXPECT_NE(caller.screen().find("E>  Sysop's Shelf"), std::string::npos);  // Rita is level 20
    caller.send("x");
    EXPECT_EQ(wait_door(pid, 10000), 0);
}

// ---- xinetd: the caller's socket on standard input, output and error ------------------

// A TCP connection on loopback: the door's end (given it as descriptors 0,
// 1 and 2, as xinetd does) and the caller's.
struct TcpPair {
    int door = -1, caller = -1;
};
TcpPair tcp_pair() {
    int port = 0;
    int listener = loopback_listener(port);
    TcpPair p;
    p.caller = connect_tcp(port);
    p.door = accept(listener, nullptr, nullptr);
    close(listener);
    return p;
}

// Everything the caller's end receives until the door closes it.
std::string read_to_end(int fd) {
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    return got;
}

std::string log_events(const std::string& path) {
    static const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
    std::string out;
    std::istringstream in(file_text(path));
    for (std::string l; std::getline(in, l);) out += std::regex_replace(l, kStamp, "") + "\n";
    return out;
}

TEST(Xinetd, AStartUpErrorSendsTheCallerNothingAndGoesToTheLog) {
    TempDir dir;
    std::string log = dir.path() + "/calls.log";
    // clang-format off
    const struct { const char* name; std::vector<std::string> args; std::map<std::string, std::string> env; std::string logged; } cases[] = {
        {"NoConfiguration", {"-l", log, "missing.cfg", "GUEST"}, {}, "node 1 -: note: ■ ERROR: Unable to open file: missing.cfg! (in " + dir.path() + ")\n"},
        {"BadSetting", {"-l", log, "missing.cfg", "GUEST"}, {{"PC_CLOCK", "soon"}}, ""},  // to the system log
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(log.c_str());
        TcpPair tcp = tcp_pair();
        ASSERT_GE(tcp.door, 0);
        DoorRun run{c.args, {{"PC_CONSOLE", "none"}, {"PC_COM1", "stdio,telnet"}}, dir.path()};
        run.env.insert(c.env.begin(), c.env.end());
        pid_t pid = spawn_door(run, {{tcp.door, 0}, {tcp.door, 1}, {tcp.door, 2}});
        close(tcp.door);
        EXPECT_EQ(wait_door(pid, 10000), 1);
        EXPECT_EQ(read_to_end(tcp.caller), "");  // not a byte, not even telnet
        close(tcp.caller);
        std::ifstream written(log);
        EXPECT_EQ(written.good() ? log_events(log) : "", c.logged);
    }
}

// A library without its index serves nobody: the caller is told so in one
// line before being asked a name, the sysop where the door looked.
TEST(Xinetd, ABrokenLibraryTellsTheCallerBeforeAskingAnything) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    std::remove(dir.file("quibra.idx").c_str());
    std::string log = dir.path() + "/calls.log";
    TcpPair tcp = tcp_pair();
    ASSERT_GE(tcp.door, 0);
    DoorRun run{{"-l", log, "door.cfg", "GUEST"}, {{"PC_CONSOLE", "none"}, {"PC_COM1", "stdio,telnet"}}, dir.path()};
    pid_t pid = spawn_door(run, {{tcp.door, 0}, {tcp.door, 1}, {tcp.door, 2}});
    close(tcp.door);
    EXPECT_EQ(wait_door(pid, 10000), 1);
    std::string seen = read_to_end(tcp.caller);
    close(tcp.caller);
    std::string text;  // what the caller reads: the telnet options and a character-set probe left out
    for (char c : seen)
        if (c >= ' ' && c < 127) text += c;
    EXPECT_NE(text.find("The library is closed; please call again later."), std::string::npos) << seen;
    EXPECT_EQ(text.find("name"), std::string::npos) << seen;
    EXPECT_EQ(std::regex_replace(log_events(log), std::regex(R"(from 127\.0\.0\.1:\d+)"), "from 127.0.0.1:PORT"),
              "node 1 -: note: ■ ERROR: Unable to open the directory index quibra.idx! (in " + dir.path() +
                  ")\n"
                  "node 1 -: call begins: guest, 38400 bps, level 0, 30 minutes, from 127.0.0.1:PORT\n"
                  "node 1 -: call ends: door closed, exit code 1\n");
}

// Mystic and MBSE run a door on the caller's pseudo-terminal, standard
// error included: a start-up error is not written there either.
TEST(Xinetd, OnAPseudoTerminalLineTooAStartUpErrorGoesToTheLog) {
    TempDir dir;
    std::string log = dir.path() + "/calls.log";
    int master = new_pty_master();
    ASSERT_GE(master, 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    int again = open(ptsname(master), O_RDWR | O_NOCTTY);  // another open of the same terminal
    DoorRun run{{"-l", log, "missing.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_COM1", "stdio"}}, dir.path()};
    pid_t pid = spawn_door(run, {{slave, 0}, {slave, 1}, {again, 2}});
    close(slave);
    EXPECT_EQ(wait_door(pid, 10000), 1);
    // A mark after whatever the door wrote on the terminal: what comes
    // before it on the other side is what the caller would have seen.
    ASSERT_EQ(write(again, "=MARK=", 6), 6);
    std::string seen;
    char buf[256];
    for (pollfd p{master, POLLIN, 0}; seen.find("=MARK=") == std::string::npos && poll(&p, 1, 5000) > 0;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
    }
    EXPECT_EQ(seen, "=MARK=");
    close(again);
    close(master);
    EXPECT_EQ(log_events(log), "node 1 -: note: ■ ERROR: Unable to open file: missing.cfg! (in " + dir.path() + ")\n");
}

TEST(Xinetd, NotesAndTheTransfersStandardErrorGoToTheLogNotTheCaller) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    dir.write("door.cfg", "GAP\nnode1\nBoard\nSysop\n0\n");
    // A line ended CR LF, and a progress line redrawn with CR: each as it reads last.
    dir.write("sendfile.bat",
              "echo 'sz: cannot open /dev/tty' >&2\nprintf 'Sending LIGHTHSE.TXT\\r\\n' >&2\n"
              "printf '10%%\\r100%%\\n' >&2\nexit 2\n");
    dir.write("quibra.idx",
              file_text(std::string(EXAMPLES_DIR) + "/quibra.idx") + "0 " + std::string(300, 'x') + " Long\n");
    std::string log = dir.path() + "/calls.log";
    TcpPair tcp = tcp_pair();
    ASSERT_GE(tcp.door, 0);
    DoorRun run{{"-l", log, "door.cfg", "GUEST"}, {{"PC_CONSOLE", "none"}, {"PC_COM1", "stdio,telnet"}}, dir.path()};
    pid_t pid = spawn_door(run, {{tcp.door, 0}, {tcp.door, 1}, {tcp.door, 2}});
    close(tcp.door);
    Caller caller(tcp.caller, true);
    ASSERT_TRUE(caller.wait_for("Please enter your name: ")) << caller.screen();
    caller.send("Gus\r");
    const std::pair<const char*, const char*> steps[] = {
        {"", "Exit from Quibra"}, {"a", "<Z> Download"}, {"z", "to download:"}, {"a\r", "Please select from one"}};
    for (auto& [keys, shows] : steps) {
        caller.send(keys);
        ASSERT_TRUE(caller.wait_for(shows)) << keys << "\n" << caller.screen();
    }
    caller.send("x");
    EXPECT_EQ(wait_door(pid, 10000), 0);
    for (const char* sysops : {"sz:", "quibra.idx", "ERROR"})
        EXPECT_EQ(caller.received().find(sysops), std::string::npos) << sysops;
    std::string events = log_events(log);
    std::regex begins(R"(node 1 Gus: call begins: guest, 38400 bps, level 0, 30 minutes, from 127\.0\.0\.1:\d+\n)");
    EXPECT_TRUE(std::regex_search(events, begins)) << events;
    for (const char* line :
         {"node 1 Gus: note: quibra.idx:6: the path is longer than 255 characters; skipped\n",
          "node 1 Gus: note: sendfile.bat: sz: cannot open /dev/tty\n",
          "node 1 Gus: note: sendfile.bat: Sending LIGHTHSE.TXT\n", "node 1 Gus: note: sendfile.bat: 100%\n",
          "node 1 Gus: downloads LIGHTHSE.TXT, exit code 2\n"})
        EXPECT_NE(events.find(line), std::string::npos) << line << events;
}

// ---- A guest from a socket unit ---------------------------------------------------------

TEST(Guest, FromASocketUnitAsksTheNameAndShowsALevel0View) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    dir.write("door.cfg", "GAP\nnode1\nBoard\nSysop\n0\n15\n");
    int port = 0;
    pid_t unit = socket_activate(
        dir.path(), port,
        {"--inetd", "-a", "env", "PC_CONSOLE=none", "PC_COM1=stdio,telnet", QUIBRA_BIN, "door.cfg", "GUEST"});
    int fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    Caller caller(fd, true);
    ASSERT_TRUE(caller.wait_for("Please enter your name: ")) << caller.screen();
    caller.send(
        "Gina\x7f"
        "a Guest\r");
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    std::string screen = caller.screen();
    EXPECT_NE(screen.find("D>  The Long Archive"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Sysop's Shelf"), std::string::npos) << screen;  // level 10: not for a guest
    caller.send("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    end_group(unit);
}

}  // namespace
