// Callers on today's terminals: an xterm-like terminal (a clear does not
// home) sees every screen as an ANSI-BBS terminal does; a UTF-8 terminal gets
// its glyphs as UTF-8; keys come as today's terminals send them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "caller.h"
#include "door_process.h"

namespace {

struct Snapshot {
    std::string name;
    std::vector<Cell> cells;
    VTermPos cursor;
};

// One scripted call: the caller's bytes and the sysop's keys, each step
// waiting for what it brings; the caller's screen after each step.
struct Step {
    const char* name;
    const char* caller;  // bytes from the caller, or null
    const char* sysop;   // keys at the local keyboard (PC_KEYS), or null
    const char* shows;   // what the caller's screen shows after it
};

const Step kSession[] = {
    {"menu", nullptr, nullptr, "Exit from Quibra"},
    {"list page", "a", nullptr, "Directory for:  Short Stories"},
    {"reader", "a", nullptr, "<M>ore, <F>ind text"},
    {"chat", nullptr, "<F10>", "Chat Mode"},
    {"chat typed", "hello", nullptr, "hello"},
    {"after chat", nullptr, "<Esc>", "<M>ore, <F>ind text"},
    {"after the shell", nullptr, "<Alt+D>", "<M>ore, <F>ind text"},
    {"next page", "m", nullptr, "<M>ore, <F>ind text"},
};

std::vector<Snapshot> run_session(Caller::Kind kind) {
    TempDir dir;
    write_sample_node(dir, "Xena Xterm", 38400);
    auto [door, line, keys] = spawn_with_sysop(dir, "#!/bin/sh\nexit 0\n");
    Caller caller(line, false, kind);
    std::vector<Snapshot> shots;
    for (const Step& s : kSession) {
        if (s.caller) caller.send(s.caller);
        if (s.sysop) {
            EXPECT_EQ(write(keys, s.sysop, strlen(s.sysop)), ssize_t(strlen(s.sysop)));
        }
        // Wait for the step's text, then for the door to be quiet.
        if (s.sysop && std::string(s.shows) == "<M>ore, <F>ind text") caller.wait_for("\x01", 700);
        EXPECT_TRUE(caller.wait_for(s.shows)) << s.name << "\n" << caller.screen();
        caller.wait_for("\x01", 300);
        shots.push_back({s.name, caller_cells(caller), caller.cursor()});
    }
    close(keys);
    caller.hang_up();
    EXPECT_EQ(wait_door(door, 10000), 0);
    return shots;
}

TEST(Terminals, AnXtermSeesEveryScreenAsAnAnsiBbsTerminalDoes) {
    std::vector<Snapshot> bbs = run_session(Caller::Kind::AnsiBbs);
    std::vector<Snapshot> xterm = run_session(Caller::Kind::Xterm);
    ASSERT_EQ(bbs.size(), xterm.size());
    for (size_t i = 0; i < bbs.size(); ++i) {
        SCOPED_TRACE(bbs[i].name);
        EXPECT_TRUE(same(xterm[i].cells, bbs[i].cells)) << first_difference(xterm[i].cells, bbs[i].cells);
        EXPECT_EQ(xterm[i].cursor.row, bbs[i].cursor.row);
        EXPECT_EQ(xterm[i].cursor.col, bbs[i].cursor.col);
    }
    // Chat and the shell put back the same screen (the local one: a page of
    // more than 23 rows has scrolled there, not on a 25-row caller).
    EXPECT_TRUE(same(bbs[5].cells, bbs[6].cells)) << first_difference(bbs[5].cells, bbs[6].cells);
}

// ---- Character sets ---------------------------------------------------------------------------

struct CallOnLine {
    TempDir dir;
    int fd = -1;
    pid_t door = -1;
    explicit CallOnLine(const std::string& line_option, const std::string& sendfile = "", bool ansi = true) {
        write_sample_node(dir, "Uma Utf", 38400);
        if (!ansi) {  // line 20 of DOOR.SYS: NG for no ANSI
            std::string sys = remote_door_sys("Uma Utf", 1, 38400);
            sys.replace(sys.find("\r\nGR\r\n"), 6, "\r\nNG\r\n");
            dir.write("node1/DOOR.SYS", sys);
        }
        if (!sendfile.empty()) dir.write("sendfile.bat", sendfile);
        RemoteDoor d = spawn_remote(dir, {"door.cfg"}, {{"PC_COM1", "fd:7" + line_option}});
        door = d.pid;
        fd = d.line;
    }
};

uint32_t glyph(const Caller& c, int row, int col) { return c.cell(row, col).chars[0]; }

// A terminal the drop file says has no ANSI is sent no escape sequence at
// all, the probe's included: code page 437 unless the line says utf8.
TEST(Charsets, AUtf8CallerSeesTheGlyphsACp437CallerTheBytes) {
    // clang-format off
    const struct { const char* name; Caller::Kind kind; const char* line; bool ansi, utf8; } cases[] = {
        // clang-format on
        {"UTF-8 terminal", Caller::Kind::XtermUtf8, "", true, true},
        {"8-bit terminal", Caller::Kind::AnsiBbs, "", true, false},
        {"UTF-8 terminal, no ANSI in the drop file", Caller::Kind::XtermUtf8, "", false, false},
        {"the same on a utf8 line", Caller::Kind::XtermUtf8, ",utf8", false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallOnLine call(c.line, "", c.ansi);
        Caller caller(call.fd, false, c.kind);
        ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
        caller.send("a");
        ASSERT_TRUE(caller.wait_for("Directory for:  Short Stories")) << caller.screen();
        // The rule under the heading: 49 of ═ (from column 17 of row 5 on
        // an ANSI screen).
        const std::string& got = caller.received();
        if (c.utf8) {
            if (c.ansi) {
                EXPECT_EQ(glyph(caller, 5, 17), 0x2550u);
                EXPECT_EQ(glyph(caller, 5, 65), 0x2550u);
            }
            std::string rule;
            for (int i = 0; i < 49; ++i) rule += "\xe2\x95\x90";
            EXPECT_NE(got.find(rule), std::string::npos);
            EXPECT_EQ(got.find("\xcd\xcd"), std::string::npos);
        } else {
            EXPECT_NE(got.find(std::string(49, '\xcd')), std::string::npos);  // the bytes as they are
            EXPECT_EQ(got.find("\xe2\x95\x90"), std::string::npos);
        }
        if (!c.ansi) {
            EXPECT_EQ(got.find('\x1b'), std::string::npos) << got.substr(0, 40);
        }
        caller.hang_up();
        EXPECT_EQ(wait_door(call.door, 10000), 0);
    }
}

// Reads the raw line into got, answering nothing, until it holds text or
// the seconds are over.
void read_until(int fd, std::string& got, const std::string& text, int seconds) {
    auto start = std::chrono::steady_clock::now();
    while (got.find(text) == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
        }
    }
}

TEST(Charsets, ACallerThatNeverAnswersIsCp437WithinASecond) {
    CallOnLine call("");
    std::string got;
    auto start = std::chrono::steady_clock::now();
    read_until(call.fd, got, "Exit from Quibra", 5);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(got.find("Exit from Quibra"), std::string::npos);
    EXPECT_LT(seconds, 2.0);
    // The probe (the character set, the screen's corner), then blanked out.
    EXPECT_EQ(got.rfind("\r\xc3\xa9\x1b[6n\x1b[999;999H\x1b[6n\r                 \r", 0), 0u);
    ASSERT_EQ(write(call.fd, "a", 1), 1);
    read_until(call.fd, got, std::string(49, '\xcd'), 5);
    EXPECT_NE(got.find(std::string(49, '\xcd')), std::string::npos);  // code page 437 as it is
    close(call.fd);
    EXPECT_EQ(wait_door(call.door, 10000), 0);
}

TEST(Charsets, AUtf8CallersKeysReachTheDoorAsCp437) {
    CallOnLine call(",utf8");
    Caller caller(call.fd, false, Caller::Kind::XtermUtf8);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    caller.send("a");
    ASSERT_TRUE(caller.wait_for("<Z> Download")) << caller.screen();
    caller.send("a");
    ASSERT_TRUE(caller.wait_for("<M>ore, <F>ind text")) << caller.screen();
    // "é" in UTF-8 is one character to the door: the search prompt echoes
    // it as CP437 0x82, which goes back as UTF-8.
    caller.send("f");
    ASSERT_TRUE(caller.wait_for("Enter text to search for:")) << caller.screen();
    caller.send("\xc3\xa9");
    ASSERT_TRUE(caller.wait_for("Enter text to search for: \xc3\xa9")) << caller.screen();
    caller.hang_up();
    EXPECT_EQ(wait_door(call.door, 10000), 0);
}

// ---- Keys ---------------------------------------------------------------------------------------

TEST(Keys, DelCorrectsDownOpensNothingEscapeStillWorks) {
    CallOnLine call("", "printf '%s\\n' \"$@\" > args.txt\n");
    Caller caller(call.fd, false, Caller::Kind::Xterm);
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    std::vector<Cell> menu = caller_cells(caller);
    caller.send("\x1b[B");  // Down: no directory P, nothing at all
    caller.wait_for("\x01", 400);
    EXPECT_TRUE(same(caller_cells(caller), menu)) << caller.screen();
    // Each row: the keys, then what the caller sees once they are taken.
    auto play = [&](std::initializer_list<std::pair<std::string, std::string>> steps) {
        for (const auto& [keys, shows] : steps) {
            caller.send(keys);
            if (!caller.wait_for(shows)) return ::testing::AssertionFailure() << shows << "\n" << caller.screen();
        }
        return ::testing::AssertionSuccess();
    };
    // A selection corrected with DEL: A, then B taken back, then C.
    ASSERT_TRUE(play({{"a", "<Z> Download"},
                      {"z", "to download:"},
                      {"ab\x7f"
                       "c\r",
                       "Please select from one"}}));
    EXPECT_EQ(file_text(call.dir.path() + "/dlbatch.lst"),
              call.dir.path() + "/texts/stories/lighthse.txt\r\n" + call.dir.path() + "/texts/stories/lastbus.txt\r\n");
    // A search corrected with DEL finds the word; ESC alone ends a page.
    ASSERT_TRUE(play({{"a", "<Z> Download"},
                      {"a", "<M>ore, <F>ind text"},
                      {"f", "Enter text to search for:"},
                      {"harbox\x7f\x7f"
                       "our\r",
                       "THE HARBOUR MOUTH"}}));
    caller.send("\x1b");
    caller.wait_for("\x01", 400);
    caller.hang_up();
    EXPECT_EQ(wait_door(call.door, 10000), 0);
}

}  // namespace
