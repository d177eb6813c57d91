// Time accounting: whole minutes since the start stamp, and what is left.
#include "kit.h"

int TDTimeOn(void) {
    PCTime now;
    pc_gettime(&now);
    int32_t start = int32_t(timeonh) * 3600 + timeonm * 60 + timeons;
    int32_t current = int32_t(now.hour) * 3600 + now.minute * 60 + now.second;
    if (current < start) current += 24 * 3600;  // the call crossed midnight
    return int((current - start) / 60);
}

int TDTimeLeft(void) { return TDMinutesLeft - TDTimeOn(); }
