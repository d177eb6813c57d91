// The session clock and the conversions of the start-up readers.
#include "machine_fixture.h"

namespace {

int64_t ms_until(int from_second, int to_second) {
    int d = to_second - from_second;
    if (d < 0) d += 86400;
    return int64_t(d) * 1000;
}

TEST(SessionClock, MinutesOnAndLeft) {
    struct {
        int start, now, on;
    } cases[] = {
        {23 * 3600 + 59 * 60 + 30, 40, 1},         // across midnight
        {10 * 3600 + 59, 10 * 3600 + 60 + 58, 0},  // 59 seconds
        {10 * 3600, 10 * 3600 + 12 * 60, 12},
        {0, 23 * 3600 + 59 * 60 + 59, 1439},
    };
    for (auto& c : cases) {
        fresh_machine(c.start);
        timeonh = c.start / 3600;
        timeonm = c.start / 60 % 60;
        timeons = c.start % 60;
        pc::machine().clock.advance_to(pc::machine().clock.now_ms() + ms_until(c.start, c.now));
        EXPECT_EQ(TDTimeOn(), c.on) << c.start << " to " << c.now;
    }
    TDMinutesLeft = 10;
    EXPECT_EQ(TDTimeLeft(), 10 - 1439);
}

TEST(SessionClock, TimeLeftMayGoBelowZero) {
    fresh_machine(10 * 3600);
    timeonh = 10;
    timeonm = timeons = 0;
    pc::machine().clock.advance_to(pc::machine().clock.now_ms() + 12 * 60000);
    TDMinutesLeft = 10;
    EXPECT_EQ(TDTimeLeft(), -2);
}

TEST(Conversions, DecimalNumbers) {
    // clang-format off
    struct { const char* text; int32_t value; } cases[] = {
        {"42", 42}, {"  42abc", 42}, {"\t-7", -7}, {"+5", 5}, {"x12", 0}, {"", 0},
        {"LOCAL", 0}, {"3540.00", 3540}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
        // clang-format on
    };
    for (auto& c : cases) EXPECT_EQ(TDParseLong(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(TDParseInt("70000"), 32767);
    EXPECT_EQ(TDParseInt("-70000"), -32768);
    EXPECT_EQ(TDParseInt(" 15 "), 15);
}

TEST(Conversions, StripSpaces) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Jane Doe   ", "Jane Doe"}, {"", ""}, {"     ", ""}, {"\tTab ", "\tTab"}, {"a", "a"}, {" a ", "a"},
    };
    for (auto& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        EXPECT_STREQ(TDStripSpaces(buf), c.out) << '"' << c.in << '"';
    }
}

TEST(Conversions, FieldsAreCutAt80) {
    char field[TD_STRING];
    TDCopyField(field, std::string(200, 'w').c_str());
    EXPECT_EQ(std::strlen(field), 80u);
}

// A field of the call log: code page 437 in, what the log holds out. Plain
// text stays as it is (a path's backslash too); anything that could end a
// line, pass for another field or act on a terminal is quoted and escaped.
TEST(CallLogField, PlainAsItIsElseQuotedAndEscaped) {
    fresh_machine();
    // clang-format off
    const struct { const char* in; const char* out; } cases[] = {
        {"LIGHTHSE.TXT", "LIGHTHSE.TXT"},
        {"texts\\stories", "texts\\stories"},
        {"Short Stories", "Short Stories"},
        {"Re: news", "Re: news"},                            // ": " ends only the name
        {"caf\x82", "caf\u00e9"},                            // code page 437 as UTF-8
        {"\x9d" "0;pwned\x9c\x9b" "2J", "\u00a5" "0;pwned\u00a3\u00a2" "2J"},  // 8-bit OSC ST CSI: glyphs
        {"", "\"\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\x1b[2Jb", "\"a\\x1b[2Jb\""},
        {"two\nlines", "\"two\\nlines\""},
        {"tab\there\r", "\"tab\\there\\r\""},
        {"back\\slash\x07", "\"back\\\\slash\\x07\""},
        {"del\x7f", "\"del\\x7f\""},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(std::string(TDLogField(c.in)), c.out) << c.in;
}

}  // namespace
