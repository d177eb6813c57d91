// A real download: the door on a caller's line, the sample sendfile.bat
// sending with sz, the caller receiving with rz from lrzsz.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "caller.h"
#include "door_process.h"
#include "packed.h"
#include "small_filesystem.h"

namespace {

namespace fs = std::filesystem;

// The caller's terminal program as it receives: once the door's transfer
// asks for a receiver (ZMODEM's first header, after the offset `from` of
// what the caller received), rz in dir on a descriptor of
// its own, the test moving its bytes to and from the line until it ends;
// its exit code.
// From the menu to the first file of the first directory, in the reader.
void to_the_first_file(Caller& caller) {
    for (auto [keys, shows] : {std::pair{"", "Exit from Quibra"}, {"a", "<Z> Download"}, {"a", "<M>ore"}}) {
        caller.send(keys);
        ASSERT_TRUE(caller.wait_for(shows)) << caller.screen();
    }
}

// On an auto line: a caller whose terminal is found to speak UTF-8 gets the
// same transfer, byte for byte, as one that shows code page 437.
class Download : public ::testing::TestWithParam<Caller::Kind> {};

TEST_P(Download, OneFileFromTheReaderAndABatchFromTheList) {
    TempDir dir, inbox;
    write_sample_node(dir, "Dana Downloader", 38400);
    auto [door, line] = spawn_remote(dir, {"door.cfg"});
    Caller caller(line, false, GetParam());

    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    caller.send("a");
    ASSERT_TRUE(caller.wait_for("Directory for:  Short Stories")) << caller.screen();
    bool utf8 = GetParam() == Caller::Kind::XtermUtf8;
    EXPECT_EQ(caller.received().find("\xe2\x95\x90") != std::string::npos, utf8);  // the rule as UTF-8, or not
    caller.send("a");
    ASSERT_TRUE(caller.wait_for("<M>ore, <F>ind text, <S>top, <D>ownload")) << caller.screen();
    size_t asked = caller.received().size();
    caller.send("d");
    ASSERT_EQ(receive_with_rz(caller, line, inbox.path(), asked), 0);
    EXPECT_EQ(file_text(inbox.path() + "/lighthse.txt"), file_text(dir.path() + "/texts/stories/lighthse.txt"));
    // The same page again.
    ASSERT_TRUE(caller.wait_for("<M>ore, <F>ind text, <S>top, <D>ownload")) << caller.screen();
    EXPECT_NE(caller.screen().find("Filename: LIGHTHSE.TXT"), std::string::npos);

    caller.send("s");
    ASSERT_TRUE(caller.wait_for("<Z> Download")) << caller.screen();
    caller.send("z");
    ASSERT_TRUE(caller.wait_for("to download:")) << caller.screen();
    asked = caller.received().size();
    caller.send("cab\r");
    ASSERT_EQ(receive_with_rz(caller, line, inbox.path(), asked), 0);
    for (const char* f : {"clockmkr.txt", "lastbus.txt"})
        EXPECT_EQ(file_text(inbox.path() + "/" + f), file_text(dir.path() + "/texts/stories/" + f)) << f;
    // The batch came from the prompt after the last page: the menu follows.
    ASSERT_TRUE(caller.wait_for("Please select from one of the following directories")) << caller.screen();
    caller.send("x");
    EXPECT_EQ(wait_door(door, 10000), 0);
}

// A library of archived and compressed texts beside the sample's: the
// reader shows a ZIP's member and a gzip file's text (its code page 437 as
// the caller's terminal shows it), a download of the member sends the ZIP.
TEST_P(Download, AnArchivesMemberIsReadInPlaceAndItsArchiveSent) {
    TempDir dir, inbox;
    write_sample_node(dir, "Dana Downloader", 38400);
    dir.write("texts/packed/NOTES.GZ", gzipped("Harbour notes\r\nThe tide came in.\r\n"));
    const std::string zip = packed("zip", {{"FILE_ID.DIZ", "Sports of 1993\r\n"},
                                           {"GOLF.TXT", "The rules of golf\r\nA caf\x82 by the green.\r\n"}});
    dir.write("texts/packed/SPORTS.ZIP", zip);
    DoorRun scan{{"scan", "texts/packed"}, {{"PC_CONSOLE", "none"}}, dir.path(), LIBRARY_BIN};
    ASSERT_EQ(run_with_pipes(scan, "").code, 0);
    DoorRun index{{"index"}, {{"PC_CONSOLE", "none"}}, dir.path(), LIBRARY_BIN};
    ASSERT_EQ(run_with_pipes(index, "").code, 0);
    ASSERT_EQ(file_text(dir.path() + "/quibra.idx").substr(file_text(EXAMPLES_DIR "/quibra.idx").size()),
              "0 texts\\packed packed\n0 texts\\packed\\SPORTS.ZIP Sports of 1993\n");
    auto [door, line] = spawn_remote(dir, {"door.cfg"});
    Caller caller(line, false, GetParam());
    bool utf8 = GetParam() == Caller::Kind::XtermUtf8;
    // clang-format off
    const struct { const char* keys; const char* shows; } steps[] = {
        {"",  "Exit from Quibra"},
        // The library search finds them, and opens the reader on them.
        {"s", "Search the library for: "},
        {"tide\r", "NOTES.GZ"},
        {"a", "The tide came in."},
        {"x", "Search results for: "},
        {"x", "Exit from Quibra"},
        {"s", "Search the library for: "},
        {"green\r", "GOLF.TXT"},
        {"a", "A caf"},
        {"x", "Search results for: "},
        {"x", "Exit from Quibra"},
        // The menu leads to them too.
        {"f", "NOTES.GZ"},
        {"a", "The tide came in."},
        {"s", "<Z> Download"},
        {"x", "Exit from Quibra"},
        {"g", "GOLF.TXT"},
        {"a", "End of Text file."},
    };
    // clang-format on
    for (const auto& step : steps) {
        caller.send(step.keys);
        ASSERT_TRUE(caller.wait_for(step.shows)) << step.keys << "\n" << caller.screen();
    }
    EXPECT_NE(caller.screen().find(utf8 ? "A caf\u00e9 by the green." : "The rules of golf"), std::string::npos)
        << caller.screen();
    EXPECT_NE(caller.received().find(utf8 ? "caf\xc3\xa9 by" : "caf\x82 by"), std::string::npos);
    size_t asked = caller.received().size();
    caller.send("d");
    ASSERT_EQ(receive_with_rz(caller, line, inbox.path(), asked), 0);
    EXPECT_EQ(file_text(inbox.path() + "/SPORTS.ZIP"), zip);
    EXPECT_FALSE(fs::exists(inbox.path() + "/GOLF.TXT"));
    ASSERT_TRUE(caller.wait_for("<Z> Download")) << caller.screen();
    caller.send("x");
    ASSERT_TRUE(caller.wait_for("Exit from Quibra")) << caller.screen();
    caller.send("x");
    EXPECT_EQ(wait_door(door, 10000), 0);
}

// What the caller sends while a transfer runs (a terminal program's frames)
// is never keys after it: the transfer reads none of a flood that fills the
// line, and once it has ended the reader's page comes back as it was and
// takes the next key.
TEST(DownloadThenKeys, WhatTheCallerSentDuringTheTransferIsDropped) {
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    write_sample_node(dir, "Flora Flood", 38400);
    dir.write("sendfile.bat", "printf SENDING\nwhile [ ! -e go ]; do sleep 0.05; done\n");
    auto [door, line] = spawn_remote(dir, {"door.cfg"});
    Caller caller(line, false);
    ASSERT_NO_FATAL_FAILURE(to_the_first_file(caller));
    caller.send("d");
    ASSERT_TRUE(caller.wait_for("SENDING")) << caller.screen();
    // Keys that would stop the reader, leave the list and end the call,
    // until the line takes no more.
    fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
    std::string flood;
    for (int i = 0; i < 1365; ++i) flood += "sxx";
    for (int quiet = 0; quiet < 3;) {
        if (write(line, flood.data(), flood.size()) > 0) quiet = 0;
        else if (errno == EAGAIN) {
            ++quiet;
            usleep(100000);
        } else {
            FAIL() << std::strerror(errno);
        }
    }
    fcntl(line, F_SETFL, fcntl(line, F_GETFL) & ~O_NONBLOCK);
    dir.write("go", "");
    ASSERT_TRUE(caller.wait_for_redraw("SENDING", "<M>ore, <F>ind text, <S>top, <D>ownload")) << caller.screen();
    EXPECT_NE(caller.screen().find("Filename: LIGHTHSE.TXT"), std::string::npos) << caller.screen();
    caller.send("s");
    ASSERT_TRUE(caller.wait_for("<Z> Download")) << caller.screen();
    caller.send("xx");
    EXPECT_EQ(wait_door(door, 10000), 0);
}

// A transfer that has ended leaves nothing running, not even a child that
// left its process group in a session of its own.
TEST(DownloadThenKeys, ATransferLeavesNothingRunning) {
    TempDir dir;
    write_sample_node(dir, "Orla Orphan", 38400);
    dir.write("sendfile.bat",
              "setsid sh -c 'echo $$ > child.pid; exec sleep 1000' </dev/null >/dev/null 2>&1 &\n"
              "while [ ! -s child.pid ]; do sleep 0.05; done\nprintf SENDING\n");
    auto [door, line] = spawn_remote(dir, {"door.cfg"});
    Caller caller(line, false);
    ASSERT_NO_FATAL_FAILURE(to_the_first_file(caller));
    caller.send("d");
    ASSERT_TRUE(caller.wait_for_redraw("SENDING", "<M>ore, <F>ind text, <S>top, <D>ownload")) << caller.screen();
    std::string child = "/proc/" + std::to_string(std::atoi(dir.read("child.pid").c_str())) + "/stat";
    std::string stat = file_text(child);
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;  // ended, at most unreaped
    caller.send("sxx");
    EXPECT_EQ(wait_door(door, 10000), 0);
    if (!stat.empty()) kill(std::atoi(dir.read("child.pid").c_str()), SIGKILL);
}

// Whether the process of the pid in file `name` of dir has gone (at most
// unreaped by a parent outside the door).
bool gone(const TempDir& dir, const char* name) {
    std::string stat = file_text("/proc/" + std::to_string(std::atoi(dir.read(name).c_str())) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

// The call ended by a signal during a transfer whose script left one
// process that ignores SIGHUP and one in a session of its own: what is left
// of it is killed at once, and the door ends within the second (the grace
// before SIGKILL held it two).
TEST(DownloadThenKeys, ASignalDuringATransferEndsWhatItLeftAtOnce) {
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        write_sample_node(dir, "Hal Hangup", 38400);
        dir.write("sendfile.bat",
                  "sh -c 'trap \"\" HUP; echo $$ > deaf.pid; exec sleep 1000' </dev/null >/dev/null 2>&1 &\n"
                  "setsid sh -c 'trap \"\" HUP; echo $$ > apart.pid; exec sleep 1000' </dev/null >/dev/null 2>&1 &\n"
                  "while [ ! -s deaf.pid ] || [ ! -s apart.pid ]; do sleep 0.05; done\n"
                  "trap '' HUP\nprintf SENDING\nsleep 1000\n");
        auto [door, line] = spawn_remote(dir, {"door.cfg"});
        Caller caller(line, false);
        ASSERT_NO_FATAL_FAILURE(to_the_first_file(caller));
        caller.send("d");
        ASSERT_TRUE(caller.wait_for("SENDING")) << caller.screen();
        kill(door, sig);
        int status = 0;
        pid_t ended = 0;
        // A loaded machine may slow the door's last steps; the grace it must
        // not wait out is two seconds.
        for (int waited = 0; waited < 1900 && (ended = waitpid(door, &status, WNOHANG)) == 0; waited += 10)
            usleep(10000);
        EXPECT_EQ(ended, door) << "the door still runs 1.9 s after the signal";
        if (ended != door) {
            EXPECT_EQ(wait_door(door, 10000), 0);
        }
        for (const char* straggler : {"deaf.pid", "apart.pid"}) {
            for (int waited = 0; waited < 1500 && !gone(dir, straggler); waited += 10) usleep(10000);
            EXPECT_TRUE(gone(dir, straggler)) << straggler;
            if (!gone(dir, straggler)) {
                kill(std::atoi(dir.read(straggler).c_str()), SIGKILL);
            }
        }
        close(line);
    }
}

// On a full filesystem the download list is not written: the caller hears
// so, as from a read-only directory, no transfer runs with an empty list,
// and the sysop is told once of the list and once of the call log.
TEST(DownloadOnAFullFilesystem, TellsTheCallerAndTheSysopOnce) {
    TempDir dir;
    SmallFilesystem fs(dir.path(), "1m");
    if (!fs.mounted()) GTEST_SKIP() << "a full filesystem needs a tmpfs mounted as root: " << fs.why();
    write_sample_node(dir, "Fiona Full", 38400);
    dir.write("sendfile.bat", "echo TRANSFER RAN\n");
    dir.write("calls.log", "");
    ASSERT_TRUE(fs.fill_but());
    int notes[2];
    ASSERT_EQ(pipe(notes), 0);
    auto [door, line] = spawn_remote(dir, {"door.cfg"}, {{"QUIBRA_LOG", dir.file("calls.log")}}, {{notes[1], 2}});
    close(notes[1]);
    Caller caller(line, false);
    const std::pair<const char*, const char*> steps[] = {
        {"", "Exit from Quibra"},
        {"a", "<Z> Download"},
        {"z", "to download:"},
        {"ab\r", "The download list cannot be written; please tell your sysop."},
    };
    for (auto& [keys, shows] : steps) {
        caller.send(keys);
        ASSERT_TRUE(caller.wait_for(shows)) << keys << "\n" << caller.screen();
    }
    ASSERT_TRUE(caller.wait_for("Please select from one")) << caller.screen();
    caller.send("x");
    EXPECT_EQ(wait_door(door, 10000), 0);
    EXPECT_EQ(caller.received().find("TRANSFER RAN"), std::string::npos);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(notes[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    close(notes[0]);
    EXPECT_EQ(said, "The call log " + dir.file("calls.log") +
                        " cannot be written: lines of this call are missing from it\n"
                        "The download list dlbatch.lst cannot be written: no download\n");
}

INSTANTIATE_TEST_SUITE_P(Terminals, Download, ::testing::Values(Caller::Kind::AnsiBbs, Caller::Kind::XtermUtf8),
                         [](const auto& info) { return info.param == Caller::Kind::AnsiBbs ? "Cp437" : "Utf8"; });

}  // namespace
