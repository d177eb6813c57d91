// A real download: the door on a caller's line, the sample sendfile.bat
// sending with sz, the caller receiving with rz from lrzsz.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "caller.h"
#include "door_process.h"

namespace {

// rz on the caller's end of the line, in dir; its exit code.
int receive_with_rz(int fd, const std::string& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(fd, 0);
        dup2(fd, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("rz", "rz", "-b", "-y", static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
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
    caller.send("d");
    ASSERT_EQ(receive_with_rz(line, inbox.path()), 0);
    EXPECT_EQ(file_text(inbox.path() + "/lighthse.txt"), file_text(dir.path() + "/texts/stories/lighthse.txt"));
    // The same page again.
    ASSERT_TRUE(caller.wait_for("<M>ore, <F>ind text, <S>top, <D>ownload")) << caller.screen();
    EXPECT_NE(caller.screen().find("Filename: LIGHTHSE.TXT"), std::string::npos);

    caller.send("s");
    ASSERT_TRUE(caller.wait_for("<Z> Download")) << caller.screen();
    caller.send("z");
    ASSERT_TRUE(caller.wait_for("to download:")) << caller.screen();
    caller.send("cab\r");
    ASSERT_EQ(receive_with_rz(line, inbox.path()), 0);
    for (const char* f : {"clockmkr.txt", "lastbus.txt"})
        EXPECT_EQ(file_text(inbox.path() + "/" + f), file_text(dir.path() + "/texts/stories/" + f)) << f;
    // The batch came from the prompt after the last page: the menu follows.
    ASSERT_TRUE(caller.wait_for("Please select from one of the following directories")) << caller.screen();
    caller.send("x");
    EXPECT_EQ(wait_door(door, 10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, Download, ::testing::Values(Caller::Kind::AnsiBbs, Caller::Kind::XtermUtf8),
                         [](const auto& info) { return info.param == Caller::Kind::AnsiBbs ? "Cp437" : "Utf8"; });

}  // namespace
