// Door input: the caller's bytes and the sysop's keys merged into one
// stream, with the carrier, inactivity and time limits of the call.
#include <cstring>

#include "tdoor.h"

namespace {

long seconds_now() {
    PCTime t;
    pc_gettime(&t);
    return long(t.hour) * 3600 + t.minute * 60 + t.second;
}

// Seconds since start, counting a reading below it as after midnight.
long seconds_since(long start) {
    long now = seconds_now();
    if (now < start) now += 86400;
    return now - start;
}

bool key_waiting() {
    if (UIKeyPressed()) return true;
    return TDBaudRate != 0 && TDCommKeyPressed();
}

constexpr int kQuitKey = 323;  // F9

// The sysop's key at the head of the keyboard buffer, left there; 0 if none.
int next_local_key() {
    PCRegs r;
    r.ax = 0x0100;
    pc_int86(0x16, &r);
    if (r.zf) return 0;
    return r.al() ? r.al() : 256 + r.ah();
}

[[noreturn]] void end_with(const char* message) {
    TDSetColor(14, 0);
    TDPrintf("%s", message);
    pc_delay(1000);
    pc_exit(0);
}

}  // namespace

int TDGetch(void) {
    for (;;) {
        long period_start = seconds_now();
        TDUpdateStatusLine();
        if (TDBaudRate != 0 && !TDCommIsCarrier()) pc_exit(0);
        int periods = 0;
        while (!key_waiting()) {
            if (TDBaudRate != 0 && !TDCommIsCarrier()) pc_exit(0);
            if (seconds_since(period_start) > 60) {
                TDUpdateStatusLine();
                period_start = seconds_now();
                if (++periods == 3) end_with("\nKeyboard input time has expired!\n");
            }
            if (TDTimeLeft() < 1) end_with("\nSorry, your time has expired!\n");
            timeslice();
        }
        if (UIKeyPressed()) {
            int key = TDSysopKey();
            if (key != 0) return key;
            continue;  // a hot key: the wait starts afresh
        }
        return TDCommGetch();
    }
}

void TDOutputHeld(void) {
    if (next_local_key() == kQuitKey) {
        UIGetKey();
        TDCommGiveUp();
        pc_exit(0);
    }
    if (TDTimeLeft() < 1) {
        TDCommGiveUp();
        end_with("\nSorry, your time has expired!\n");
    }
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
        } else if (len < n - 1) {
            StrChar(buf, key & 0xFF);
            len = int(std::strlen(buf));
            TDPutch(key & 0xFF);
        }
    }
}

int TDKeyPressed(void) {
    if (UIKeyPressed()) return 1;
    if (TDBaudRate == 0) return 0;
    return TDCommKeyPressed() ? 1 : 0;
}
