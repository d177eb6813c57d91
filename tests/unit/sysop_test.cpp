// The drop to the shell, and the probes of the caller's terminal, on the
// virtual clock with a scripted caller.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "idle_script.h"
#include "machine_fixture.h"
#include "scripted_line.h"
#include "serial.h"
#include "test_kit.h"

namespace {

class Remote : public ::testing::Test {
   public:
    std::unique_ptr<IdleScript> script;  // what the caller's terminal does meanwhile

   protected:
    void SetUp() override { line = scripted_call(9600); }
    void TearDown() override { script.reset(); }
    int64_t now() { return pc::machine().clock.now_ms(); }
    ScriptedLine* line = nullptr;
};

// ---- The drop to the shell ---------------------------------------------------------

void draw_something() {
    TDSetColor(14, 1);
    TDPrintf("A screen before the drop\n");
    TDSetColor(10, 0);
    TDPrintf("  with two colours");
    UIFillOne(23, 80, 'Z', 0x4E);
    TDGotoXY(30, 7);
    TDSetColor(3, 0);
}

TEST_F(Remote, AltDRunsTheShellAndRepaintsTheCallersScreen) {
    TempDir dir;
    std::string script = dir.file("shell.sh");
    dir.write("shell.sh", "#!/bin/sh\ncd /\necho ran > " + script + ".ran\nexit 0\n");
    chmod(script.c_str(), 0755);
    EnvVar shell("SHELL", script);
    draw_something();
    unsigned char before[4000];
    UISave(1, 1, 25, 80, before);
    Cursor where = cursor();
    char cwd_before[4096];
    ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
    line->sent.clear();

    press(*pc::key_for_name("Alt+D"));
    press(pc::key_for_char('k'));
    EXPECT_EQ(TDGetch(), 'k');

    EXPECT_TRUE(std::ifstream(script + ".ran").good());
    EXPECT_NE(line->sent_text().find("\n\rYour sysop has dropped to DOS.....\n\r"), std::string::npos);
    expect_text_area_back(before);
    EXPECT_EQ(cursor(), where);
    EXPECT_EQ(TDGetForeground(), 3);
    char cwd_after[4096];
    ASSERT_NE(getcwd(cwd_after, sizeof cwd_after), nullptr);
    EXPECT_STREQ(cwd_after, cwd_before);
    // The caller's copy ends with the colour, " \b" and the cursor.
    EXPECT_NE(line->sent_text().find("\x1b[0;36;40m \b\x1b[7;30H"), std::string::npos);
}

int routine_ran = 0;
void sysop_routine() {
    ++routine_ran;
    if (chdir("/") != 0) ADD_FAILURE();
}

TEST_F(Remote, TheDoorsOwnRoutineInsteadOfTheShellAndTheDirectoryBack) {
    InDirectory here(std::filesystem::current_path().string());  // given back even if the door does not
    routine_ran = 0;
    char cwd_before[4096];
    ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
    TDDropToDOS = sysop_routine;
    draw_something();
    unsigned char before[4000];
    UISave(1, 1, 25, 80, before);
    press(*pc::key_for_name("Alt+D"));
    press(pc::key_for_char('k'));
    EXPECT_EQ(TDGetch(), 'k');
    EXPECT_EQ(routine_ran, 1);
    char cwd_after[4096];
    ASSERT_NE(getcwd(cwd_after, sizeof cwd_after), nullptr);
    EXPECT_STREQ(cwd_after, cwd_before);
    expect_text_area_back(before);
}

TEST_F(Remote, WithoutAnsiThePlainCharactersComeBack) {
    InDirectory here(std::filesystem::current_path().string());
    TDAnsiColor = 0;
    TDDropToDOS = sysop_routine;
    TDPrintf("plain words");
    line->sent.clear();
    press(*pc::key_for_name("Alt+D"));
    press(pc::key_for_char('k'));
    TDGetch();
    EXPECT_EQ(line->sent_text().find("\x1b["), std::string::npos);
    EXPECT_NE(line->sent_text().find("plain words"), std::string::npos);
}

// ---- The probes -----------------------------------------------------------------

// The caller's terminal answers `answer` this many ms after the probe.
void answer_after(Remote& t, ScriptedLine* line, int64_t ms, const std::string& answer) {
    t.script = std::make_unique<IdleScript>();
    t.script->at(ms, IdleScript::caller_bytes(line, answer));
}

TEST_F(Remote, LocalCallsNeedNoProbe) {
    TDBaudRate = 0;
    EXPECT_EQ(TDDetectANSI(), 1);
    EXPECT_EQ(TDDetectRIPScrip(), 0);
    EXPECT_TRUE(line->sent.empty());
}

TEST_F(Remote, AnAnswerAfterFourSecondsAt1200IsFound) {
    TDBaudRate = 1200;
    line->incoming = {'x', 'y'};  // typed before: thrown away
    UIKeyPressed();
    answer_after(*this, line, 4000, "\x1b[24;80R");
    EXPECT_EQ(TDDetectANSI(), 1);
    EXPECT_EQ(line->sent_text(), "\x1b[6n\b \b\b \b\b \b\b \b");
    EXPECT_EQ(TDCommKeyPressed(), 0);  // the whole report was taken
}

// On a line whose bytes wait in the operating system until the machine
// reads them (a socket or a serial device), keys typed before the probe are
// discarded all the same, and the answer behind them is found.
TEST(Probes, KeysTypedBeforeTheProbeOnASocketAreDiscarded) {
    for (size_t typed : {size_t(2), size_t(300)}) {
        SCOPED_TRACE(typed);
        fresh_screen();
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        attach_fd_line(1, sv[0]);
        const std::string keys(typed, 'x');
        ASSERT_EQ(write(sv[1], keys.data(), keys.size()), ssize_t(keys.size()));
        open_call(38400);
        IdleScript terminal;
        terminal.at(300, [&] { ASSERT_EQ(write(sv[1], "\x1b[24;80R", 8), 8); });
        EXPECT_EQ(TDDetectANSI(), 1);
        pc_delay(100);
        EXPECT_EQ(TDCommKeyPressed(), 0);
        TDCommClose();
        close(sv[1]);
    }
}

TEST_F(Remote, TheSameAnswerAt2400IsTooLateAndStaysInTheInput) {
    TDBaudRate = 2400;
    int64_t start = now();
    answer_after(*this, line, 4000, "\x1b[24;80R");
    EXPECT_EQ(TDDetectANSI(), 0);
    EXPECT_GE(now() - start, 3000);
    EXPECT_LT(now() - start, 3150);
    for (int i = 0; i < 40; ++i) pc_delay(50);  // the answer comes at 4 s
    std::string left;
    UIKeyPressed();
    while (TDCommKeyPressed()) left += char(TDCommGetch());
    EXPECT_EQ(left, "\x1b[24;80R");
}

TEST_F(Remote, AKeyInsteadOfAnAnswerIsNotAnsiAndTheRestStays) {
    answer_after(*this, line, 500, "q[1;1R");
    EXPECT_EQ(TDDetectANSI(), 0);
    UIKeyPressed();
    EXPECT_EQ(TDCommKeyPressed(), 1);
    EXPECT_EQ(TDCommGetch(), '[');
}

TEST_F(Remote, ARipscripTerminalAnswersR) {
    answer_after(*this, line, 200, "RIPSCRIP015410");
    EXPECT_EQ(TDDetectRIPScrip(), 1);
    EXPECT_EQ(line->sent_text(), "\x1b[!\b \b\b \b\b \b");
    EXPECT_EQ(TDCommKeyPressed(), 0);
    line->sent.clear();
    answer_after(*this, line, 200, "\x1b[1;1R");
    EXPECT_EQ(TDDetectRIPScrip(), 0);
}

TEST_F(Remote, WaitingForACharacterTimesOut) {
    int64_t start = now();
    EXPECT_EQ(TDWaitRemoteChar(2), -1);
    EXPECT_GE(now() - start, 2000);
    EXPECT_LT(now() - start, 2150);
}

}  // namespace
