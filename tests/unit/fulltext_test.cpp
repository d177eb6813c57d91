// The caller's text as a query of the library's index: what each text
// becomes, and each run against a small index: never an error, never query
// syntax, the files that hold every word.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "fulltext.h"
#include "machine_fixture.h"
#include "test_kit.h"

namespace {

using quibra::library_query;

// One text and what must come of it. A row with an empty query is never searched, so its finds
// stay unchecked; elsewhere an empty finds means the search must succeed and find nothing.
struct Case {
    const char* typed;  // code page 437, as the caller types it
    // Each word is put in double quotes, which makes the index read OR, NOT, * or a colon as text
    // instead of operators. So keeper OR light asks for three words, and only SYNTAX.TXT has "OR".
    // A quote inside a word is doubled: 12"disk becomes "12""disk". Code page 437 becomes UTF-8,
    // so byte 0x82 turns into C3 A9.
    const char* query;
    // In alphabetical order, because search() sorts the names it returns.
    std::vector<std::string> finds;  // the files that hold it
};

// clang-format off
const Case kCases[] = {
    {"",                          "",                                  {}},
    {"   ",                       "",                                  {}},
    {"\"\"",                      "",                                  {}},
    {"lighthouse",                "\"lighthouse\"",                    {}},
    {"keeper light",              "\"keeper\" \"light\"",              {"KEEPER.TXT", "SYNTAX.TXT"}},
    {"LIGHT   Keeper",            "\"LIGHT\" \"Keeper\"",              {"KEEPER.TXT", "SYNTAX.TXT"}},
    {"\"north light\" keeper",    "\"north light\" \"keeper\"",        {"KEEPER.TXT"}},
    {"\"light north\"",           "\"light north\"",                   {}},
    {"\"north light",             "\"north light\"",                   {"KEEPER.TXT"}},
    {"12\"disk",                  "\"12\"\"disk\"",                    {"SYNTAX.TXT"}},
    {"keeper OR light",           "\"keeper\" \"OR\" \"light\"",       {"SYNTAX.TXT"}},
    {"keeper NOT north",          "\"keeper\" \"NOT\" \"north\"",      {}},
    {"NEAR(keeper light)",        "\"NEAR(keeper\" \"light)\"",        {}},
    {"body:keeper",               "\"body:keeper\"",                   {}},
    {"-keeper ^light kee*",       "\"-keeper\" \"^light\" \"kee*\"",   {}},
    {"caf\x82",                   "\"caf\xc3\xa9\"",                   {"KEEPER.TXT"}},
    {"CAFE",                      "\"CAFE\"",                          {"KEEPER.TXT"}},
    {"'); DROP TABLE files; --",  "\"');\" \"DROP\" \"TABLE\" \"files;\" \"--\"", {"SYNTAX.TXT"}},
};
// clang-format on

class LibraryQuery : public ::testing::Test {
   protected:
    void SetUp() override {
        fresh_machine();
        in_dir_ = std::make_unique<InDirectory>(dir_.path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir_.file(quibra::kIndexFile).c_str(), &db), SQLITE_OK);
        std::string sql = quibra::kIndexSchema;
        sql +=
            "INSERT INTO dirs VALUES(1, 'texts\\a'), (2, 'texts\\b'), (3, 'texts\\A');"
            "INSERT INTO files VALUES(1, 1, 'KEEPER.TXT', 0, 0), (2, 2, 'SYNTAX.TXT', 0, 0), (4, 3, 'TWIN.TXT', 0, 0);"
            "INSERT INTO texts(rowid, body) VALUES(1, 'The keeper of the north light.\nCaf\xc3\xa9 au lait.\n'),"
            " (2, 'keeper OR light near(x)\nDROP TABLE files\n12\"disk\n'), (4, 'twin keeper');";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        ASSERT_EQ(quibra::library_open(), 1);
    }
    void TearDown() override { quibra::library_close(); }

    std::vector<std::string> search(const std::string& query,
                                    std::vector<const char*> dirs = {"texts\\a", "texts\\b"}) {
        quibra::LibraryHit hits[10];
        int n = quibra::library_search(query, dirs.data(), int(dirs.size()), 0, hits, 10);
        EXPECT_GE(n, 0) << query;
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.emplace_back(hits[i].name);
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    // Declared after dir_ so that it is destroyed before it, since it was made from that
    // directory's path.
    std::unique_ptr<InDirectory> in_dir_;
};

TEST_F(LibraryQuery, EveryTextIsWordsAndPhrasesQuotedAndFindsTheFilesHoldingThemAll) {
    for (const Case& c : kCases) {
        std::string q = library_query(c.typed);
        EXPECT_EQ(q, c.query) << c.typed;
        if (!q.empty()) {
            EXPECT_EQ(search(q), c.finds) << c.typed;
        }
    }
    // KEEPER.TXT holds the word too, but lies in texts\a, which is not among the directories
    // passed here.
    EXPECT_EQ(search("\"keeper\"", {"texts\\b"}), std::vector<std::string>{"SYNTAX.TXT"});  // only the caller's
}

// Rows the door does not offer take no place: pages of one, skipping those
// before, hold what one page of all holds, in its order, and each counts
// the hits offered in the directories given, the same whatever page.
TEST_F(LibraryQuery, RowsHeldBackTakeNoPlaceOnAPageNorAmongThoseSkipped) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file(quibra::kIndexFile).c_str(), &db), SQLITE_OK);
    std::string sql;
    for (int i = 3; i <= 8; ++i)
        sql += "INSERT INTO files VALUES(" + std::to_string(10 + i) + ", 1, 'F" + std::to_string(i) +
               ".TXT', 0, 0); INSERT INTO texts(rowid, body) VALUES(" + std::to_string(10 + i) + ", '" +
               std::string(size_t(i), 'w') + " keeper');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const char* dirs[] = {"texts\\a", "texts\\b"};
    // Every other file held back, KEEPER.TXT and SYNTAX.TXT among them.
    auto offered = [](int, const char* name) { return name[0] == 'F' && (name[1] - '0') % 2 == 0; };
    quibra::LibraryHit hits[10];
    int all = quibra::library_search(library_query("keeper"), dirs, 2, 0, hits, 10, offered);
    ASSERT_EQ(all, 3);
    for (int from = 0; from < 4; ++from) {
        quibra::LibraryHit one[1];
        int total = -1;
        int n = quibra::library_search(library_query("keeper"), dirs, 2, from, one, 1, offered, &total);
        ASSERT_EQ(n, from < all ? 1 : 0) << from;
        EXPECT_EQ(total, all) << from;
        if (n) {
            EXPECT_STREQ(one[0].name, hits[from].name) << from;
        }
    }
}

// A directory is its path exactly: texts\A beside texts\a is another one,
// and a path the index does not hold finds nothing.
TEST_F(LibraryQuery, DirectoriesDifferingInCaseAreKeptApart) {
    const struct {
        std::vector<const char*> dirs;
        std::vector<std::string> finds;
    } cases[] = {
        {{"texts\\a"}, {"KEEPER.TXT"}},
        {{"texts\\A"}, {"TWIN.TXT"}},
        {{"TEXTS\\A", "TEXTS\\B"}, {}},
        {{"texts\\A", "texts\\b"}, {"SYNTAX.TXT", "TWIN.TXT"}},
    };
    for (const auto& c : cases) EXPECT_EQ(search("\"keeper\"", c.dirs), c.finds) << c.dirs[0];
}

// An index of the schema before (its directories' paths without case) is
// not searched: the door waits for quibra-library index to make it anew.
TEST_F(LibraryQuery, AnIndexOfAnotherVersionIsNotOpened) {
    quibra::library_close();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file(quibra::kIndexFile).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=0", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(quibra::library_open(), 0);
    EXPECT_NE(quibra::library_fault(false), "");  // a finding of the checks and a note at start-up
}

TEST_F(LibraryQuery, TheBestFindIsThePieceHoldingTheMostWordsPlacedAsTheReaderCutsIt) {
    // Piece 0 "keeper", piece 1 the 80 x's, piece 2 their rest with both words.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file(quibra::kIndexFile).c_str(), &db), SQLITE_OK);
    // The 85 x's have no space to break at, so 80 fill piece 1 and 5 run on into piece 2, which
    // reads "xxxxx keeper light". Piece 0 holds only one of the two words, so taking the first
    // match would give the wrong place.
    std::string body = "keeper\n" + std::string(85, 'x') + " keeper light\n";
    std::string sql =
        "INSERT INTO files VALUES(3, 1, 'LONG.TXT', 0, 0); INSERT INTO texts(rowid, body) VALUES(3, '" + body + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    quibra::LibraryHit hits[10];
    const char* dirs[] = {"texts\\a"};
    // SetUp() opened the library before LONG.TXT was added, so it is opened again to search the
    // index as it now stands.
    ASSERT_EQ(quibra::library_open(), 1);
    int n = quibra::library_search(library_query("light keeper"), dirs, 1, 0, hits, 10);
    ASSERT_EQ(n, 2);
    // KEEPER.TXT holds both words as well, and the order of the two hits is not what is tested, so
    // the entry is picked by name.
    const quibra::LibraryHit& h = std::string(hits[0].name) == "LONG.TXT" ? hits[0] : hits[1];
    EXPECT_EQ(h.piece, 2);
    // Columns count from 0: five x's and a space come before "keeper". The query has "light"
    // first, yet the place reported is that of the word standing first in the piece.
    EXPECT_EQ(h.column, 6);
}

// A corpus of 400 files in three directories, words drawn unevenly from a
// small vocabulary (common ones in more than half of the files, rare ones
// in a few, many files alike in length and count), the ranking row written
// as quibra-library index writes it; made at a new name and renamed over
// path, as the tool replaces an index.
void write_corpus(const std::string& path, unsigned seed) {
    std::string temp = path + ".new";
    std::remove(temp.c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(temp.c_str(), &db), SQLITE_OK);
    std::string sql = quibra::kIndexSchema;
    sql += "INSERT INTO dirs VALUES(1, 'texts\\a'), (2, 'texts\\b'), (3, 'texts\\c'); BEGIN;";
    const char* words[] = {"the", "of", "and", "keeper", "light", "north", "lamp", "storm", "tide", "zqxj"};
    unsigned r = seed;
    auto next = [&r] { return (r = r * 1103515245u + 12345u) >> 16; };
    for (int f = 1; f <= 400; ++f) {
        std::string body;
        for (unsigned n = 1 + next() % 12, i = 0; i < n; ++i) {
            unsigned pick = next() % 64;  // word k about twice as often as word k + 1
            int w = 0;
            while (w < 9 && pick < (64u >> (w + 1))) ++w;
            body += std::string(words[w]) + (next() % 3 ? " " : " of the ");
        }
        sql += "INSERT INTO files VALUES(" + std::to_string(f) + ", " + std::to_string(1 + f % 3) + ", 'F" +
               std::to_string(f) + ".TXT', " + std::to_string(body.size()) + ", " + std::to_string(f) +
               "); INSERT INTO texts(rowid, body) VALUES(" + std::to_string(f) + ", '" + body + "');";
    }
    sql += "COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    ASSERT_TRUE(quibra::library_write_ranking(db));
    sqlite3_close(db);
    ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
}

// The files the door holds back in these tests: every seventh.
bool held_back(const char* name) { return std::atoi(name + 1) % 7 == 0; }

// FTS5's own order of the hits in texts\a and texts\c: ORDER BY rank, the
// files held back left out.
std::vector<std::string> ranked_by_fts5(const std::string& path, const std::string& query) {
    sqlite3* db = nullptr;
    std::vector<std::string> names;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT f.name FROM texts JOIN files f ON f.id = texts.rowid"
                                 " WHERE texts MATCH ?1 AND f.dir IN (1, 3) ORDER BY rank",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
        if (const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0)); !held_back(name))
            names.emplace_back(name);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return names;
}

// The door's hits, page after page, with the totals the pages give.
std::vector<std::string> ranked_by_door(const std::string& query, std::set<int>& totals) {
    const char* dirs[] = {"texts\\a", "texts\\c"};
    std::vector<std::string> names;
    quibra::LibraryHit hits[10];
    auto offered = [](int, const char* name) { return !held_back(name); };
    for (int from = 0, n, total = -1;; from += n) {
        n = quibra::library_search(query, dirs, 2, from, hits, 10, offered, &total);
        totals.insert(total);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) names.emplace_back(hits[i].name);
    }
    return names;
}

// The door ranks as FTS5 ranks: every hit, in the same order, ties
// included, for common words (their first rows kept by the index, the rest
// ranked afresh), rare ones and phrases, with the files held back left out
// of the pages and the count, and again after the index is replaced under
// the open door.
TEST_F(LibraryQuery, TheDoorRanksEveryHitAsFts5OrderByRankDoes) {
    const std::string path = dir_.file(quibra::kIndexFile);
    const char* typed[] = {"the", "of the", "\"of the\"", "keeper", "storm tide", "zqxj", "lamp the of", "absent"};
    for (unsigned seed : {1u, 7u}) {
        write_corpus(path, seed);  // over the one SetUp opened, then over the first
        for (const char* t : typed) {
            std::string q = library_query(t);
            std::vector<std::string> want = ranked_by_fts5(path, q);
            std::set<int> totals;
            EXPECT_EQ(ranked_by_door(q, totals), want) << t << " seed " << seed;
            EXPECT_EQ(totals, std::set<int>{int(want.size())}) << t << " seed " << seed;
        }
    }
}

}  // namespace
