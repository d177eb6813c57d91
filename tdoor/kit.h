// What the kit's own parts share behind tdoor.h: the start-up reader's
// state and its failure exit.
#pragma once

#include "tdoor.h"

extern PCFile* gfile;     // the configuration or drop file being read
extern char gline[256];   // the line last read; also the status line's scratch
extern char gfilename[256];
extern int timeonh, timeonm, timeons;  // the start stamp

// Prints a start-up failure message (already formatted) and ends the door.
[[noreturn]] void TDStartupFailure(const char* message);
// Decimal conversion as atol: blanks skipped, optional sign, digits up to
// the first other character; clamped to the 32-bit range.
int32_t TDParseLong(const char* s);
int16_t TDParseInt(const char* s);  // the same, clamped to 16 bits
// Copies a line into a string field, cut at 80 characters.
void TDCopyField(char* field, const char* line);
