// The texts sysops have, end to end: UTF-8 with and without characters of
// code page 437, code page 437, and Latin-1 that is no UTF-8, indexed by
// quibra-library index, found by the library's search and read on the
// find's piece, by a caller whose terminal shows code page 437 and by one
// whose terminal speaks UTF-8; the call log in UTF-8, encoded once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "caller.h"
#include "door_process.h"

namespace {

std::string filler() {
    std::string s;
    for (int i = 1; i <= 30; ++i) s += "Line " + std::to_string(i) + " of plain words\n";
    return s;
}

struct Text {
    const char* name;
    std::string bytes;  // its line after the filler
    std::string cp437;  // that line as a code page 437 terminal gets it
    std::string utf8;   // and as a UTF-8 one shows it
};

// clang-format off
const Text kTexts[] = {
    {"JOSEU8.TXT",  "Notes by Jos\u00e9 Herv\u00e9 Br\u00f6nnimann, \u00bd done.",
     "Notes by Jos\x82 Herv\x82 Br\x94nnimann, \xab done.", "Notes by Jos\u00e9 Herv\u00e9 Br\u00f6nnimann, \u00bd done."},
    {"QUOTEU8.TXT", "the words\u2019 \u201cquoted\u201d \u2014 and so\u2026 to \u0141\u00f3d\u017a",
     "the words' \"quoted\" - and so... to L\xa2" "dz", "the words' \"quoted\" - and so... to L\u00f3dz"},
    {"JOSE437.TXT", "Notes by Jos\x82 Herv\x82 Br\x94nnimann",
     "Notes by Jos\x82 Herv\x82 Br\x94nnimann", "Notes by Jos\u00e9 Herv\u00e9 Br\u00f6nnimann"},
    {"LATIN1.TXT",  "Notes by Jos\xe9 Herv\xe9",
     "Notes by Jos\xe9 Herv\xe9", "Notes by Jos\u0398 Herv\u0398"},  // code page 437 as ever
};
// clang-format on

class Texts : public ::testing::TestWithParam<Caller::Kind> {
   protected:
    void SetUp() override {
        write_sample_node(dir_, "Tess Texts", 38400);
        std::string list = dir_.read("guides.lst");
        for (const Text& t : kTexts) {
            std::string lower = t.name;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            dir_.write("texts/guides/" + lower, filler() + t.bytes + "\nthe end\n");
            list += std::string(t.name) + " A text\n";
        }
        dir_.write("guides.lst", list);
        PipeResult r = run_with_pipes(DoorRun{{"index"}, {{"PC_CONSOLE", "none"}}, dir_.path(), LIBRARY_BIN}, "");
        ASSERT_EQ(r.code, 0) << r.out;
    }
    bool utf8() const { return GetParam() == Caller::Kind::XtermUtf8; }
    // What the caller types for a code page 437 text: its bytes, or UTF-8.
    std::string typed(const std::string& cp437) const {
        if (!utf8()) return cp437;
        std::string out;
        for (unsigned char c : cp437)
            out += c == 0x82 ? "\u00e9" : c == 0x90 ? "\u00c9" : c == 0xE9 ? "\u0398" : std::string(1, char(c));
        return out;
    }
    TempDir dir_;
};

// The hits' names on the page, by letter.
std::map<std::string, char> hit_names(const Caller& c) {
    std::map<std::string, char> out;
    for (int r = 6; r <= 23; ++r) {
        std::string row = c.row(r);
        if (row.size() > 4 && row[0] == ' ' && row[2] == '>' && row[1] >= 'A' && row[1] <= 'J')
            out[row.substr(4, row.find(' ', 4) - 4)] = row[1];
    }
    return out;
}

TEST_P(Texts, FoundByTheirCharactersAndReadAsTheyHoldThem) {
    auto [pid, line] = spawn_remote(
        dir_, {"door.cfg"}, {{"PC_COM1", utf8() ? "fd:7,utf8" : "fd:7,cp437"}, {"QUIBRA_LOG", dir_.file("calls.log")}});
    Caller c(line, false, GetParam());
    ASSERT_TRUE(c.wait_for("S >  Search the library")) << c.screen();
    const struct {
        std::string query;  // code page 437
        std::set<std::string> hits;
        const char* opens;  // the hit read, its find's line at the top
    } searches[] = {
        {"jos\x82", {"JOSEU8.TXT", "JOSE437.TXT"}, "JOSEU8.TXT"},
        {"jose", {"JOSEU8.TXT", "JOSE437.TXT"}, "JOSE437.TXT"},
        {"JOS\x90 herv\x82", {"JOSEU8.TXT", "JOSE437.TXT"}, nullptr},
        {"lodz quoted", {"QUOTEU8.TXT"}, "QUOTEU8.TXT"},
        {"Jos\xe9", {"LATIN1.TXT"}, "LATIN1.TXT"},  // Θ in code page 437
    };
    for (const auto& s : searches) {
        c.send("s");
        ASSERT_TRUE(c.wait_for("Search the library for: ")) << c.screen();
        c.send(typed(s.query) + "\r");
        ASSERT_TRUE(c.wait_for("<SPACE> Next Page")) << s.query << "\n" << c.screen();
        std::map<std::string, char> hits = hit_names(c);
        std::set<std::string> names;
        for (const auto& [name, letter] : hits) names.insert(name);
        EXPECT_EQ(names, s.hits) << s.query << "\n" << c.screen();
        if (hits.count("QUOTEU8.TXT")) {  // the hit's line as the reader shows it, forms and all
            EXPECT_NE(c.screen().find("the words' \"quoted\" - and so... to L"), std::string::npos) << c.screen();
        }
        if (s.opens && hits.count(s.opens)) {
            const Text& t = *std::find_if(std::begin(kTexts), std::end(kTexts),
                                          [&](const Text& x) { return s.opens == std::string(x.name); });
            size_t from = c.received().size();
            c.send(std::string(1, char(std::tolower(hits[s.opens]))));
            ASSERT_TRUE(c.wait_for("End of Text file")) << c.screen();
            if (utf8()) {
                EXPECT_EQ(c.row(3).substr(0, t.utf8.size()), t.utf8) << s.opens << "\n" << c.screen();
            }
            EXPECT_NE(c.received().find(utf8() ? t.utf8 : t.cp437, from), std::string::npos) << s.opens;
            EXPECT_NE(c.row(4).find("the end"), std::string::npos) << c.screen();
            c.send("x");
            ASSERT_TRUE(c.wait_for("Search results for: ")) << c.screen();
        }
        c.send("x");
        ASSERT_TRUE(c.wait_for("Exit from Quibra")) << c.screen();
    }
    c.send("x");
    EXPECT_EQ(wait_door(pid, 10000), 0);
    std::string log = dir_.read("calls.log");
    EXPECT_NE(log.find("Tess Texts: searches the library for jos\u00e9\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Tess Texts: searches the library for JOS\u00c9 herv\u00e9\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\xc3\x83"), std::string::npos) << "encoded twice:\n" << log;
}

// The README's example, as written, and what the folder's word does to the
// index: a UTF-8 text in a cp437 folder is its bytes, found by them alone.
TEST(TextsCharset, TheFolderSaysWhichAndAnotherWordIsAFinding) {
    TempDir dir;
    write_sample_node(dir, "Tess Texts", 38400);
    dir.write("texts/archive/jose.txt", "Notes by Jos\u00e9\n");
    dir.write("archive.lst", dir.read("archive.lst") + "JOSE.TXT Notes\n");
    auto tool = [&](const char* sub) {
        return run_with_pipes(DoorRun{{sub}, {{"PC_CONSOLE", "none"}}, dir.path(), LIBRARY_BIN}, "");
    };
    auto finds = [&](const std::string& word) {
        std::string cmd = "sqlite3 " + dir.file("quibra.db") +
                          " \"SELECT name FROM files JOIN texts ON texts.rowid = files.id WHERE texts MATCH '" + word +
                          "'\"";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        for (int ch; p && (ch = std::fgetc(p)) != EOF;) out += char(ch);
        if (p) pclose(p);
        return out;
    };
    ASSERT_EQ(tool("index").code, 0);
    EXPECT_EQ(finds("jose"), "JOSE.TXT\n");
    EXPECT_EQ(finds("jos"), "");
    dir.write("texts/archive/.quibra-charset", "cp437\n");
    PipeResult check = tool("check");
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.code, 0);
    std::filesystem::remove(dir.file("quibra.db"));
    ASSERT_EQ(tool("index").code, 0);
    EXPECT_EQ(finds("jose"), "");
    EXPECT_EQ(finds("jos"), "JOSE.TXT\n");  // its bytes as code page 437: Jos├⌐, the word jos
    dir.write("texts/archive/.quibra-charset", "latin1\n");
    check = tool("check");
    EXPECT_EQ(check.out,
              "texts\\archive\\.quibra-charset:1: says latin1: neither utf-8 nor cp437; each text's bytes decide\n");
    EXPECT_EQ(check.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Callers, Texts, ::testing::Values(Caller::Kind::AnsiBbs, Caller::Kind::XtermUtf8),
                         [](const auto& info) { return info.param == Caller::Kind::AnsiBbs ? "Cp437" : "Utf8"; });

}  // namespace
