// The door as a door server: callers of many boards handed over by RLogin
// (each board's connector format, and Debian's rlogin client), the boards
// file's refusals, nodes of the host's own, and two hosts behind HAProxy.
#include <crypt.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "caller.h"
#include "door_process.h"
#include "programs.h"

namespace {

using namespace std::string_literals;

// A yescrypt hash of the password, as mkpasswd -m yescrypt makes one.
std::string hashed(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) return "";
    crypt_data data{};
    const char* out = crypt_rn(password.c_str(), salt, &data, sizeof data);
    return out && out[0] == '$' ? out : "";
}

// The boards of the tests: HLB sends a hashed password (Synchronet,
// GameSrv), GMN no password from loopback (Gold Mine, DoorParty), DPT a
// plain one from anywhere, FAR only from another network, ONE one caller
// at a time.
std::string boards_cfg(const std::string& locks, int callers = 5, int nodes = 4) {
    std::string n = std::to_string(callers);
    return "# the boards this host serves\n"
           "nodes " +
           std::to_string(nodes) +
           "\n"
           "locks " +
           locks +
           "\n"
           "HLB  " +
           hashed("secret") + "  127.0.0.1,::1  20  60  " + n +
           "\n"
           "GMN  -        127.0.0.0/8   0   30  " +
           n +
           "\n"
           "DPT  letmein  *            10   45  " +
           n +
           "\n"
           "FAR  far      192.0.2.0/24 10   45  5\n"
           "ONE  -        127.0.0.1     5   10  1\n";
}

// The sample library with its search index and a boards file.
struct Host {
    TempDir dir;
    explicit Host(int callers = 5, int nodes = 4) {
        dir.copy_tree(EXAMPLES_DIR);
        dir.write("door.cfg", "GAP\nnode1\nThe Door Host\nSysop\n0\n");
        dir.write("boards.cfg", boards_cfg(dir.file("run"), callers, nodes));
        ::mkdir(dir.file("run").c_str(), 0700);
        PipeResult r = run_with_pipes(DoorRun{{"index"}, {{"PC_CONSOLE", "none"}}, dir.path(), LIBRARY_BIN}, "");
        EXPECT_EQ(r.code, 0) << r.out;
    }
    std::string log() const { return file_text(dir.file("calls.log")); }
};

// A door server's call on a loopback TCP connection: the door on its end
// (rlogin:fd:7), the test on the other as the board's connector.
struct ServerCall {
    pid_t pid;
    int fd;
    explicit ServerCall(const Host& host, const std::string& line = "rlogin:fd:7",
                        std::map<std::string, std::string> env = {}) {
        int fds[2];
        tcp_pair(fds);
        env["PC_CONSOLE"] = "none";
        env["QUIBRA_LOG"] = host.dir.file("calls.log");
        pid = spawn_door(DoorRun{{"-c", line, "door.cfg"}, env, host.dir.path()}, {{fds[1], 7}});
        close(fds[1]);
        fd = fds[0];
    }
};

// Everything the door sends until it closes the line (or time runs out).
std::string read_to_end(int fd, int timeout_ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return got;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return got;
        got.append(buf, size_t(n));
    }
}

// The window-size message a client sends when the server asks for it.
std::string window_message(int rows, int cols) {
    return "\xff\xff\x73\x73"s + char(rows >> 8) + char(rows & 0xFF) + char(cols >> 8) + char(cols & 0xFF) +
           "\0\0\0\0"s;
}

// ---- Hand-offs in each board's connector format ------------------------------

struct HandOff {
    const char* name;
    std::string start;   // as the board's connector sends it
    std::string window;  // sent after the door's answer
    const char* shows;   // on the caller's screen
    const char* hidden;  // never sent: above the board's level, or the menu a door code skips (or "")
    const char* logged;  // in the log
};
inline void PrintTo(const HandOff& h, std::ostream* os) { *os << h.name; }

class DoorServerHandOff : public ::testing::TestWithParam<HandOff> {};

TEST_P(DoorServerHandOff, MakesTheCallFromTheStart) {
    const HandOff& h = GetParam();
    Host host;
    ServerCall call(host);
    Caller caller(call.fd, false);
    caller.send(h.start);
    ASSERT_TRUE(caller.wait_for_bytes("\0"s, 0, 5000));
    if (!h.window.empty()) caller.send(h.window);
    ASSERT_TRUE(caller.wait_for(h.shows)) << caller.screen();
    if (h.hidden[0]) {
        EXPECT_EQ(caller.received().find(h.hidden), std::string::npos) << caller.screen();  // never sent
    }
    EXPECT_EQ(caller.received()[0], '\0');
    // A hang-up ends the call within a second.
    auto hung_up = std::chrono::steady_clock::now();
    caller.hang_up();
    EXPECT_EQ(wait_door(call.pid, 1000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - hung_up, std::chrono::milliseconds(1000));
    std::string log = host.log();
    EXPECT_TRUE(std::regex_search(log, std::regex(h.logged))) << log;
    EXPECT_NE(log.find(": call ends: carrier lost, exit code 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Connectors, DoorServerHandOff, ::testing::Values(
    // Synchronet's door-server mode and rlogin.js: the password first, [TAG]alias, xtrn= a list name.
    HandOff{"SynchronetXtrnToADirectory", "\0secret\0[HLB]Rita Remote\0xtrn=stories/38400\0"s, "",
            "LIGHTHSE.TXT", "Please select", "node 1 Rita Remote: call begins: rlogin \\[HLB\\], 38400 bps, level 20, 60 minutes, "
            "from 127\\.0\\.0\\.1:[0-9]+\n.*node 1 Rita Remote: opens directory Short Stories"},
    // GameSrv: the password, the name alone (its board by its address), a menu letter.
    HandOff{"GameSrvNameAloneLetter", "\0secret\0Rita\0xtrn=B/115200\0"s, "", "Guides for Callers", "Please select",
            "node 1 Rita: call begins: rlogin \\[HLB\\], 115200 bps, level 20.*\n.*opens directory Guides for Callers"},
    // Gold Mine from Mystic (/user=[TAG]@USER@): no password, a search.
    HandOff{"GoldMineSearch", "\0\0[GMN]Sam Seeker\0xtrn=search:lighthouse\0"s, "", "LIGHTHSE.TXT", "Please select",
            "node 1 Sam Seeker: call begins: rlogin \\[GMN\\], 38400 bps, level 0, 30 minutes.*\n"
            ".*searches the library for lighthouse"},
    // Talisman ("[TAG] "..name): the menu under the board's level 0, no Sysop's Shelf.
    HandOff{"TalismanBlankAfterTheTag", "\0\0[GMN] Tal Caller\0ansi-bbs/9600\0"s, "", "Exit from Quibra",
            "Sysop's Shelf", "node 1 Tal Caller: call begins: rlogin \\[GMN\\], 9600 bps, level 0, 30 minutes"},
    // DoorParty and ENiGMA's door-party connector: the handle first, the door code bare.
    HandOff{"DoorPartyHandleFirst", "\0Dora\0[GMN]Dora\0quibra\0"s, "", "Exit from Quibra", "Sysop's Shelf",
            "node 1 Dora: call begins: rlogin \\[GMN\\]"},
    // A door code that names no directory of the caller's menu: the menu.
    HandOff{"XtrnNamingNoDirectory", "\0\0[GMN]Nina\0xtrn=sysop\0"s, "", "Exit from Quibra", "Sysop's Shelf",
            "node 1 Nina: door code sysop names no directory"},
    // A plain password from anywhere, level 10 sees the Sysop's Shelf; the window size taken.
    HandOff{"WindowSizeTaken", "\0letmein\0[DPT]Wendy Wide\0ansi/38400\0"s, window_message(37, 100),
            "Sysop's Shelf", "", "call begins: rlogin \\[DPT\\], 38400 bps, level 10, 45 minutes, window 100x37, from"}),
    [](const ::testing::TestParamInfo<HandOff>& i) { return std::string(i.param.name); });
// clang-format on

// The window-size message is the line's: keys on either side of it reach
// the door as they were typed, a byte FF of the caller's with them.
TEST(DoorServer, TheWindowMessageIsTakenOutOfTheCallersBytes) {
    Host host;
    ServerCall call(host);
    Caller caller(call.fd, false);
    caller.send("\0secret\0[HLB]Rita\0ansi/38400\0"s);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    // Half the message, then the rest with a letter after it: B opens Guides.
    std::string w = window_message(50, 132);
    caller.send("\xff"s + w.substr(0, 5));
    caller.send(w.substr(5) + "b");
    ASSERT_TRUE(caller.wait_for("Guides for Callers")) << caller.screen();
    caller.hang_up();
    EXPECT_EQ(wait_door(call.pid, 2000), 0);
}

// The README's lines that start with this text (after their indent), and
// the README's boards.cfg as the example file holds it.
std::string readme_line(const std::string& start) {
    std::string readme = file_text(SOURCE_DIR "/README.md");
    size_t at = readme.find("\n    " + start);
    if (at == std::string::npos) return "";
    size_t from = at + 5;
    return readme.substr(from, readme.find('\n', from) - from);
}

// The example boards, with their locks in the test's folder.
void write_example_boards(const Host& host) {
    host.dir.write("boards.cfg", substituted(file_text(EXAMPLES_DIR "/door-server/boards.cfg"),
                                             {{"locks /run/quibra", "locks " + host.dir.file("run")}}));
}

TEST(DoorServer, TheReadmeShowsTheExampleBoardsFile) {
    std::string readme = file_text(SOURCE_DIR "/README.md");
    std::string example = file_text(EXAMPLES_DIR "/door-server/boards.cfg"), indented;
    for (size_t at = 0; at < example.size();) {
        size_t end = example.find('\n', at);
        indented += "    " + example.substr(at, end - at + 1);
        at = end + 1;
    }
    EXPECT_NE(readme.find(indented), std::string::npos);
}

// Code page 437 both ways: a caller's é (82h) reaches the door as that byte,
// comes back as that byte (no UTF-8 on the way), and is é in the log.
TEST(DoorServer, CodePage437BothWays) {
    Host host;
    ServerCall call(host);
    Caller caller(call.fd, false);
    caller.send("\0secret\0[HLB]Rita\0ansi/38400\0"s);
    ASSERT_TRUE(caller.wait_for("Search the library")) << caller.screen();
    caller.send("s");
    ASSERT_TRUE(caller.wait_for("Search the library for:")) << caller.screen();
    size_t from = caller.received().size();
    caller.send("caf\x82\xff\r");
    ASSERT_TRUE(caller.wait_for_bytes("caf\x82\xff", from, 5000));
    EXPECT_EQ(caller.received().find("\xc3\xa9"), std::string::npos);
    caller.hang_up();
    EXPECT_EQ(wait_door(call.pid, 2000), 0);
    std::string log = host.log();
    EXPECT_NE(log.find("searches the library for caf\u00e9\u00a0\n"), std::string::npos) << log;
}

// A real RLogin client: Debian's rlogin (rsh-client) on a terminal, the door
// started per connection as the README's recipe starts it (rlogin:stdio), in
// the library with the example boards.
TEST(DoorServer, TheReadmesRecipeWithDebiansRloginClient) {
    if (access("/usr/bin/rlogin", X_OK) != 0) GTEST_SKIP() << "rsh-client is not installed";
    Host host;
    write_example_boards(host);
    int port = free_tcp_port();
    std::string server = readme_line("systemd-socket-activate --inetd -a -l 3513 ");
    std::smatch client;
    std::string client_line = readme_line("rlogin ");
    ASSERT_TRUE(std::regex_match(client_line, client, std::regex("rlogin (.*) -l '([^']*)' -p 3513 (\\S+)")))
        << client_line;
    std::vector<std::string> argv;
    for (const std::string& w : words(server))
        argv.push_back(w == "quibra" ? QUIBRA_BIN : w == "3513" ? std::to_string(port) : w);
    argv.insert(argv.begin() + 7, "QUIBRA_LOG=" + host.dir.file("calls.log"));  // after env PC_CONSOLE=none
    ASSERT_EQ(argv[5], "env");
    Program door_server(argv, host.dir.path(), host.dir.file("server.out"));
    int probe = connect_tcp(port);  // listening: the probe's own call is refused and ends
    ASSERT_GE(probe, 0);
    shutdown(probe, SHUT_WR);
    read_to_end(probe, 5000);
    close(probe);
    std::vector<std::string> args = words(client[1]);
    for (const char* a : {"-l", "", "-p", "", ""}) args.emplace_back(a);
    args[args.size() - 4] = client[2];
    args[args.size() - 2] = std::to_string(port);
    args[args.size() - 1] = client[3];
    PtyDoor caller(DoorRun{args, {{"TERM", "xtrn=stories"}}, host.dir.path(), "/usr/bin/rlogin"});
    ASSERT_TRUE(caller.wait_for("LIGHTHSE.TXT", 15000)) << caller.screen();
    caller.send("x");
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    caller.send("x");
    EXPECT_GE(caller.wait_exit(10000), 0);
    std::string log = host.log();
    // The client's window message answers the door's request; on a loaded
    // machine it may come after the call's first line (the window test of
    // the connectors sees it taken).
    EXPECT_TRUE(std::regex_search(
        log, std::regex("node [0-9]+ Rita Remote: call begins: rlogin \\[GMN\\], [0-9]+ bps, level 10, 30 minutes, "
                        "(window 80x25, )?from 127\\.0\\.0\\.1:[0-9]+\n.*opens directory Short Stories")))
        << log;
    EXPECT_NE(log.find("Rita Remote: call ends: caller's choice, exit code 0"), std::string::npos) << log;
}

// examples/door-server/xinetd's server and arguments, run as xinetd runs
// them (the socket on standard input and output), in the library with the
// example boards.
TEST(DoorServer, TheXinetdExample) {
    Host host;
    write_example_boards(host);
    std::string conf = file_text(EXAMPLES_DIR "/door-server/xinetd");
    std::smatch server, args;
    ASSERT_TRUE(std::regex_search(conf, server, std::regex("\n +server += (\\S+)\n")));
    ASSERT_TRUE(std::regex_search(conf, args, std::regex("\n +server_args += ([^\n]+)\n")));
    int port = free_tcp_port();
    std::vector<std::string> argv = {"systemd-socket-activate",           "--inetd", "-a", "-l",
                                     "127.0.0.1:" + std::to_string(port), server[1]};
    for (const std::string& w : words(substituted(args[1], {{"/srv/quibra", host.dir.path()},
                                                            {"/usr/local/bin/quibra", QUIBRA_BIN},
                                                            {"/var/log/quibra.log", host.dir.file("calls.log")}})))
        argv.push_back(w);
    Program xinetd(argv, "/", host.dir.file("server.out"));
    int fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    Caller caller(fd, false);
    caller.send("\0\0[GMN]Xena\0xtrn=B\0"s);
    ASSERT_TRUE(caller.wait_for("Guides for Callers")) << caller.screen() << file_text(host.dir.file("server.out"));
    caller.hang_up();
    for (int i = 0; i < 50 && host.log().find("Xena: call ends") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string log = host.log();
    EXPECT_NE(log.find("node 1 Xena: call begins: rlogin [GMN], 38400 bps, level 10, 30 minutes, from 127.0.0.1:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("node 1 Xena: call ends: carrier lost, exit code 0"), std::string::npos) << log;
}

// The example's hash, and one made as the README says (openssl passwd -6),
// let their passwords in and no others.
TEST(DoorServer, PasswordHashesAsTheReadmeMakesThem) {
    std::string made;
    if (FILE* p = popen("openssl passwd -6 harbour", "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) made += buf;
        pclose(p);
    }
    ASSERT_EQ(made.rfind("$6$", 0), 0u) << made;
    made.pop_back();
    const std::string from_hlb = "PROXY TCP4 203.0.113.5 192.0.2.1 40112 3513\r\n";
    struct Case {
        std::string extra_board, bytes;
        bool taken;
    };
    const Case cases[] = {
        {"", from_hlb + "\0secret\0[HLB]Hal\0ansi\0"s, true},
        {"", from_hlb + "\0Secret\0[HLB]Hal\0ansi\0"s, false},
        {"OSL " + made + " * 5 10 1\n", "\0harbour\0[OSL]Ole\0ansi\0"s, true},
        {"OSL " + made + " * 5 10 1\n", "\0harbor\0[OSL]Ole\0ansi\0"s, false},
    };
    for (const Case& c : cases) {
        Host host;
        write_example_boards(host);
        host.dir.write("boards.cfg", host.dir.read("boards.cfg") + c.extra_board);
        ServerCall call(host, c.extra_board.empty() ? "rlogin:fd:7,proxy" : "rlogin:fd:7");
        ASSERT_EQ(write(call.fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        std::string got = read_to_end(call.fd, c.taken ? 1500 : 5000);
        EXPECT_EQ(got.find("Exit from Quibra") != std::string::npos, c.taken) << c.bytes << "\n" << host.log();
        close(call.fd);
        EXPECT_EQ(wait_door(call.pid, 5000), 0);
    }
}

// ---- Refusals -----------------------------------------------------------------

struct Refusal {
    const char* name;
    std::string start;
    const char* logged;
    bool keep_open = false;  // the start never ends: the time limit refuses it
};
inline void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class DoorServerRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DoorServerRefusal, OneLineAndTheLogAndNothingOfTheLibrary) {
    const Refusal& r = GetParam();
    Host host;
    ServerCall call(host);
    ASSERT_EQ(write(call.fd, r.start.data(), r.start.size()), ssize_t(r.start.size()));
    if (!r.keep_open) shutdown(call.fd, SHUT_WR);
    EXPECT_EQ(read_to_end(call.fd, 8000), "\0This board is not known here\r\n"s);
    EXPECT_EQ(wait_door(call.pid, 5000), 0);
    close(call.fd);
    std::string log = host.log();
    EXPECT_TRUE(std::regex_search(log, std::regex(r.logged))) << log;
    EXPECT_EQ(log.find("call begins"), std::string::npos) << log;
    for (const char* password : {"secret", "wrongpass", "letmein", "far"})
        EXPECT_EQ(log.find(password), std::string::npos) << log;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Starts, DoorServerRefusal, ::testing::Values(
    Refusal{"UnknownTag", "\0secret\0[ZZZ]Rita\0ansi/38400\0"s, "node 1 Rita: refused: unknown board \\[ZZZ\\], from 127\\.0\\.0\\.1:"},
    Refusal{"WrongPassword", "\0wrongpass\0[HLB]Rita\0ansi/38400\0"s, "node 1 -: refused: board \\[HLB\\] gave a wrong password, from"},
    Refusal{"PasswordInTheWrongField", "\0Rita\0[HLB]secret\0ansi/38400\0"s,
            "node 1 -: refused: board \\[HLB\\] gave a wrong password \\(the password in the name's field\\), from"},
    Refusal{"PlainPasswordWrong", "\0letme\0[DPT]Rita\0ansi/38400\0"s, "refused: board \\[DPT\\] gave a wrong password"},
    Refusal{"AddressNotAllowed", "\0far\0[FAR]Rita\0ansi/38400\0"s, "refused: board \\[FAR\\] does not call from this address"},
    Refusal{"NoNuls", "Rita Remote\r\n"s, "node 1 -: refused: not an RLogin start, from"},
    Refusal{"TenKilobytesOfName", "\0secret\0"s + std::string(10240, 'A') + "\0ansi\0"s, "refused: not an RLogin start"},
    Refusal{"NulLessTerminalType", "\0secret\0[HLB]Rita\0ansi/38400"s, "refused: not an RLogin start", true},
    Refusal{"NoName", "\0secret\0[HLB]\0ansi/38400\0"s, "refused: no caller's name"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });
// clang-format on

TEST(DoorServer, ABoardWithItsCallersInIsRefusedTheNext) {
    Host host;
    ServerCall first(host);
    Caller caller(first.fd, false);
    caller.send("\0\0[ONE]First\0ansi\0"s);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    ServerCall second(host);
    std::string start = "\0\0[ONE]Second\0ansi\0"s;
    ASSERT_EQ(write(second.fd, start.data(), start.size()), ssize_t(start.size()));
    EXPECT_EQ(read_to_end(second.fd, 5000), "\0This board is not known here\r\n"s);
    EXPECT_EQ(wait_door(second.pid, 5000), 0);
    close(second.fd);
    caller.hang_up();
    EXPECT_EQ(wait_door(first.pid, 2000), 0);
    std::string log = host.log();
    EXPECT_NE(log.find("node 2 Second: refused: board [ONE] has its 1 callers in"), std::string::npos) << log;
}

// ---- Behind a balancer: the PROXY protocol's header ---------------------------

struct Proxied {
    const char* name;
    const char* line;
    std::string bytes;
    const char* logged;
    bool taken;
};

// The caller's address is the header's only where the line says a balancer
// sends one; elsewhere a header is no RLogin start.
TEST(DoorServer, ABalancersProxyHeaderNamesTheCallersAddress) {
    const std::string header = "PROXY TCP4 192.0.2.7 192.0.2.1 40112 3513\r\n";
    const std::string start = "\0far\0[FAR]Fay Far\0ansi\0"s;
    // clang-format off
    const Proxied cases[] = {
        {"header", "rlogin:fd:7,proxy", header + start, "node 1 Fay Far: call begins: rlogin \\[FAR\\].*, from 192\\.0\\.2\\.7:40112", true},
        {"no header expected", "rlogin:fd:7", header + start, "node 1 -: refused: not an RLogin start, from 127\\.0\\.0\\.1:", false},
        {"header expected, none", "rlogin:fd:7,proxy", start, "node 1 -: refused: not an RLogin start, from 127\\.0\\.0\\.1:", false},
        {"the balancer's own", "rlogin:fd:7,proxy", "PROXY UNKNOWN\r\n" + start, "refused: board \\[FAR\\] does not call from this address, from 127\\.0\\.0\\.1:", false},
        {"a header cut short", "rlogin:fd:7,proxy", "PROXY TCP4 192.0.2.7\r\n" + start, "refused: not an RLogin start", false},
    };
    // clang-format on
    for (const Proxied& c : cases) {
        Host host;
        ServerCall call(host, c.line);
        ASSERT_EQ(write(call.fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        std::string got = read_to_end(call.fd, c.taken ? 1500 : 5000);
        EXPECT_EQ(got.find("This board is not known here") == std::string::npos, c.taken) << c.name << ": " << got;
        close(call.fd);
        EXPECT_EQ(wait_door(call.pid, 5000), 0) << c.name;
        std::string log = host.log();
        EXPECT_TRUE(std::regex_search(log, std::regex(c.logged))) << c.name << "\n" << log;
    }
}

TEST(DoorServer, AHostWithEveryNodeTakenSaysSo) {
    Host host(5, 1);
    ServerCall first(host);
    Caller caller(first.fd, false);
    caller.send("\0\0[GMN]First\0ansi\0"s);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    ServerCall second(host);
    std::string start = "\0\0[GMN]Second\0ansi\0"s;
    ASSERT_EQ(write(second.fd, start.data(), start.size()), ssize_t(start.size()));
    EXPECT_EQ(read_to_end(second.fd, 5000), "\0Every node of this door server is busy: please call again later\r\n"s);
    EXPECT_EQ(wait_door(second.pid, 5000), 0);
    close(second.fd);
    caller.hang_up();
    EXPECT_EQ(wait_door(first.pid, 2000), 0);
    EXPECT_NE(host.log().find(": refused: every node is busy, from 127.0.0.1:"), std::string::npos) << host.log();
}

// ---- Nodes of its own -------------------------------------------------------

TEST(DoorServer, EachCallTakesTheFirstFreeNodeAndFreesItOnAnyEnding) {
    Host host;
    std::vector<std::unique_ptr<ServerCall>> calls;
    std::vector<std::unique_ptr<Caller>> callers;
    // Each node's attach point is named after it.
    const std::map<std::string, std::string> attach = {{"PC_ATTACH", host.dir.file("node%N.sock")}};
    auto is_socket = [&](int node) {
        struct stat st {};
        return stat(host.dir.file("node" + std::to_string(node) + ".sock").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    };
    for (const char* name : {"Ann", "Bob", "Cy"}) {
        calls.push_back(std::make_unique<ServerCall>(host, "rlogin:fd:7", attach));
        callers.push_back(std::make_unique<Caller>(calls.back()->fd, false));
        callers.back()->send("\0\0[GMN]"s + name + "\0ansi\0"s);
        ASSERT_TRUE(callers.back()->wait_for("Exit from Quibra")) << name;
    }
    EXPECT_TRUE(is_socket(1) && is_socket(2) && is_socket(3));
    EXPECT_FALSE(is_socket(4));
    // Node 2 ends by a hang-up, node 1 is killed outright: both are free again.
    callers[1]->hang_up();
    EXPECT_EQ(wait_door(calls[1]->pid, 2000), 0);
    kill(calls[0]->pid, SIGKILL);
    wait_door(calls[0]->pid, 2000);
    ServerCall next(host);
    Caller c1(next.fd, false);
    c1.send("\0\0[GMN]Dee\0ansi\0"s);
    ASSERT_TRUE(c1.wait_for("Exit from Quibra"));
    ServerCall after(host);
    Caller c2(after.fd, false);
    c2.send("\0\0[GMN]Eve\0ansi\0"s);
    ASSERT_TRUE(c2.wait_for("Exit from Quibra"));
    for (Caller* c : {&c1, &c2, callers[2].get()}) c->send("x");
    EXPECT_EQ(wait_door(next.pid, 5000), 0);
    EXPECT_EQ(wait_door(after.pid, 5000), 0);
    EXPECT_EQ(wait_door(calls[2]->pid, 5000), 0);
    EXPECT_FALSE(is_socket(2) || is_socket(3));
    std::string log = host.log();
    for (const char* line : {"node 1 Ann: call begins", "node 2 Bob: call begins", "node 3 Cy: call begins",
                             "node 1 Dee: call begins", "node 2 Eve: call begins", "node 3 Cy: call ends"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// ---- A bad boards file ---------------------------------------------------------

struct BadBoards {
    const char* text;
    const char* message;
};

TEST(DoorServer, TheCheckOfAGoodHostFindsNothing) {
    Host host;
    write_example_boards(host);
    PipeResult check = run_with_pipes(
        DoorRun{{"--check", "-c", "rlogin:stdio", "door.cfg"}, {{"PC_CONSOLE", "none"}}, host.dir.path()}, "");
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.code, 0);
}

TEST(DoorServer, ABadBoardsFileIsOneLineNamingItsLine) {
    // clang-format off
    const BadBoards cases[] = {
        {"nodes 4\nHLB secret 127.0.0.1 20 60\n", "boards.cfg line 2: use nodes N, locks FOLDER, or TAG PASSWORD FROM LEVEL MINUTES CALLERS!"},
        {"HLB secret 127.0.0.1 twenty 60 5\n", "boards.cfg line 1: the level must be 0-32767, not 'twenty'!"},
        {"# none\nHLB secret 127.0.0.1 20 0 5\n", "boards.cfg line 2: the minutes must be 1-1440, not '0'!"},
        {"HLB secret 127.0.0.300 20 60 5\n", "boards.cfg line 1: the addresses are not a list of addresses and networks (or *)!"},
        {"HLB - * 20 60 5\n", "boards.cfg line 1: a board with no password must name the addresses it calls from!"},
        {"HLB $y$nonsense 127.0.0.1 20 60 5\n", "boards.cfg line 1: the password hash is not one libcrypt can check!"},
        {"HLB a * 1 1 1\nhlb b * 1 1 1\n", "boards.cfg line 2: a second board of the same tag!"},
        {"TOOLONGTAG a * 1 1 1\n", "boards.cfg line 1: a board's tag is 1-6 letters and digits!"},
        {"nodes 0\n", "boards.cfg line 1: nodes must be 1-32767, not '0'!"},
        {"nodes 4\n# no board yet\n", "boards.cfg names no board!"},
        {"locks /nonexistent/run\nHLB a * 1 1 1\n", "Unable to make the lock files in /nonexistent/run!"},
    };
    // clang-format on
    for (const BadBoards& c : cases) {
        Host host;
        host.dir.write("boards.cfg", c.text);
        int fds[2], out[2];
        tcp_pair(fds);
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = spawn_door(DoorRun{{"-c", "rlogin:fd:7", "door.cfg"}, {{"PC_CONSOLE", "none"}}, host.dir.path()},
                               {{fds[1], 7}, {out[1], 1}});
        close(fds[1]);
        close(out[1]);
        EXPECT_EQ(read_to_end(out[0], 5000), "\u25a0 ERROR: "s + c.message + "\n") << c.text;
        EXPECT_EQ(wait_door(pid, 5000), 1) << c.text;
        EXPECT_EQ(read_to_end(fds[0], 1000), "") << c.text;  // the caller is told nothing
        close(out[0]);
        close(fds[0]);
        // --check finds the same in the boards file (a check reads no start).
        std::string m = c.message;
        if (m.rfind("boards.cfg", 0) != 0) continue;
        PipeResult check = run_with_pipes(
            DoorRun{{"--check", "-c", "rlogin:stdio", "door.cfg"}, {{"PC_CONSOLE", "none"}}, host.dir.path()}, "");
        EXPECT_EQ(check.out, m.substr(0, m.size() - 1) + "\n") << c.text;
        EXPECT_EQ(check.code, 1) << c.text;
    }
}

// ---- Two hosts behind HAProxy ----------------------------------------------------

// A door-server host as examples/door-server/quibra-rlogin@.service starts
// its calls, behind a balancer that sends the PROXY header (rlogin:stdio,proxy).
std::unique_ptr<Program> start_host(const Host& host, int port) {
    std::string unit = file_text(EXAMPLES_DIR "/door-server/quibra-rlogin@.service");
    std::smatch exec;
    EXPECT_TRUE(std::regex_search(unit, exec, std::regex("\nExecStart=([^\n]*)\n")));
    std::string command = substituted(exec[1], {{"/usr/local/bin/quibra", QUIBRA_BIN},
                                                {"/var/log/quibra.log", host.dir.file("calls.log")},
                                                {"/srv/quibra/", host.dir.path() + "/"},
                                                {"rlogin:stdio", "rlogin:stdio,proxy"}});
    std::vector<std::string> argv = {
        "systemd-socket-activate", "--inetd", "-a", "-l", "127.0.0.1:" + std::to_string(port), "env",
        "PC_CONSOLE=none"};
    for (const std::string& w : words(command)) argv.push_back(w);
    return std::make_unique<Program>(argv, host.dir.path(), host.dir.file("server.out"));
}

int count_of(const std::string& text, const std::regex& r) {
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), r), std::sregex_iterator()));
}

TEST(DoorServer, FiftyCallersOfThreeBoardsThroughHaproxyToTwoHosts) {
    if (access("/usr/sbin/haproxy", X_OK) != 0) GTEST_SKIP() << "haproxy is not installed";
    constexpr int kCallers = 50;
    constexpr int kNodes = 40;
    Host a(kCallers, kNodes), b(kCallers, kNodes);
    int pa = free_tcp_port(), pb = free_tcp_port(), front = free_tcp_port();
    auto host_a = start_host(a, pa);
    auto host_b = start_host(b, pb);
    TempDir balancer;
    balancer.write("haproxy.cfg", substituted(file_text(EXAMPLES_DIR "/door-server/haproxy.cfg"),
                                              {{"bind :3513", "bind 127.0.0.1:" + std::to_string(front)},
                                               {"192.0.2.11:3513", "127.0.0.1:" + std::to_string(pa)},
                                               {"192.0.2.12:3513", "127.0.0.1:" + std::to_string(pb)}}));
    Program haproxy({"/usr/sbin/haproxy", "-db", "-f", balancer.file("haproxy.cfg")}, balancer.path(),
                    balancer.file("haproxy.out"));
    // Each board's connector in turn: a password, none, a plain one.
    const std::string client[3] = {"secret", "", "letmein"};
    const std::string tag[3] = {"HLB", "GMN", "DPT"};
    std::vector<std::unique_ptr<Caller>> callers;
    for (int i = 0; i < kCallers; ++i) {
        int fd = connect_tcp(front);
        ASSERT_GE(fd, 0);
        callers.push_back(std::make_unique<Caller>(fd, false));
        std::string name = "Caller " + std::to_string(i + 1);
        callers.back()->send("\0"s + client[i % 3] + "\0["s + tag[i % 3] + "]" + name + "\0ansi\0"s);
    }
    for (int i = 0; i < kCallers; ++i)
        ASSERT_TRUE(callers[size_t(i)]->wait_for("Exit from Quibra", 30000))
            << "caller " << i + 1 << "\n"
            << a.log() << b.log() << file_text(a.dir.file("server.out")) << file_text(balancer.file("haproxy.out"));
    for (auto& c : callers) c->send("x");
    std::string la, lb;
    std::regex ended(": call ends: caller's choice, exit code 0\n");
    for (int waited = 0; waited < 300; ++waited) {
        la = a.log();
        lb = b.log();
        if (count_of(la, ended) + count_of(lb, ended) == kCallers) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(count_of(la, ended) + count_of(lb, ended), kCallers) << la << lb;
    // Every call was on a node of its own host, from the caller's address;
    // all were in at once, so no host gave one node twice.
    std::regex begins(
        "node ([0-9]+) Caller ([0-9]+): call begins: rlogin \\[(HLB|GMN|DPT)\\], 38400 bps, level "
        "[0-9]+, [0-9]+ minutes, from 127\\.0\\.0\\.1:[0-9]+\n");
    std::set<int> names;
    for (const std::string* log : {&la, &lb}) {
        std::set<int> nodes;
        for (auto m = std::sregex_iterator(log->begin(), log->end(), begins); m != std::sregex_iterator(); ++m) {
            int node = std::stoi((*m)[1]);
            EXPECT_TRUE(node >= 1 && node <= kNodes) << node;
            EXPECT_TRUE(nodes.insert(node).second) << "node " << node << " twice\n" << *log;
            names.insert(std::stoi((*m)[2]));
        }
        EXPECT_GT(nodes.size(), 0u) << "a host with no call";
        EXPECT_EQ(log->find("refused"), std::string::npos) << *log;
    }
    EXPECT_EQ(int(names.size()), kCallers);
}

}  // namespace
