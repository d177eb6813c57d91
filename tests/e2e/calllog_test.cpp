// The log of calls: a scripted call writes its lines, masked of their
// date and time; two nodes writing one log at once leave whole lines; a log
// that cannot be opened is a note for the sysop and the call goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "caller.h"
#include "door_process.h"

namespace {

const std::regex kLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (node \d+ .*)$)");

// The lines of the log without their date and time; a line of another
// form is kept whole, marked.
std::vector<std::string> masked(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        out.push_back(std::regex_match(l, m, kLine) ? m[1].str() : "BROKEN: " + l);
    }
    return out;
}

// A line of the log read back as a sysop's script would: the node, the
// name (bare up to ": ", or in double quotes with \" \\ \n \t \r \xHH
// escapes) and the event; ok is false for a line of another form.
struct Event {
    bool ok = false;
    std::string node, name, event;
};

Event parse(const std::string& l) {
    static const std::regex kHead(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node (\d+) )");
    std::smatch m;
    Event e;
    if (!std::regex_search(l, m, kHead)) return e;
    e.node = m[1];
    size_t at = size_t(m.length(0));
    if (l.compare(at, 1, "\"") == 0) {
        for (++at; at < l.size() && l[at] != '"'; ++at) {
            if (l[at] != '\\') {
                e.name += l[at];
                continue;
            }
            char c = l[++at];
            if (c == 'x') {
                e.name += char(std::stoi(l.substr(at + 1, 2), nullptr, 16));
                at += 2;
            } else {
                e.name += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            }
        }
        if (l.compare(at, 3, "\": ") != 0) return e;
        at += 3;
    } else {
        size_t colon = l.find(": ", at);
        if (colon == std::string::npos) return e;
        e.name = l.substr(at, colon - at);
        at = colon + 2;
    }
    e.event = l.substr(at);
    e.ok = true;
    return e;
}

struct Node {
    pid_t pid;
    std::unique_ptr<Caller> caller;
};

Node start(const TempDir& dir, std::vector<std::string> args, const std::string& log) {
    std::map<std::string, std::string> env;
    if (!log.empty()) env["QUIBRA_LOG"] = log;
    RemoteDoor door = spawn_remote(dir, args, env);
    return {door.pid, std::make_unique<Caller>(door.line, false)};
}

TEST(CallLog, AScriptedCallWritesItsLines) {
    TempDir dir;
    write_sample_node(dir, "Lana Log", 38400);
    // On the caller's screen until the page comes back; a batch fails.
    dir.write("sendfile.bat", "printf SENDING\ncase \"$3\" in @*) exit 3 ;; esac\n");
    std::string log = dir.path() + "/calls.log";
    Node n = start(dir, {"door.cfg"}, log);
    Caller& c = *n.caller;
    const std::pair<const char*, const char*> steps[] = {
        // clang-format off
        {"", "Exit from Quibra"}, {"a", "<Z> Download"}, {"a", "<M>ore"}, {"d", "<M>ore"},
        {"s", "<Z> Download"},    {"z", "to download:"}, {"bc\r", "Please select from one"},
        // clang-format on
    };
    for (auto& [keys, shows] : steps) {
        c.send(keys);
        // A page that comes back after a transfer: once the transfer is over.
        if (keys[0] == 'd') {
            ASSERT_TRUE(c.wait_for_redraw("SENDING", shows)) << c.screen();
        }
        ASSERT_TRUE(c.wait_for(shows)) << keys << "\n" << c.screen();
    }
    c.send("x");
    EXPECT_EQ(wait_door(n.pid, 10000), 0);
    EXPECT_EQ(masked(file_text(log)), (std::vector<std::string>{
                                          "node 1 Lana Log: call begins: GAP, 38400 bps, level 20, 60 minutes",
                                          "node 1 Lana Log: opens directory Short Stories (texts\\stories)",
                                          "node 1 Lana Log: reads LIGHTHSE.TXT",
                                          "node 1 Lana Log: downloads LIGHTHSE.TXT, exit code 0",
                                          "node 1 Lana Log: downloads CLOCKMKR.TXT LASTBUS.TXT, exit code 3",
                                          "node 1 Lana Log: call ends: caller's choice, exit code 0",
                                      }));
}

std::string pcboard_sys(const std::string& name) {
    std::string r(128, ' ');
    r.replace(18, 5, "38400");
    r[11] = 'Y';
    r[23] = 1;
    r[24] = 0;
    r.replace(84, name.size(), name);
    r[109] = 60;
    r[110] = 0;
    r[111] = 1;
    r[125] = '1';
    return r;
}

// A name from a drop file can hold anything: it reads back as itself, and
// no line of the log is another event or holds a control code raw.
TEST(CallLog, ANameOfControlCodesAndQuotesReadsBackAsItselfAndForgesNothing) {
    // clang-format off
    const struct { std::string name, read_back; } cases[] = {
        {"x: downloads SYSOP.TXT\n", "x: downloads SYSOP.TXT\n"},
        // A guest's name as code page 437: the 8-bit OSC ... ST CSI of a terminal, as their glyphs.
        {"\"Q\" \x1b[2J\\ \x9d" "0;pwned\x9c\x9b" "2J", "\"Q\" \x1b[2J\\ \u00a5" "0;pwned\u00a3\u00a2" "2J"},
        {"Rita Remote", "Rita Remote"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read_back);
        TempDir dir;
        dir.copy_tree(EXAMPLES_DIR);
        dir.write("door.cfg", "PCB\nnode1\nBoard\nSysop\n0\n");
        dir.write("node1/PCBOARD.SYS", pcboard_sys(c.name));
        dir.write("node1/USERS", std::string(400, ' '));
        std::string log = dir.path() + "/calls.log";
        Node n = start(dir, {"door.cfg"}, log);
        ASSERT_TRUE(n.caller->wait_for("Exit from Quibra")) << n.caller->screen();
        n.caller->send("x");
        EXPECT_EQ(wait_door(n.pid, 10000), 0);
        std::string text = file_text(log);
        std::vector<std::string> events;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            Event e = parse(l);
            ASSERT_TRUE(e.ok) << l;
            EXPECT_EQ(e.name, c.read_back) << l;
            events.push_back(e.event.substr(0, e.event.find(':')));
        }
        EXPECT_EQ(events, (std::vector<std::string>{"call begins", "call ends"})) << text;
        if (c.name == cases[0].name) {
            // The README's example, as the door writes it.
            EXPECT_EQ(masked(text)[0],
                      "node 1 \"x: downloads SYSOP.TXT\\n\": call begins: PCB, 38400 bps, level 0, 60 minutes");
        }
        // Nothing a terminal acts on: no C0 control but the line ends, no C1 byte raw.
        for (char raw : {'\x1b', '\x07', '\r', '\x9b', '\x9c', '\x9d'})
            EXPECT_EQ(text.find(raw), std::string::npos) << text;
    }
}

// -l syslog: the lines go to the system log under the name quibra. The
// test's own socket is /dev/log inside a mount namespace of the door's (so
// it needs root, or is skipped).
TEST(CallLog, SyslogTakesTheLinesUnderTheDoorsName) {
    TempDir dir;
    write_sample_node(dir, "Sid Syslog", 38400);
    std::string sock = dir.path() + "/log.sock", old_dev = dir.path() + "/dev";
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    dir.write("dev/.keep", "");
    const std::string script = "mount --bind /dev " + old_dev +
                               " && mount -t tmpfs tmpfs /dev && for n in null tty; do ln -s " + old_dev +
                               "/$n /dev/$n; done && ln -s " + sock + " /dev/log && exec \"$@\"";
    if (system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for the door (needs root)";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    DoorRun run{{"-l", "syslog", "door.cfg"}, {{"PC_CONSOLE", "none"}, {"PC_COM1", "fd:7"}}, dir.path()};
    pid_t pid = spawn_door(run, {{sv[1], 7}}, {"unshare", "-m", "sh", "-c", script, "sh"});
    close(sv[1]);
    Caller caller(sv[0], false);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    caller.send("x");
    EXPECT_EQ(wait_door(pid, 10000), 0);
    std::vector<std::string> got;
    timeval tv{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[1024];
    for (ssize_t n; got.size() < 2 && (n = recv(s, buf, sizeof buf, 0)) > 0;) {
        // <PRI>TIMESTAMP quibra[PID]: MESSAGE, the priority user.info (14)
        static const std::regex kSyslog(R"(^<14>\w{3} [ \d]\d \d\d:\d\d:\d\d quibra\[\d+\]: (.*)$)");
        std::string d(buf, size_t(n));
        std::smatch m;
        got.push_back(std::regex_match(d, m, kSyslog) ? m[1].str() : "BROKEN: " + d);
    }
    close(s);
    EXPECT_EQ(got, (std::vector<std::string>{"node 1 Sid Syslog: call begins: GAP, 38400 bps, level 20, 60 minutes",
                                             "node 1 Sid Syslog: call ends: caller's choice, exit code 0"}));
}

// examples/logrotate/quibra, with the log's path of the test: the old lines
// move to quibra.log.1, and the next call writes a new quibra.log.
TEST(CallLog, TheLogrotateExampleRotatesTheLogBetweenCalls) {
    TempDir dir;
    write_sample_node(dir, "Rory Rotate", 38400);
    std::string log = dir.path() + "/quibra.log";
    std::string conf = file_text(std::string(EXAMPLES_DIR) + "/logrotate/quibra");
    const std::string in_example = "/var/log/quibra.log";
    ASSERT_NE(conf.find(in_example), std::string::npos);
    for (size_t at; (at = conf.find(in_example)) != std::string::npos;) conf.replace(at, in_example.size(), log);
    dir.write("logrotate.conf", conf);
    auto call = [&] {
        Node n = start(dir, {"door.cfg"}, log);
        ASSERT_TRUE(n.caller->wait_for("Exit from Quibra")) << n.caller->screen();
        n.caller->send("x");
        EXPECT_EQ(wait_door(n.pid, 10000), 0);
    };
    const std::vector<std::string> one_call = {"node 1 Rory Rotate: call begins: GAP, 38400 bps, level 20, 60 minutes",
                                               "node 1 Rory Rotate: call ends: caller's choice, exit code 0"};
    call();
    std::string rotate = "logrotate -f -s '" + dir.path() + "/state' '" + dir.path() + "/logrotate.conf'";
    ASSERT_EQ(system(rotate.c_str()), 0) << rotate;
    EXPECT_EQ(masked(file_text(log + ".1")), one_call);
    EXPECT_EQ(file_text(log), "");
    call();
    EXPECT_EQ(masked(file_text(log)), one_call);
}

TEST(CallLog, TwoNodesAtOnceLeaveWholeLinesAndTheirEndings) {
    TempDir dir;
    dir.copy_tree(EXAMPLES_DIR);
    dir.write("door.cfg", "GAP\nnode\nBoard\nSysop\n0\n");
    dir.write("node/DOOR.SYS", remote_door_sys("Noel Node", 1, 38400));
    std::string log = dir.path() + "/calls.log";
    Node a = start(dir, {"-n", "4", "door.cfg"}, ""), b = start(dir, {"-n", "5", "-l", log, "door.cfg"}, "");
    Node c = start(dir, {"-n", "6", "-l", log, "door.cfg"}, "");
    // Node 4 writes no log of its own; 5 and 6 both to one file.
    for (Node* n : {&a, &b, &c}) ASSERT_TRUE(n->caller->wait_for("Exit from Quibra")) << n->caller->screen();
    for (int i = 0; i < 25; ++i)
        for (Node* n : {&b, &c}) n->caller->send("bx");
    for (Node* n : {&b, &c}) n->caller->wait_for("\x01", 1500);
    b.caller->hang_up();
    kill(c.pid, SIGTERM);
    EXPECT_EQ(wait_door(b.pid, 10000), 0);
    EXPECT_EQ(wait_door(c.pid, 10000), 0);
    a.caller->send("x");
    EXPECT_EQ(wait_door(a.pid, 10000), 0);
    std::vector<std::string> lines = masked(file_text(log));
    int opens5 = 0, opens6 = 0;
    for (const std::string& l : lines) {
        EXPECT_EQ(l.rfind("BROKEN", 0), std::string::npos) << l;
        opens5 += l == "node 5 Noel Node: opens directory Guides for Callers (texts\\guides)";
        opens6 += l == "node 6 Noel Node: opens directory Guides for Callers (texts\\guides)";
    }
    EXPECT_EQ(opens5, 25);
    EXPECT_EQ(opens6, 25);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "node 5 Noel Node: call ends: carrier lost, exit code 0"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "node 6 Noel Node: call ends: signal, exit code 0"), lines.end());
}

TEST(CallLog, ALogThatCannotBeOpenedIsANoteAndTheCallGoesOn) {
    TempDir dir;
    write_sample_node(dir, "Ned Nolog", 38400);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    auto [pid, line] = spawn_remote(dir, {"-l", "/nonexistent/calls.log", "door.cfg"}, {}, {{err[1], 2}});
    close(err[1]);
    Caller caller(line, false);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    caller.send("x");
    EXPECT_EQ(wait_door(pid, 10000), 0);
    char buf[512];
    ssize_t n = read(err[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)),
              "The call log /nonexistent/calls.log cannot be opened: the door goes on without it\n");
    close(err[0]);
}

}  // namespace
