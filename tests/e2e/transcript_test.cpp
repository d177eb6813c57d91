// A scripted session, byte for byte: the caller's keys, each sent once the
// door has sent everything it sent for the previous one in the recording,
// and the bytes the door sends, compared with the recorded session.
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
    ASSERT_GT(steps.size(), 10u);
    TempDir dir;
    write_sample_node(dir, "Stella Stop", 2400);
    auto [pid, line] = spawn_remote(dir, {"door.cfg"}, {{"PC_COM1", "fd:7,cp437"}});
    std::string expected, got;
    for (const Step& s : steps) {
        if (s.key >= 0) {
            char k = char(s.key);
            ASSERT_EQ(write(line, &k, 1), 1);
        }
        expected += s.bytes;
        bool complete = read_until(line, got, expected.size());
        ASSERT_EQ(got.substr(0, expected.size()), expected) << "after key " << s.key;
        ASSERT_TRUE(complete) << "after key " << s.key;
    }
    EXPECT_EQ(wait_door(pid, 10000), 0);
    char extra;
    EXPECT_EQ(read(line, &extra, 1), 0) << "bytes after the recorded session";
    close(line);
}

}  // namespace
