// Key input with the limits of the call, on the virtual clock.
#include <chrono>
#include <csignal>
#include <cstdio>

#include "idle_hook.h"
#include "idle_script.h"
#include "machine_fixture.h"
#include "scripted_line.h"

namespace {

// At exit, the text area and the time of day go to standard error, where
// the death tests read them.
void report_at_exit() {
    PCTime t;
    pc_gettime(&t);
    std::fprintf(stderr, "exit at %02d:%02d:%02d\n", t.hour, t.minute, t.second);
    for (int r = 1; r <= 23; ++r) std::fprintf(stderr, "%s\n", trimmed(row_text(r)).c_str());
}

void local_call_at(int second_of_day) {
    fresh_screen(second_of_day);
    pc_atexit(report_at_exit);
}

using InputDeathTest = ::testing::Test;

TEST_F(InputDeathTest, ThreeIdleMinutesEndTheCall) {
    EXPECT_EXIT(
        {
            local_call_at(12 * 3600);
            TDGetch();
        },
        ::testing::ExitedWithCode(0), "exit at 12:03:0[3-5]\n(.*\n)*Keyboard input time has expired!");
}

TEST_F(InputDeathTest, InactivityAcrossMidnight) {
    EXPECT_EXIT(
        {
            local_call_at(23 * 3600 + 59 * 60);
            TDMinutesLeft = 30;
            TDGetch();
        },
        ::testing::ExitedWithCode(0), "exit at 00:02:0[3-5]\n(.*\n)*Keyboard input time has expired!");
}

TEST_F(InputDeathTest, TimeUsedUp) {
    EXPECT_EXIT(
        {
            local_call_at(8 * 3600);
            TDMinutesLeft = 2;
            TDGetch();
        },
        ::testing::ExitedWithCode(0), "exit at 08:02:01\n(.*\n)*Sorry, your time has expired!");
}

TEST_F(InputDeathTest, AHotKeyRestartsTheInactivityCount) {
    EXPECT_EXIT(
        {
            local_call_at(12 * 3600);
            IdleScript script;
            script.at(150'000, IdleScript::sysop_key(*pc::key_for_name("F7")));
            TDGetch();
        },
        ::testing::ExitedWithCode(0), "exit at 12:05:3[3-5]\n(.*\n)*Keyboard input time has expired!");
}

// With a limit set, the time a program takes (a transfer; here the clock
// moved on by its end) is no idle time: the count starts after it.
TEST_F(InputDeathTest, AProgramsRunIsNoIdleTime) {
    EXPECT_EXIT(
        {
            local_call_at(12 * 3600);
            TDMinutesLeft = 30;
            TDSetInactivity(60, 0);
            TDRunProgram("true", nullptr,
                         [](int) { pc::machine().clock.advance_to(pc::machine().clock.boot_ms() + 120'000); });
            TDGetch();
        },
        ::testing::ExitedWithCode(0), "exit at 12:03:0[0-1]\n(.*\n)*Keyboard input time has expired!");
}

TEST_F(InputDeathTest, F9QuitsAtOnce) {
    EXPECT_EXIT(
        {
            local_call_at(12 * 3600);
            press(*pc::key_for_name("F9"));
            TDGetch();
        },
        ::testing::ExitedWithCode(0), "exit at 12:00:00");
}

// A SIGTERM that comes while the door draws, before its key wait blocks,
// ends the wait at once (not after the minute it would last), and the call
// with it: here it comes at the start of the wait, on the real clock.
TEST_F(InputDeathTest, ASignalWhileTheDoorDrawsEndsTheKeyWaitAtOnce) {
    EXPECT_EXIT(
        {
            boot_fresh(pc::Settings{});
            UIInitialize();
            TDStampStart();
            static const auto start = std::chrono::steady_clock::now();
            pc_atexit([] {
                auto waited = std::chrono::steady_clock::now() - start;
                std::fprintf(stderr, "ended after %d s\n",
                             int(std::chrono::duration_cast<std::chrono::seconds>(waited).count()));
            });
            static IdleHook signal_once([] {
                static bool sent = false;
                if (!sent) std::raise(SIGTERM);
                sent = true;
            });
            TDGetch();
        },
        ::testing::ExitedWithCode(0), "ended after [0-5] s");
}

TEST(Input, KeysThatAreNotHotKeysComeBack) {
    fresh_screen();
    const struct {
        const char* name;
        int value;
    } keys[] = {
        {"Up", 328}, {"F1", 315}, {"Enter", 13}, {"Esc", 27}, {"PgDn", 337},
    };
    for (auto& k : keys) press(*pc::key_for_name(k.name));
    press(pc::key_for_char('A'));
    for (auto& k : keys) EXPECT_EQ(TDGetch(), k.value) << k.name;
    EXPECT_EQ(TDGetch(), 'A');
}

TEST(Input, TimeKeysChangeTheStatusLineAtOnce) {
    local_call_at(12 * 3600);
    TDMinutesLeft = 3;
    press(*pc::key_for_name("F6"));
    press(pc::key_for_char('k'));
    EXPECT_EQ(TDGetch(), 'k');
    EXPECT_EQ(TDMinutesLeft, -2);
    EXPECT_EQ(row_text(25, 66, 79), "Time Left:  -2");
    press(*pc::key_for_name("F7"));
    press(*pc::key_for_name("F7"));
    press(pc::key_for_char('k'));
    TDGetch();
    EXPECT_EQ(TDMinutesLeft, 8);
}

TEST(Input, HomeTwiceGivesTheNormalLayoutBack) {
    local_call_at(12 * 3600);
    std::strcpy(TDUserName, "Layout Check");
    press(*pc::key_for_name("Home"));
    press(pc::key_for_char('1'));
    EXPECT_EQ(TDGetch(), '1');
    EXPECT_EQ(row_text(24, 2, 20), "[F6] Take 5 Minutes");
    press(*pc::key_for_name("Home"));
    press(pc::key_for_char('2'));
    EXPECT_EQ(TDGetch(), '2');
    EXPECT_EQ(trimmed(row_text(24, 2, 20)), "Layout Check");
}

TEST(Input, KeyPressedLeavesTheKeyWaiting) {
    fresh_screen();
    EXPECT_EQ(TDKeyPressed(), 0);
    press(pc::key_for_char('z'));
    EXPECT_EQ(TDKeyPressed(), 1);
    EXPECT_EQ(TDKeyPressed(), 1);
    EXPECT_EQ(TDGetch(), 'z');
}

TEST(LineInput, TwentyCharactersThenNothingUntilBackspace) {
    fresh_screen();
    IdleScript keys;  // one at a time: more than the keyboard buffer holds
    keys.keys_when_waiting("abcdefghijklmnopqrstuvwxy\b!\r");
    char buf[21];
    EXPECT_STREQ(TDGets(buf, sizeof buf), "abcdefghijklmnopqrs!");
    EXPECT_EQ(row_text(1, 1, 21), "abcdefghijklmnopqrs! ");
    EXPECT_EQ(cursor(), (Cursor{2, 1}));
}

TEST(LineInput, BackspaceOnAnEmptyLineEchoesNothingAndDelIsStored) {
    fresh_screen();
    UIFill(1, 1, 1, 80, '.', 7);
    UICursorMove(1, 5);
    press(pc::key_for_char(8));
    press(pc::key_for_char(127));
    press(pc::key_for_char(13));
    char buf[21];
    EXPECT_STREQ(TDGets(buf, sizeof buf), "\x7f");
    EXPECT_EQ(row_text(1, 1, 5), ".....");  // DEL echoed moves left, erases nothing
}

}  // namespace

namespace {

// A caller's bytes as keys: what today's terminals send for Backspace and
// their cursor and function keys, as TDGetch gives them.
TEST(CallerKeys, SequencesAreOneKeyEach) {
    // clang-format off
    const struct { const char* name; std::string bytes; std::vector<int> keys; } cases[] = {
        // clang-format on
        {"DEL is Backspace", "\x7f", {8}},
        {"Up", "\x1b[A", {256 + 0x48}},
        {"Down", "\x1b[B", {256 + 0x50}},
        {"Right, Left", "\x1b[C\x1b[D", {256 + 0x4D, 256 + 0x4B}},
        {"Home, End", "\x1b[H\x1b[F", {256 + 0x47, 256 + 0x4F}},
        {"SS3 forms", "\x1bOA\x1bOP\x1bOS", {256 + 0x48, 256 + 0x3B, 256 + 0x3E}},
        {"PgUp, Del, F5, F10, F12",
         "\x1b[5~\x1b[3~\x1b[15~\x1b[21~\x1b[24~",
         {256 + 0x49, 256 + 0x53, 256 + 0x3F, 256 + 0x44, 256 + 0x86}},
        {"with modifiers", "\x1b[1;5A\x1b[15;2~", {256 + 0x48, 256 + 0x3F}},
        {"a number without end", "\x1b[99999999999999999999~", {256}},
        {"sixteen bytes are still a key", "\x1b[1;55555555555A", {256 + 0x48}},
        {"seventeen are none, and their end is dropped", "\x1b[1;555555555555Ax", {256, 'x'}},
        {"an unknown sequence is no letter", "\x1b[99~x", {256, 'x'}},
        {"ESC then a key of its own", "\x1bx", {27, 'x'}},
        {"ESC alone", "\x1b", {27}},
        {"ordinary bytes", "aZ\r", {'a', 'Z', 13}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLine* line = scripted_call(38400);
        for (unsigned char b : c.bytes) line->incoming.push_back(b);
        std::vector<int> keys;
        for (size_t i = 0; i < c.keys.size(); ++i) keys.push_back(TDGetch());
        EXPECT_EQ(keys, c.keys);
        TDCommClose();
    }
}

TEST(CallerKeys, ALoneEscapeWaitsAboutFiftyMilliseconds) {
    ScriptedLine* line = scripted_call(38400);
    line->incoming.push_back(27);
    int64_t start = pc::machine().clock.now_ms();
    EXPECT_EQ(TDGetch(), 27);
    int64_t waited = pc::machine().clock.now_ms() - start;
    EXPECT_GE(waited, 50);
    EXPECT_LE(waited, 170);  // a tick or two of the machine's clock
}

TEST(CallerKeys, DelCorrectsALineAndACursorKeyWritesNothing) {
    ScriptedLine* line = scripted_call(38400);
    for (unsigned char b : std::string("abx\x7f\x1b[Dc\r")) line->incoming.push_back(b);
    char buf[21];
    TDGets(buf, sizeof buf);
    EXPECT_STREQ(buf, "abc");
}

// A caller who sends ESC [ and then digits without end, each within the
// wait between a sequence's bytes: the sequence is given up (one unknown
// key, then nothing) and the call still ends on its limits, on time.
TEST(CallerKeys, EndlessSequenceDigitsLeaveTheLimitsInForce) {
    // clang-format off
    const struct { const char* name; int minutes; int64_t f9_at, ends_from, ends_by; const char* shows; } cases[] = {
        // clang-format on
        {"the time limit", 1, -1, 60'000, 62'500, "Sorry, your time has expired!"},
        {"the sysop's F9", 30, 10'000, 10'000, 11'000, ""},
        {"inactivity", 30, -1, 183'000, 186'000, "Keyboard input time has expired!"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLine* line = scripted_call(38400);
        TDMinutesLeft = int16_t(c.minutes);
        pc::Machine& m = pc::machine();
        const int64_t start = m.clock.now_ms();
        IdleScript script;
        script.at(0, IdleScript::caller_bytes(line, "\x1b["));
        for (int64_t ms = 40; ms < 200'000; ms += 40) {
            if (ms == c.f9_at) script.at(ms, IdleScript::sysop_key(*pc::key_for_name("F9")));
            script.at(ms, IdleScript::caller_bytes(line, "1"));
        }
        std::vector<int> keys;
        int64_t ended_at = -1;
        pc::trap_exits(true);
        try {
            for (;;) keys.push_back(TDGetch());
        } catch (const pc::ProgramExit& e) {
            EXPECT_EQ(e.code, 0);
            ended_at = m.clock.now_ms() - start;
        }
        pc::trap_exits(false);
        EXPECT_EQ(keys, std::vector<int>{256});
        EXPECT_GE(ended_at, c.ends_from);
        EXPECT_LE(ended_at, c.ends_by);
        std::string screen;
        for (int r = 1; r <= 23; ++r) screen += trimmed(row_text(r)) + "\n";
        EXPECT_NE(screen.find(c.shows), std::string::npos) << screen;
        TDCommClose();
    }
}

// A caller idle at a key wait for ten minutes, a key now and then: the
// machine sleeps at most once a second, a key that comes during a sleep is
// taken at its moment, and the call still ends for inactivity on time.
TEST(IdleCall, SleepsAtMostOnceASecondAndWakesForAKey) {
    ScriptedLine* line = scripted_call(38400);
    pc::Machine& m = pc::machine();
    const int64_t start = m.clock.now_ms();
    const int64_t key_at[] = {150'000, 300'000, 450'000, 599'500};  // ms after the start
    IdleScript script;
    for (size_t i = 0; i < std::size(key_at); ++i)
        script.at(key_at[i], IdleScript::caller_bytes(line, std::string(1, char('a' + i))));
    pc::trap_exits(true);
    std::vector<int64_t> taken_at;
    uint64_t sleeps_in_ten_minutes = 0;
    int64_t ended_at = 0;
    try {
        for (;;) {
            int key = TDGetch();
            taken_at.push_back(m.clock.now_ms() - start);
            EXPECT_EQ(key, 'a' + int(taken_at.size()) - 1);
            if (taken_at.size() == std::size(key_at)) sleeps_in_ten_minutes = m.sleeps();
        }
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
        ended_at = m.clock.now_ms() - start;
    }
    pc::trap_exits(false);
    ASSERT_EQ(taken_at.size(), std::size(key_at));
    for (size_t i = 0; i < taken_at.size(); ++i) {
        EXPECT_GE(taken_at[i], key_at[i]);
        EXPECT_LE(taken_at[i], key_at[i] + 55) << "key " << i;  // within the tick it came in
    }
    EXPECT_LE(sleeps_in_ten_minutes, 10u * 60);
    EXPECT_GT(sleeps_in_ten_minutes, 0u);
    // Three periods of 61 seconds after the last key, then the message's second.
    int64_t expected = (key_at[3] / 1000 + 183 + 1) * 1000;
    EXPECT_GE(ended_at, expected - 1000);
    EXPECT_LE(ended_at, expected + 1000);
}

}  // namespace
