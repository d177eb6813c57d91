// A scripted session, byte for byte: the caller's keys, each sent once the
// door has sent everything it sent for the previous one in the recording,
// and the bytes the door sends, compared with the recorded session; and
// after each key the sysop's screen (the screen dump), compared with the
// screens recorded with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "door_process.h"

namespace {

struct Step {
    int key;  // -1: the door's first screen
    std::string bytes;
};

// One step a line: the key in decimal (or -) and what followed it, in hex.
std::vector<Step> recorded_session(const std::string& path) {
    std::vector<Step> steps;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key, hex;
        fields >> key >> hex;
        Step s{key == "-" ? -1 : std::stoi(key), {}};
        for (size_t i = 0; i + 1 < hex.size(); i += 2) s.bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        steps.push_back(s);
    }
    return steps;
}

// The screen dumps recorded after each step, "--" after each; the digits of
// the status line (rows 24 and 25: the time on and left) as #.
std::vector<std::string> recorded_screens(const std::string& path) {
    std::vector<std::string> screens(1);
    std::istringstream in(file_text(path));
    for (std::string line; std::getline(in, line);) {
        if (line == "--") screens.emplace_back();
        else screens.back() += line + "\n";
    }
    screens.pop_back();
    return screens;
}

std::string masked(const std::string& dump) {
    std::string out;
    std::istringstream in(dump);
    int row = 0;
    for (std::string line; std::getline(in, line); ++row) {
        if (row == 23 || row == 24)
            for (char& c : line)
                if (c >= '0' && c <= '9') c = '#';
        out += line + "\n";
    }
    return out;
}

// The dump once it shows want (it is written when the door next waits), or
// what it showed last.
std::string screen_when(const std::string& path, const std::string& want) {
    std::string now;
    for (int i = 0; i < 250 && (now = masked(file_text(path))) != want; ++i) usleep(20000);
    return now;
}

// Reads until `got` holds at least `want` bytes; false on a time-out or the
// end of the line.
bool read_until(int fd, std::string& got, size_t want) {
    char buf[4096];
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, size_t(n));
    }
    return true;
}

TEST(Transcript, AScriptedSessionSendsTheRecordedBytes) {
    std::vector<Step> steps = recorded_session(TESTS_DIR "/e2e/data/caller_session.txt");
    std::vector<std::string> screens = recorded_screens(TESTS_DIR "/e2e/data/caller_session.screens");
    ASSERT_GT(steps.size(), 10u);
    ASSERT_EQ(screens.size(), steps.size());
    TempDir dir;
    write_sample_node(dir, "Stella Stop", 2400);
    std::string dump = dir.file("screen.txt");
    auto [pid, line] = spawn_remote(dir, {"door.cfg"}, {{"PC_COM1", "fd:7,cp437"}, {"PC_SCREEN", dump}});
    std::string expected, got;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (s.key >= 0) {
            char k = char(s.key);
            ASSERT_EQ(write(line, &k, 1), 1);
        }
        expected += s.bytes;
        bool complete = read_until(line, got, expected.size());
        ASSERT_EQ(got.substr(0, expected.size()), expected) << "after key " << s.key;
        ASSERT_TRUE(complete) << "after key " << s.key;
        ASSERT_EQ(screen_when(dump, screens[i]), screens[i]) << "the sysop's screen after key " << s.key;
    }
    EXPECT_EQ(wait_door(pid, 10000), 0);
    char extra;
    EXPECT_EQ(read(line, &extra, 1), 0) << "bytes after the recorded session";
    close(line);
}

}  // namespace
