// Probes of the caller's terminal: a cursor position request for ANSI and
// the version query of RIPscrip, sent to the line directly.
#include "tdoor.h"

namespace {

// What the caller typed before the probe: bytes that have come wait in the
// line until the machine next looks at it, so the probe lets a tick pass
// first, then drops whatever is there.
constexpr unsigned kSettleMs = 55;

void discard_input() {
    pc_delay(kSettleMs);
    while (TDCommIsCarrier() && TDCommKeyPressed()) TDCommGetch();
}

void send(const char* bytes) {
    for (; *bytes; ++bytes) TDCommPutch(static_cast<unsigned char>(*bytes));
}

int answer_window() { return TDBaudRate >= 2400 ? 3 : 6; }

void swallow_answer() {
    while (TDCommIsCarrier() && TDWaitRemoteChar(1) >= 0) {
    }
}

}  // namespace

int TDWaitRemoteChar(int seconds) {
    long start = pc_clock();
    for (;;) {
        if (!TDCommIsCarrier()) pc_exit(0);
        if (TDCommKeyPressed()) return TDCommGetch() & 0xFF;
        double elapsed = double(int32_t(pc_clock() - start)) / 18.2;
        if (!(seconds > elapsed)) return -1;
    }
}

int TDDetectANSI(void) {
    if (TDCommMode() == TD_COMM_CONSOLE) return 1;
    discard_input();
    send("\x1b[6n\b \b\b \b\b \b\b \b");
    if (TDWaitRemoteChar(answer_window()) != 27) return 0;
    swallow_answer();
    return 1;
}

int TDDetectRIPScrip(void) {
    if (TDCommMode() == TD_COMM_CONSOLE) return 0;
    discard_input();
    send("\x1b[!\b \b\b \b\b \b");
    if (TDWaitRemoteChar(answer_window()) != 'R') return 0;
    swallow_answer();
    return 1;
}
