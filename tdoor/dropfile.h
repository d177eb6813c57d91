// The steps common to every drop-file reader.
#pragma once

// gfilename = doorfilepath + name; the existence test and the open into
// gfile, each ending the door with its message on failure.
void TDOpenDropFile(const char* name, const char* mode);
void TDCloseDropFile(void);
