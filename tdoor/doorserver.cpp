// A door server's call: the boards it serves (boards.cfg, in the working
// directory), the caller handed over by RLogin, a node of the host's own.
#include <cstdio>
#include <cstring>

#include "kit.h"

char TDDoorCode[TD_STRING];
int16_t TDScreenRows = 0;
int16_t TDScreenColumns = 0;

namespace {

constexpr int kDefaultNodes = 16;
constexpr int32_t kRate = 38400;  // when the terminal type gives no speed
const char kBoardsFile[] = "boards.cfg";
const char kRefusal[] = "This board is not known here";
const char kHostFull[] = "Every node of this door server is busy: please call again later";

struct Board {
    char tag[7];
    char password[160];  // "-": none (the board's addresses alone let it in)
    char from[160];      // addresses and networks, or *
    int level, minutes, callers;
};

enum { kMaxBoards = 64 };
Board boards[kMaxBoards];
int nboards = 0;
int nodes = kDefaultNodes;
char locks[TD_PATH] = ".";

PCFile* boards_file = nullptr;  // while it is read

[[noreturn]] void boards_error(int line, const char* why) {
    if (boards_file) pc_fclose(boards_file);  // a check goes on after a finding
    boards_file = nullptr;
    char message[TD_MESSAGE];
    std::snprintf(message, sizeof message, "\xfe ERROR: %s line %d: %s!\x07\x07\n", kBoardsFile, line, why);
    TDStartupFailure(message);
}

// A whole number within its bounds, or the line's error naming the field.
int number(const char* word, int least, int most, int line, const char* field) {
    int32_t v = TDParseLong(word);
    if (!word[0] || !TDIsDecimal(word) || v < least || v > most) {
        char why[160];
        std::snprintf(why, sizeof why, "%s must be %d-%d, not '%.20s'", field, least, most, TDShown(word));
        boards_error(line, why);
    }
    return int(v);
}

bool tag_text(const char* s) {
    size_t n = std::strlen(s);
    if (n < 1 || n > 6) return false;
    for (; *s; ++s)
        if (!((*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z') || (*s >= '0' && *s <= '9'))) return false;
    return true;
}

// The words of a line, blanks between; a # starts a comment.
int split(char* text, char* words[], int most) {
    if (char* hash = std::strchr(text, '#')) *hash = 0;
    int n = 0;
    for (char* p = text; *p;) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p) break;
        if (n == most) return most + 1;
        words[n++] = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    return n;
}

void read_board(char* w[], int line) {
    if (nboards == kMaxBoards) boards_error(line, "more than 64 boards");
    Board& b = boards[nboards];
    if (!tag_text(w[0])) boards_error(line, "a board's tag is 1-6 letters and digits");
    for (int i = 0; i < nboards; ++i)
        if (TDSameWord(boards[i].tag, w[0])) boards_error(line, "a second board of the same tag");
    std::snprintf(b.tag, sizeof b.tag, "%s", w[0]);
    if (std::strlen(w[1]) >= sizeof b.password) boards_error(line, "the password is longer than 159 characters");
    std::snprintf(b.password, sizeof b.password, "%s", w[1]);
    if (pc_password_hashed(b.password) < 0) boards_error(line, "the password hash is not one libcrypt can check");
    if (std::strlen(w[2]) >= sizeof b.from || pc_address_in(nullptr, w[2]) < 0)
        boards_error(line, "the addresses are not a list of addresses and networks (or *)");
    std::snprintf(b.from, sizeof b.from, "%s", w[2]);
    if (!std::strcmp(b.password, "-") && !std::strcmp(b.from, "*"))
        boards_error(line, "a board with no password must name the addresses it calls from");
    b.level = number(w[3], 0, 32767, line, "the level");
    b.minutes = number(w[4], 1, 1440, line, "the minutes");
    b.callers = number(w[5], 1, 32767, line, "the callers at once");
    ++nboards;
}

void read_boards() {
    nboards = 0;
    nodes = kDefaultNodes;
    std::strcpy(locks, ".");
    PCFile* f = boards_file = pc_fopen(kBoardsFile, "rt");
    if (!f) {
        char message[TD_MESSAGE];
        std::snprintf(message, sizeof message, "\xfe ERROR: Unable to open file: %s!\x07\x07\n", kBoardsFile);
        TDStartupFailure(message);
    }
    char text[256];
    for (int line = 1; TDFileGets(f, text, sizeof text); ++line) {
        text[std::strcspn(text, "\r\n")] = 0;
        char* w[7];
        int n = split(text, w, 6);
        if (n == 0) continue;
        if (n == 2 && !std::strcmp(w[0], "nodes")) {
            nodes = number(w[1], 1, 32767, line, "nodes");
        } else if (n == 2 && !std::strcmp(w[0], "locks")) {
            if (std::strlen(w[1]) >= sizeof locks - 16) boards_error(line, "the lock folder's path is too long");
            std::snprintf(locks, sizeof locks, "%s", w[1]);
        } else if (n == 6) {
            read_board(w, line);
        } else {
            boards_error(line, "use nodes N, locks FOLDER, or TAG PASSWORD FROM LEVEL MINUTES CALLERS");
        }
    }
    pc_fclose(f);
    boards_file = nullptr;
    if (nboards == 0) {
        char message[TD_MESSAGE];
        std::snprintf(message, sizeof message, "\xfe ERROR: %s names no board!\x07\x07\n", kBoardsFile);
        TDStartupFailure(message);
    }
}

// Ends the call without taking it: the one line to the caller, the reason
// in the log (never the password), exit code 0.
[[noreturn]] void refuse(const char* to_caller, const char* why, const char* from) {
    TDLog("refused: %s%s%s", why, from[0] ? ", from " : "", from[0] ? TDLogField(from) : "");
    pc_com_rlogin_answer(1, to_caller);
    pc_exit(0);
}

// A lock of the lock folder: node N, or place K of a board.
int take_lock(const char* name, int count) {
    char prefix[TD_PATH + 16];
    std::snprintf(prefix, sizeof prefix, "%s/%s", locks, name);
    int got = pc_take_lock(prefix, count);
    if (got < 0) {
        char message[TD_MESSAGE];
        std::snprintf(message, sizeof message, "\xfe ERROR: Unable to make the lock files in %s!\x07\x07\n",
                      TDShown(locks));
        TDStartupFailure(message);
    }
    return got;
}

// The terminal type: xtrn=CODE (a door code, for this door a directory or
// search:WORDS), then /SPEED as RLogin sends it.
void take_terminal(const char* terminal) {
    char text[257];
    std::snprintf(text, sizeof text, "%s", terminal);
    TDBaudRate = kRate;
    char* slash = std::strrchr(text, '/');
    if (slash && slash[1] && slash[1] != ' ' && TDIsDecimal(slash + 1) && TDParseLong(slash + 1) > 0) {
        TDBaudRate = TDParseLong(slash + 1);
        *slash = 0;
    }
    TDDoorCode[0] = 0;
    if (!std::strncmp(text, "xtrn=", 5)) TDCopyField(TDDoorCode, text + 5);
}

}  // namespace

void TDDoorServerCall(void) {
    read_boards();
    if (TDChecking) return;
    std::strcpy(td_bbstype, "rlogin");
    char from[64];
    pc_com_peer(1, from, sizeof from);

    int node = take_lock("node", nodes);
    if (node == 0) refuse(kHostFull, "every node is busy", from);
    TDNode = int16_t(node);
    td_node = node;

    PCRloginStart start;
    bool whole = pc_com_rlogin_start(1, &start) == 0;
    pc_com_peer(1, from, sizeof from);  // a balancer's PROXY header may have named the caller's
    if (!whole) refuse(kRefusal, "not an RLogin start", from);

    // [TAG]name (a blank after the tag is Talisman's), or a name alone,
    // whose board is the one its address is listed for.
    const char* name = start.server_user;
    char tag[16] = "";
    if (name[0] == '[') {
        const char* close = std::strchr(name, ']');
        if (!close || close - name - 1 > 6) refuse(kRefusal, "not a board's tag", from);
        std::snprintf(tag, sizeof tag, "%.*s", int(close - name - 1), name + 1);
        name = close + 1;
        while (*name == ' ') ++name;
    }
    TDCopyField(TDUserName, name);
    std::strcpy(TDAlias, TDUserName);
    if (!TDUserName[0]) refuse(kRefusal, "no caller's name", from);

    const Board* board = nullptr;
    for (int i = 0; i < nboards && !board; ++i)
        if (tag[0] ? TDSameWord(boards[i].tag, tag)
                   : std::strcmp(boards[i].from, "*") != 0 && pc_address_in(from, boards[i].from) == 1)
            board = &boards[i];
    char why[160];
    if (!board) {
        std::snprintf(why, sizeof why, tag[0] ? "unknown board [%s]" : "no board calls from this address",
                      TDLogField(tag));
        refuse(kRefusal, why, from);
    }
    if (pc_address_in(from, board->from) != 1) {
        std::snprintf(why, sizeof why, "board [%s] does not call from this address", board->tag);
        refuse(kRefusal, why, from);
    }
    if (std::strcmp(board->password, "-") != 0 && !pc_password_matches(start.client_user, board->password)) {
        // The fields may be the wrong way round: what stands as the name is
        // then the password, and is no more written than the password is.
        bool swapped = pc_password_matches(TDUserName, board->password) == 1;
        TDUserName[0] = 0;
        std::snprintf(why, sizeof why, "board [%s] gave a wrong password%s", board->tag,
                      swapped ? " (the password in the name's field)" : "");
        refuse(kRefusal, why, from);
    }
    char place[16];
    std::snprintf(place, sizeof place, "board-%s-", board->tag);
    if (take_lock(place, board->callers) == 0) {
        std::snprintf(why, sizeof why, "board [%s] has its %d callers in", board->tag, board->callers);
        refuse(kRefusal, why, from);
    }

    pc_com_rlogin_answer(1, nullptr);
    std::snprintf(td_bbstype, sizeof td_bbstype, "rlogin [%.6s]", board->tag);
    take_terminal(start.terminal);
    TDSerialPort = 1;
    TDSecurityLevel = int16_t(board->level);
    TDMinutesLeft = int16_t(board->minutes);
    TDAnsiColor = 1;
}

void TDDoorServerWindow(char* text, size_t size) {
    text[0] = 0;
    int rows = 0, cols = 0;
    // The client answers the request at once; a board's connector may
    // send none.
    if (pc_com_window(1, &rows, &cols, 250) != 1) return;
    TDScreenRows = int16_t(rows);
    TDScreenColumns = int16_t(cols);
    std::snprintf(text, size, ", window %dx%d", cols, rows);
}
