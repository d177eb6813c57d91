// Callers from a browser: headless Chromium opens the page that websockify
// serves on loopback, the guest logs on, opens a directory and a file, and
// the terminal's text and colours are read back through the page; closing
// the tab ends the door. Once as the README runs it by hand, once as the
// systemd units in examples/web/ run it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "devtools.h"
#include "door_process.h"
#include "programs.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kWeb = std::string(EXAMPLES_DIR) + "/web";

// The block of commands under the README's heading that holds a word.
std::string readme_block(const std::string& heading, const std::string& word) {
    std::istringstream in(file_text(std::string(SOURCE_DIR) + "/README.md"));
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) inside = line == heading;
        if (inside && line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
        } else if (!block.empty()) {
            if (block.find(word) != std::string::npos) return block;
            block.clear();
        }
    }
    return "";
}

// A unit file's settings, key by key (the last of each).
std::map<std::string, std::string> unit(const std::string& name, const std::map<std::string, std::string>& paths) {
    std::map<std::string, std::string> keys;
    std::istringstream in(substituted(file_text(kWeb + "/" + name), paths));
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
        keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// What systemd does for a socket unit and its service: the socket's
// listener, and for each connection (Accept=yes) or once (Accept=no) the
// service's command on it, in its directory, with its environment.
std::vector<std::string> activation(const std::string& socket, const std::string& service,
                                    const std::map<std::string, std::string>& paths) {
    std::map<std::string, std::string> s = unit(socket, paths), v = unit(service, paths);
    std::vector<std::string> argv = {"systemd-socket-activate", "--inetd", "-l", s["ListenStream"]};
    if (s["Accept"] == "yes") argv.push_back("-a");
    for (const std::string& e : words(v["Environment"])) argv.insert(argv.end(), {"-E", e});
    if (v.count("WorkingDirectory")) argv.insert(argv.end(), {"env", "-C", v["WorkingDirectory"]});
    for (const std::string& w : words(v["ExecStart"])) argv.push_back(w);
    return argv;
}

// The page's server and the guest line behind it, on the page's port: as
// the systemd units run them (units), or as the README's commands by hand.
// None when either did not come up.
std::vector<std::unique_ptr<Program>> start_bridge(bool units, const TempDir& lib, const TempDir& run, int port,
                                                   const std::string& log) {
    const std::map<std::string, std::string> paths = {
        {"/srv/quibra", lib.path()},
        {"/usr/local/bin/quibra", QUIBRA_BIN},
        {"/usr/local/share/quibra/web", kWeb},
        {"/run/quibra-web/line.sock", run.file("line.sock")},
        {"/tmp/quibra-web.sock", run.file("line.sock")},
        {"8080", "127.0.0.1:" + std::to_string(port)},
    };
    std::vector<std::unique_ptr<Program>> bridge;
    if (units) {
        bridge.push_back(std::make_unique<Program>(
            activation("quibra-web-line.socket", "quibra-web-line@.service", paths), lib.path(), log));
        bridge.push_back(
            std::make_unique<Program>(activation("quibra-web.socket", "quibra-web.service", paths), "/", log));
    } else {
        std::string block = readme_block("### Callers from a browser", "websockify --web");
        EXPECT_NE(block.find("websockify"), std::string::npos) << block;
        bridge.push_back(std::make_unique<Program>(std::vector<std::string>{"sh", "-c", substituted(block, paths)},
                                                   lib.path(), log));
    }
    int probe = connect_tcp(port);  // the page's port is up
    if (probe < 0) return {};
    close(probe);
    for (auto end = Clock::now() + std::chrono::seconds(10);  // and so is the line behind it
         !std::filesystem::exists(run.file("line.sock")) && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!std::filesystem::exists(run.file("line.sock"))) return {};
    return bridge;
}

struct Setup {
    const char* name;
    bool units;  // the systemd units, else the README's commands by hand
};
inline void PrintTo(const Setup& s, std::ostream* os) { *os << s.name; }

class BrowserCall : public ::testing::TestWithParam<Setup> {};

// The terminal's rows as the page reports them (none while it loads).
const char kRows[] = "typeof quibra === 'object' ? quibra.rows() : []";
// The line under the terminal.
const char kState[] = "document.getElementById('state').textContent";

// Waits until the page's terminal shows text; its rows, one per line.
std::string wait_for(Browser& b, const Browser::Tab& tab, const std::string& text, int timeout_ms = 15000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string screen;
    do {
        screen.clear();
        for (const auto& row : b.evaluate(tab, kRows)) screen += row.get<std::string>() + "\n";
        if (screen.find(text) != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the rest of that screen
            screen.clear();
            for (const auto& row : b.evaluate(tab, kRows)) screen += row.get<std::string>() + "\n";
            return screen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < end);
    ADD_FAILURE() << "the page never showed '" << text << "':\n" << screen;
    return screen;
}

// True once no door runs under root, false when one still does after timeout_ms.
bool no_door_under(pid_t root, int timeout_ms) {
    for (auto end = Clock::now() + std::chrono::milliseconds(timeout_ms); Clock::now() < end;) {
        if (running_under(root, QUIBRA_BIN).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The status of a plain GET for path on the page's port: 200, 404, ...; 0
// when no answer came.
int http_status(int port, const std::string& path) {
    int fd = connect_tcp(port);
    if (fd < 0) return 0;
    std::string ask = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", said;
    if (write(fd, ask.data(), ask.size()) != ssize_t(ask.size())) {
        close(fd);
        return 0;
    }
    char buf[512];
    for (ssize_t n; said.find("\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0;)
        said.append(buf, size_t(n));
    close(fd);
    int status = 0;  // HTTP/1.x NNN
    return std::sscanf(said.c_str(), "HTTP/%*d.%*d %d", &status) == 1 ? status : 0;
}

std::string row(const std::string& screen, int r) {  // 1-based
    std::istringstream in(screen);
    std::string line;
    for (int i = 0; i < r && std::getline(in, line); ++i) {
    }
    return line;
}

TEST_P(BrowserCall, AGuestReadsAFileLeavesCallsAgainAndClosingTheTabEndsTheDoor) {
    std::string chromium = Browser::find();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium to run (scripts/install-deps installs it; QUIBRA_CHROMIUM names one)";
    ASSERT_EQ(std::system((std::string(SOURCE_DIR) + "/scripts/web-assets").c_str()), 0);
    TempDir lib, run;
    lib.copy_tree(EXAMPLES_DIR);
    int port = free_tcp_port();
    std::string log = run.file("bridge.log");
    std::vector<std::unique_ptr<Program>> bridge = start_bridge(GetParam().units, lib, run, port, log);
    ASSERT_FALSE(bridge.empty()) << file_text(log);
    // The page and its assets are served, and nothing else of examples/web.
    // clang-format off
    const struct { const char* path; int status; } served[] = {
        // clang-format on
        {"/", 200},
        {"/xterm.js", 200},
        {"/xterm.css", 200},
        {"/zmodem.js", 200},
        {"/quibra-web.service", 404},
        {"/quibra-web-line@.service", 404},
        {"/package.json", 404},
        {"/package-lock.json", 404},
        {"/assets.version", 404},
        {"/www/index.html", 404},
    };
    for (const auto& [path, status] : served) EXPECT_EQ(http_status(port, path), status) << path;

    std::string artefacts = std::string(ARTEFACTS_DIR);
    std::filesystem::create_directories(artefacts);
    std::string shot = artefacts + "/browser-" + GetParam().name;  // -menu.png, -reader.png
    for (const char* which : {"-menu.png", "-reader.png"}) std::filesystem::remove(shot + which);
    Browser browser(chromium, run.file("profile"), run.file("chromium.log"));
    Browser::Tab tab = browser.open_tab("http://127.0.0.1:" + std::to_string(port) + "/");
    wait_for(browser, tab, "Please enter your name:");
    browser.type(tab, "Wendy Web\r");
    std::string menu = wait_for(browser, tab, "Exit from Quibra");
    EXPECT_EQ(row(menu, 1), "                    Quibra - The Ultimate BBS Text File Viewer                  ");
    for (const char* title : {"A>  Short Stories", "B>  Guides for Callers", "D>  The Long Archive"})
        EXPECT_NE(menu.find(title), std::string::npos) << title << "\n" << menu;
    EXPECT_EQ(menu.find("Sysop's Shelf"), std::string::npos) << menu;  // level 10: not for a guest
    // The header's blue is the PC's, and the door's explicit black (row 2)
    // is drawn black: no grey bands.
    nlohmann::json header = browser.evaluate(tab, "quibra.drawnBackgrounds(0)");
    ASSERT_FALSE(header.empty());
    for (const auto& bg : header) EXPECT_EQ(bg, "rgb(0, 0, 170)") << header.dump();
    nlohmann::json second = browser.evaluate(tab, "quibra.drawnBackgrounds(1)");
    for (const auto& bg : second) EXPECT_TRUE(bg == "rgb(0, 0, 0)" || bg == "rgba(0, 0, 0, 0)") << second.dump();
    EXPECT_EQ(browser.evaluate(tab, "getComputedStyle(document.querySelector('.xterm-viewport')).backgroundColor"),
              "rgb(0, 0, 0)");

    browser.screenshot(tab, shot + "-menu.png");
    // Everything the page loaded came from its own server.
    nlohmann::json loaded = browser.evaluate(tab, "performance.getEntriesByType('resource').map(e => e.name)");
    EXPECT_EQ(loaded.size(), 3u) << loaded.dump();  // xterm.css, xterm.js and zmodem.js
    for (const auto& url : loaded)
        EXPECT_EQ(url.get<std::string>().rfind("http://127.0.0.1:" + std::to_string(port) + "/", 0), 0u) << url;

    browser.type(tab, "a");
    std::string list = wait_for(browser, tab, "Directory for:  Short Stories");
    std::string rule;
    for (int i = 0; i < 49; ++i) rule += "\u2550";
    EXPECT_EQ(row(list, 5).substr(16, rule.size()), rule) << list;  // columns 17-65 of row 5, as characters
    browser.type(tab, "a");
    std::string page = wait_for(browser, tab, "<M>ore, <F>ind text, <S>top, <D>ownload");
    EXPECT_NE(page.find("Filename: LIGHTHSE.TXT"), std::string::npos) << page;
    browser.screenshot(tab, shot + "-reader.png");
    EXPECT_GT(std::filesystem::file_size(shot + "-reader.png"), 1000u);

    // Leaving with X ends the WebSocket with the door; the button calls again.
    browser.type(tab, "s");
    wait_for(browser, tab, "<Z> Download, <X> Main Menu");
    browser.type(tab, "x");
    wait_for(browser, tab, "Exit from Quibra");
    browser.type(tab, "x");
    for (auto end = Clock::now() + std::chrono::seconds(10);
         browser.evaluate(tab, kState) != "The call has ended." && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(browser.evaluate(tab, kState), "The call has ended.");
    EXPECT_TRUE(no_door_under(bridge.front()->pid(), 3000));
    browser.click(tab, "#reconnect");
    std::string again = wait_for(browser, tab, "Please enter your name:");
    EXPECT_EQ(again.find("Exit from Quibra"), std::string::npos) << again;  // a new screen for the new call

    // The caller closes the tab: websockify closes the line, the door sees the hang-up.
    ASSERT_EQ(running_under(bridge.front()->pid(), QUIBRA_BIN).size(), 1u);
    auto closed = Clock::now();
    browser.close_tab(tab);
    EXPECT_TRUE(no_door_under(bridge.front()->pid(), 5000));
    EXPECT_LT(Clock::now() - closed, std::chrono::seconds(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string said = file_text(log);
    size_t ended = 0;  // both calls, each with exit code 0
    for (size_t at = 0; (at = said.find("died with code 0", at)) != std::string::npos; ++at) ++ended;
    EXPECT_EQ(ended, 2u) << said;
}

INSTANTIATE_TEST_SUITE_P(Web, BrowserCall, ::testing::Values(Setup{"ByHand", false}, Setup{"SystemdUnits", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A telnet line the test plays the door's end of: the Unix socket
// websockify connects to for each WebSocket, and the bytes the page sent.
class TestLine {
   public:
    explicit TestLine(const std::string& path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0)
            throw std::runtime_error("cannot listen on " + path);
    }
    ~TestLine() {
        if (conn_ >= 0) close(conn_);
        close(listener_);
    }
    TestLine(const TestLine&) = delete;
    TestLine& operator=(const TestLine&) = delete;
    void send(const std::string& bytes) {
        ASSERT_GE(conn_, 0) << "no call yet";
        ASSERT_EQ(write(conn_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads until what the page sent from byte `from` on holds bytes; where
    // they start, or npos when they did not come in time.
    size_t wait_for(const std::string& bytes, size_t from = 0, int timeout_ms = 10000) {
        for (auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);;) {
            if (size_t at = said_.find(bytes, from); at != std::string::npos) return at;
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) return std::string::npos;
            pollfd p{conn_ >= 0 ? conn_ : listener_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            if (conn_ < 0) {
                conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            char buf[4096];
            ssize_t n = read(conn_, buf, sizeof buf);
            if (n <= 0) return std::string::npos;
            said_.append(buf, size_t(n));
        }
    }
    const std::string& said() const { return said_; }

   private:
    int listener_ = -1, conn_ = -1;
    std::string said_;
};

const std::string kIAC = "\xff", kSB = "\xfa", kSE = "\xf0", kNAWS = "\x1f";
const std::string kWill = "\xfb", kWont = "\xfc", kDo = "\xfd", kDont = "\xfe";

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

// The rows of the size the page sent in the NAWS subnegotiation at `at`
// (80 columns, else -1).
int naws_rows(const std::string& said, size_t at) {
    std::string sb = said.substr(at, 9);
    if (sb.size() < 9 || sb.substr(7) != kIAC + kSE || sb[3] != 0 || sb[4] != 80) return -1;
    return uint8_t(sb[5]) * 256 + uint8_t(sb[6]);
}

struct Screen {
    const char* name;
    int width, height;
    bool phone;
    int turned_width, turned_height;  // the phone turned, the window made smaller
};
inline void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

class BrowserScreen : public ::testing::TestWithParam<Screen> {};

// How the page lies in the window: every length in CSS pixels.
const char kLayout[] =
    "(() => { const r = document.querySelector('.xterm-screen').getBoundingClientRect(), d = document.documentElement;"
    " return { window: innerWidth, windowHeight: innerHeight, scrollWidth: d.scrollWidth, scrollHeight: d.scrollHeight,"
    " left: r.left, right: r.right, bottom: r.bottom, keys: document.getElementById('keys').offsetHeight,"
    " scrollBars: Array.from(document.querySelectorAll('*'))"
    "   .filter((e) => e.clientWidth > 0 && e.offsetWidth - e.clientWidth - e.clientLeft * 2 > 0)"
    "   .map((e) => e.tagName + '.' + e.className),"
    " bar: document.getElementById('bar').getBoundingClientRect().bottom }; })()";

// The page laid out at the screen's width (a phone's too: the viewport
// tag), the 80 columns in it, nothing to scroll either way, the line under
// the terminal on the screen: on a phone upright and a desktop they fill
// the width.
void expect_fits(Browser& browser, const Browser::Tab& tab, int width, bool fills, const std::string& when) {
    nlohmann::json l = browser.evaluate(tab, kLayout);
    EXPECT_EQ(l["window"], width) << when << " " << l.dump();
    EXPECT_LE(l["scrollWidth"], l["window"]) << when << " " << l.dump();
    EXPECT_LE(l["scrollHeight"], l["windowHeight"]) << when << " " << l.dump();
    EXPECT_EQ(l["scrollBars"], nlohmann::json::array())
        << when << " " << l.dump();  // none of the page's elements has one
    EXPECT_GE(l["left"].get<double>(), 0) << when << " " << l.dump();
    EXPECT_LE(l["right"].get<double>(), l["window"].get<double>()) << when << " " << l.dump();
    EXPECT_LE(l["bar"].get<double>(), l["windowHeight"].get<double>()) << when << " " << l.dump();
    if (fills) {
        EXPECT_GE(l["right"].get<double>() - l["left"].get<double>(), 0.9 * l["window"].get<double>())
            << when << " " << l.dump();
    }
}

TEST_P(BrowserScreen, EightyColumnsFitTheWidthTheRowsTheHeightAndTheDoorHearsTheSize) {
    std::string chromium = Browser::find();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium to run (scripts/install-deps installs it; QUIBRA_CHROMIUM names one)";
    ASSERT_EQ(std::system((std::string(SOURCE_DIR) + "/scripts/web-assets").c_str()), 0);
    const Screen& screen = GetParam();
    TempDir run;
    TestLine line(run.file("line.sock"));
    int port = free_tcp_port();
    Program websockify({"websockify", "--web", kWeb + "/www", "--unix-target", run.file("line.sock"),
                        "127.0.0.1:" + std::to_string(port)},
                       run.path(), run.file("websockify.log"));
    int probe = connect_tcp(port);
    ASSERT_GE(probe, 0) << file_text(run.file("websockify.log"));
    close(probe);
    Browser browser(chromium, run.file("profile"), run.file("chromium.log"));
    Browser::Tab tab =
        browser.open_tab("http://127.0.0.1:" + std::to_string(port) + "/", screen.width, screen.height, screen.phone);

    // The page offers its size first, and hears the door's telnet as a
    // telnet client does: bytes from the door, the page's answer.
    ASSERT_EQ(line.wait_for(kIAC + kWill + kNAWS), 0u) << hex(line.said());
    std::string ruler;
    for (int i = 0; i < 8; ++i) ruler += "1234567890";
    line.send(ruler + "\r\nThe second row");
    // clang-format off
    const struct { std::string door, page; } negotiation[] = {
        // clang-format on
        {kIAC + kWill + "\x01", kIAC + kDo + "\x01"},                        // the door echoes: yes
        {kIAC + kWill + "\x03", kIAC + kDo + "\x03"},                        // suppresses go-ahead: yes
        {kIAC + kDo + std::string(1, 0), kIAC + kWill + std::string(1, 0)},  // binary: yes
        {kIAC + kDo + "\x18", kIAC + kWont + "\x18"},                        // the terminal type: no
        {kIAC + kWill + "\x2a", kIAC + kDont + "\x2a"},                      // anything else: no
        {kIAC + kDo + kNAWS, kIAC + kSB + kNAWS},  // the size: WILL was the offer, the size follows
    };
    for (const auto& [door, page] : negotiation) {
        size_t from = line.said().size();
        line.send(door);
        ASSERT_NE(line.wait_for(page, from), std::string::npos) << "after " << hex(door) << ": " << hex(line.said());
    }
    size_t sb = line.wait_for(kIAC + kSB + kNAWS);
    ASSERT_NE(line.wait_for(kIAC + kSE, sb), std::string::npos);
    nlohmann::json size = browser.evaluate(tab, "quibra.size()");
    EXPECT_EQ(size["cols"], 80) << size.dump();
    EXPECT_GE(size["rows"], 25) << size.dump();
    int rows = naws_rows(line.said(), sb);
    EXPECT_EQ(rows, size["rows"]) << size.dump();
    std::string shown = wait_for(browser, tab, "The second row");
    EXPECT_EQ(row(shown, 1), ruler) << shown;  // all 80 columns on the screen
    expect_fits(browser, tab, screen.width, true, "at first");
    std::string artefacts = std::string(ARTEFACTS_DIR);
    std::filesystem::create_directories(artefacts);
    browser.screenshot(tab, artefacts + "/browser-" + screen.name + ".png");

    // The key bar: on a touch screen only; each key's bytes to the door.
    nlohmann::json layout = browser.evaluate(tab, kLayout);
    EXPECT_EQ(layout["keys"].get<int>() > 0, screen.phone) << layout.dump();
    if (screen.phone) {
        // clang-format off
        const struct { std::vector<const char*> taps; const char* typed; std::string sent; } keys[] = {
            // clang-format on
            {{"[data-key=esc]"}, "", "\x1b"},
            {{"[data-key=up]"}, "", "\x1b[A"},
            {{"[data-key=left]"}, "", "\x1b[D"},
            {{"[data-key=pgdn]"}, "", "\x1b[6~"},
            {{"[data-key=enter]"}, "", "\r"},
            {{"#ctrl"}, "x", "\x18"},  // Ctrl, then X from the phone's keyboard
            {{}, "x", "x"},            // and then X alone again
        };
        for (const auto& [taps, typed, sent] : keys) {
            size_t from = line.said().size();
            for (const char* key : taps) browser.tap(tab, key);
            browser.type(tab, typed);
            ASSERT_NE(line.wait_for(sent, from), std::string::npos) << taps.size() << typed;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(hex(line.said().substr(from)), hex(sent)) << taps.size() << typed;
        }
        EXPECT_EQ(browser.evaluate(tab, "document.activeElement.className"), "xterm-helper-textarea");
    }

    // Turned, or made smaller: the door hears the new size.
    size_t from = line.said().size();
    browser.resize(tab, screen.turned_width, screen.turned_height, screen.phone);
    sb = line.wait_for(kIAC + kSB + kNAWS, from);
    ASSERT_NE(sb, std::string::npos) << "no new size";
    ASSERT_NE(line.wait_for(kIAC + kSE, sb), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last of the resizes
    size = browser.evaluate(tab, "quibra.size()");
    EXPECT_EQ(size["cols"], 80) << size.dump();
    EXPECT_GE(size["rows"], 25) << size.dump();
    int turned = naws_rows(line.said(), line.said().rfind(kIAC + kSB + kNAWS));
    EXPECT_NE(turned, rows);
    EXPECT_EQ(turned, size["rows"]) << size.dump();
    expect_fits(browser, tab, screen.turned_width, false, "turned");
    browser.screenshot(tab, artefacts + "/browser-" + screen.name + "-turned.png");
}

INSTANTIATE_TEST_SUITE_P(Web, BrowserScreen,
                         ::testing::Values(Screen{"Phone", 390, 844, true, 844, 390},
                                           Screen{"Desktop", 1280, 800, false, 1000, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

// The files in dir, by name, with their bytes (none while the browser
// still writes one).
std::map<std::string, std::string> files_in(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(dir)) files[f.path().filename()] = file_text(f.path());
    return files;
}

std::string wait_for_state(Browser& b, const Browser::Tab& tab, const std::string& text, int timeout_ms = 20000) {
    std::string state;
    for (auto end = Clock::now() + std::chrono::milliseconds(timeout_ms); Clock::now() < end;) {
        state = b.evaluate(tab, kState).get<std::string>();
        if (state.find(text) != std::string::npos) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the line under the terminal never said '" << text << "': " << state;
    return state;
}

// A guest downloads from the page: the door's sz sends the batch through
// the telnet line and the page hands each file to the browser, which puts
// it in its download folder byte for byte (files of every byte value, IAC
// and ZMODEM's own bytes among them). Cancel stops a long one: nothing is
// saved, and the door's menu comes back.
TEST(WebDownload, ABatchOfTwoLandsInTheDownloadFolderAndCancelStopsALongOne) {
    std::string chromium = Browser::find();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium to run (scripts/install-deps installs it; QUIBRA_CHROMIUM names one)";
    ASSERT_EQ(std::system((std::string(SOURCE_DIR) + "/scripts/web-assets").c_str()), 0);
    TempDir lib, run, downloads;
    lib.copy_tree(EXAMPLES_DIR);
    std::string every;
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b) every += char((b + round) & 0xFF);
    lib.write("texts/stories/clockmkr.txt",
              "\xff\xff\xff**\x18"
              "B00000000000000\r\n\r" +
                  std::string(1, 0) + every);
    lib.write("texts/stories/lastbus.txt", every.substr(1000) + "\xff");
    lib.write("texts/stories/lighthse.txt", every.substr(0, 5000) + "\x18\x18\x18\x18\x18");
    std::string long_one;
    for (uint32_t x = 1; long_one.size() < (32u << 20); x = x * 1664525u + 1013904223u) long_one += char(x >> 24);
    lib.write("texts/archive/almanac.txt", long_one);
    int port = free_tcp_port();
    std::string log = run.file("bridge.log");
    std::vector<std::unique_ptr<Program>> bridge = start_bridge(false, lib, run, port, log);
    ASSERT_FALSE(bridge.empty()) << file_text(log);
    Browser browser(chromium, run.file("profile"), run.file("chromium.log"));
    browser.allow_downloads(downloads.path());
    Browser::Tab tab = browser.open_tab("http://127.0.0.1:" + std::to_string(port) + "/", 1280, 800, false);
    wait_for(browser, tab, "Please enter your name:");
    browser.type(tab, "Wendy Web\r");
    wait_for(browser, tab, "Exit from Quibra");
    browser.type(tab, "a");
    wait_for(browser, tab, "Directory for:  Short Stories");
    browser.type(tab, "z");
    wait_for(browser, tab, "to download:");
    browser.type(tab, "ab\r");
    wait_for_state(browser, tab, "Downloaded 2 files.");
    std::map<std::string, std::string> got;
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end; got = files_in(downloads.path())) {
        if (got.size() == 2 && !got.begin()->first.ends_with(".crdownload") &&
            !got.rbegin()->first.ends_with(".crdownload"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(got.size(), 2u);
    for (const auto& [name, bytes] : got) {
        std::string sent = lib.read("texts/stories/" + name);
        EXPECT_FALSE(sent.empty()) << name;
        EXPECT_TRUE(bytes == sent) << name << ": " << bytes.size() << " bytes, of " << sent.size();
    }
    std::string menu = wait_for(browser, tab, "Please select from one of the following directories");
    EXPECT_EQ(menu.find("B00000000000000"), std::string::npos) << menu;  // no ZMODEM on the screen

    // The long one, cancelled while it comes.
    browser.type(tab, "d");
    wait_for(browser, tab, "Directory for:  The Long Archive");
    browser.type(tab, "z");
    wait_for(browser, tab, "to download:");
    browser.type(tab, "a\r");
    std::string progress = wait_for_state(browser, tab, "Downloading almanac.txt: ");
    EXPECT_NE(progress.find(" of 32768 kB ("), std::string::npos) << progress;  // how much has come, of how much
    EXPECT_TRUE(browser.evaluate(tab, "!document.getElementById('cancel').disabled"));
    browser.click(tab, "#cancel");
    wait_for_state(browser, tab, "Download cancelled.");
    wait_for(browser, tab, "Please select from one of the following directories");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(files_in(downloads.path()).size(), 2u);  // nothing more saved
    EXPECT_TRUE(browser.evaluate(tab, "document.getElementById('cancel').disabled"));
    browser.type(tab, "x");  // the door takes keys again
    wait_for_state(browser, tab, "The call has ended.", 10000);
    EXPECT_TRUE(no_door_under(bridge.front()->pid(), 3000));
}

// QUIBRA_CHROMIUM names the browser, and a name that is no program fails
// the test with one line naming the setting.
TEST(Web, TheBrowserSettingNamesAProgram) {
    TempDir dir;
    dir.write("chromium", "#!/bin/sh\n");
    chmod(dir.file("chromium").c_str(), 0755);
    {
        EnvVar setting("QUIBRA_CHROMIUM", dir.file("chromium"));
        EXPECT_EQ(Browser::find(), dir.file("chromium"));
    }
    for (const std::string& bad : {dir.file("none"), dir.path()}) {
        EnvVar setting("QUIBRA_CHROMIUM", bad);
        try {
            Browser::find();
            ADD_FAILURE() << bad << " was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "QUIBRA_CHROMIUM: '" + bad + "' is not a program");
        }
    }
}

}  // namespace
