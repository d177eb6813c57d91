// Multitasker detection and time-slice release.
#pragma once

#include "kit_api.h"

QUIBRA_KIT_API extern int TDMultitaskerType;  // 0 none, 1 DESQview, 2 Windows, 3 OS/2 2.0, 4 OS/2 2.1+

QUIBRA_KIT_API int TDDetectMultitasker(void);  // sets TDMultitaskerType and returns it
QUIBRA_KIT_API void TDTimeslice(void);

#ifdef TD_CLASSIC_NAMES  // the names of old, for a door that asks for them
[[maybe_unused]] static int& multitasker_type = TDMultitaskerType;
static inline int detect_multitasker(void) { return TDDetectMultitasker(); }
static inline void timeslice(void) { TDTimeslice(); }
#endif
