// The text library door on small fixtures: keys in, one screen per key
// wait out, as a transcript; the transfer script's arguments recorded.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fulltext.h"
#include "idle_hook.h"
#include "line.h"
#include "machine_fixture.h"
#include "quibra.h"
#include "serial.h"
#include "test_kit.h"

namespace {

using quibra::count;
using quibra::file_desc;
using quibra::fname;
using quibra::lines;
using quibra::listing;
using quibra::maxfiles;
using quibra::option;
using quibra::read_entry;
using quibra::realtitle;
using quibra::send_file;
using quibra::textfile;

std::string text_area() {
    std::string s;
    for (int r = 1; r <= 23; ++r) s += trimmed(row_text(r)) + "\n";
    return s;
}

// Gives the door its keys one at a time, each when it waits, and keeps the
// screen it showed while waiting.
class Transcript {
   public:
    // Taken as unsigned char so that a key above 127 is queued as its byte value and not as a
    // negative number. Keys left in the queue when the door returns are not reported; a test that
    // cares must check the screens or the option.
    explicit Transcript(const std::string& keys) {
        for (unsigned char c : keys) keys_.push_back(c);
    }
    // A screen equal to the one kept just before it is not kept again, so a page redrawn unchanged
    // adds nothing. Counts of screens in the tests depend on that.
    std::vector<std::string> screens;
    std::vector<int64_t> times;  // the virtual time each was first seen

   private:
    // Runs at each idle point of the machine, through hook_. It first keeps the screen if it
    // changed, then decides whether the door is really asking for a key, so the screen is recorded
    // before the key that would change it is pressed.
    void idle() {
        std::string now = text_area();
        if (screens.empty() || screens.back() != now) {
            screens.push_back(now);
            times.push_back(pc::machine().clock.now_ms());
        }
        // Only a wait for a key takes the next one (not a pause).
        unsigned polls = hook_.empty_key_polls();
        // An unchanged count means this idle point came without a key-status look, as in a timed
        // pause, and a key pressed now would land in the pause. The new count is stored before the
        // checks below, so one look can lead to one key at most.
        if (polls == key_polls_) return;
        key_polls_ = polls;
        // A key pressed earlier and not yet taken by the door is still there. Adding another would
        // let the door read ahead without showing the screen between the two.
        if (!pc::machine().keyboard.empty()) return;
        if (keys_.empty()) {
            // With the queue empty, ten more waits pass and the eleventh throws. Without the limit
            // a door that asks for one key too many would keep the test waiting forever.
            if (++waits_ > 10) throw std::runtime_error("the door waits for a key the test did not give");
            return;
        }
        waits_ = 0;
        press(pc::key_for_char(keys_.front()));
        keys_.pop_front();
    }
    std::deque<uint8_t> keys_;
    int waits_ = 0;
    // The first idle point counts as a new look (a key is given at once).
    unsigned key_polls_ = ~0u;
    // Declared last on purpose: it is built after the members its function uses and destroyed
    // before them, so no idle point can reach a half-built or dead object. The function holds
    // this, and IdleHook cannot be copied, so neither can a Transcript.
    IdleHook hook_{[this] { idle(); }};
};

// Each test gets a directory of its own as working directory, and the door's globals are set by
// hand to the library section texts\misc with the list misc.lst. Tests then drive the door through
// its functions and look at screens, globals and the files left behind.
class Library : public ::testing::Test {
   protected:
    void SetUp() override {
        fresh_screen();
        // Has to come before create_directories below, which takes a path relative to the working
        // directory.
        in_dir_ = std::make_unique<InDirectory>(dir_.path());
        std::filesystem::create_directories("texts/misc");
        // A recording transfer script: its arguments, one per line.
        write("sendfile.bat", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\necho SENT\n");
        // The door's paths are DOS paths with backslashes, while the fixture makes the same
        // directory as texts/misc. The tests thus also go through the door's translation to host
        // paths.
        std::strcpy(quibra::realpath, "texts\\misc");
        std::strcpy(realtitle, " Misc");
        // These are globals of the door and would otherwise carry page and line counts over from
        // the test before.
        maxfiles = count = lines = 0;
    }
    void TearDown() override {
        // Closes the list that run_listing leaves open. A test that closes it and opens no other
        // must set file_desc to null, or it would be closed a second time here.
        if (file_desc) pc_fclose(file_desc);
        file_desc = nullptr;
        // Goes back to the former working directory now, before dir_ is destroyed and removes the
        // directory.
        in_dir_.reset();
    }
    void write(const std::string& rel, const std::string& bytes) { dir_.write(rel, bytes); }
    std::string read(const std::string& rel) { return dir_.read(rel); }
    // A list of n entries F01.TXT ... and their files of one line each.
    void list_of(int n) {
        std::string list;
        for (int i = 1; i <= n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%02d.TXT", i);
            list += std::string(name) + " Entry " + std::to_string(i) + "\n";
            write(std::string("texts/misc/") + name, "text of " + std::string(name) + "\n");
        }
        write("misc.lst", list);
    }
    // Returns the screens of one whole visit to the list. The list file stays open in file_desc
    // afterwards, so a test that calls this twice closes it in between. The Transcript must live
    // through listing(), since its hook is what feeds the keys.
    std::vector<std::string> run_listing(const std::string& keys) {
        file_desc = pc_fopen("misc.lst", "rt");
        EXPECT_NE(file_desc, nullptr);
        Transcript t(keys);
        listing();
        return t.screens;
    }
    TempDir dir_{"quibra lib"};  // a blank in the path: the script's arguments must survive it
    // Held by pointer because the directory is entered in SetUp and left in TearDown, not when the
    // fixture object is built.
    std::unique_ptr<InDirectory> in_dir_;
};

bool shows(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

// A page holds twenty entries, lettered A to T. With 21 entries the blank turns to a second page
// with one entry, A. With exactly 20 the first page is full, so the blank leads to a second page
// without entries, and the second blank ends it.
TEST_F(Library, PagesOfTwentyInTwoColumns) {
    // clang-format off
    struct { int entries; std::string keys; int last_page_entries; } cases[] = {
        // clang-format on
        {0, "x", 0}, {1, "x", 1}, {20, "  ", 0}, {21, " x", 1}, {25, " x", 5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries");
        list_of(c.entries);
        std::vector<std::string> screens = run_listing(c.keys);
        // Each case opens the list anew, so it is closed here; the null keeps TearDown from
        // closing it again after the last case.
        pc_fclose(file_desc);
        file_desc = nullptr;
        ASSERT_FALSE(screens.empty());
        const std::string& first = screens.front();
        EXPECT_TRUE(shows(first, "Directory for:  Misc"));
        EXPECT_TRUE(shows(first, "To Read, Enter the letter preceding the file name."));
        if (c.entries >= 2) {
            EXPECT_TRUE(shows(first, " A> F01.TXT       Entry 1              B> F02.TXT       Entry 2")) << first;
        }
        if (c.entries >= 20) {
            EXPECT_TRUE(shows(first, "T> F20.TXT")) << first;
        }
        const std::string& last = screens.back();
        // The letter of the last entry on the last page: 5 entries give 'E', so "E> F" must be
        // there and "F> F" must not. With 0 entries it is '@', which is not looked for, and the
        // check after it makes sure that no "A> F" is shown.
        char letter = char('A' + c.last_page_entries - 1);
        if (c.last_page_entries > 0) {
            EXPECT_TRUE(shows(last, std::string(1, letter) + "> F")) << last;
        }
        EXPECT_FALSE(shows(last, std::string(1, char(letter + 1)) + "> F")) << last;
    }
}

TEST_F(Library, PromptKeys) {
    list_of(3);
    // Past the last entry, Y and Z's neighbours are ignored; lower case works.
    std::vector<std::string> screens = run_listing("dyw\x1b");
    EXPECT_EQ(option, 27);  // a key below 'A' ends the last page
    EXPECT_EQ(count, 0);
    // The next run_listing overwrites file_desc, so the old handle has to be closed first.
    pc_fclose(file_desc);
    screens = run_listing("x");
    EXPECT_EQ(option, 'X');
}

TEST_F(Library, PageListedAgainAfterReading) {
    list_of(3);
    std::vector<std::string> screens = run_listing(
        "b"
        "\r"
        "x");
    // The screens are the list, the text with its prompt, and the list again. The second listing
    // counts as a new screen because its right-hand entry has moved by a column.
    ASSERT_GE(screens.size(), 3u);
    EXPECT_TRUE(shows(screens[1], "Filename: F02.TXT")) << screens[1];
    EXPECT_TRUE(shows(screens[1], "text of F02.TXT"));
    // The right-hand entry one column further right than at first.
    EXPECT_TRUE(shows(screens.front(), "Entry 1              B> F02.TXT")) << screens.front();
    EXPECT_TRUE(shows(screens[2], "Entry 1              B>  F02.TXT")) << screens[2];
}

TEST_F(Library, DownloadSelectionWritesTheListInTheOrderChosen) {
    list_of(4);
    // Z starts the selection. C is chosen, taken back with a backspace and chosen again, the
    // second C in a row adds nothing, and A follows: the selection is CA, so F03 is listed before
    // F01.
    std::vector<std::string> screens = run_listing("zc\bcca\r");
    EXPECT_EQ(option, 'Z');
    std::string cwd = dir_.path();
    EXPECT_EQ(read("dlbatch.lst"), cwd + "/texts/misc/F03.TXT\r\n" + cwd + "/texts/misc/F01.TXT\r\n");
    // The script gets port, rate and what to send. A local session has 0 for the first two, and
    // the @ before the path marks a list of files and not a file to send.
    EXPECT_EQ(read("args.txt"), "0\n0\n@" + cwd + "/dlbatch.lst\n");
    bool echoed = false;
    for (auto& s : screens) echoed = echoed || shows(s, "Enter the letter preceding the file(s) to download: CA");
    EXPECT_TRUE(echoed);
}

TEST_F(Library, DownloadWithNothingChosenRunsNothing) {
    list_of(2);
    // The backspace comes while nothing is chosen, so it must leave the prompt as it is; Enter
    // then closes an empty selection.
    std::vector<std::string> screens = run_listing("z\b\r");
    EXPECT_EQ(read("dlbatch.lst"), "");
    // The script creates args.txt whenever it runs, and read gives "" for a file that does not
    // exist, so "" here means that the script was not started.
    EXPECT_EQ(read("args.txt"), "");
    EXPECT_TRUE(shows(screens.back(), "Enter the letter preceding the file(s) to download:\n")) << screens.back();
}

// Whoever can write the door's directory cannot have the list written
// through a link, nor into a file laid out for the door's own list: the
// caller and the sysop are told, and no transfer runs.
TEST_F(Library, TheDownloadListIsNeverWrittenThroughALinkNorIntoAFileLaidOut) {
    // The door runs inside the test process, so getpid() gives the same number here as in the name
    // the door makes for its own list.
    std::string own = "dlbatch-" + std::to_string(getpid()) + ".lst";
    // clang-format off
    struct { const char* name; std::string at; bool link; bool node_list_held; } cases[] = {
        {"a link at the node's list", "dlbatch.lst", true, false},
        {"a link at the door's own list", own, true, true},
        {"a file at the door's own list", own, false, true},
    };
    // clang-format on
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        list_of(2);
        write("victim.txt", "the sysop's file\n");
        // Clears the place first: create_symlink fails when something with that name already
        // exists.
        std::filesystem::remove(dir_.file(c.at));
        if (c.link) std::filesystem::create_symlink(dir_.file("victim.txt"), dir_.file(c.at));
        else write(c.at, "the sysop's file\n");
        int holder = -1;
        if (c.node_list_held) {
            // The list must exist before it can be locked, as the open below does not create it. A
            // flock lock belongs to one opening of the file, so it shuts out the door even though
            // both are in the same process, and the door turns to the list with the process
            // number.
            write("dlbatch.lst", "");
            holder = open(dir_.file("dlbatch.lst").c_str(), O_RDWR);
            ASSERT_EQ(flock(holder, LOCK_EX), 0);  // another door's transfer runs
        }
        // The note for the sysop goes to stderr and the message for the caller to the screen, so
        // the two are collected separately.
        testing::internal::CaptureStderr();
        std::vector<std::string> screens = run_listing("zb\r");
        std::string notes = testing::internal::GetCapturedStderr();
        // Closing the descriptor also gives up the lock.
        if (holder >= 0) close(holder);
        pc_fclose(file_desc);
        file_desc = nullptr;
        EXPECT_EQ(read("victim.txt"), "the sysop's file\n");
        if (!c.link) {
            EXPECT_EQ(read(c.at), "the sysop's file\n");
        }
        EXPECT_EQ(read("args.txt"), "");  // no transfer
        EXPECT_EQ(notes, "The download list " + c.at + " cannot be written: no download\n");
        bool told = false;
        for (auto& sc : screens)
            told = told || shows(sc, "The download list cannot be written; please tell your sysop.");
        EXPECT_TRUE(told);
        // The link must be gone before the next case. Its write of an empty dlbatch.lst would
        // otherwise follow the link left by the first case and empty victim.txt.
        std::filesystem::remove(dir_.file(c.at));
    }
}

TEST_F(Library, EachNodeHasItsOwnDownloadList) {
    list_of(2);
    // Node 1 uses plain dlbatch.lst, as the tests above show; node 3 has its number in the name,
    // so two nodes choosing files at once do not write over each other's list.
    TDNode = 3;
    run_listing("zb\r");
    EXPECT_EQ(read("dlbatch3.lst"), dir_.path() + "/texts/misc/F02.TXT\r\n");
    EXPECT_EQ(read("args.txt"), "0\n0\n@" + dir_.path() + "/dlbatch3.lst\n");
}

TEST_F(Library, NamesReachTheScriptAsOneArgumentEach) {
    // The semicolon and the $c mean something to a shell. If the name were pasted into a command
    // line, the script would get a shortened or split argument, and args.txt would show it.
    write("misc.lst", "a;b$c.txt Odd name\n-dash.txt Leading dash\n");
    write("texts/misc/a;b$c.txt", "odd\n");
    write("texts/misc/-dash.txt", "dash\n");
    run_listing(
        "a"
        "d"
        "x");
    EXPECT_EQ(read("args.txt"), "0\n0\n" + dir_.path() + "/texts/misc/a;b$c.txt\n");
}

TEST_F(Library, OverLongListLinesAreCutAndTheLastLineWithoutLineEndCounts) {
    // The name has 21 characters and is shown as its first 11 and a ~, 12 columns in all. What is
    // cut off must not turn up as an entry of its own, hence the check that there is no C. The
    // last line has no newline and still counts as entry B.
    write("misc.lst", "VERYLONGFILENAME.TEXT A description far longer than nineteen characters\nLAST.TXT No line end");
    std::vector<std::string> screens = run_listing("x");
    EXPECT_TRUE(shows(screens.front(), "A> VERYLONGFIL~  A description far"));
    EXPECT_TRUE(shows(screens.front(), "B> LAST.TXT      No line end")) << screens.front();
    EXPECT_FALSE(shows(screens.front(), "C>"));
}

TEST_F(Library, AFileThatCannotBeOpenedGetsAMessage) {
    write("misc.lst", "GONE.TXT Not there\n");
    // A tries to open the missing file, and the X after it shows that the caller is back at the
    // list and can leave as usual.
    std::vector<std::string> screens = run_listing("ax");
    bool told = false;
    for (auto& s : screens) told = told || shows(s, "GONE.TXT cannot be opened; please tell your sysop.");
    EXPECT_TRUE(told);
}

TEST_F(Library, ListsAreFoundByTheWholeNameOrTheDosName) {
    std::strcpy(quibra::realpath, "texts\\adventures");
    // clang-format off
    const struct { const char* on_disk; const char* found_as; } cases[] = {
        {"adventures.lst", "adventures.lst"}, {"ADVENTURES.LST", "adventures.lst"}, {"ADVENTUR.LST", "adventur.lst"},
        // clang-format on
        {"adventur.lst", "adventur.lst"},
        {"texts-adventures.lst", "texts-adventures.lst"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.on_disk);
        write(c.on_disk, "A.TXT An entry\n");
        PCFile* f = quibra::open_list();
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(quibra::listfile, c.found_as);
        pc_fclose(f);
        std::remove(c.on_disk);
    }
    EXPECT_EQ(quibra::open_list(), nullptr);
    // A list named by the whole path is another directory's of the same last part.
    write("adventures.lst", "B.TXT Another's\n");
    write("texts-adventures.lst", "A.TXT Its own\n");
    PCFile* f = quibra::open_list();
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(quibra::listfile, "texts-adventures.lst");
    pc_fclose(f);
}

// A record whose path ends with '\\' and whose shelf file is there: a menu
// of the directories in it, 16 a page, + and - to turn, X back up; a
// directory chosen on its second page, and the caller is on that page again.
TEST_F(Library, AShelfIsAMenuOfItsOwnInPagesOfSixteen) {
    std::string shelf;
    for (int i = 1; i <= 18; ++i) shelf += "0 texts\\doc\\d" + std::to_string(i) + " Doc " + std::to_string(i) + "\n";
    shelf += "20 texts\\doc\\hidden Hidden\n";
    write("quibra.idx", "0 texts\\misc Misc\n0 texts\\doc\\ Documents\n");
    write("doc.idx", shelf);
    quibra::reset_menu();
    quibra::index = pc_fopen("quibra.idx", "rt");
    ASSERT_NE(quibra::index, nullptr);
    Transcript t("b+-xb+b");
    quibra::showdirs();
    ASSERT_EQ(t.screens.size(), 7u);
    // clang-format off
    const struct { size_t screen; std::vector<std::string> shows, hides; } cases[] = {
        {0, {"A>  Misc", "B>  Documents", "X > Exit from Quibra"}, {}},
        {1, {"Documents, page 1 of 2", "A>  Doc 1\n", "P>  Doc 16", "+ >  Next page", "X >  Back up"},
         {"Q>", "Previous page"}},
        {2, {"Documents, page 2 of 2", "A>  Doc 17", "B>  Doc 18", "- >  Previous page", "X >  Back up"},
         {"C>", "Hidden", "Next page"}},
        {3, {"A>  Doc 1\n", "+ >  Next page"}, {"Previous page"}},
        {4, {"A>  Misc", "B>  Documents"}, {"Back up"}},
        {5, {"A>  Doc 1\n"}, {}},
        {6, {"A>  Doc 17"}, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        for (const std::string& text : c.shows) EXPECT_TRUE(shows(t.screens[c.screen], text)) << t.screens[c.screen];
        for (const std::string& text : c.hides) EXPECT_FALSE(shows(t.screens[c.screen], text)) << t.screens[c.screen];
    }
    EXPECT_STREQ(quibra::realpath, "texts\\doc\\d18");
    EXPECT_STREQ(realtitle, " Doc 18");
    Transcript again("xx");  // the door's loop shows the menu again: the page it was left on
    quibra::header();
    quibra::showdirs();
    EXPECT_TRUE(shows(again.screens.front(), "Documents, page 2 of 2")) << again.screens.front();
    EXPECT_EQ(option, 'X');
    pc_fclose(quibra::index);
    quibra::index = nullptr;
    quibra::reset_menu();
}

TEST_F(Library, IndexPathsUpTo255AreKeptWholeAndLongerOnesSkippedWithANote) {
    // "texts\" is 6 characters, so this path has 199 and the next one 256, one more than the
    // longest that is kept.
    std::string p200 = "texts\\" + std::string(193, 'd');
    std::string p256 = "texts\\" + std::string(250, 'e');
    write("quibra.idx", "0 " + p256 + " Too long\n0 " + p200 + " Long path\n0 texts\\misc Misc\n");
    // The directory and the list are both made, so the over-long path is the only thing left in
    // the index to give a note.
    std::filesystem::create_directories("texts/" + std::string(193, 'd'));
    write(std::string(193, 'd') + ".lst", "");
    write("misc.lst", "");
    quibra::index = pc_fopen("quibra.idx", "rt");
    ASSERT_NE(quibra::index, nullptr);
    testing::internal::CaptureStderr();
    quibra::check_library(false);  // the notes of start-up
    Transcript t("a");
    quibra::showdirs();
    std::string notes = testing::internal::GetCapturedStderr();
    // The skipped entry takes no letter: Long path, second in the index, is shown as A, and
    // pressing A must put its whole path into realpath.
    EXPECT_EQ(quibra::realpath, p200);
    EXPECT_TRUE(shows(t.screens.front(), "A>  Long path")) << t.screens.front();
    EXPECT_TRUE(shows(t.screens.front(), "B>  Misc"));
    EXPECT_EQ(notes, "quibra.idx:1: the path is longer than 255 characters; skipped\n");
    pc_fclose(quibra::index);
    quibra::index = nullptr;
}

// Each entry gets at most one note. The directory gone has no list either, but only the missing
// directory is reported, with its host path; misc2 exists without a list and is named by its DOS
// path.
TEST_F(Library, WhatTheIndexNamesAndIsNotThereIsANoteAtStartUp) {
    write("quibra.idx", "0 texts\\misc Misc\n0 texts\\gone Gone\n0 texts\\misc2 No list\n");
    std::filesystem::create_directories("texts/misc2");
    write("misc.lst", "");
    testing::internal::CaptureStderr();
    quibra::check_library(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quibra.idx:2: directory " + dir_.path() +
                                                          "/texts/gone not found\n"
                                                          "quibra.idx:3: no list misc2.lst for texts\\misc2\n");
}

// Of each kind of note the first as it is and the count of the rest: a
// library of a thousand folders gives the sysop one line, not a thousand.
TEST_F(Library, NotesOfOneKindAreOneLineWithACount) {
    std::string idx;
    for (int i = 1; i <= 40; ++i) idx += "0 texts\\gone" + std::to_string(i) + " Gone\n";
    write("quibra.idx", idx + "0 texts\\misc\n");
    write("misc.lst", "");
    testing::internal::CaptureStderr();
    quibra::check_library(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quibra.idx:17: directory 17 for callers at level 0; the menu shows 16 (and 24 more like it: "
              "quibra --check names them)\n"
              "quibra.idx:1: directory " +
                  dir_.path() +
                  "/texts/gone1 not found (and 39 more like it: quibra --check names them)\n"
                  "quibra.idx:41: no title for texts\\misc; the menu shows its letter alone\n");
}

TEST_F(Library, LongNamesShowInTwelveColumnsAndOpenWhole) {
    const std::string long_name = "harbour-reconstruction-notes.txt";
    // Twelve columns is the limit: TWELVE12.TXT has exactly 12 characters and stays whole, while
    // thirteenth.txt has 14 and is shown as 11 and a ~. Only the display is cut; opening and
    // sending use the whole name.
    write("misc.lst", long_name + " Harbour notes\nTWELVE12.TXT Twelve\nthirteenth.txt Thirteen\n");
    write("texts/misc/" + long_name, "The harbour was rebuilt.\n");
    std::vector<std::string> screens = run_listing(
        "a"  // read it
        "d"  // at the end prompt: download it
        "x");
    // clang-format off
    const char* rows[] = {
        " A> harbour-rec~  Harbour notes        B> TWELVE12.TXT  Twelve",
        " C> thirteenth.~  Thirteen",
    };
    // clang-format on
    for (const char* row : rows) EXPECT_TRUE(shows(screens.front(), row)) << row << "\n" << screens.front();
    bool opened = false;
    for (auto& sc : screens) opened = opened || (shows(sc, "Filename: " + long_name) && shows(sc, "The harbour was"));
    EXPECT_TRUE(opened);
    const std::string whole = dir_.path() + "/texts/misc/" + long_name;
    EXPECT_EQ(read("args.txt"), "0\n0\n" + whole + "\n");
    // A batch of it: the list holds the whole path.
    pc_fclose(file_desc);
    run_listing("za\rx");
    EXPECT_EQ(read("dlbatch.lst"), whole + "\r\n");
}

TEST_F(Library, ACallThatRunsAsLocalGivesTheScriptNoLine) {
    // COM0 with a rate (a DORINFO1.DEF can say so): no port is opened.
    TDBaudRate = 2400;
    // The file is never made. The path only has to be turned from its DOS form into a full host
    // path and passed on.
    send_file("texts\\misc\\a.txt");
    EXPECT_EQ(read("args.txt"), "0\n0\n" + dir_.path() + "/texts/misc/a.txt\n");
}

// ---- The reader ------------------------------------------------------------------

class Reader : public Library {
   protected:
    // Opens one text directly through read_entry, without the list page. The entry is called
    // DOC.TXT and the file doc.txt, so the door must find it whatever the case, and the paths
    // given to the script have the name as on the disk. The two checks make sure each way out of
    // the reader closes the text and resets the line count.
    std::vector<std::string> read_file(const std::string& body, const std::string& keys) {
        write("misc.lst", "DOC.TXT Document\n");
        write("texts/misc/doc.txt", body);
        std::strcpy(fname[0], "DOC.TXT");
        maxfiles = 1;
        Transcript t(keys);
        read_entry('A');
        EXPECT_EQ(textfile, nullptr);
        EXPECT_EQ(lines, 0);
        times = t.times;
        return t.screens;
    }
    // The times of the latest read_file: times[k] belongs to screen k of the vector it returned.
    std::vector<int64_t> times;
    static std::string numbered(int from, int to) {
        std::string s;
        for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
        return s;
    }
    // Counts the rows that begin with "line ", the numbered lines of the test texts. The
    // upper-case form is counted as well, because a piece found by the search is shown in
    // capitals.
    static int shown_lines(const std::string& screen) {
        int n = 0;
        std::istringstream in(screen);
        for (std::string l; std::getline(in, l);) n += l.rfind("line ", 0) == 0 || l.rfind("LINE ", 0) == 0;
        return n;
    }
};

TEST_F(Reader, EmptyFileShowsTheEndPromptAtOnce) {
    std::vector<std::string> s = read_file("", "q");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(shows(s[0], "Filename: DOC.TXT"));
    EXPECT_TRUE(shows(s[0], "End of Text file.  Press \"D\" to download, or any other key for menu"));
}

TEST_F(Reader, ExactlyTwentyLines) {
    // Twenty lines fill the page before the end of the file is noticed, so M is needed to reach a
    // second page that has no text, just the end prompt.
    std::vector<std::string> s = read_file(numbered(1, 20), "mq");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(shown_lines(s[0]), 20);
    EXPECT_TRUE(shows(s[0], "<M>ore, <F>ind text, <S>top, <D>ownload"));
    EXPECT_EQ(shown_lines(s[1]), 0);
    EXPECT_TRUE(shows(s[1], "End of Text file."));
}

TEST_F(Reader, ALongLineIsTwoPieces) {
    std::string hundred(100, 'w');
    std::vector<std::string> s = read_file(hundred + "\n" + numbered(1, 30), "s");
    EXPECT_TRUE(shows(s[0], std::string(80, 'w') + "\n" + std::string(20, 'w') + "\n")) << s[0];
    EXPECT_EQ(shown_lines(s[0]), 18);  // the long line counted as two
}

TEST_F(Reader, DownloadAtThePromptShowsTheSamePageAgain) {
    std::vector<std::string> s = read_file(numbered(1, 30), "dmq");
    EXPECT_EQ(read("args.txt"), "0\n0\n" + dir_.path() + "/texts/misc/doc.txt\n");
    // After D the first page again (the same screen), then M goes on at 21.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(shows(s[0], "line 1\n") && shows(s[0], "line 20\n\n<M>ore"));
    EXPECT_TRUE(shows(s[1], "line 21\n") && shows(s[1], "End of Text file."));
}

TEST_F(Reader, DownloadAtTheEndPrompt) {
    read_file("only\n", "d");
    EXPECT_EQ(read("args.txt"), "0\n0\n" + dir_.path() + "/texts/misc/doc.txt\n");
}

TEST_F(Reader, SearchFindsWithoutRegardToCase) {
    std::string body = numbered(1, 25) + "Here is aBc in the text\n" + numbered(26, 60);
    std::vector<std::string> s = read_file(body, "fabc\rs");
    std::string page;
    for (auto& screen : s)
        if (shows(screen, "HERE IS ABC IN THE TEXT")) page = screen;
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(shown_lines(page), 20);  // the match and 20 pieces after it
    EXPECT_TRUE(shows(page, "line 45\n"));
    EXPECT_FALSE(shows(page, "line 46"));
}

TEST_F(Reader, SearchThatFindsNothingShowsTheSamePage) {
    std::vector<std::string> s = read_file(numbered(1, 50), "fzzz\rs");
    size_t k = 0;
    while (k < s.size() && !shows(s[k], "Search string not found")) ++k;
    // The screen after the message is used below, so it must exist; k alone being in range is not
    // enough.
    ASSERT_LT(k + 1, s.size());
    EXPECT_EQ(times[k + 1] - times[k], 1000);  // the message stays one second
    EXPECT_TRUE(shows(s[k + 1], "line 1\n") && shows(s[k + 1], "line 20\n")) << s[k + 1];
}

TEST_F(Reader, ANulIsShownAsABlankAndTheRestOfItsLineIsKeptAndSearched) {
    // The lengths are given because a string made from the bare literal would end at its first
    // NUL.
    std::string body = std::string("before\0after\n", 13) + numbered(1, 25) + std::string("x\0needle here\n", 15);
    std::vector<std::string> s = read_file(body, "fneedle\rs");
    EXPECT_TRUE(shows(s.front(), "before after\n")) << s.front();
    bool found = false;
    for (auto& screen : s) found = found || shows(screen, "X NEEDLE HERE");
    EXPECT_TRUE(found);
}

// The search finds what reading piece by piece finds, wherever its blocks
// are cut: a find over the end of an 80-character piece is none, and after
// a find the page goes on from the piece after it, with CR LF too.
TEST_F(Reader, SearchFindsOnlyInsideOnePieceAndGoesOnFromTheNext) {
    const std::string page1 = numbered(1, 20);  // the search starts after it
    // Makes exactly upto bytes of short lines. Whole lines are added until fewer than 41 bytes are
    // missing, then one line of dashes fills the rest. With 65536 - 3 bytes, "a " takes the next
    // two and the n of needle is the last byte of the first 65536, so the word is cut after its
    // first letter.
    auto filler = [](size_t upto, const char* end) {
        std::string s;
        while (s.size() < upto - 40) s += "filler of the north wall" + std::string(end);
        return s + std::string(upto - s.size() - std::strlen(end), '-') + end;
    };
    std::string crlf_page1 = page1;
    // Puts a CR before each LF. The step of 2 passes over both; a smaller one would find the same
    // LF again and never end.
    for (size_t at = 0; (at = crlf_page1.find('\n', at)) != std::string::npos; at += 2) crlf_page1.insert(at, 1, '\r');
    std::string y(200000, 'y');
    // Pieces are 80 characters and 100000 is a multiple of 80, so "nee" ends one piece and "dle"
    // begins the next: this one must not be found.
    y.replace(100000 - 3, 6, "needle");  // over a piece boundary
    // The last piece begins at 199920, so it reads 5 y, needle and 69 y, 80 characters in all. It
    // is full before the line end is read, and that line end becomes a piece of its own, an empty
    // row.
    y.replace(199920 + 5, 6, "needle");  // inside the last piece
    struct {
        const char* name;
        std::string body;
        std::string found;  // empty: nothing found
        std::string next;   // the first line after the find
    } cases[] = {
        {"OverAPieceEnd",
         page1 + std::string(76, 'x') + "needle\n" + numbered(21, 30) + "a needle\n" + numbered(31, 60), "A NEEDLE",
         "line 31"},
        {"OverTheSearchBlock", page1 + filler(65536 - 3, "\n") + "a needle here\n" + numbered(21, 50), "A NEEDLE HERE",
         "line 21"},
        {"OverTheSearchBlockWithCrLf", crlf_page1 + filler(65536 - 3, "\r\n") + "a needle here\r\n" + numbered(21, 50),
         "A NEEDLE HERE", "line 21"},
        {"InALineLongerThanTheBlock", page1 + y + "\n" + numbered(21, 50),
         std::string(5, 'Y') + "NEEDLE" + std::string(69, 'Y'), "\nline 21"},  // its line end is a piece
        {"AfterACtrlZ", page1 + numbered(21, 30) + "\x1a" + "needle\n", "", "line 1"},
    };
    for (auto& c : cases) {
        std::vector<std::string> s = read_file(c.body, "fneedle\rs");
        std::string page;
        for (auto& screen : s)
            if (shows(screen, "Search string not found") || (!c.found.empty() && shows(screen, c.found))) page = screen;
        ASSERT_FALSE(page.empty()) << c.name;
        if (c.found.empty()) {
            EXPECT_TRUE(shows(page, "Search string not found")) << c.name;
            continue;
        }
        // Found piece and following line must stand directly under each other. That fails if the
        // page goes on too early, too late or in the middle of a piece.
        EXPECT_TRUE(shows(page, c.found + "\n" + c.next + "\n")) << c.name << "\n" << page;
    }
}

// The search against the plainest search there is: the file read piece by
// piece as the reader reads it, each piece folded and looked through. Both
// must find the same piece and leave the file at the same place, or both
// find nothing and leave it where the page began. Each case's file is its
// text and one word put at given places.
class SearchAgainstPieces : public Reader {
   protected:
    struct Result {
        std::string piece;  // folded; empty: nothing found
        long pos;           // the file's place afterwards
    };
    // The piece by piece search from after `skip` pieces.
    static Result reference(const std::string& path, int skip, std::string word) {
        PCFile* f = pc_fopen(path.c_str(), "rt");
        auto next = [f](std::string& piece) {
            piece.clear();
            // The length is tested before a character is read. The other way round, the 81st
            // character would be taken from the file and lost to the next piece. A NUL becomes a
            // blank, as the reader shows it.
            for (int c; piece.size() < 80 && (c = pc_fgetc(f)) >= 0;) {
                piece += c ? char(c) : ' ';
                if (c == '\n') break;
            }
            return !piece.empty();
        };
        // Folds only a to z; digits, signs and bytes above 127 stay as they are.
        auto fold = [](std::string& t) {
            for (char& c : t) c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
        };
        std::string piece;
        for (int i = 0; i < skip; ++i) next(piece);
        long page = pc_ftell(f);
        fold(word);
        // The result when nothing is found: no piece, and the place where the page began, although
        // the loop below has read to the end.
        Result r{"", page};
        while (next(piece)) {
            fold(piece);
            if (piece.find(word) != std::string::npos) {
                r = {piece, pc_ftell(f)};
                break;
            }
        }
        pc_fclose(f);
        return r;
    }
    // Runs the door's own search from the same starting place, with the globals a page of the
    // reader would have left: textfile open, pointer at the page's start and string empty. The
    // caller's text is typed through a Transcript and ended with Enter.
    Result door(const std::string& path, int skip, const std::string& word) {
        textfile = pc_fopen(path.c_str(), "rt");
        for (int i = 0; i < skip; ++i) pc_fgets(quibra::string, sizeof quibra::string, textfile);
        quibra::pointer = pc_ftell(textfile);
        quibra::string[0] = 0;
        std::vector<std::string> screens;
        {
            Transcript t(word + "\r");
            quibra::dosearch();
            screens = t.screens;
        }
        Result r{"", pc_ftell(textfile)};
        bool missed = false;
        for (auto& sc : screens) missed = missed || shows(sc, "Search string not found");
        // The buffer counts as a find only when the message did not appear, since after a failed
        // search it says nothing about a match.
        if (!missed) r.piece = quibra::string;
        pc_fclose(textfile);
        textfile = nullptr;
        return r;
    }
};

TEST_F(SearchAgainstPieces, TheSameFindsAndPlaces) {
    auto lines = [](size_t bytes, const char* end) {
        std::string s;
        for (int i = 0; s.size() < bytes; ++i) s += "day " + std::to_string(i) + " wind north-east, low cloud" + end;
        return s;
    };
    const std::string lf = lines(200000, "\n"), crlf = lines(200000, "\r\n");
    const std::string one_line(200000, 'x');                       // longer than a search block
    const std::string spaced = std::string(600, 'y') + "\n" + lf;  // pieces of a long line, then short lines
    std::string lines150;                                          // pieces of 80 and 70
    while (lines150.size() < 300000) lines150 += std::string(149, 'm') + "\n";
    const std::string crlf80 = std::string(80, 'a') + "\r\n" + crlf;  // a piece, then its line end alone
    // Places near the block's end are worked out by whole-number division: k / 80 * 80 is 65520,
    // the start of the piece in which the block ends, and k / 150 * 150 is 65400, the start of
    // that line in lines150. Adding 77 puts a six-letter word over the piece end that comes 80
    // characters later.
    const size_t k = 65536;                                           // the search's block
    struct {
        const char* name;
        // A reference, so the large texts are not copied for each case. The cases built from
        // lf.substr are temporaries; they live as long as the array because it is initialised with
        // braces, which a constructor would not give.
        const std::string& text;
        std::string word;         // put at each place, over the text
        std::vector<size_t> at;   // the places (a place past the end: at the end)
        int skip = 0;             // pieces read before the search
        std::string search = "";  // what the caller types; empty: word
    } cases[] = {
        {"OneLineAroundPieceEnds", one_line, "needle", {160 - 7, 160 - 6, 160 - 5, 160 - 1, 160, 79 * 80 + 74}},
        {"LinesOfTwoPiecesOverAnEndThenInside", lines150, "needle", {150 + 77, 450 + 96}},
        {"LinesOfTwoPiecesAroundTheBlock", lines150, "needle", {k / 150 * 150 + 77, k / 150 * 150 + 143, k + 5}},
        {"OneLineAroundTheBlock", one_line, "needle", {k - 8, k - 6, k - 3, k, k + 1, 2 * k - 2, 2 * k + 74}},
        {"OneLineOnlyOverPieceEnds", one_line, "Fulmar", {77, 157, 237, k / 80 * 80 + 77, 2 * k / 80 * 80 + 78}},
        {"OneLineTheLastPieceAndTheEnd", one_line, "needle", {one_line.size() - 6, one_line.size() - 7}},
        {"LfAroundTheBlock", lf, "needle", {k - 10, k - 4, k - 1, k, k + 2, 3 * k - 5}},
        {"CrLfAroundTheBlock", crlf, "needle", {k - 10, k - 5, k - 3, k - 1, k, k + 1, 3 * k - 5}},
        {"CrLfWordOverALineEnd", crlf, "cloud\r\nday", {}, 0, "cloud day"},
        {"CrInsideAWord", lf, "kitti\rwake", {k - 4, 5000}, 0, "kittiwake"},
        {"NulReadsAsABlank", lf, std::string("fog\0bank", 8), {k - 2, 7000}, 0, "FOG BANK"},
        {"CtrlZEndsTheText", lf, "\x1aneedle", {k - 3}, 0, "needle"},
        {"BeforeACtrlZ", lf, "needle\x1a", {k + 10}, 0, "needle"},
        {"MixedCaseAndSigns", lf, "ForCe 10! [gale]", {k + 100}, 0, "force 10! [GALE]"},
        {"AWholePiece", one_line, std::string(80, 'n'), {k / 80 * 80 + 80}, 0, std::string(20, 'N')},
        {"LongestWordAtAPieceEnd", spaced, std::string(20, 'z'), {60, 140}, 0, std::string(20, 'z')},
        {"ShortWord", lf, "auk", {k - 1, 2 * k - 2}, 0, "AUK"},
        {"OneCharacter", one_line, "Q", {k / 80 * 80 + 79, k + 3}, 0, "q"},
        {"AfterAWholePieceBeforeItsCrLf", crlf80, "needle", {82 + 40, k}, 1},
        {"TheLineEndAfterAWholePiece", crlf80, "", {}, 1, ""},
        {"FromInsideALongLine", spaced, "needle", {10, 100, 581}, 1},
        {"FromInsideALongLineOverItsEnd", spaced, "needle", {597}, 3},
        {"EmptyTextFindsTheNextPiece", spaced, "", {}, 2, ""},
        {"EmptyTextAtTheEnd", lf.substr(0, 10), "", {}, 1, ""},
        {"Absent", crlf, "", {}, 0, "puffin"},
    };
    for (auto& c : cases) {
        std::string body = c.text;
        // The word replaces as many bytes as it has, so the text keeps its length and the other
        // places still mean what they say. A place too near the end is moved back until the word
        // just fits.
        for (size_t at : c.at) body.replace(std::min(at, body.size() - c.word.size()), c.word.size(), c.word);
        if (c.at.empty() && !c.word.empty() && c.search.empty()) body += c.word;
        write("doc.txt", body);
        // The typed text differs from the planted one where the reading changes it, such as
        // "kitti\rwake" found as kittiwake or a NUL found as a blank.
        const std::string search = c.search.empty() ? c.word : c.search;
        Result want = reference("doc.txt", c.skip, search), got = door("doc.txt", c.skip, search);
        EXPECT_EQ(got.piece, want.piece) << c.name;
        // Equal pieces are not enough: in a text of repeated characters two finds can look alike
        // at different places, and the place decides where the next page starts.
        EXPECT_EQ(got.pos, want.pos) << c.name;
    }
}

TEST_F(Reader, WithoutSendfileTheCallerIsToldAndTheSysopToo) {
    // The fixture made the script in SetUp; without it the D below has nothing to run, while M and
    // Q must work as before.
    std::remove("sendfile.bat");
    testing::internal::CaptureStderr();
    std::vector<std::string> s = read_file(numbered(1, 30), "dmq");
    std::string note = testing::internal::GetCapturedStderr();
    bool told = false;
    for (auto& screen : s) told = told || shows(screen, "Downloads are not available right now");
    EXPECT_TRUE(told);
    EXPECT_EQ(note, "sendfile.bat is not in the door's directory: downloads are off\n");
    EXPECT_TRUE(shows(s.back(), "line 21\n")) << s.back();  // the reading goes on
}

TEST_F(Reader, LastLineWithoutLineEndIsShown) {
    std::vector<std::string> s = read_file("first\nlast without end", "q");
    EXPECT_TRUE(shows(s.back(), "last without end"));
}

// ---- Texts in UTF-8 ---------------------------------------------------------------

// A text's first line as the reader shows it (the screen's code page 437
// bytes): a UTF-8 text as the characters it holds, code page 437 and
// Latin-1 that is no UTF-8 byte for byte as before, unless the folder's
// .quibra-charset says otherwise.
TEST_F(Reader, AUtf8TextShowsItsCharactersAndOtherTextsTheirBytes) {
    // clang-format off
    const struct { const char* name; std::string body; const char* charset; std::string shown; } cases[] = {
        {"Utf8WithCp437Characters", "Jos\u00e9 HERV\u00c9 Br\u00f6nnimann \u00bd \u2591\u2593 \u00df\n", "",
         "Jos\x82 HERV\x90 Br\x94nnimann \xab \xb0\xb2 \xe1"},
        {"Utf8WithoutThem", "words\u2019 \u201cquoted\u201d \u2014 so\u2026 \u0141\u00f3d\u017a \u0153uvre \u263a \u4e2d\n", "",
         "words' \"quoted\" - so... L\xa2" "dz oeuvre ? ?"},
        {"Utf8MarksAndBom", "\xef\xbb\xbf" "cafe\xcc\x81 soft\xc2\xadhyphen\n", "", "cafe soft" "hyphen"},
        {"Utf8BrokenInside", "ok \u00e9 \xc3 then \xed\xa0\x80 and \xf0\x9f\x98\x80\n", "cp437x",
         "ok \xc3\xa9 \xc3 then \xed\xa0\x80 and \xf0\x9f\x98\x80"},  // not valid UTF-8: bytes
        {"Cp437", "Jos\x82 \xc9\xcd\xbb \x94\n", "", "Jos\x82 \xc9\xcd\xbb \x94"},
        {"Latin1", "Jos\xe9 Herv\xe9\n", "", "Jos\xe9 Herv\xe9"},
        {"Ascii", "plain words\n", "", "plain words"},
        {"Utf8InACp437Folder", "Jos\u00e9\n", "cp437\n", "Jos\xc3\xa9"},
        {"Cp437InAUtf8Folder", "Jos\x82 \xc3\xa9\n", "UTF-8\r\n", "Jos? \x82"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::remove("texts/misc/.quibra-charset");
        if (*c.charset) write("texts/misc/.quibra-charset", c.charset);
        std::vector<std::string> s = read_file(c.body + numbered(1, 30), "s");
        ASSERT_FALSE(s.empty()) << c.name;
        EXPECT_TRUE(shows(s[0], "\n" + c.shown + "\nline 1\n")) << c.name << "\n" << s[0];
    }
}

// A UTF-8 text's pieces are 80 characters as shown, however many bytes they
// take; a form longer than one character that does not fit ends its piece.
TEST_F(Reader, AUtf8TextsPiecesAreEightyCharacters) {
    std::string e100, e80(80, '\x82'), e20(20, '\x82');
    for (int i = 0; i < 100; ++i) e100 += "\u00e9";
    std::vector<std::string> s = read_file(e100 + "\n" + std::string(79, 'x') + "\u2026y\n" + numbered(1, 30), "s");
    // The piece of 79 x's and the next run on in one row.
    EXPECT_TRUE(shows(s[0], "\n" + e80 + "\n" + e20 + "\n" + std::string(79, 'x') + ".\n..y\nline 1\n")) << s[0];
    EXPECT_EQ(shown_lines(s[0]), 16);  // the two long lines counted as two pieces each
}

// The reader's search folds case and accents as the library's search does,
// in code page 437 and UTF-8 texts alike; the piece found is shown with
// a-z upper-cased, nothing else changed.
TEST_F(Reader, SearchFoldsCaseAndAccents) {
    // clang-format off
    const struct { std::string line; const char* typed; std::string found; } cases[] = {
        {"by Herv\x82 Br\x94nnimann",   "herve",          "BY HERV\x82 BR\x94NNIMANN"},
        {"by HERV\x90 now",             "herv\x82",       "BY HERV\x90 NOW"},
        {"by Herv\u00e9 (UTF-8)",       "HERVE",          "BY HERV\x82 (UTF-8)"},
        {"Jose in UTF-8 \u2014 yes",    "jos\x82",        "JOSE IN UTF-8 - YES"},
        {"\x80" "a va \x87" "a",        "CA VA CA",       "\x80" "A VA \x87" "A"},
        {"\x91on only",                "\x92ON",         "\x91ON ONLY"},
        {"by Herv\x82",                 "hervx",          ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::vector<std::string> s =
            read_file(numbered(1, 24) + c.line + "\n" + numbered(25, 60), "f" + std::string(c.typed) + "\rs");
        bool found = false, missed = false;
        for (auto& screen : s) {
            found = found || (!c.found.empty() && shows(screen, c.found + "\nline 25\n"));
            missed = missed || shows(screen, "Search string not found");
        }
        EXPECT_EQ(found, !c.found.empty()) << c.typed;
        EXPECT_EQ(missed, c.found.empty()) << c.typed;
    }
}

// A folder's .quibra-charset, found beside a file by a DOS path or a host
// one: its word, in any case, with blanks and a CR LF around it.
TEST_F(Library, TheFolderSaysWhichCodeItsTextsAre) {
    // clang-format off
    const struct { const char* content; int said; const char* word; } cases[] = {
        {nullptr,           quibra::kCharsetNone,    ""},
        {"utf-8\n",         quibra::kUtf8Text,       ""},
        {"  UTF8 \r\n",     quibra::kUtf8Text,       ""},
        {"cp437",           quibra::kCp437Text,      ""},
        {"CP437\nutf-8\n",  quibra::kCp437Text,      ""},  // the first line alone
        {"latin1\n",        quibra::kCharsetUnknown, "latin1"},
        {"",                quibra::kCharsetUnknown, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::remove("texts/misc/.quibra-charset");
        if (c.content) write("texts/misc/.quibra-charset", c.content);
        for (const char* path : {"texts\\misc\\doc.txt", "texts/misc/doc.txt"}) {
            std::string said = "none";
            EXPECT_EQ(quibra::folder_charset(path, &said), c.said) << path << " " << (c.content ? c.content : "-");
            if (c.said == quibra::kCharsetUnknown) {
                EXPECT_EQ(said, c.word);
            }
        }
    }
}

// The door reads no more of a text to tell its code than the index takes:
// a stray byte beyond that is never seen (nor is that text indexed).
TEST_F(Library, ATextsCodeIsToldByAsMuchAsTheIndexTakes) {
    const std::string start = "Jos\u00e9 ";
    for (size_t ascii : {size_t(1000), size_t(quibra::kMaxIndexedText)}) {
        write("texts/misc/big.txt", start + std::string(ascii, 'a') + "\xe9\n");
        EXPECT_EQ(quibra::utf8_text("texts\\misc\\big.txt", nullptr), ascii > 1000) << ascii;
    }
}

// A UTF-8 line (a description taken from a UTF-8 file) as the lists hold
// it: code page 437 as the reader shows it, cut at a whole form.
TEST(Utf8Line, AsTheListsHoldIt) {
    // clang-format off
    const struct { const char* in; size_t size; const char* out; } cases[] = {
        {"Jos\u00e9 \u2014 notes\u2026", 40, "Jos\x82 - notes..."},
        {"plain", 40, "plain"},
        {"ab\u2026", 5, "ab"},        // "..." does not fit in 4
        {"ab\u2026", 6, "ab..."},
        {"\xef\xbb\xbf" "bom \xc3(", 40, "bom ?("},
        {"\u00e9\u00e9", 2, "\x82"},
        {"x", 0, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        char out[64] = "unchanged";
        quibra::utf8_to_cp437(c.in, out, c.size);
        EXPECT_STREQ(c.size ? out : "", c.out) << c.in;
    }
}

// ---- The transfer on a caller's line --------------------------------------------------

TEST_F(Library, TheScriptHasTheCallersLine) {
    // One end of the pair becomes COM1 and the other plays the caller, so what goes out on the
    // line can be read back here.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    attach_fd_line(1, sv[0]);
    open_call(2400);
    send_file("texts\\misc\\x y;z.txt");
    // With a port open the script gets its number and rate, 1 and 2400, in place of the two zeros
    // of a local session. The blank and the semicolon in the name still reach it within one
    // argument.
    EXPECT_EQ(read("args.txt"), "1\n2400\n" + dir_.path() + "/texts/misc/x y;z.txt\n");
    char buf[64];
    // Written with :: because the fixture's own read would be taken otherwise. The script's SENT
    // must arrive here, which shows that its standard output is the caller's line. A failed read
    // gives -1, and the test for n > 0 below keeps that from becoming a huge length.
    ssize_t n = ::read(sv[1], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), "SENT\n");
    TDCommClose();
    close(sv[1]);
}

}  // namespace
