// quibra-library: the sysop's tool for the door's library, run in the door's
// working directory. Each subcommand is one function, given the arguments
// after its own name (argv[0] is the subcommand), returning the exit code.
#pragma once

#include <cstddef>
#include <string>

int library_scan(int argc, char** argv);
int library_check(int argc, char** argv);
int library_index(int argc, char** argv);

// A file the tool is writing and has not put in place: a SIGINT, SIGTERM,
// SIGHUP or SIGQUIT ends the tool at once and removes it. Up to four at a
// time; library_written takes one off (in place, or removed).
void library_writing(const char* path);
void library_written(const char* path);
// Writes all n bytes to fd, again after an interrupted write: false with
// errno set when they cannot all go (a write that takes none is ENOSPC).
bool library_write_all(int fd, const char* p, size_t n);

// The text quibra.db holds of a file's bytes: one character (UTF-8) for each
// byte the reader reads, so that a find is placed in the reader's pieces:
// code page 437 as Unicode, CRs dropped, the text ended at a byte 26, an
// ANSI sequence and every control byte but the line end and the tab a blank.
// A UTF-8 text (utf8) is first made the code page 437 bytes the reader
// shows of it (quibra::utf8_reader_bytes).
void library_reader_text(const std::string& bytes, std::string& out, bool utf8);
