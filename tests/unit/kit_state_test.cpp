// Two calls in one process, as the tests and the fuzz targets run them: a
// call that ends in the middle of everything (an escape sequence half drawn,
// a key held back after an ESC, an end reason, an exit status, a hang-up
// signal, the index read through, a download list written) leaves nothing
// that the next call sees once the kit is reset as it loads.
#include <csignal>
#include <cstring>

#include "machine_fixture.h"
#include "quibra.h"
#include "scripted_line.h"
#include "test_kit.h"

namespace {

// What a plain call shows of the state it starts in.
struct Seen {
    std::string drawn;     // "AB" drawn by the local renderer
    int caller_key;        // the caller's key 'q'
    std::string notes;     // the sysop's notes on a bad index
    std::string list;      // the download list's name on node 3
    std::string log_line;  // the log's last line, without its date and time

    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
    return o << "drawn '" << s.drawn << "', key " << s.caller_key << ", notes '" << s.notes << "', list " << s.list
             << ", log '" << s.log_line << "'";
}

const std::string kBadIndex = "0 texts\\" + std::string(250, 'e') + " Too long\n0 texts\\misc Misc\n";

void read_index_through() {
    quibra::check_library(false);  // the notes of start-up
    quibra::index = pc_fopen("quibra.idx", "rt");
    ASSERT_NE(quibra::index, nullptr);
    press(pc::key_for_char('a'));
    quibra::showdirs();
    pc_fclose(quibra::index);
    quibra::index = nullptr;
}

Seen plain_call(const TempDir& dir) {
    Seen seen;
    ScriptedLine* line = scripted_call(38400);
    TDNode = 3;
    TDLocalPutch('A');
    TDLocalPutch('B');
    seen.drawn = row_text(1, 1, 2);
    line->incoming = {'q'};
    seen.caller_key = TDGetch();
    testing::internal::CaptureStderr();
    read_index_through();
    seen.notes = testing::internal::GetCapturedStderr();
    seen.list = quibra::download_list_name();
    TDLogOpen(dir.file("plain.log").c_str());
    TDLogEnd();
    std::string log = dir.read("plain.log");
    seen.log_line = log.size() > 20 ? log.substr(20) : log;  // past "YYYY-MM-DD HH:MM:SS "
    std::remove(dir.file("plain.log").c_str());
    return seen;
}

// A call that stops wherever it is: during a transfer, in the middle of a
// sequence on the local screen, with a key held back.
void call_that_stops_midway(const TempDir& dir) {
    ScriptedLine* line = scripted_call(38400);
    testing::internal::CaptureStderr();
    read_index_through();
    testing::internal::GetCapturedStderr();
    PCFile* list = quibra::open_download_list();  // node 1's, held while its transfer runs
    ASSERT_NE(list, nullptr);
    TDLogOpen(dir.file("stopped.log").c_str());
    TDEndReason("time used up");
    line->incoming = {27, 'x'};
    ASSERT_EQ(TDGetch(), 27);  // the x is held back for the next read
    TDLocalPutch(27);
    TDLocalPutch('[');
    std::raise(SIGHUP);
    pc::trap_exits(true);
    try {
        pc_exit(3);
    } catch (const pc::ProgramExit&) {
    }
    pc::trap_exits(false);
    pc_fclose(list);
}

TEST(KitState, ACallStoppedMidwayLeavesNothingForTheNext) {
    TempDir dir;
    InDirectory in(dir.path());
    dir.write("quibra.idx", kBadIndex);
    std::filesystem::create_directories(dir.file("texts/misc"));
    dir.write("misc.lst", "");

    Seen first = plain_call(dir);
    EXPECT_EQ(first, (Seen{"AB", 'q', "quibra.idx:1: the path is longer than 255 characters; skipped\n", "dlbatch3.lst",
                           "node 3 -: call ends: carrier lost, exit code 0\n"}));
    call_that_stops_midway(dir);
    Seen again = plain_call(dir);
    EXPECT_EQ(again, first);
}

// The fatal signals are the process's own (a fuzzer's, a debugger's) when
// there is no sysop's terminal to give back.
TEST(KitState, AMachineWithoutATerminalLeavesTheFatalSignalsAlone) {
    fresh_machine();
    for (int sig : {SIGABRT, SIGILL}) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << strsignal(sig);
    }
}

}  // namespace
