// The kit's version and its export macro: every name the installed headers
// declare is marked QUIBRA_KIT_API, and nothing else of the library is seen
// by a door (the kit is built with hidden visibility).
//
// QUIBRA_KIT_VERSION is MAJOR * 10000 + MINOR * 100 + PATCH of the headers
// a door was compiled with; TDKitVersion() is the library's own, as
// "MAJOR.MINOR.PATCH". The library's soname is its major version, which
// changes whenever the interface does.
#pragma once

#define QUIBRA_KIT_VERSION_MAJOR 2
#define QUIBRA_KIT_VERSION_MINOR 0
#define QUIBRA_KIT_VERSION_PATCH 0
#define QUIBRA_KIT_VERSION \
    (QUIBRA_KIT_VERSION_MAJOR * 10000 + QUIBRA_KIT_VERSION_MINOR * 100 + QUIBRA_KIT_VERSION_PATCH)

#if defined(__GNUC__) || defined(__clang__)
#define QUIBRA_KIT_API __attribute__((visibility("default")))
#else
#define QUIBRA_KIT_API
#endif
