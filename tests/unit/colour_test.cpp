// Door output and colour: the sequences built, and what the local screen
// shows of them.
#include "machine_fixture.h"

namespace {

// Checks colour handling from the numbers up to the screen: ibmtoansi builds a sequence from a
// colour byte, SetTextAttribute applies one parameter to an attribute, and the TD output calls are
// judged by the cells and cursor they leave. Tests that draw begin with fresh_screen, because the
// colour, the cursor and TDAnsiColor are shared state that outlives a call.
struct AnsiCase {
    int fg, bg;
    const char* sequence;
};

TEST(Colour, SequencesOfTheTable) {
    const AnsiCase cases[] = {
        {3, 0, "\x1b[0;36;40m"},    {4, 0, "\x1b[0;31;40m"},    {7, 0, "\x1b[0;37;40m"},
        {8, 0, "\x1b[0;1;30;40m"},  {11, 0, "\x1b[0;1;36;40m"}, {12, 0, "\x1b[0;1;31;40m"},
        {14, 0, "\x1b[0;1;33;40m"}, {15, 1, "\x1b[0;1;37;44m"}, {10, 9, "\x1b[0;5;1;32;44m"},
        {0, 8, "\x1b[0;5;30;40m"},  {6, 3, "\x1b[0;33;46m"},
    };
    for (const AnsiCase& c : cases) {
        char buf[16];
        // The background sits in the high four bits, and its top bit is blink: 10 on 9 gives 5 for
        // blink, 1 for bright, 32 for green and 44 for blue, which is 9 less 8.
        EXPECT_STREQ(ibmtoansi(c.fg + 16 * c.bg, buf), c.sequence) << c.fg << " on " << c.bg;
    }
    char buf[16];
    EXPECT_STREQ(ibmtoansi(0x107, buf), "\x1b[0;37;40m");  // only the low byte counts
}

TEST(Colour, ParametersAppliedToAnAttribute) {
    struct {
        int attr, param, result;
    } cases[] = {
        {0x9E, 0, 0x07},  {0x01, 1, 0x09},  {0x01, 5, 0x81},  {0x9F, 31, 0x9C}, {0x0F, 34, 0x09},
        {0x8E, 44, 0x9E}, {0x1E, 40, 0x0E}, {0x1E, 38, 0x1E}, {0x1E, 22, 0x1E}, {0x1E, 48, 0x1E},
    };
    // A colour parameter replaces only its own three bits: 31 on 0x9F gives 0x9C, with blink,
    // background and brightness kept. Parameters such as 22, 38 and 48 leave the attribute as it
    // was.
    for (auto& c : cases) EXPECT_EQ(SetTextAttribute(c.attr, c.param), c.result) << c.attr << " " << c.param;
}

TEST(Colour, SetColourReachesTheLocalScreen) {
    fresh_screen();
    TDSetColor(14, 1);
    EXPECT_EQ(TDGetForeground(), 14);
    EXPECT_EQ(TDGetBackground(), 1);
    TDPutch('Y');
    EXPECT_EQ(cell_attr(1, 1), 0x1E);
    TDSetColor(2, 12);
    EXPECT_EQ(TDGetBackground(), 12);  // blink carried in the background
}

TEST(Colour, WithoutAnsiNothingChangesAndClearIsFormFeed) {
    fresh_screen();
    TDSetColor(3, 0);
    TDAnsiColor = 0;
    TDSetColor(14, 1);
    EXPECT_EQ(TDGetForeground(), 3);
    TDPrintf("abc");
    TDGotoXY(5, 10);
    // The move was ignored: the cursor is still just behind the three letters.
    EXPECT_EQ(cursor(), (Cursor{1, 4}));
    std::strcpy(TDUserName, "Plain Caller");
    TDClrScr();
    EXPECT_EQ(cursor(), (Cursor{1, 1}));
    EXPECT_EQ(cell_char(1, 1), ' ');
    EXPECT_EQ(trimmed(row_text(24, 2, 20)), "Plain Caller");
}

TEST(Output, LineEndsAndCursorPositioning) {
    fresh_screen();
    EXPECT_EQ(TDPrintf("a\nb"), 3);
    EXPECT_EQ(cell_char(1, 1), 'a');
    EXPECT_EQ(cell_char(2, 1), 'b');
    TDGotoXY(5, 10);
    EXPECT_EQ(cursor(), (Cursor{10, 5}));
    TDPuts("xy");
    EXPECT_EQ(row_text(10, 5, 6), "xy");
}

TEST(Output, PrintfStopsAt1023Characters) {
    fresh_screen();
    std::string longer(1500, 'q');
    EXPECT_EQ(TDPrintf("%s", longer.c_str()), 1023);
}

TEST(StrChar, AppendsOneCharacter) {
    // Room for three characters and the end mark. Appending a zero leaves the string as it was.
    char s[4] = "";
    EXPECT_STREQ(StrChar(s, 'k'), "k");
    EXPECT_STREQ(StrChar(s, 'j'), "kj");
    EXPECT_STREQ(StrChar(s, 0), "kj");
}

}  // namespace
