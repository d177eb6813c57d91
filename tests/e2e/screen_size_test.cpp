// The caller's screen as the door learns it (telnet's window size, a
// pseudo-terminal's size, DOOR.SYS's screen length, the probe's measure) and
// the reader's pages that fill it; the warnings of PC_WARN=1 on the virtual
// clock, each on the caller's last row with the page under it intact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "caller.h"
#include "door_process.h"

namespace {

// A text of numbered lines for the reader: a page shows "line 001" on.
std::string numbered_text(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        char line[24];
        std::snprintf(line, sizeof line, "line %03d\r\n", i);
        text += line;
    }
    return text;
}

// The sample node with the archive's ALMANAC.TXT (D, then A) numbered, and
// DOOR.SYS's screen length (line 21) as given.
void write_node(const TempDir& dir, const std::string& screen_length, const std::string& minutes = "60") {
    write_sample_node(dir, "Sasha Size", 38400);
    dir.write("texts/archive/almanac.txt", numbered_text(400));
    std::string sys = remote_door_sys("Sasha Size", 1, 38400);
    auto line_at = [&](int n) {  // the offset of line n (1-based)
        size_t at = 0;
        for (int i = 1; i < n; ++i) at = sys.find("\r\n", at) + 2;
        return at;
    };
    sys.replace(line_at(21), sys.find("\r\n", line_at(21)) - line_at(21), screen_length);
    sys.replace(line_at(19), sys.find("\r\n", line_at(19)) - line_at(19), minutes);
    dir.write("node1/DOOR.SYS", sys);
}

// Reads fd into got until text comes at or after from; its offset, or npos.
size_t read_until(int fd, std::string& got, const std::string& text, size_t from, int seconds = 10) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        size_t at = got.find(text, from);
        if (at != std::string::npos) return at;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds)) return std::string::npos;
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
            else if (n == 0) return std::string::npos;
        }
    }
}

// The lines of the reader's next page: from its header to its prompt.
int next_page(int fd, std::string& got, size_t& from) {
    size_t header = read_until(fd, got, "Filename:", from);
    size_t prompt = header == std::string::npos ? header : read_until(fd, got, "<M>ore", header);
    if (prompt == std::string::npos) return -1;
    from = prompt + 1;
    int lines = 0;
    for (size_t at = header; (at = got.find("line ", at)) < prompt; ++at) ++lines;
    return lines;
}

std::string naws(int cols, int rows) {
    return std::string("\xff\xfa\x1f", 3) + char(cols >> 8) + char(cols & 0xFF) + char(rows >> 8) + char(rows & 0xFF) +
           "\xff\xf0";
}

const std::string kWillNaws = "\xff\xfb\x1f";

struct Winsize {
    int rows = 0, cols = 0;
};

// A call through the menu's D and the list's A to the reader: the caller's
// line, what its side sends before the door starts and between the first
// page and the second (or the size its pseudo-terminal takes then), and
// the two pages' lengths.
struct SizeCase {
    const char* name;
    const char* line;  // PC_COM1; a pty: line is the test's terminal
    std::string before, between;
    Winsize pty_before, pty_between;
    const char* screen_length;  // DOOR.SYS line 21
    int first, second;
};

const SizeCase kSizes[] = {
    // The screen of 25 rows: nothing told, measured 25 x 80, DOOR.SYS's 23 or 24.
    {"nothing told", "fd:7,cp437", "", "", {}, {}, "23", 20, 20},
    {"measured 80x25", "fd:7", "\x1b[1;3R\x1b[25;80R", "", {}, {}, "24", 20, 20},
    {"telnet 80x25", "fd:7,telnet,cp437", kWillNaws + naws(80, 25), "", {}, {}, "23", 20, 20},
    // Taller screens.
    {"telnet 132x50", "fd:7,telnet,cp437", kWillNaws + naws(132, 50), "", {}, {}, "23", 45, 45},
    {"telnet changed mid-call", "fd:7,telnet,cp437", kWillNaws + naws(132, 50), naws(80, 60), {}, {}, "23", 45, 55},
    {"telnet over DOOR.SYS", "fd:7,telnet,cp437", kWillNaws + naws(100, 30), "", {}, {}, "40", 25, 25},
    {"measured 132x60", "fd:7", "\x1b[1;3R\x1b[60;132R", "", {}, {}, "23", 55, 55},
    {"DOOR.SYS 40 rows", "fd:7,cp437", "", "", {}, {}, "40", 35, 35},
    {"DOOR.SYS over the measure", "fd:7", "\x1b[1;3R\x1b[60;132R", "", {}, {}, "40", 35, 35},
    {"pty 132x50, resized", "pty", "", "", {50, 132}, {30, 100}, "23", 45, 25},
    // Not believed: 80 x 25.
    {"measured 999 rows", "fd:7", "\x1b[1;3R\x1b[999;999R", "", {}, {}, "23", 20, 20},
    {"measured 12 rows", "fd:7", "\x1b[1;3R\x1b[12;132R", "", {}, {}, "23", 20, 20},
    {"telnet 30 columns", "fd:7,telnet,cp437", kWillNaws + naws(30, 50), "", {}, {}, "23", 20, 20},
    {"telnet 0x0", "fd:7,telnet,cp437", kWillNaws + naws(0, 0), "", {}, {}, "23", 20, 20},
    {"telnet 300 columns", "fd:7,telnet,cp437", kWillNaws + naws(300, 50), "", {}, {}, "23", 20, 20},
    {"DOOR.SYS 300 rows", "fd:7,cp437", "", "", {}, {}, "300", 20, 20},
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

void set_size(int fd, Winsize w) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(w.rows);
    ws.ws_col = static_cast<unsigned short>(w.cols);
    ASSERT_EQ(ioctl(fd, TIOCSWINSZ, &ws), 0);
}

class Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, TheReadersPageIsTheCallersRowsLessFive) {
    const SizeCase& c = GetParam();
    TempDir dir;
    write_node(dir, c.screen_length);
    bool pty = std::string(c.line) == "pty";
    std::string link = dir.file("caller.pty");
    RemoteDoor door = spawn_remote(dir, {"door.cfg"}, {{"PC_COM1", pty ? "pty:" + link : c.line}});
    int fd = door.line;
    if (pty) {
        for (int i = 0; i < 100 && access(link.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fd = open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        set_size(fd, c.pty_before);
    }
    ASSERT_EQ(write(fd, c.before.data(), c.before.size()), ssize_t(c.before.size()));
    std::string got;
    size_t from = 0;
    ASSERT_NE(read_until(fd, got, "Exit from Quibra", 0), std::string::npos) << got;
    ASSERT_EQ(write(fd, "d", 1), 1);
    ASSERT_NE(read_until(fd, got, "ALMANAC", 0), std::string::npos);
    ASSERT_EQ(write(fd, "a", 1), 1);
    EXPECT_EQ(next_page(fd, got, from), c.first);
    if (pty && c.pty_between.rows) set_size(fd, c.pty_between);
    ASSERT_EQ(write(fd, c.between.data(), c.between.size()), ssize_t(c.between.size()));
    ASSERT_EQ(write(fd, "m", 1), 1);
    EXPECT_EQ(next_page(fd, got, from), c.second);
    if (pty) close(fd);
    close(door.line);
    EXPECT_EQ(wait_door(door.pid, 10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, Sizes, ::testing::ValuesIn(kSizes), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// ---- Warnings (PC_WARN=1) ----------------------------------------------------

const char kIdle[] = "No key for a while: the call ends in 30 seconds.";

// A caller with these minutes left who opens the reader and waits: the
// warnings that come, in order, before the call ends (the idle warning 150
// seconds after the last key, the hang-up 30 seconds later).
struct WarningCase {
    const char* minutes;
    std::vector<std::string> warnings;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.minutes << " minutes"; }

const WarningCase kWarnings[] = {
    {"6", {"You have 5 minutes left.", kIdle}},
    {"4", {"You have 3 minutes left.", "You have 2 minutes left.", kIdle}},
    {"3", {"You have 2 minutes left.", "You have 1 minute left.", kIdle}},
};

struct Shown {
    std::vector<std::string> rows;  // 1-25
    VTermPos cursor;
};

// The caller's screen after the first n bytes the door sent.
Shown shown_after(const std::string& bytes, size_t n) {
    ScreenView view(false, true);
    view.feed(bytes.data(), n);
    Shown s{{}, view.cursor()};
    for (int r = 1; r <= 25; ++r) s.rows.push_back(view.row(r));
    return s;
}

class Warnings : public ::testing::TestWithParam<WarningCase> {};

// As the README has it, on the virtual clock.
TEST_P(Warnings, EachOnTheLastRowThePageUnderItIntact) {
    TempDir dir;
    write_node(dir, "23", GetParam().minutes);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t door = spawn_door(
        DoorRun{{"door.cfg"},
                {{"PC_WARN", "1"}, {"PC_COM1", "fd:3,telnet"}, {"PC_CONSOLE", "none"}, {"PC_CLOCK", "virtual"}},
                dir.path()},
        {{sv[1], 3}});
    close(sv[1]);
    signal(SIGPIPE, SIG_IGN);  // the door may end before the caller's last answer
    Caller caller(sv[0], true);
    // Typed ahead: the virtual clock runs on whenever the door waits.
    caller.send("da");
    caller.read_on(3000);  // the warnings and the end come at once on the virtual clock
    EXPECT_EQ(wait_door(door, 10000), 0);
    const std::string& got = caller.received();
    size_t at = got.find("<M>ore, <F>ind text");
    ASSERT_NE(at, std::string::npos);
    Shown page = shown_after(got, at);
    EXPECT_NE(page.rows[2].find("line 001"), std::string::npos);
    EXPECT_NE(page.rows[21].find("line 020"), std::string::npos);
    for (const std::string& warning : GetParam().warnings) {
        SCOPED_TRACE(warning);
        size_t text = got.find(warning, at);
        ASSERT_NE(text, std::string::npos) << got.substr(at);
        size_t start = got.rfind("\0337", text), end = got.find("\0338", text);
        ASSERT_NE(start, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LT(start, text);
        EXPECT_EQ(got.substr(start, text - start).find('\n'), std::string::npos);  // no new line for it
        Shown before = shown_after(got, start), after = shown_after(got, end + 2);
        for (int r = 0; r < 24; ++r) EXPECT_EQ(after.rows[size_t(r)], before.rows[size_t(r)]) << "row " << r + 1;
        EXPECT_EQ(after.rows[24], warning + std::string(80 - warning.size(), ' '));
        EXPECT_EQ(after.cursor.row, before.cursor.row);
        EXPECT_EQ(after.cursor.col, before.cursor.col);
        EXPECT_EQ(before.cursor.row, 23);  // after the prompt, on row 24
        at = end;
    }
    // None but these before the end.
    for (const char* other : {"5 minutes", "3 minutes", "2 minutes", "1 minute"}) {
        bool expected = false;
        for (const std::string& w : GetParam().warnings) expected = expected || w.find(other) != std::string::npos;
        EXPECT_EQ(got.find(other) != std::string::npos, expected) << other;
    }
}

INSTANTIATE_TEST_SUITE_P(Virtual, Warnings, ::testing::ValuesIn(kWarnings),
                         [](const auto& info) { return std::string("left_") + info.param.minutes; });

TEST(Warnings, NoneWithoutTheSetting) {
    TempDir dir;
    write_node(dir, "23", "6");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t door = spawn_door(
        DoorRun{
            {"door.cfg"}, {{"PC_COM1", "fd:3,telnet"}, {"PC_CONSOLE", "none"}, {"PC_CLOCK", "virtual"}}, dir.path()},
        {{sv[1], 3}});
    close(sv[1]);
    signal(SIGPIPE, SIG_IGN);  // the door may end before the caller's last answer
    Caller caller(sv[0], true);
    // Typed ahead: the virtual clock runs on whenever the door waits.
    caller.send("da");
    caller.read_on(3000);
    EXPECT_EQ(wait_door(door, 10000), 0);
    const std::string& got = caller.received();
    EXPECT_EQ(got.find("minutes left"), std::string::npos);
    EXPECT_EQ(got.find("No key for a while"), std::string::npos);
    EXPECT_NE(got.find("Keyboard input time has expired!"), std::string::npos);
}

TEST(Warnings, ABadSettingIsOneLineAndExitCode1) {
    TempDir dir;
    write_node(dir, "23");
    PipeResult r = run_with_pipes(DoorRun{{"door.cfg"}, {{"PC_WARN", "yes"}, {"PC_CONSOLE", "none"}}, dir.path()}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("PC_WARN: bad value 'yes' (use 1 or 0)"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

}  // namespace
