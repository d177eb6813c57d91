// Chat mode on the virtual clock: the sysop's keys and the caller's bytes
// fed in turn as the door waits, the screen read back.

#include "idle_script.h"
#include "machine_fixture.h"
#include "scripted_line.h"
#include "serial.h"

namespace {

// Feeds TDChat a list of turns, each a key from the sysop or a byte from the caller, and checks
// the screen and the bytes sent. sysop_types and caller_types turn strings into such lists,
// operator+ joins them, and add_turns makes each one a step of an IdleScript, taken when the door
// waits. The whole script, with a sysop's Escape as its last step, must be queued before TDChat is
// called, since the test gets control back only when chat ends. Anything to be seen during chat is
// therefore read from inside a step.
struct Turn {
    bool sysop;
    int key;
};

std::vector<Turn> sysop_types(const std::string& s) {
    std::vector<Turn> t;
    for (unsigned char c : s) t.push_back({true, c});
    return t;
}
std::vector<Turn> caller_types(const std::string& s) {
    std::vector<Turn> t;
    for (unsigned char c : s) t.push_back({false, c});
    return t;
}
std::vector<Turn> operator+(std::vector<Turn> a, const std::vector<Turn>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const Turn kEsc{true, 27};

class Chat : public ::testing::Test {
   protected:
    void SetUp() override { line = scripted_call(9600); }
    // Each turn a step of the script, taken when the door waits.
    void add_turns(IdleScript& script, const std::vector<Turn>& turns) {
        // A sysop key below 256 is a character; from 256 up it is an extended key, whose code goes
        // into the high byte over a zero low byte: 256 + 0x44 becomes 0x4400. A caller's turn is
        // always sent as one byte.
        for (Turn t : turns)
            script.when_waiting(t.sysop ? IdleScript::sysop_key(t.key < 256 ? pc::key_for_char(uint8_t(t.key))
                                                                            : uint16_t((t.key - 256) << 8))
                                        : IdleScript::caller_bytes(line, std::string(1, char(t.key))),
                                line);
    }
    // Runs chat with the turns given one at a time, each when the door waits.
    void run(std::vector<Turn> turns) {
        IdleScript script;
        add_turns(script, turns);
        TDChat();
        // A chat that ended before its last turn would leave steps in the script, so this also
        // proves that the Escape, and nothing before it, ended it.
        EXPECT_TRUE(script.done());
        EXPECT_EQ(chat, 0);
    }
    // Runs chat and looks at the screen just before the Escape is taken.
    std::vector<std::string> rows_before_escape(std::vector<Turn> turns) {
        std::vector<std::string> rows;
        IdleScript script;
        add_turns(script, turns);
        // Leaving chat puts the old screen back, so the rows are copied while it still runs. This
        // step presses the Escape itself; the turns passed in must not hold one from the sysop.
        script.when_waiting(
            [&] {
                // Screen rows count from 1 and the vector from 0: rows[10] is the title bar on row
                // 11, rows[11] the first row of the caller's half.
                for (int r = 1; r <= 23; ++r) rows.push_back(trimmed(row_text(r)));
                cursor_at_end = cursor();
                attr_sysop = cell_attr(1, 1);
                // Row 12, column 1 is the caller's first character. The title starts at column 33
                // with its bracket, so column 35 is the C of Chat.
                attr_caller = cell_attr(12, 1);
                attr_title = cell_attr(11, 35);
                attr_bracket = cell_attr(11, 33);
                press(pc::key_for_char(27));
            },
            line);
        TDChat();
        return rows;
    }
    ScriptedLine* line = nullptr;
    Cursor cursor_at_end{0, 0};
    int attr_sysop = 0, attr_caller = 0, attr_title = 0, attr_bracket = 0;
};

TEST_F(Chat, LayoutAndWriterSwitches) {
    auto rows = rows_before_escape(sysop_types("a") + caller_types("b") + sysop_types("c") + caller_types("\x0c\x1b"));
    EXPECT_EQ(rows[0], "ac");
    EXPECT_EQ(rows[11], "b");
    EXPECT_NE(line->sent_text().find("b\x1b"), std::string::npos);  // the caller's Escape is only a character
    EXPECT_EQ(rows[10].substr(32, 13), "[ Chat Mode ]");
    EXPECT_EQ(rows[10][0], char(205));
    EXPECT_EQ(attr_sysop, 0x0F);
    EXPECT_EQ(attr_caller, 0x0B);
    EXPECT_EQ(attr_title, 0x0A);  // the words in light green
    EXPECT_EQ(attr_bracket, 0x0E);
}

TEST_F(Chat, SeventyNineCharactersToALine) {
    auto rows = rows_before_escape(sysop_types(std::string(79, 'a') + " b"));
    EXPECT_EQ(rows[0], std::string(79, 'a'));
    EXPECT_EQ(rows[1], "b");
}

TEST_F(Chat, TheLastWordMovesToTheNextLine) {
    // "hello " and 73 letters make 79 characters and fill the row. The x is the 80th, so the word
    // moves down whole: 74 letters on row 2, with the cursor after them in column 75.
    std::string word(73, 'w');
    auto rows = rows_before_escape(sysop_types("hello " + word + "x"));
    EXPECT_EQ(rows[0], "hello");
    EXPECT_EQ(rows[1], word + "x");
    EXPECT_EQ(cursor_at_end, (Cursor{2, 75}));
}

TEST_F(Chat, AWordOf79CharactersStaysWhereItIs) {
    // With no blank in the row there is no word start to break at, so only the z goes down.
    auto rows = rows_before_escape(caller_types(std::string(79, 'q') + "z"));
    EXPECT_EQ(rows[11], std::string(79, 'q'));
    EXPECT_EQ(rows[12], "z");
}

TEST_F(Chat, TheEleventhLineScrollsEachHalf) {
    std::string eleven;
    for (int i = 1; i <= 11; ++i) eleven.append("s").append(std::to_string(i)).append(i < 11 ? "\r" : "");
    std::string callers;
    for (int i = 1; i <= 11; ++i) callers.append("c").append(std::to_string(i)).append(i < 11 ? "\r" : "");
    auto rows = rows_before_escape(sysop_types(eleven) + caller_types(callers));
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 6),
              (std::vector<std::string>{"s7", "s8", "s9", "s10", "s11", ""}));
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 11, rows.begin() + 17),
              (std::vector<std::string>{"c7", "c8", "c9", "c10", "c11", ""}));
}

TEST_F(Chat, BackspaceAndFormFeed) {
    // The literal is split because a and b are hex digits: unsplit, they would be read as part of
    // the \x0c escape.
    auto rows =
        rows_before_escape(sysop_types("\b\x0c"
                                       "ab\b\bc"));
    EXPECT_EQ(rows[0], "c");
}

TEST_F(Chat, EscapeGivesTheScreenBackInItsColours) {
    TDSetColor(14, 1);
    TDPrintf("before chat\n  second line");
    TDSetColor(2, 0);
    TDPrintf(" more");
    UIFillOne(23, 79, 'Q', 0x4F);  // the last two cells of row 23 are not sent
    // 25 rows of 80 cells, two bytes to a cell, character and attribute.
    unsigned char before[4000];
    UISave(1, 1, 25, 80, before);
    Cursor where = cursor();
    run(sysop_types("hi there") + caller_types("hello") + std::vector<Turn>{kEsc});
    expect_text_area_back(before);
    EXPECT_EQ(cursor(), where);
    // The colour in use comes back too, not only the cells: 2 was the last one set before chat.
    EXPECT_EQ(TDGetForeground(), 2);
}

TEST_F(Chat, F10DuringChatDoesNothingF7Works) {
    TDMinutesLeft = 10;
    auto rows = rows_before_escape(sysop_types("x") + std::vector<Turn>{{true, 256 + 0x44}, {true, 256 + 0x41}} +
                                   sysop_types("y"));
    EXPECT_EQ(rows[0], "xy");
    EXPECT_EQ(TDMinutesLeft, 15);
}

TEST_F(Chat, PlainFormWrapsWordsAtColumn80AndRepaintsUpToTheCursor) {
    TDAnsiColor = 0;
    TDPrintf("old text");
    Cursor where = cursor();
    std::vector<std::string> rows;
    // 70 letters and a blank leave 9 columns of 80, too few for the 12 letters, so that word moves
    // down whole.
    std::string words = std::string(70, 'a') + " " + std::string(12, 'b');
    IdleScript script;
    add_turns(script, sysop_types(words));
    script.when_waiting([&] {
        for (int r = 1; r <= 23; ++r) rows.push_back(trimmed(row_text(r)));
        press(pc::key_for_char(27));
    });
    TDChat();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[1], "Chat mode entered..........");
    EXPECT_EQ(rows[2], std::string(70, 'a'));
    EXPECT_EQ(rows[3], std::string(12, 'b'));
    EXPECT_EQ(trimmed(row_text(1)), "old text");
    EXPECT_EQ(cursor(), where);
    // 13 bytes: the form feed, the 8 characters of the old text, and blank, backspace, blank,
    // backspace.
    EXPECT_EQ(line->sent_text().substr(line->sent_text().size() - 13),
              "\fold text \b \b");  // up to and with the cursor's cell
}

}  // namespace
