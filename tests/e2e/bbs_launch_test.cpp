// Every recipe in examples/bbs/NAME/launch*.json, started as that BBS starts
// a door: the installed door (cmake --install into a prefix of its own), the
// command run with or without a shell, the BBS's codes substituted as it
// substitutes them, its working directory, its descriptors (a loopback
// socket, a pseudo-terminal cooked or raw, a connect-back socket, the
// caller's own socket, a session socket, an accepted socket, a socket unit
// through systemd-socket-activate), its drop file written where and how it
// writes it, and a telnet front end where the BBS speaks telnet to the
// caller itself (relaying the door's bytes as it does: ENiGMA½ re-encodes
// them). The caller is a telnet client on an ANSI-BBS terminal, or a UTF-8
// one, with rz for downloads; the door keeps a call log. The same files are
// what each BBS's README.md tells the sysop to type.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "caller.h"
#include "door_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- The recipes as committed ------------------------------------------------------

struct Recipe {
    std::string name;  // for the test's name: the folder, and the file's variant
    std::string folder;
    std::string bbs, command, startup_dir, io, drop;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool binary = false;
};
inline void PrintTo(const Recipe& r, std::ostream* os) { *os << r.name; }

std::vector<Recipe> recipes() {
    std::vector<Recipe> out;
    for (const auto& dir : fs::directory_iterator(fs::path(EXAMPLES_DIR) / "bbs"))
        for (const auto& f : fs::directory_iterator(dir.path())) {
            std::string file = f.path().filename().string();
            if (file.rfind("launch", 0) != 0 || f.path().extension() != ".json") continue;
            nlohmann::json j = nlohmann::json::parse(file_text(f.path().string()));
            Recipe r;
            r.folder = dir.path().filename().string();
            r.name = r.folder + (file == "launch.json" ? "" : "_" + file.substr(7, file.size() - 12));
            r.bbs = j.at("bbs");
            r.command = j.at("command");
            r.io = j.at("io");
            r.drop = j.at("drop");
            r.binary = j.at("binary");
            r.startup_dir = j.value("startup_dir", "");
            r.args = j.value("args", std::vector<std::string>{});
            r.env = j.value("env", std::map<std::string, std::string>{});
            out.push_back(r);
        }
    std::sort(out.begin(), out.end(), [](const Recipe& a, const Recipe& b) { return a.name < b.name; });
    return out;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// ---- The installed door ------------------------------------------------------------

// cmake --install of this build into a prefix of the test's own; the sample
// library is its share/quibra. /usr/local in a recipe stands for the prefix.
class Installed {
   public:
    Installed() : prefix_("quibra-prefix") {
        std::string cmd = std::string("'") + CMAKE_BIN + "' --install '" + BUILD_DIR + "' --prefix '" + prefix_.path() +
                          "' >/dev/null";
        ok_ = std::system(cmd.c_str()) == 0;
    }
    bool ok() const { return ok_; }
    std::string library() const { return prefix_.path() + "/share/quibra"; }
    // A value as the sysop typed it, on this machine.
    std::string placed(const std::string& v) const {
        return replaced(replaced(v, "@LIBRARY@", library()), "/usr/local/", prefix_.path() + "/");
    }

   private:
    TempDir prefix_;
    bool ok_ = false;
};

Installed& installed() {
    static Installed i;
    return i;
}

// ---- The caller's record, as each BBS writes it -----------------------------------

constexpr int kNode = 2;
constexpr int kMinutes = 45;
constexpr int kHandle = 5;    // the descriptor a BBS hands its socket over as
constexpr int kNotGiven = 9;  // a descriptor the door does not have
const char kName[] = "Rita Remote";

std::string door32_sys(int comm, int handle, int minutes, const char* eol) {
    const std::vector<std::string> lines = {std::to_string(comm),
                                            std::to_string(handle),
                                            "38400",
                                            "Some BBS 1.0",
                                            "17",
                                            kName,
                                            "Rita",
                                            "20",
                                            std::to_string(minutes),
                                            "1",
                                            std::to_string(kNode)};
    std::string out;
    for (const std::string& l : lines) out += l + eol;
    return out;
}

// CHAIN.TXT as WWIV 5 writes it for a caller on its telnet server (LF):
// the caller's number, alias, real name, callsign, age, sex, gold, last
// call, screen width and lines, level, co-sysop, sysop, ANSI, remote, the
// seconds left ("%8ld.00"), the gfiles and data folders, the log, the rate,
// the port, the BBS, the sysop, the logon time and the seconds used, the
// transfer counts, "8N1", the port's rate, the net node, three flags, the
// AR and DAR.
std::string chain_txt(int minutes) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%8ld.00", 60L * minutes);
    const std::vector<std::string> lines = {
        "17",    "Rita",     kName,       "",      "30",  "F",     "      0.00", "12/31/26", "80",       "25",
        "20",    "0",        "0",         "1",     "1",   seconds, "gfiles/",    "data/",    "temp.log", "38400",
        "1",     "Some BBS", "The Sysop", "68400", "120", "0",     "0",          "12",       "3",        "8N1",
        "38400", "1",        "N",         "N",     "N",   "0",     "0"};
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// %X codes: each known one replaced, an unknown one kept or (Mystic) dropped.
std::string percent_codes(const std::string& s, const std::map<char, std::string>& codes, bool drop_unknown) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        auto it = codes.find(s[++i]);
        if (it != codes.end()) out += it->second;
        else if (!drop_unknown) out += std::string("%") + s[i];
    }
    return out;
}

std::string brace_codes(std::string s, const std::map<std::string, std::string>& codes) {
    for (const auto& [k, v] : codes) s = replaced(s, "{" + k + "}", v);
    return s;
}

std::vector<std::string> split_blanks(const std::string& s) {
    std::vector<std::string> out;
    std::string word;
    for (char c : s) {
        if (c == ' ') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// ---- How each BBS starts the door -------------------------------------------------

// How the caller's line reaches the door.
enum class Link {
    LoopbackSocket,  // an inherited loopback socket at kHandle; standard I/O on /dev/null
    Pty,             // standard I/O on a pseudo-terminal the door's session owns, cooked unless binary
    ConnectBack,     // the BBS listens on loopback and the door connects; standard I/O on a pseudo-terminal
    CallersSocket,   // the caller's own telnet socket at kHandle
    SessionSocket,   // standard input and output on a Unix socket the BBS bridges to the caller
    Accepted012,     // the accepted socket on descriptors 0, 1 and 2
    Activated,       // systemd-socket-activate --inetd: the socket on 0 and 1, standard error its own
};

struct Plan {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    std::string cwd;
    Link link = Link::Pty;
    bool front_end = false;                     // the BBS speaks telnet to the caller and relays the door's line
    bool guest = false;                         // no drop file: a guest call
    std::string drop_file;                      // the drop file written, for the reference call
    bool stderr_to_log = false;                 // on a pseudo-terminal, standard error goes to the BBS's log
    int port = 0;                               // where an activator listens
    std::string config = "door32.cfg";          // the library's configuration the recipe names
    std::string call_log;                       // the door's call log (QUIBRA_LOG, as the sysop sets it)
    Caller::Kind kind = Caller::Kind::AnsiBbs;  // the caller's terminal
    // What a front end makes of the door's bytes on their way to the caller
    // (nothing when empty).
    std::function<std::string(const std::string&)> relay;
};

// ENiGMA½'s relay of what the door sends: decoded from the door's
// `encoding` (code page 437) and written for the caller's terminal as
// ENiGMA chose its encoding (UTF-8 for an xterm-like one, code page 437 for
// an ANSI-BBS one), every LF becoming CR LF on the way (its terminal's
// line-feed conversion).
std::string enigma_relay(const std::string& door, bool utf8_caller) {
    static const std::vector<std::string> kUtf8 = [] {  // bytes 80h-FFh of code page 437 in UTF-8
        std::vector<std::string> out;
        iconv_t cd = iconv_open("UTF-8", "CP437");
        for (int b = 0x80; b <= 0xff; ++b) {
            char in = char(b), buf[8];
            char *from = &in, *to = buf;
            size_t left = 1, room = sizeof buf;
            iconv(cd, &from, &left, &to, &room);
            out.emplace_back(buf, size_t(to - buf));
        }
        iconv_close(cd);
        return out;
    }();
    std::string out;
    for (char c : door) {
        auto b = static_cast<unsigned char>(c);
        if (c == '\n') out += "\r\n";
        else if (utf8_caller && b >= 0x80) out += kUtf8[b - 0x80];
        else out += c;
    }
    return out;
}

// The BBS's own directory, its drop file in it.
void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::map<std::string, std::string> plain_env(const std::string& home) {
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home}};
}

// Each BBS as its documentation and sources describe it (see the README of
// its folder): what it runs, in which directory, with which descriptors.
Plan plan_for(const Recipe& r, const std::string& bbs_dir, int srv_port, Caller::Kind kind = Caller::Kind::AnsiBbs) {
    const Installed& in = installed();
    Plan p;
    p.kind = kind;
    std::string command = in.placed(r.command);
    std::vector<std::string> args;
    for (const std::string& a : r.args) args.push_back(in.placed(a));
    p.cwd = r.startup_dir.empty() ? bbs_dir : in.placed(r.startup_dir);
    p.env = plain_env(bbs_dir);
    for (const auto& [k, v] : r.env) p.env[k] = v;
    std::string node = std::to_string(kNode);
    // The drop files modelled: DOOR32.SYS as each BBS writes it, WWIV's CHAIN.TXT, or none (a guest).
    p.guest = r.drop == "none";
    EXPECT_TRUE(p.guest || r.drop == "DOOR32" || (r.drop == "CHAIN" && r.bbs == "wwiv"))
        << r.name << ": drop file " << r.drop << " is not modelled";
    EXPECT_EQ(p.guest, r.bbs == "xinetd" || r.bbs == "systemd") << r.name << ": " << r.bbs << " writes no drop file";
    if (r.bbs == "synchronet") {
        // Split on blanks and run without a shell; DOOR32.SYS upper case in the node directory.
        std::string dir = bbs_dir + "/node" + node + "/";
        p.drop_file = dir + "DOOR32.SYS";
        bool socket = r.io == "socket";
        write_file(p.drop_file, door32_sys(2, socket ? kHandle : kNotGiven, kMinutes, "\n"));
        command = percent_codes(command, {{'f', p.drop_file}, {'#', node}, {'H', std::to_string(kHandle)}, {'n', dir}},
                                false);
        p.argv = split_blanks(command);
        p.link = socket ? Link::LoopbackSocket : Link::Pty;
        p.front_end = true;
        p.stderr_to_log = true;
    } else if (r.bbs == "mystic") {
        // /bin/sh -c in the BBS's directory; door32.sys lower case in tempN/, comm type 2, handle 0.
        std::string dir = bbs_dir + "/temp" + node + "/";
        p.drop_file = dir + "door32.sys";
        write_file(p.drop_file, door32_sys(2, 0, kMinutes, "\n"));
        std::map<char, std::string> codes = {
            {'0', "1"},         {'1', "1"},          {'2', "38400"}, {'3', node},
            {'4', "127.0.0.1"}, {'5', "localhost"},  {'#', "17"},    {'T', std::to_string(kMinutes)},
            {'P', dir},         {'U', "Rita_Remote"}};
        p.argv = {"/bin/sh", "-c", percent_codes(command, codes, true)};
        p.front_end = true;
    } else if (r.bbs == "enigma") {
        // Spawned directly on a pty, codes in args only, the environment exactly the config's.
        std::string dir = bbs_dir + "/drop/node" + node;
        p.drop_file = dir + "/door32.sys";
        bool socket = r.io == "socket";
        write_file(p.drop_file, door32_sys(socket ? 2 : 0, socket ? -1 : 0, kMinutes, "\r\n"));
        std::map<std::string, std::string> codes = {{"dropFilePath", p.drop_file},
                                                    {"dropFile", "door32.sys"},
                                                    {"node", node},
                                                    {"srvPort", std::to_string(srv_port)},
                                                    {"userId", "17"},
                                                    {"userName", "Rita"},
                                                    {"cwd", p.cwd}};
        p.argv = {command};
        for (const std::string& a : args) p.argv.push_back(brace_codes(a, codes));
        p.env.clear();
        for (const auto& [k, v] : r.env) p.env[k] = v;
        p.link = socket ? Link::ConnectBack : Link::Pty;
        p.front_end = true;
        bool utf8 = kind == Caller::Kind::XtermUtf8;
        p.relay = [utf8](const std::string& door) { return enigma_relay(door, utf8); };
        // The library as its README sets it up for ENiGMA: sendfile.bat's sz
        // escapes every control code (ENiGMA makes each LF a CR LF).
        std::string lib = bbs_dir + "/library";
        fs::copy(p.cwd, lib, fs::copy_options::recursive);
        std::string script = replaced(file_text(lib + "/sendfile.bat"), "sz -b --", "sz -b -e --");
        std::string readme = file_text(std::string(EXAMPLES_DIR) + "/bbs/" + r.folder + "/README.md");
        for (const char* line : {"exec sz -b -e -- \"$@\"", "exec sz -b -e -- \"$what\""}) {
            EXPECT_NE(script.find(line), std::string::npos) << line;  // the script has the lines the README gives
            EXPECT_NE(readme.find(line), std::string::npos) << line;
        }
        write_file(lib + "/sendfile.bat", script);
        p.cwd = lib;
    } else if (r.bbs == "wwiv") {
        // /bin/bash -c; door32.sys lower case, comm type 0 with the caller's socket, 60 x the minutes.
        std::string dir = bbs_dir + "/e/" + node + "/temp/";
        p.drop_file = dir + "door32.sys";
        write_file(dir + "door32.sys", door32_sys(0, kHandle, 60 * kMinutes, "\n"));
        p.drop_file = dir + "chain.txt";
        p.config = "chain.cfg";
        write_file(p.drop_file, chain_txt(kMinutes));
        std::map<char, std::string> codes = {{'E', dir + "door32.sys"},
                                             {'C', dir + "chain.txt"},
                                             {'N', node},
                                             {'H', std::to_string(kHandle)},
                                             {'T', std::to_string(kMinutes)}};
        p.argv = {"/bin/bash", "-c", percent_codes(command, codes, false)};
        p.link = Link::CallersSocket;
    } else if (r.bbs == "maximus") {
        // /bin/sh -c, each _ of the menu argument a blank; drop files in nodeXX/ (hex).
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x", kNode);
        std::string dir = bbs_dir + "/node" + hex;
        p.drop_file = dir + "/door32.sys";
        write_file(p.drop_file, door32_sys(2, 0, kMinutes, "\n"));
        std::string line = percent_codes(replaced(command, "_", " "), {{'k', node}, {'#', dir}}, false);
        p.argv = {"/bin/sh", "-c", line};
        p.link = Link::SessionSocket;
        p.front_end = true;
    } else if (r.bbs == "mbse") {
        // /bin/sh -c on the caller's own terminal; drop files CR LF in the user's home (/H).
        std::string home = bbs_dir + "/home/rita";
        p.drop_file = home + "/door32.sys";
        write_file(p.drop_file, door32_sys(2, 0, kMinutes, "\r\n"));
        p.env["HOME"] = home;
        p.argv = {"/bin/sh", "-c", replaced(command, "/H", home)};
        p.front_end = true;
    } else if (r.bbs == "xinetd") {
        // server and server_args, exec'd in / with the socket on 0, 1 and 2; no drop file.
        p.argv = {command};
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        p.cwd = "/";
        p.link = Link::Accepted012;
    } else if (r.bbs == "systemd") {
        // systemd-socket-activate as Accept=yes: ExecStart split on blanks, WorkingDirectory,
        // Environment; the socket on 0 and 1, standard error as the activator's (the journal).
        p.port = free_tcp_port();
        p.argv = {"/usr/bin/systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(p.port), "--inetd", "-a"};
        for (const auto& [k, v] : r.env) p.argv.insert(p.argv.end(), {"-E", k + "=" + v});
        p.argv.insert(p.argv.end(), {"-E", "QUIBRA_LOG=" + bbs_dir + "/calls.log"});
        for (const std::string& a : split_blanks(command)) p.argv.push_back(a);
        p.env = {{"PATH", "/usr/bin:/bin"}};
        p.link = Link::Activated;
    } else {
        ADD_FAILURE() << r.name << ": no model of how " << r.bbs << " starts a door";
    }
    // The call log the sysop keeps, in the environment the door gets.
    p.call_log = bbs_dir + "/calls.log";
    if (p.link != Link::Activated) p.env["QUIBRA_LOG"] = p.call_log;
    return p;
}

// ---- The BBS's side of the line ----------------------------------------------------

int accept_within(int listener, int ms) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return accept(listener, nullptr, nullptr);
}

// The child's side: descriptors as the plan says (from -> to), everything
// else closed, then the command.
[[noreturn]] void exec_plan(const Plan& p, const std::vector<std::pair<int, int>>& fds, bool raw_tty) {
    place_descriptors(fds);
    if (raw_tty) {
        termios t{};
        tcgetattr(0, &t);
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
    }
    if (chdir(p.cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> env;
    for (const auto& [k, v] : p.env) env.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (const std::string& a : p.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// The BBS's telnet server for the caller, relaying the door's line both
// ways. When the caller hangs up it closes the door's line; when the door's
// line ends (the door is gone) it ends the relay.
class FrontEnd {
   public:
    FrontEnd(int caller, int door, std::function<std::string(const std::string&)> relay)
        : caller_(caller), door_(door), relay_(std::move(relay)) {
        static const telnet_telopt_t kOptions[] = {{TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
                                                   {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                   {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                   {-1, 0, 0}};
        telnet_ = telnet_init(kOptions, on_event, 0, this);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        thread_ = std::thread([this] { run(); });
    }
    ~FrontEnd() {
        thread_.join();
        telnet_free(telnet_);
        if (caller_ >= 0) close(caller_);
        if (door_ >= 0) close(door_);
    }

   private:
    static void on_event(telnet_t*, telnet_event_t* ev, void* user) {
        auto* f = static_cast<FrontEnd*>(user);
        if (ev->type == TELNET_EV_DATA) write_all(f->door_, ev->data.buffer, ev->data.size);
        if (ev->type == TELNET_EV_SEND) write_all(f->caller_, ev->data.buffer, ev->data.size);
    }
    static void write_all(int fd, const char* p, size_t n) {
        while (n > 0 && fd >= 0) {
            ssize_t w = write(fd, p, n);
            if (w <= 0) return;
            p += w;
            n -= size_t(w);
        }
    }
    void run() {
        char buf[8192];
        for (;;) {
            pollfd p[2] = {{caller_, POLLIN, 0}, {door_, POLLIN, 0}};
            if (poll(p, 2, 20000) <= 0) return;
            if (p[0].revents) {
                ssize_t n = read(caller_, buf, sizeof buf);
                if (n <= 0) {  // the caller hung up: the BBS drops the door's line
                    close(door_);
                    door_ = -1;
                    return;
                }
                telnet_recv(telnet_, buf, size_t(n));
            }
            if (p[1].revents) {
                ssize_t n = read(door_, buf, sizeof buf);
                if (n <= 0) {  // the door is gone (a pseudo-terminal says EIO)
                    close(caller_);
                    caller_ = -1;
                    return;
                }
                if (!relay_) {
                    telnet_send(telnet_, buf, size_t(n));
                } else {
                    std::string out = relay_(std::string(buf, size_t(n)));
                    telnet_send(telnet_, out.data(), out.size());
                }
            }
        }
    }

    int caller_, door_;
    std::function<std::string(const std::string&)> relay_;
    telnet_t* telnet_ = nullptr;
    std::thread thread_;
};

// Reaps what has ended of the door and everything it started (this process
// is their subreaper); false once nothing is left.
bool reap(pid_t launched, int& code) {
    for (;;) {
        int st = 0;
        pid_t pid = waitpid(-1, &st, WNOHANG);
        if (pid == launched) code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (pid < 0 && errno == ECHILD) return false;
        if (pid <= 0) return true;
    }
}

// A door started as the BBS starts it, with the caller on the line. Whatever
// of it is still running at the end is killed.
struct Launched {
    pid_t pid = -1;
    std::unique_ptr<Caller> caller;
    int line = -1;  // the caller's end, which caller reads
    std::unique_ptr<FrontEnd> front;
    std::vector<int> bbs_fds;   // what the BBS keeps open while the door runs
    std::string activator_log;  // where an activator that outlives its doors reports them

    // Waits until the door and everything it started have ended; the
    // launched process's exit code, or -1 when they have not within
    // timeout_ms.
    int wait_all(int timeout_ms) {
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        int code = -1;
        if (!activator_log.empty()) {
            // The activator reaps the door and says so: "Child PID died with code N".
            static const std::string kDied = " died with code ";
            for (;;) {
                std::string log = file_text(activator_log);
                size_t at = log.find(kDied);
                if (at != std::string::npos) return std::atoi(log.c_str() + at + kDied.size());
                if (Clock::now() > end) return -1;
                usleep(10000);
            }
        }
        while (reap(pid, code)) {
            if (Clock::now() > end) return -1;
            usleep(10000);
        }
        pid = -1;
        return code;
    }
    Launched() = default;
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;
    ~Launched() {
        if (pid > 0) kill(-pid, SIGKILL);  // its session's process group
        front.reset();
        for (int fd : bbs_fds) close(fd);
        int code = 0;
        auto end = Clock::now() + std::chrono::seconds(2);
        while (pid > 0 && reap(pid, code) && Clock::now() < end) usleep(10000);
    }
};

void launch(Launched& l, const Plan& p, const std::string& bbs_dir, int listener, bool binary) {
    int log = open((bbs_dir + "/bbs.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int null = open("/dev/null", O_RDWR);
    int caller_end = -1, bbs_end = -1;
    auto start = [&](const std::vector<std::pair<int, int>>& fds) {
        l.pid = fork();
        if (l.pid == 0) {
            setsid();
            exec_plan(p, fds, false);
        }
    };
    switch (p.link) {
        case Link::LoopbackSocket: {
            int fds[2];
            tcp_pair(fds);
            start({{null, 0}, {null, 1}, {log, 2}, {fds[1], kHandle}});
            close(fds[1]);
            bbs_end = fds[0];
            break;
        }
        case Link::CallersSocket: {
            int fds[2];
            tcp_pair(fds);
            start({{null, 0}, {null, 1}, {log, 2}, {fds[1], kHandle}});
            l.bbs_fds.push_back(fds[1]);  // the BBS keeps its caller's connection
            caller_end = fds[0];
            break;
        }
        case Link::SessionSocket: {
            int fds[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
            start({{fds[1], 0}, {fds[1], 1}, {log, 2}});
            close(fds[1]);
            bbs_end = fds[0];
            break;
        }
        case Link::Pty:
        case Link::ConnectBack: {
            winsize ws{};
            ws.ws_row = 25;
            ws.ws_col = 80;
            int master = -1;
            l.pid = forkpty(&master, nullptr, nullptr, &ws);
            if (l.pid == 0)
                exec_plan(p, {{0, 0}, {1, 1}, {p.stderr_to_log ? log : 2, 2}}, binary && p.link == Link::Pty);
            if (p.link == Link::Pty) {
                bbs_end = master;
            } else {
                l.bbs_fds.push_back(master);  // read by no one, as the BBS ignores it
                bbs_end = accept_within(listener, 15000);
            }
            break;
        }
        case Link::Accepted012: {
            int port = 0;
            int ear = loopback_listener(port);
            caller_end = connect_tcp(port);
            int conn = accept_within(ear, 15000);
            close(ear);
            start({{conn, 0}, {conn, 1}, {conn, 2}});
            close(conn);
            break;
        }
        case Link::Activated:
            start({{null, 0}, {null, 1}, {log, 2}});
            caller_end = connect_tcp(p.port);
            l.activator_log = bbs_dir + "/bbs.log";
            break;
    }
    close(log);
    close(null);
    if (p.front_end) {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        caller_end = fds[0];
        l.front = std::make_unique<FrontEnd>(fds[1], bbs_end, p.relay);
    }
    l.line = caller_end;
    l.caller = std::make_unique<Caller>(caller_end, true, p.kind);
}

// The keys of the call up to the menu: a guest types a name first.
bool to_the_menu(Caller& c, bool guest) {
    if (guest) {
        if (!c.wait_for("Please enter your name: ", 15000)) return false;
        c.send(std::string(kName) + "\r");
    }
    return c.wait_for("Exit from Quibra", 15000);
}

// What the door alone sends on this drop file and library, on a plain line
// of eight-bit bytes: every byte from the first to the last.
std::string reference(const Plan& p) {
    std::vector<std::string> args = {"-c", "fd:7,cp437"};
    if (p.guest) {
        args.insert(args.end(), {"door.cfg", "GUEST"});
    } else {
        args.insert(args.end(), {"-d", p.drop_file, "-n", std::to_string(kNode), p.config});
    }
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t pid = spawn_door(DoorRun{args, {{"PC_CONSOLE", "none"}}, installed().library()}, {{sv[1], 7}});
    close(sv[1]);
    Caller c(sv[0], false);
    if (!to_the_menu(c, p.guest)) return "(the reference call did not reach the menu)";
    c.send("x");
    c.read_on(2000);
    wait_door(pid, 10000);
    return c.received();
}

// The charset probe (with the measure of the screen) and its blanking, the
// cursor back on the row the caller's terminal answered, when the line
// finds out the caller's character set.
const std::string kProbe = "\r\xc3\xa9\x1b[6n\x1b[999;999H\x1b[6n\x1b[1;1H\r      \r";

std::string shown(const std::string& s, size_t at) {
    std::string out;
    for (size_t i = at; i < s.size() && i < at + 60; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 32 && c < 127) out += char(c);
        else out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    }
    return out;
}

class BbsRecipe : public ::testing::TestWithParam<Recipe> {
   protected:
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    void SetUp() override { ASSERT_TRUE(installed().ok()); }

    // The door started from the recipe as its BBS starts it, with the
    // caller at the menu.
    void start_to_the_menu(Caller::Kind kind = Caller::Kind::AnsiBbs) {
        const Recipe& r = GetParam();
        launched_ = std::make_unique<Launched>();  // a call before it ends first
        bbs = std::make_unique<TempDir>("bbs-" + r.bbs);
        int port = 0;
        int listener = loopback_listener(port);
        plan = plan_for(r, bbs->path(), port, kind);
        launch(*launched_, plan, bbs->path(), listener, r.binary);
        close(listener);
        ASSERT_TRUE(to_the_menu(*launched_->caller, plan.guest))
            << launched_->caller->screen() << "\nBBS log: " << bbs->read("bbs.log");
    }
    Launched& launched() { return *launched_; }
    std::unique_ptr<TempDir> bbs;
    Plan plan;
    std::unique_ptr<Launched> launched_;  // ended before bbs goes
};

// What each recipe's call gives the caller, as the door's call log shows
// it: every BBS here gives the caller 45 minutes (in the form its drop
// files hold them); a guest has door.cfg's 30. Every recipe has its row.
const std::map<std::string, int> kMinutesShown = {
    {"enigma", kMinutes},
    {"enigma_stdio", kMinutes},
    {"maximus", kMinutes},
    {"mbse", kMinutes},
    {"mystic", kMinutes},
    {"synchronet", kMinutes},
    {"synchronet_stdio", kMinutes},
    {"systemd", 30},
    {"wwiv", kMinutes},
    {"xinetd", 30},
};

// The rest of the first line of the log after `event` ("" when there is none).
std::string logged(const std::string& log, const std::string& event) {
    size_t at = log.find(event);
    if (at == std::string::npos) return "";
    at += event.size();
    return log.substr(at, log.find('\n', at) - at);
}

// The minutes of the call's first line, "call begins: TYPE, RATE bps, level N, M minutes…"; -1 when there is none.
int minutes_logged(const std::string& log) {
    std::string begins = logged(log, ": call begins: ");
    size_t at = begins.find(" minutes");
    if (at == std::string::npos) return -1;
    size_t from = begins.rfind(", ", at);
    return from == std::string::npos ? -1 : std::atoi(begins.c_str() + from + 2);
}

// The menu on the caller's screen, X ends the door with exit code 0, and
// the caller got the door's screens and nothing else; the call log gives
// the caller's minutes.
TEST_P(BbsRecipe, XEndsTheCallAndTheCallerGotOnlyTheDoorsScreens) {
    ASSERT_NO_FATAL_FAILURE(start_to_the_menu());
    Launched& l = launched();
    EXPECT_NE(l.caller->screen().find("A>  Short Stories"), std::string::npos) << l.caller->screen();
    l.caller->send("x");
    EXPECT_EQ(l.wait_all(10000), 0) << bbs->read("bbs.log");
    l.front.reset();
    l.caller->read_on(300);
    std::string got = l.caller->received();
    std::string want = reference(plan);
    if (plan.relay) want = plan.relay(want);
    std::string bare = got.rfind(kProbe, 0) == 0 ? got.substr(kProbe.size()) : got;
    size_t at = 0;
    while (at < bare.size() && at < want.size() && bare[at] == want[at]) ++at;
    EXPECT_EQ(bare, want) << "first difference at byte " << at << ": got \"" << shown(bare, at) << "\", the door's \""
                          << shown(want, at) << "\"";
    auto minutes = kMinutesShown.find(GetParam().name);
    ASSERT_NE(minutes, kMinutesShown.end()) << GetParam().name << " has no row in kMinutesShown";
    std::string log = file_text(plan.call_log);
    EXPECT_EQ(minutes_logged(log), minutes->second) << log;
}

// A caller who hangs up while a download runs (sz sending, the caller's
// terminal not answering): the door logs the download and ends, and the BBS
// sees the door's own exit code 0, not a shell killed by the hang-up.
TEST_P(BbsRecipe, AHangUpMidDownloadIsLoggedAndTheBbsSeesExitCode0) {
    ASSERT_NO_FATAL_FAILURE(start_to_the_menu());
    Caller& c = *launched().caller;
    for (auto [keys, shows] : {std::pair{"a", "<Z> Download"}, {"a", "<M>ore"}}) {
        c.send(keys);
        ASSERT_TRUE(c.wait_for(shows)) << c.screen();
    }
    size_t asked = c.received().size();
    c.send("d");
    ASSERT_TRUE(
        c.wait_for_bytes("**\x18"
                         "B00",
                         asked, 15000))
        << bbs->read("bbs.log");
    c.hang_up();
    EXPECT_EQ(launched().wait_all(10000), 0) << bbs->read("bbs.log");
    std::string log = file_text(plan.call_log);
    EXPECT_NE(logged(log, ": downloads LIGHTHSE.TXT, "), "") << log;
    EXPECT_NE(logged(log, ": call ends: "), "") << log;
}

// A caller who hangs up at the menu ends the door within 3 seconds.
TEST_P(BbsRecipe, AHangUpEndsTheDoorWithin3Seconds) {
    ASSERT_NO_FATAL_FAILURE(start_to_the_menu());
    Launched& l = launched();
    auto t0 = Clock::now();
    l.caller->hang_up();
    l.wait_all(10000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_LE(ms, 3000) << bbs->read("bbs.log");
}

// The caller downloads the reader's file with the terminal program's rz and
// gets it whole, with a code page 437 terminal and a UTF-8 one, and the
// download is logged with sz's exit code 0. Under ENiGMA½ (with the -e its
// README adds to sendfile.bat) only a terminal it serves code page 437
// can: for a UTF-8 one it re-encodes every byte of the door's, which no
// transfer survives; there the transfer fails as its README says, the page
// comes back and the call goes on.
TEST_P(BbsRecipe, ACallerDownloadsTheFileWhole) {
    for (Caller::Kind kind : {Caller::Kind::AnsiBbs, Caller::Kind::XtermUtf8}) {
        bool utf8 = kind == Caller::Kind::XtermUtf8;
        SCOPED_TRACE(utf8 ? "a UTF-8 terminal" : "a code page 437 terminal");
        bool arrives = !(GetParam().bbs == "enigma" && utf8);
        ASSERT_NO_FATAL_FAILURE(start_to_the_menu(kind));
        Launched& l = launched();
        Caller& c = *l.caller;
        c.send("a");
        ASSERT_TRUE(c.wait_for("<Z> Download")) << c.screen();
        std::string rule = utf8 ? "\u2550\u2550\u2550\u2550" : "\xcd\xcd\xcd\xcd";  // ═ in the terminal's encoding
        EXPECT_NE(c.received().find(rule), std::string::npos) << c.screen();
        c.send("a");
        ASSERT_TRUE(c.wait_for("<M>ore")) << c.screen();
        size_t asked = c.received().size();
        c.send("d");
        TempDir inbox("inbox");
        int rz = receive_with_rz(c, l.line, inbox.path(), asked, true);
        std::string sent = file_text(installed().library() + "/texts/stories/lighthse.txt");
        ASSERT_FALSE(sent.empty());
        if (arrives) {
            EXPECT_EQ(rz, 0) << bbs->read("bbs.log");
            EXPECT_EQ(file_text(inbox.path() + "/lighthse.txt"), sent);
        } else {
            EXPECT_NE(rz, 0);
            EXPECT_NE(file_text(inbox.path() + "/lighthse.txt"), sent);
        }
        // The page drawn afresh over the transfer's first header, then back to the menu.
        ASSERT_TRUE(c.wait_for_redraw("B00000000", "<M>ore, <F>ind text, <S>top, <D>ownload", 90000)) << c.screen();
        for (auto [keys, shows] : {std::pair{"s", "<Z> Download"}, {"x", "Exit from Quibra"}}) {
            c.send(keys);
            ASSERT_TRUE(c.wait_for(shows)) << c.screen();
        }
        c.send("x");
        EXPECT_EQ(l.wait_all(10000), 0) << bbs->read("bbs.log");
        std::string how = logged(file_text(plan.call_log), ": downloads LIGHTHSE.TXT, ");
        if (arrives) EXPECT_EQ(how, "exit code 0") << file_text(plan.call_log);
        else EXPECT_EQ(how.rfind("exit code ", 0), 0u) << file_text(plan.call_log);
    }
}

// The folder's README.md gives the sysop every value of its launch.json
// (the library as /srv/quibra), and the top README links the folder.
TEST_P(BbsRecipe, TheReadmeSaysWhatTheLaunchFileSays) {
    const Recipe& r = GetParam();
    std::string readme = file_text(std::string(EXAMPLES_DIR) + "/bbs/" + r.folder + "/README.md");
    ASSERT_FALSE(readme.empty());
    auto as_typed = [](const std::string& v) { return replaced(v, "@LIBRARY@", "/srv/quibra"); };
    std::vector<std::string> values = {r.command};
    values.insert(values.end(), r.args.begin(), r.args.end());
    for (const auto& [k, v] : r.env) values.insert(values.end(), {k, v});
    if (!r.startup_dir.empty()) values.push_back(r.startup_dir);
    for (const std::string& v : values) EXPECT_NE(readme.find(as_typed(v)), std::string::npos) << as_typed(v);
    std::string top = file_text(std::string(EXAMPLES_DIR) + "/../README.md");
    EXPECT_NE(top.find("examples/bbs/" + r.folder + "/"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Examples, BbsRecipe, ::testing::ValuesIn(recipes()),
                         [](const auto& info) { return info.param.name; });

// The example files a sysop copies hold the recipe's values too.
TEST(BbsRecipeFiles, TheXinetdStanzaAndTheSystemdUnitSayTheSame) {
    for (const Recipe& r : recipes()) {
        auto as_typed = [](const std::string& v) { return replaced(v, "@LIBRARY@", "/srv/quibra"); };
        std::vector<std::string> lines;
        std::string file;
        if (r.bbs == "xinetd") {
            file = "xinetd/quibra";
            std::string joined;
            for (const std::string& a : r.args) joined.append(joined.empty() ? "" : " ").append(as_typed(a));
            lines = {"server      = " + r.command, "server_args = " + joined};
        } else if (r.bbs == "systemd") {
            file = "systemd/quibra@.service";
            lines = {"ExecStart=" + as_typed(r.command), "WorkingDirectory=" + as_typed(r.startup_dir)};
            for (const auto& [k, v] : r.env) lines.push_back("Environment=" + k + "=" + v);
        } else {
            continue;
        }
        std::string text = file_text(std::string(EXAMPLES_DIR) + "/" + file);
        for (const std::string& l : lines) EXPECT_NE(text.find(l + "\n"), std::string::npos) << file << ": " << l;
    }
}

}  // namespace
