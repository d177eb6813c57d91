// Callers from a browser: headless Chromium opens the page that websockify
// serves on loopback, the guest logs on, opens a directory and a file, and
// the terminal's text and colours are read back through the page; closing
// the tab ends the door. Once as the README runs it by hand, once as the
// systemd units in examples/web/ run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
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

struct Setup {
    const char* name;
    bool units;  // the systemd units, else the README's commands by hand
};
inline void PrintTo(const Setup& s, std::ostream* os) { *os << s.name; }

class BrowserCall : public ::testing::TestWithParam<Setup> {};

// The terminal's rows as the page reports them (none while it loads).
const char kRows[] = "typeof quibra === 'object' ? quibra.rows() : []";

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
    const std::map<std::string, std::string> paths = {
        {"/srv/quibra", lib.path()},
        {"/usr/local/bin/quibra", QUIBRA_BIN},
        {"/usr/local/share/quibra/web", kWeb},
        {"/run/quibra-web/line.sock", run.file("line.sock")},
        {"/tmp/quibra-web.sock", run.file("line.sock")},
        {"8080", "127.0.0.1:" + std::to_string(port)},
    };
    std::string log = run.file("bridge.log");
    std::vector<std::unique_ptr<Program>> bridge;
    if (GetParam().units) {
        bridge.push_back(std::make_unique<Program>(
            activation("quibra-web-line.socket", "quibra-web-line@.service", paths), lib.path(), log));
        bridge.push_back(
            std::make_unique<Program>(activation("quibra-web.socket", "quibra-web.service", paths), "/", log));
    } else {
        std::string block = readme_block("### Callers from a browser", "websockify --web");
        ASSERT_NE(block.find("websockify"), std::string::npos) << block;
        bridge.push_back(std::make_unique<Program>(std::vector<std::string>{"sh", "-c", substituted(block, paths)},
                                                   lib.path(), log));
    }
    int probe = connect_tcp(port);  // the page's port is up
    ASSERT_GE(probe, 0) << file_text(log);
    close(probe);
    for (auto end = Clock::now() + std::chrono::seconds(10);  // and so is the line behind it
         !std::filesystem::exists(run.file("line.sock")) && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(run.file("line.sock"))) << file_text(log);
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
    const char kState[] = "document.getElementById('state').textContent";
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
