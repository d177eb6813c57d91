// Start-up failures: each message byte for byte on standard output, exit
// code 1, nothing else printed. With no terminal of its own the door writes
// them as UTF-8 without bells, naming files as the sysop wrote them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "door_process.h"

namespace {

const std::string kLocalDoorSys =
    "COM0:\r\n0\r\n8\r\n1\r\n0\r\nY\r\nN\r\nY\r\nY\r\nTest Caller\r\nTown\r\n1\r\n2\r\n\r\n10\r\n1\r\n"
    "01/01/26\r\n600\r\n10\r\nGR\r\n23\r\nY\r\n1\r\n1\r\n01/01/99\r\n1\r\nZ\r\n0\r\n0\r\n0\r\n0\r\n"
    "01/01/01\r\nC:\\\r\nC:\\\r\nSysop\r\nTester\r\n";

struct StartupCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> env;
    std::string input;
    std::string out;
    void (*setup)(const TempDir&) = nullptr;  // what the files cannot say
};
inline void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class Startup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(Startup, PrintsItsMessageAndExitsWith1) {
    const StartupCase& c = GetParam();
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    if (c.setup) c.setup(dir);
    if (IsSkipped()) return;
    DoorRun run{c.args, c.env, dir.path()};
    run.env.emplace("PC_CONSOLE", "none");
    PipeResult r = run_with_pipes(run, c.input);
    std::string out = c.out;
    if (size_t at = out.find("@DIR@"); at != std::string::npos) out.replace(at, 5, dir.path());
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.code, 1);
}

const std::string kCfg = "GAP\nnode1\nBoard\nSysop\n0\n";
const std::string kDoor32Cfg = "DOOR32\nnode1\nBoard\nSysop\n0\n";

std::string door32(int comm, int handle) {
    return std::to_string(comm) + "\n" + std::to_string(handle) + "\n38400\nBBS\n1\nDora Door\n\n20\n30\n1\n1\n";
}

// A socket left at dir/node1.sock by another user's door that was killed.
void another_users_stale_socket(const TempDir& dir) {
    if (geteuid() != 0) GTEST_SKIP() << "making another user's socket needs root";
    std::string path = dir.file("node1.sock");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Startup,
    ::testing::Values(
        // clang-format off
        StartupCase{"NoConfigArgument", {}, {}, {}, "",
                    "■ ERROR: Config file name not specified on command line!\n"},
        StartupCase{"ConfigMissing", {"nofile.cfg"}, {}, {}, "", "■ ERROR: Unable to open file: nofile.cfg! (in @DIR@)\n"},
        StartupCase{"ConfigOfFourLines", {"short.cfg"}, {{"short.cfg", "GAP\nnode1\nBoard\nSysop\n"}}, {}, "",
                    "■ Error reading file: short.cfg!\n"},
        StartupCase{"TypeWithTrailingBlank", {"door.cfg"}, {{"door.cfg", "gap \nnode1\nB\nS\n0\n"}}, {}, "",
                    "■ Invalid BBS type GAP !\n"},
        StartupCase{"UnknownType", {"door.cfg"}, {{"door.cfg", "maximus\r\nnode1\r\nB\r\nS\r\n0\r\n"}}, {}, "",
                    "■ Invalid BBS type MAXIMUS!\n"},
        StartupCase{"DropFileMissing", {"door.cfg"}, {{"door.cfg", kCfg}}, {}, "",
                    "■ ERROR: node1/DOOR.SYS not found! (in @DIR@)\n"},
        StartupCase{"DropFileUnreadable", {"door.cfg"}, {{"door.cfg", kCfg}, {"node1/door.sys/x", ""}}, {}, "",
                    "■ ERROR opening file: node1/door.sys! (in @DIR@)\n"},
        StartupCase{"DropFileTooShort", {"door.cfg"}, {{"door.cfg", kCfg}, {"node1/DOOR.SYS", "COM1:\r\n2400\r\n"}},
                    {}, "", "■ Error reading file: node1/DOOR.SYS!\n"},
        StartupCase{"CaseNeverChoosesBetweenTwoFolders", {"door.cfg"},
                    {{"door.cfg", "GAP\nNode1\nB\nS\n0\n"}, {"node1/DOOR.SYS", kLocalDoorSys}, {"NODE1/DOOR.SYS", kLocalDoorSys}},
                    {}, "", "■ ERROR: Node1/DOOR.SYS not found! (in @DIR@)\n"},
        StartupCase{"UsersMissing", {"door.cfg"},
                    {{"door.cfg", "PCB\nnode1\\\nB\nS\n0\n"}, {"node1/PCBOARD.SYS", std::string(128, ' ')}}, {}, "",
                    "■ ERROR: node1\\USERS not found! (in @DIR@)\n"},
        StartupCase{"IrqOutOfRange", {"door.cfg", "16"}, {{"door.cfg", kCfg}, {"node1/door.sys", kLocalDoorSys}}, {},
                    "", "■ ERROR: Invalid Nonstandard IRQ!\n"},
        StartupCase{"IrqNotANumber", {"door.cfg", "com2"}, {{"door.cfg", kCfg}, {"node1/door.sys", kLocalDoorSys}},
                    {}, "", "■ ERROR: Invalid Nonstandard IRQ!\n"},
        StartupCase{"GuestMinutesOutOfRange", {"guest.cfg", "guest"}, {{"guest.cfg", "GAP\nx\nB\nS\n0\n2000\n"}}, {},
                    "", "■ ERROR: guest.cfg line 6: guest minutes must be 1-1440, not '2000'!\n"},
        StartupCase{"IrqNegative", {"door.cfg", "-1"}, {{"door.cfg", kCfg}, {"node1/door.sys", kLocalDoorSys}}, {},
                    "", "■ ERROR: Invalid Nonstandard IRQ!\n"},
        StartupCase{"IndexMissing", {"door.cfg", "local"}, {{"door.cfg", kCfg}}, {}, "Sam\n",
                    "■ Local Logon\n■ Please enter your name: "
                    "■ ERROR: Unable to open the directory index quibra.idx! (in @DIR@)\n"},
        StartupCase{"BadClockSetting", {"door.cfg"}, {}, {{"PC_CLOCK", "sometimes"}}, "",
                    "PC_CLOCK: bad value 'sometimes' (use real, virtual or virtual@HH:MM:SS)\n"},
        StartupCase{"BadConsoleSetting", {"door.cfg"}, {}, {{"PC_CONSOLE", "vga"}}, "",
                    "PC_CONSOLE: unknown console 'vga' (use terminal or none)\n"},
        StartupCase{"BadKeysSetting", {"door.cfg"}, {}, {{"PC_KEYS", "3"}}, "", "PC_KEYS: bad value '3' (use fd:N)\n"},
        StartupCase{"KeysOnAClosedDescriptor", {"door.cfg"}, {}, {{"PC_KEYS", "fd:9"}}, "",
                    "PC_KEYS: descriptor 9 is not open\n"},
        StartupCase{"ScreenInAMissingDirectory", {"door.cfg"}, {}, {{"PC_SCREEN", "/nonexistent/dir/screen.txt"}}, "",
                    "PC_SCREEN: no such directory '/nonexistent/dir'\n"},
        StartupCase{"ScreenNamingADirectory", {"door.cfg"}, {}, {{"PC_SCREEN", "/tmp"}}, "",
                    "PC_SCREEN: '/tmp' is a directory\n"},
        StartupCase{"TraceOfAnUnknownKind", {"door.cfg"}, {}, {{"PC_TRACE", "waits,bogus"}}, "",
                    "PC_TRACE: unknown kind 'bogus' (use services, ports, polls, waits or all)\n"},
        StartupCase{"TraceFileInAMissingDirectory", {"door.cfg"}, {}, {{"PC_TRACE", "all"}, {"PC_TRACE_FILE", "/nonexistent/t"}}, "",
                    "PC_TRACE_FILE: cannot open /nonexistent/t: No such file or directory\n"},
        StartupCase{"DriveNamingNoDirectory", {"door.cfg"}, {}, {{"PC_DRIVE_C", "/nonexistent"}}, "",
                    "PC_DRIVE_C: no such directory '/nonexistent'\n"},
        StartupCase{"PtyOverAFileOfTheSysops", {"door.cfg"}, {{"modem", "keep me"}}, {{"PC_COM1", "pty:modem"}}, "",
                    "PC_COM1: modem exists and is not a pseudo-terminal link the door made\n"},
        // A DOOR32.SYS handle of the wrong kind is never taken for the caller (here standard input, a pipe).
        StartupCase{"Door32SocketThatIsNotASocket", {"door.cfg"}, {{"door.cfg", kDoor32Cfg}, {"node1/DOOR32.SYS", door32(2, 0)}},
                    {}, "", "■ ERROR: node1/DOOR32.SYS names handle 0 as the caller's socket, but it is not a socket!\n"},
        StartupCase{"Door32SerialLineThatIsNotATerminal", {"door.cfg"}, {{"door.cfg", kDoor32Cfg}, {"node1/door32.sys", door32(1, 0)}},
                    {}, "", "■ ERROR: node1/door32.sys names handle 0 as the caller's serial line, but it is not a terminal!\n"},
        StartupCase{"ListenOnPortZero", {"door.cfg"}, {}, {{"PC_COM1", "listen:127.0.0.1:0"}}, "",
                    "PC_COM1: bad value 'listen:127.0.0.1:0' (use tty:DEVICE, fd:N, stdio, listen:HOST:PORT, "
                    "connect:HOST:PORT or pty:PATH, then ,telnet and ,cp437 ,utf8 or ,auto as wanted)\n"},
        StartupCase{"RloginOnATelnetLine", {"door.cfg"}, {}, {{"PC_COM1", "rlogin:fd:0,telnet"}}, "",
                    "PC_COM1: bad value 'rlogin:fd:0,telnet' (use rlogin:fd:N or rlogin:stdio, then ,proxy and ,cp437 "
                    ",utf8 or ,auto as wanted)\n"},
        StartupCase{"RloginOnASerialDevice", {"door.cfg"}, {}, {{"PC_COM1", "rlogin:tty:/dev/ttyS0"}}, "",
                    "PC_COM1: bad value 'rlogin:tty:/dev/ttyS0' (use rlogin:fd:N or rlogin:stdio, then ,proxy and "
                    ",cp437 ,utf8 or ,auto as wanted)\n"},
        StartupCase{"TwoCharacterSets", {"door.cfg"}, {}, {{"PC_COM1", "fd:0,utf8,telnet,cp437"}}, "",
                    "PC_COM1: two character sets in 'fd:0,utf8,telnet,cp437' (use one of cp437, utf8 or auto)\n"},
        StartupCase{"AttachSocketOfAnotherUser", {"door.cfg"}, {}, {{"PC_ATTACH", "node1.sock"}}, "",
                    "PC_ATTACH: node1.sock is a socket of another user (uid 65534)\n", another_users_stale_socket},
        StartupCase{"ControlCodesOfTheConfigurationAreShown", {"door.cfg"}, {{"door.cfg", "gap\x1b[2J\nx\nB\nS\n0\n"}},
                    {}, "", "■ Invalid BBS type GAP^[[2J!\n"}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, AFifoWhereTheDropFileBelongsIsRefusedAtOnce) {
    TempDir dir;
    dir.write("door.cfg", kCfg);
    dir.write("node1/x", "");
    ASSERT_EQ(mkfifo((dir.path() + "/node1/DOOR.SYS").c_str(), 0644), 0);
    DoorRun run{{"door.cfg"}, {{"PC_CONSOLE", "none"}}, dir.path()};
    auto start = std::chrono::steady_clock::now();
    PipeResult r = run_with_pipes(run, "", 5000);
    EXPECT_EQ(r.out, "■ ERROR: node1/DOOR.SYS not found! (in " + dir.path() + ")\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// On the sysop's own terminal a message is as it always was: the upper-case
// name, the square (as its glyph) and two bells.
TEST(Startup, OnTheDoorsOwnTerminalTheMessageKeepsItsForm) {
    TempDir dir;
    PtyDoor door(DoorRun{{"nofile.cfg"}, {{"TERM", "xterm"}, {"PC_CONSOLE", "terminal"}}, dir.path()});
    EXPECT_EQ(door.wait_exit(), 1);
    EXPECT_NE(door.output().find("■ ERROR: Unable to open file: NOFILE.CFG!\a\a"), std::string::npos) << door.output();
}

// --check on that terminal names files as written all the same, for the
// sysop's editor.
TEST(Startup, ACheckOnTheDoorsOwnTerminalNamesFilesAsWritten) {
    TempDir dir;
    dir.write("door.cfg", kCfg);
    PtyDoor door(DoorRun{{"--check", "door.cfg"}, {{"TERM", "xterm"}, {"PC_CONSOLE", "terminal"}}, dir.path()});
    EXPECT_EQ(door.wait_exit(), 1);
    EXPECT_NE(door.output().find("node1/DOOR.SYS not found (in " + dir.path() + ")"), std::string::npos)
        << door.output();
}

TEST(LocalLogon, AnEmptyNameAsksAgainWithoutTheHeading) {
    TempDir dir;
    dir.write("door.cfg", kCfg);
    DoorRun run{{"door.cfg", "LOCAL"}, {{"PC_CONSOLE", "none"}}, dir.path()};
    PipeResult r = run_with_pipes(run, "\n\n");
    EXPECT_EQ(r.out,
              "■ Local Logon\n■ Please enter your name: ■ Please enter your name: "
              "■ Please enter your name: ");
    EXPECT_EQ(r.code, 1);  // the input ended without a name
}

}  // namespace
