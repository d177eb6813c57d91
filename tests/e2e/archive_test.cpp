// Archives and compressed texts as a sysop has them, through the library
// tool: quibra-library scan lists a ZIP or a tar as folders of its text
// members and a compressed file as the text it holds, index holds what
// they hold, check finds nothing wrong; a hostile archive is a line of the
// report, and nothing of it reaches the disk or a list.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "door_process.h"
#include "packed.h"

namespace {

namespace fs = std::filesystem;

// The library tool in the folder; with reports, its standard error after
// its output.
PipeResult tool(const TempDir& dir, const std::vector<std::string>& args, bool reports = false) {
    DoorRun run{args, {{"PC_CONSOLE", "none"}}, dir.path(), LIBRARY_BIN};
    if (reports) {
        run = {{"-c", "exec \"$0\" \"$@\" 2>&1", LIBRARY_BIN}, {{"PC_CONSOLE", "none"}}, dir.path(), "/bin/sh"};
        run.args.insert(run.args.end(), args.begin(), args.end());
    }
    return run_with_pipes(run, "");
}

// Every path under the folder, to see that nothing was added.
std::set<std::string> tree(const TempDir& dir) {
    std::set<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) all.insert(e.path().string());
    return all;
}

// The files quibra.db holds whose text matches the query: "dir|name" each.
std::vector<std::string> found(const TempDir& dir, const std::string& query) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2(dir.file("quibra.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT d.path || '|' || f.name FROM texts JOIN files f ON f.id = texts.rowid "
                           "JOIN dirs d ON d.id = f.dir WHERE texts MATCH ?1 ORDER BY 1",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, query.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

TEST(ArchivedTexts, ScanListsTheirMembersIndexHoldsThemCheckFindsNothing) {
    TempDir dir;
    dir.write("texts/lib/plain.txt", "A plain text\n");
    dir.write("texts/lib/NOTES.GZ", gzipped("Harbour notes\r\nthe tide\r\n"));
    dir.write("texts/lib/SPORTS.ZIP", packed("zip", {{"FILE_ID.DIZ", "\r\nSports of 1993\r\n"},
                                                     {"GOLF.TXT", "The rules of golf\r\nputting\r\n"},
                                                     {"RULES/CHESS.TXT", "Chess openings\r\ngambit\r\n"},
                                                     {"RULES/BOARD.BIN", std::string("\0\1\2", 3)}}));
    // Told by its content: a tar.gz by any other name.
    dir.write("texts/lib/poems.dat", packed("tar.gz", {{"./poems/sea.txt", "Poem of the sea\nbillow\n"}}));
    dir.write("texts/lib/ships.7z", packed("7z", {{"ship.txt", "The ship's log\nbosun\n"}}));
    PipeResult scan = tool(dir, {"scan", "texts"});
    EXPECT_EQ(scan.out, "");
    EXPECT_EQ(scan.code, 0);
    EXPECT_EQ(dir.read("quibra.idx"),
              "0 texts\\lib lib\n"
              "0 texts\\lib\\SPORTS.ZIP Sports of 1993\n"
              "0 texts\\lib\\SPORTS.ZIP\\RULES RULES\n"
              "0 texts\\lib\\poems.dat\\poems poems\n"
              "0 texts\\lib\\ships.7z ships.7z\n");
    // clang-format off
    const struct { const char* list; const char* lines; } lists[] = {
        {"lib.lst",        "NOTES.GZ     Harbour notes\nplain.txt    A plain text\n"},
        {"SPORTS.ZIP.lst", "GOLF.TXT     The rules of golf\n"},
        {"RULES.lst",      "CHESS.TXT    Chess openings\n"},
        {"poems.lst",      "sea.txt      Poem of the sea\n"},
        {"ships.7z.lst",   "ship.txt     The ship's log\n"},
    };
    // clang-format on
    for (const auto& l : lists) EXPECT_EQ(dir.read(l.list), l.lines) << l.list;
    PipeResult index = tool(dir, {"index"});
    EXPECT_EQ(index.code, 0) << index.out;
    // clang-format off
    const struct { const char* query; std::vector<std::string> files; } searches[] = {
        {"tide",   {"texts\\lib|NOTES.GZ"}},
        {"putting", {"texts\\lib\\SPORTS.ZIP|GOLF.TXT"}},
        {"gambit", {"texts\\lib\\SPORTS.ZIP\\RULES|CHESS.TXT"}},
        {"billow", {"texts\\lib\\poems.dat\\poems|sea.txt"}},
        {"bosun",  {"texts\\lib\\ships.7z|ship.txt"}},
    };
    // clang-format on
    for (const auto& s : searches) EXPECT_EQ(found(dir, s.query), s.files) << s.query;
    PipeResult check = tool(dir, {"check"});
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.code, 0);
    // A second scan and index change nothing.
    std::string idx = dir.read("quibra.idx");
    EXPECT_EQ(tool(dir, {"scan", "texts"}).out, "");
    EXPECT_EQ(dir.read("quibra.idx"), idx);
}

struct HostileCase {
    const char* name;
    std::string archive;  // texts/a/bad.zip
    std::string report;
};

class HostileArchive : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchive, IsALineOfTheReportAndNothingOfItIsWrittenOrListed) {
    const HostileCase& c = GetParam();
    TempDir dir;
    dir.write("texts/a/bad.zip", c.archive);
    std::set<std::string> before = tree(dir);
    PipeResult scan = tool(dir, {"scan", "--verbose", "texts"}, true);
    EXPECT_EQ(scan.out, c.report);
    EXPECT_EQ(scan.code, 0);
    // The good member alone is listed; no member's path is on the disk.
    EXPECT_EQ(dir.read("bad.zip.lst"), "good.txt     Good\n");
    std::set<std::string> after = tree(dir);
    for (const char* made : {"quibra.idx", "bad.zip.lst"}) after.erase(dir.file(made));
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path() / "x"));
    EXPECT_EQ(tool(dir, {"index"}).code, 0);
    EXPECT_EQ(found(dir, "good"), std::vector<std::string>{"texts\\a\\bad.zip|good.txt"});
}

const std::string kGood = "Good\n";

// A name with a NUL in it, which would pass for the name before it.
std::string with_nul() {
    std::string z = packed("zip", {{"good.txt", kGood}, {"notesQ.txt.exe", "hidden\n"}});
    for (size_t at; (at = z.find("notesQ")) != std::string::npos;) z[at + 5] = '\0';
    return z;
}

// Broken off in the middle of its second member (of letters that do not
// compress).
std::string truncated() {
    std::string letters;
    for (unsigned x = 1; letters.size() < 100000;) letters += char('a' + (x = x * 1103515245u + 12345u) % 26);
    std::string z = packed("zip", {{"good.txt", kGood}, {"second.txt", letters}});
    z.resize(z.size() / 2);
    return z;
}

INSTANTIATE_TEST_SUITE_P(
    Members, HostileArchive,
    ::testing::Values(
        // clang-format off
        HostileCase{"DotDot", packed("zip", {{"good.txt", kGood}, {"../x", "out\n"}}),
                    "texts/a/bad.zip: '../x': a path that leads out of the archive (..); left out\n"},
        HostileCase{"Absolute", packed("zip", {{"good.txt", kGood}, {"/tmp/x", "abs\n"}}),
                    "texts/a/bad.zip: '/tmp/x': an absolute path; left out\n"},
        HostileCase{"ControlCode", packed("zip", {{"good.txt", kGood}, {"bell\a.txt", "ring\n"}}),
                    "texts/a/bad.zip: 'bell\\x07.txt': a control code in its name; left out\n"},
        HostileCase{"Nul", with_nul(), "texts/a/bad.zip: 'notes\\x00.txt.exe': a NUL in its name; left out\n"},
        HostileCase{"OverTheCap", packed("zip", {{"good.txt", kGood}, {"big.txt", std::string(9u << 20, 'b')}}),
                    "texts/a/bad.zip: 'big.txt': more than the 8 MiB a member may be; left out\n"},
        HostileCase{"ZipBomb", packed("zip", {{"good.txt", kGood}, {"zeros.txt", "zeros:" + std::to_string(1u << 30)}}),
                    "texts/a/bad.zip: 'zeros.txt': more than the 8 MiB a member may be; left out\n"},
        HostileCase{"Truncated", truncated(),
                    "texts/a/bad.zip: is damaged in 'second.txt' (ZIP decompression failed (-5)); what follows is left out\n"}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
