// Whole files shown with paging: the bytes the caller gets, key by key.
#include <fstream>

#include "idle_script.h"
#include "machine_fixture.h"
#include "scripted_line.h"
#include "serial.h"

namespace {

// Shows numbered text files with TDDisplayFile and TDDisplayBreakableFile and compares the exact
// bytes the caller is sent. file_of writes the file and lines_sent builds the bytes expected for a
// range of its lines, with the prompts and their erasers added between. Keys pressed before the
// call are found while the file runs or at the first prompt; keys that must arrive at a prompt
// come from an IdleScript instead.
class Display : public ::testing::Test {
   protected:
    void SetUp() override {
        line = scripted_call(9600);
        path = "/tmp/quibra-display-" + std::to_string(getpid()) + ".txt";
    }
    void TearDown() override { std::remove(path.c_str()); }
    void file_of(int lines) {
        std::ofstream out(path, std::ios::binary);
        for (int i = 1; i <= lines; ++i) out << "l" << i << "\r\n";
    }
    static std::string lines_sent(int from, int to) {
        std::string s;
        // The file has CR LF at its line ends, but the caller is sent LF CR.
        for (int i = from; i <= to; ++i) s.append("l").append(std::to_string(i)).append("\n\r");
        return s;
    }
    ScriptedLine* line = nullptr;
    std::string path;
};

const std::string kPrompt = "<N>onstop or <ENTER> for more? ";
// Back to the first column, a blank over each of the prompt's 31 characters, and back again, so
// the next line starts where the prompt stood. The breakable prompt is 8 characters longer, hence
// 39.
const std::string kEraser = "\r" + std::string(31, ' ') + "\r";
const std::string kBreakPrompt = "<S>top, <N>onstop or <ENTER> for more? ";
const std::string kBreakEraser = "\r" + std::string(39, ' ') + "\r";

TEST_F(Display, TwentyTwoLinesThenThePrompt) {
    file_of(22);
    press(pc::key_for_char('q'));  // ignored
    press(pc::key_for_char(13));
    TDDisplayFile(path.c_str());
    // The prompt comes after the 22nd line even though nothing is left to show.
    EXPECT_EQ(line->sent_text(), lines_sent(1, 22) + kPrompt + kEraser);
}

TEST_F(Display, NonstopShowsNoFurtherPrompt) {
    // 70 lines are more than three pages of 22, so a prompt that came back would show up in the
    // bytes.
    file_of(70);
    press(pc::key_for_char('n'));
    TDDisplayFile(path.c_str());
    EXPECT_EQ(line->sent_text(), lines_sent(1, 22) + kPrompt + kEraser + lines_sent(23, 70));
}

TEST_F(Display, MissingFileShowsNothing) {
    TDDisplayFile("/nonexistent/file.txt");
    TDDisplayBreakableFile("/nonexistent/file.txt");
    EXPECT_TRUE(line->sent.empty());
}

TEST_F(Display, SpaceStopsABreakableFileAtOnce) {
    file_of(30);
    press(pc::key_for_char(' '));
    TDDisplayBreakableFile(path.c_str());
    // The space is noticed after the first character: the l is out, the line is ended and the
    // colour set back.
    EXPECT_EQ(line->sent_text(), "l\n\r\x1b[0;37;40m");
}

TEST_F(Display, OtherKeysWhileRunningAreLost) {
    file_of(3);
    press(pc::key_for_char('k'));
    TDDisplayBreakableFile(path.c_str());
    EXPECT_EQ(line->sent_text(), lines_sent(1, 3));
    EXPECT_EQ(TDKeyPressed(), 0);
}

TEST_F(Display, StopAndNonstopAtTheBreakablePrompt) {
    file_of(40);
    // The keys come when the door waits at its prompt.
    IdleScript script;
    // Pressed ahead of time, these keys would be used up while the lines run. The x does nothing
    // at the prompt; the s stops.
    script.keys_when_waiting("xs");
    TDDisplayBreakableFile(path.c_str());
    EXPECT_EQ(line->sent_text(), lines_sent(1, 22) + kBreakPrompt + kBreakEraser);
    // The bytes of the first showing are dropped so that the second is compared alone.
    line->sent.clear();
    script.keys_when_waiting("n");
    TDDisplayBreakableFile(path.c_str());
    EXPECT_EQ(line->sent_text(), lines_sent(1, 22) + kBreakPrompt + kBreakEraser + lines_sent(23, 40));
}

// Delete is 256 + 53h: its low byte is an S, yet it stops nothing.
TEST_F(Display, ExtendedKeysAtTheBreakablePromptAreIgnored) {
    // clang-format off
    const struct { const char* name; IdleScript::Step key; } cases[] = {
        // clang-format on
        {"the caller's Delete", IdleScript::caller_bytes(line, "\x1b[3~")},
        {"the sysop's Del", IdleScript::sysop_key(*pc::key_for_name("Del"))},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        file_of(40);
        line->sent.clear();
        IdleScript script;
        script.when_waiting(c.key, line).keys_when_waiting("\r");
        TDDisplayBreakableFile(path.c_str());
        EXPECT_EQ(line->sent_text(), lines_sent(1, 22) + kBreakPrompt + kBreakEraser + lines_sent(23, 40));
    }
}

}  // namespace
