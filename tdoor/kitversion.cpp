// The library's own version, for a door to compare with the headers it was
// compiled with (QUIBRA_KIT_VERSION).
#include "tdoor.h"

#define TD_STRINGIFY(x) #x
#define TD_VERSION_TEXT(a, b, c) TD_STRINGIFY(a) "." TD_STRINGIFY(b) "." TD_STRINGIFY(c)

const char* TDKitVersion(void) {
    return TD_VERSION_TEXT(QUIBRA_KIT_VERSION_MAJOR, QUIBRA_KIT_VERSION_MINOR, QUIBRA_KIT_VERSION_PATCH);
}
