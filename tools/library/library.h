// quibra-library: the sysop's tool for the door's library, run in the door's
// working directory. Each subcommand is one function, given the arguments
// after its own name (argv[0] is the subcommand), returning the exit code.
#pragma once

#include <string>

int library_scan(int argc, char** argv);
int library_check(int argc, char** argv);
int library_index(int argc, char** argv);

// A file the tool is writing and has not put in place: a SIGINT, SIGTERM,
// SIGHUP or SIGQUIT ends the tool at once and removes it. Up to four at a
// time; library_written takes one off (in place, or removed).
void library_writing(const char* path);
void library_written(const char* path);

// The text quibra.db holds of a file's bytes: one character (UTF-8) for each
// byte the reader reads, so that a find is placed in the reader's pieces:
// code page 437 as Unicode, CRs dropped, the text ended at a byte 26, an
// ANSI sequence and every control byte but the line end and the tab a blank.
// A UTF-8 text (utf8) is first made the code page 437 bytes the reader
// shows of it (quibra::utf8_reader_bytes).
void library_reader_text(const std::string& bytes, std::string& out, bool utf8);
