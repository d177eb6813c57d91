// Multitasker detection and time-slice release.
#pragma once

extern int multitasker_type;  // 0 none, 1 DESQview, 2 Windows, 3 OS/2 2.0, 4 OS/2 2.1+

int detect_multitasker(void);
void timeslice(void);
