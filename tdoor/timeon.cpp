// Time accounting: whole minutes since the start stamp, and what is left.
#include "kit.h"

namespace {

int32_t seconds_on() {
    PCTime now;
    pc_gettime(&now);
    int32_t start = int32_t(timeonh) * 3600 + timeonm * 60 + timeons;
    int32_t current = int32_t(now.hour) * 3600 + now.minute * 60 + now.second;
    if (current < start) current += 24 * 3600;  // the call crossed midnight
    return current - start;
}

}  // namespace

void TDStampStart(void) {
    PCTime now;
    pc_gettime(&now);
    timeonh = now.hour;
    timeonm = now.minute;
    timeons = now.second;
}

int TDTimeOn(void) { return int(seconds_on() / 60); }

int TDTimeLeft(void) { return TDMinutesLeft - TDTimeOn(); }

// The limit comes when TDTimeLeft reaches 0: TDMinutesLeft whole minutes on.
long TDSecondsLeft(void) { return long(TDMinutesLeft) * 60 - seconds_on(); }
