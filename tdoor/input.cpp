// Door input: the caller's bytes and the sysop's keys merged into one
// stream, with the carrier, inactivity and time limits of the call.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit.h"

namespace {

long seconds_of(const PCTime& t) { return long(t.hour) * 3600 + t.minute * 60 + t.second; }

long seconds_now() {
    PCTime t;
    pc_gettime(&t);
    return seconds_of(t);
}

// Seconds from start to the time t, counting a reading below it as after
// midnight.
long seconds_between(long start, const PCTime& t) {
    long now = seconds_of(t);
    if (now < start) now += 86400;
    return now - start;
}

bool caller_waiting();
int caller_key();
bool key_waiting() { return UIKeyPressed() || caller_waiting(); }

constexpr int kQuitKey = 323;  // F9

// The sysop's key at the head of the keyboard buffer, left there; 0 if none.
int next_local_key() {
    PCRegs r;
    r.ax = 0x0100;
    pc_int86(0x16, &r);
    if (r.zf) return 0;
    return r.al() ? r.al() : 256 + r.ah();
}

// ---- A caller's keys ---------------------------------------------------------
//
// Today's terminals send Backspace as DEL and their cursor and function keys
// as escape sequences. DEL is Backspace; each sequence is one extended key
// with the code the sysop's keyboard gives for the same key (256 + its scan
// code); an ESC with nothing after it for about 50 ms is ESC. A sequence
// longer than any key's is given up as one unknown key; the rest of it is
// dropped as it comes, no key at all, so the key wait goes on with its
// limits.

constexpr int kDel = 127, kBackspace = 8, kEsc = 27;
constexpr int kSequenceWait = 5;      // hundredths of a second between its bytes
constexpr int kUnknownKey = 256;      // a sequence of no key the door knows
constexpr int kLongestSequence = 16;  // bytes, ESC included
// The rest of a sequence given up ends at a pause of this many hundredths
// (the sequence wait counted from whenever the door looked, a tick late at
// most).
constexpr int kGivenUpPause = 2 * kSequenceWait;

struct SequenceKey {
    char final;
    int scan;
};
// ESC [ final and ESC O final.
constexpr SequenceKey kFinals[] = {
    {'A', 0x48}, {'B', 0x50}, {'C', 0x4D}, {'D', 0x4B}, {'H', 0x47},
    {'F', 0x4F}, {'P', 0x3B}, {'Q', 0x3C}, {'R', 0x3D}, {'S', 0x3E},
};
// ESC [ n ~.
struct NumberedKey {
    int n;
    int scan;
};
constexpr NumberedKey kNumbered[] = {
    {1, 0x47},  {2, 0x52},  {3, 0x53},  {4, 0x4F},  {5, 0x49},  {6, 0x51},  {7, 0x47},
    {8, 0x4F},  {11, 0x3B}, {12, 0x3C}, {13, 0x3D}, {14, 0x3E}, {15, 0x3F}, {17, 0x40},
    {18, 0x41}, {19, 0x42}, {20, 0x43}, {21, 0x44}, {23, 0x85}, {24, 0x86},
};

int pending = -1;         // a byte read after an ESC that began no sequence
bool giving_up = false;   // the rest of a sequence given up is still coming
long last_sequence_byte;  // when its last byte was taken, in hundredths
int unread = -1;          // a byte taken after that rest, not yet decoded

long hundredths_now() {
    PCTime t;
    pc_gettime(&t);
    return ((long(t.hour) * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

long hundredths_since(long start) {
    long now = hundredths_now();
    if (now < start) now += 8640000;
    return now - start;
}

// The caller's next byte if it comes within the sequence wait, else -1.
int sequence_byte() {
    long start = hundredths_now();
    while (!TDCommKeyPressed()) {
        if (!TDCommIsCarrier()) return -1;
        if (hundredths_since(start) > kSequenceWait) return -1;
    }
    last_sequence_byte = hundredths_now();
    return TDCommGetch() & 0xFF;
}

// Parameter and intermediate bytes (digits, ';', ':' ...) come before a
// sequence's final byte.
bool inside_sequence(int c) { return c >= 0x20 && c <= 0x3F; }

int extended(int scan) { return 256 + scan; }

int escape_sequence() {
    int intro = sequence_byte();
    if (intro != '[' && intro != 'O') {
        pending = intro;  // ESC alone, or ESC and a key of its own
        return kEsc;
    }
    // The first parameter names the key; a modifier after ';' does not.
    int number = 0, c;
    bool first = true;
    // length: ESC, the [ or O, and the bytes so far.
    for (int length = 3; (c = sequence_byte()) >= '0' && c <= ';'; ++length) {
        if (length == kLongestSequence) {
            giving_up = true;
            return kUnknownKey;
        }
        if (c == ';' || c == ':') first = false;
        else if (first && number < 1000) number = number * 10 + (c - '0');
    }
    if (c < 0) return kUnknownKey;
    if (c == '~') {
        for (const NumberedKey& k : kNumbered)
            if (k.n == number) return extended(k.scan);
        return kUnknownKey;
    }
    for (const SequenceKey& k : kFinals)
        if (k.final == c) return extended(k.scan);
    return kUnknownKey;
}

// A byte of the rest of a sequence given up: dropped while the sequence
// goes on, up to its final byte or a pause.
bool drops_as_given_up(int c) {
    if (hundredths_since(last_sequence_byte) > kGivenUpPause) {
        giving_up = false;
        return false;
    }
    last_sequence_byte = hundredths_now();
    giving_up = inside_sequence(c);
    return giving_up || (c >= 0x40 && c <= 0x7E);
}

int caller_key() {
    int c = pending;
    pending = -1;
    if (c < 0) {
        c = unread >= 0 ? unread : TDCommGetch();
        unread = -1;
        if (c == kEsc) return escape_sequence();
    }
    return c == kDel ? kBackspace : c;
}

// A key from the caller is waiting; the rest of a sequence given up is
// dropped here, as it is seen.
bool caller_waiting() {
    while (giving_up && unread < 0 && TDCommKeyPressed()) {
        int c = TDCommGetch();
        if (!drops_as_given_up(c)) unread = c;
    }
    return pending >= 0 || unread >= 0 || TDCommKeyPressed();
}

[[noreturn]] void lost() {
    TDEndReason("carrier lost");
    pc_exit(0);
}

[[noreturn]] void end_with(const char* message) {
    TDSetColor(14, 0);
    TDPrintf("%s", message);
    pc_delay(1000);
    pc_exit(0);
}

// ---- The limits the door sets ------------------------------------------------
//
// Inactivity: with no limit set, each key wait ends the call after three
// periods of a minute without a key (as the kit always had it). With one
// set (TDSetInactivity), the time since the last key counts in every wait
// and look of the kit, the caller is warned once before the end, and a key
// starts it afresh. Time-left warnings: a line for the caller when the time
// left falls to each of the door's minutes.

constexpr long kNever = 86'400'000;  // milliseconds: no moment of the limits due
long inactivity_limit = 0;           // seconds; 0: three periods of a minute in each wait
long inactivity_warning = 0;         // seconds before the end the caller is warned
long last_key = 0;                   // ms of the day of the last key (with a limit set)
bool idle_warned = false;
constexpr int kMostWarnings = 8;
int warnings[kMostWarnings] = {5, 3, 2, 1};  // minutes left, largest first
int warning_count = 4;
long left_seen = -1;  // the seconds left at the last look; -1: not looked yet

long ms_of(const PCTime& t) { return seconds_of(t) * 1000 + t.hundredths * 10; }

long ms_between(long start, const PCTime& t) {
    long now = ms_of(t);
    if (now < start) now += 86'400'000;
    return now - start;
}

// A line for the caller: the door's way (TDShowWarning), else in the
// kit's colour below the screen, the door's colour put back.
void warn(const char* format, long value) {
    char text[80];
    std::snprintf(text, sizeof text, format, value, value == 1 ? "" : "s");
    if (TDShowWarning) {
        TDShowWarning(text);
        return;
    }
    int fg = TDGetForeground(), bg = TDGetBackground();
    TDSetColor(14, 0);
    TDPrintf("\n%s\n", text);
    TDSetColor(fg, bg);
}

void note_key() {
    if (!inactivity_limit) return;
    PCTime now;
    pc_gettime(&now);
    last_key = ms_of(now);
    idle_warned = false;
}

// The warnings due and the inactivity limit set, at the time now with left
// seconds left; the milliseconds until the next moment they act on.
long look_at_limits(const PCTime& now, long left) {
    long due = kNever;
    long idle = inactivity_limit ? ms_between(last_key, now) : 0;
    if (inactivity_limit && idle >= inactivity_limit * 1000) {
        // The end first: no warning just before it.
        TDEndReason("inactivity");
        end_with("\nKeyboard input time has expired!\n");
    }
    if (left_seen >= 0) {
        int crossed = 0;
        for (int i = 0; i < warning_count; ++i)
            if (left_seen > warnings[i] * 60L && left <= warnings[i] * 60L) crossed = warnings[i];
        if (crossed && left > 0) warn("You have %ld minute%s left.", crossed);
    }
    left_seen = left;
    for (int i = 0; i < warning_count; ++i)
        if (left > warnings[i] * 60L) due = std::min(due, (left - warnings[i] * 60L) * 1000);
    if (inactivity_limit) {
        long warn_at = (inactivity_limit - inactivity_warning) * 1000;
        if (inactivity_warning > 0 && !idle_warned && idle >= warn_at) {
            idle_warned = true;
            warn("No key for a while: the call ends in %ld second%s.", inactivity_warning);
        }
        if (inactivity_warning > 0 && !idle_warned) due = std::min(due, warn_at - idle);
        due = std::min(due, inactivity_limit * 1000 - idle);
    }
    return std::max(due, 0L);
}

// Waits for a key with every limit of the call, at most timeout_ms (-1: no
// end); TD_KEY_NONE when the time-out came first.
int wait_key(long timeout_ms) {
    PCTime started;
    pc_gettime(&started);
    long start_ms = ms_of(started);
    for (;;) {
        long period_start = seconds_now();
        TDUpdateStatusLine();
        if (!TDCommIsCarrier()) lost();
        int periods = 0;
        while (!key_waiting()) {
            if (!TDCommIsCarrier()) lost();
            PCTime now;
            pc_gettime(&now);
            long waited = seconds_between(period_start, now);
            if (waited > 60) {
                TDUpdateStatusLine();
                period_start = seconds_now();
                waited = 0;
                if (++periods == 3 && !inactivity_limit) {
                    TDEndReason("inactivity");
                    end_with("\nKeyboard input time has expired!\n");
                }
            }
            long left = TDSecondsLeft();  // 0 or less: TDTimeLeft() is below 1
            if (left <= 0) TDTimeExpired();
            long due = look_at_limits(now, left);
            long rest = kNever;
            if (timeout_ms >= 0) {
                rest = timeout_ms - ms_between(start_ms, now);
                if (rest <= 0) return TD_KEY_NONE;
            }
            timeslice();
            // Nothing to do until the period ends or the time is up, each at
            // the start of a second, unless a key or the line says otherwise.
            long seconds = std::min(61 - waited, left);
            long idle = seconds * 1000 - now.hundredths * 10;
            pc_idle((unsigned long)std::min({idle, due, rest}));
        }
        if (UIKeyPressed()) {
            int key = TDSysopKey();
            note_key();
            if (key != 0) return key;
            continue;  // a hot key: the wait starts afresh
        }
        note_key();
        return caller_key();
    }
}

}  // namespace

void (*TDShowWarning)(const char* text) = nullptr;

int TDGetch(void) { return wait_key(-1); }

int TDGetKey(long timeout_ms) { return wait_key(timeout_ms < 0 ? -1 : timeout_ms); }

void TDSetInactivity(long seconds, long warn_seconds) {
    inactivity_limit = seconds > 0 ? seconds : 0;
    inactivity_warning = warn_seconds > 0 && warn_seconds < inactivity_limit ? warn_seconds : 0;
    idle_warned = false;
    PCTime now;
    pc_gettime(&now);
    last_key = ms_of(now);
}

void TDSetTimeWarnings(const int* minutes, int count) {
    warning_count = 0;
    for (int i = 0; minutes && i < count && warning_count < kMostWarnings; ++i) {
        if (minutes[i] <= 0) continue;
        int at = warning_count++;  // kept largest first as they come
        for (; at > 0 && warnings[at - 1] < minutes[i]; --at) warnings[at] = warnings[at - 1];
        warnings[at] = minutes[i];
    }
}

void TDTimeExpired(void) {
    TDEndReason("time used");
    end_with("\nSorry, your time has expired!\n");
}

// Between key waits: the sysop's quit key and used-up time end the call.
// With output held, the line is given up first, so that nothing waits on
// the way out.
void end_on_quit_or_time(bool give_up_line) {
    bool quit = next_local_key() == kQuitKey;
    bool expired = !quit && TDTimeLeft() < 1;
    if (!quit && !expired) return;
    if (give_up_line) TDCommGiveUp();
    if (expired) TDTimeExpired();
    UIGetKey();
    TDEndReason("sysop");
    pc_exit(0);
}

void TDCheckCall(void) {
    if (!TDCommIsCarrier()) lost();
    end_on_quit_or_time(false);
    if (inactivity_limit) {
        PCTime now;
        pc_gettime(&now);
        look_at_limits(now, TDSecondsLeft());
    }
}

// While the line holds output the sysop's quit key and the time limit
// still end the call: the line's hook, set as the program starts.
namespace {
[[maybe_unused]] const bool held_hook_set = (TDCommOnOutputHeld([] { end_on_quit_or_time(true); }), true);
}  // namespace

int TDRunProgram(const char* program, const char* const* args, void (*ended)(int result)) {
    long seconds = TDSecondsLeft();
    if (seconds < 1) TDTimeExpired();
    // The quit key as the keyboard service gives it: its scan code high.
    int result = pc_spawn(program, args, seconds, unsigned(kQuitKey - 256) << 8);
    if (ended) ended(result);
    note_key();  // the caller was busy with the program: no idle time
    if (result == PC_SPAWN_TIME_LIMIT) TDTimeExpired();
    if (result == PC_SPAWN_STOPPED) {
        TDEndReason("sysop");
        pc_exit(0);
    }
    return result;
}

char* TDGets(char* buf, int n) {
    buf[0] = 0;
    int len = 0;
    for (;;) {
        int key = TDGetch();
        if (key == 8) {
            if (len > 0) {
                buf[--len] = 0;
                TDPrintf("\b \b");
            }
        } else if (key == 13) {
            TDPutch(10);
            return buf;
        } else if (key > 255) {
            // a cursor or function key: nothing to write
        } else if (len < n - 1) {
            StrChar(buf, key & 0xFF);
            len = int(std::strlen(buf));
            TDPutch(key & 0xFF);
        }
    }
}

int TDCallerKeyPressed(void) { return caller_waiting() ? 1 : 0; }
int TDCallerGetch(void) { return caller_key(); }

int TDKeyPressed(void) {
    // With an inactivity limit set, a door that only looks for keys keeps
    // to it too.
    if (inactivity_limit) TDCheckCall();
    if (UIKeyPressed()) return 1;
    return caller_waiting() ? 1 : 0;
}

void TDResetInput(void) {
    inactivity_limit = inactivity_warning = last_key = 0;
    idle_warned = false;
    static const int kDefaultWarnings[] = {5, 3, 2, 1};
    TDSetTimeWarnings(kDefaultWarnings, 4);
    TDShowWarning = nullptr;
    left_seen = -1;
    pending = unread = -1;
    giving_up = false;
    last_sequence_byte = 0;
}
