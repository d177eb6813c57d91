// The text library door: its state, shared by the menu, the file list
// pages and the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tdoor.h"

// The door's state lives in its own namespace: several of its names are
// also names of the C library.
namespace quibra {

enum {
    kMaxDirs = 16,   // menu letters A-P
    kPathLen = 255,  // a directory path in the index, whole
    kTitleLen = 20,  // with the line end it is read with
    kPageEntries = 20,
    kNameLen = 255,   // a list entry's name: as long as a file name can be
    kShownName = 12,  // the columns a page gives it
    kDescLen = 20,
};

extern char path[kMaxDirs][kPathLen + 1];
extern char title[kMaxDirs][kTitleLen + 1];
extern char realpath[kPathLen + 1];
extern char realtitle[kTitleLen + 1];
extern int16_t option;
extern int16_t maxfiles;
extern int16_t count;
extern PCFile* index;
extern PCFile* file_desc;
extern char listfile[kPathLen + 5];
extern char drive[3], dir[66], file[9], ext[5];
extern long pointer2;
extern char fname[kPageEntries][kNameLen + 1];
extern char fdesc[kPageEntries][kDescLen + 1];
extern char letter;
extern char ch2[kPageEntries + 1];
extern PCFile* dlbatch;
extern char tqdir[4096];  // the current directory, of any length
extern int16_t loop;
extern char filename[kPathLen + 1 + kNameLen + 1];
extern PCFile* textfile;
extern char string[81];
extern long pointer;
extern int16_t lines;
extern int16_t ndirs;  // directories on the menu, slots 0 to ndirs-1 of path and title

// Each part's own state as the door loads it, for another call in the same
// process (the tests and the fuzz targets run many).
void reset_transfer(void);  // no download list written yet
void reset_menu(void);      // at the top menu, in no shelf

// The library's files as the door reads them (library.cpp): a stream and
// the line it has reached, from 1.
struct LibraryFile {
    PCFile* f;
    int line;
};
struct IndexRecord {
    int line;  // where the record starts
    int level;
    bool level_readable;  // a whole number that fits; else level is what the door reads
    char path[kPathLen + 1];
    char title[kTitleLen + 1];  // as the caller sees it, leading blank(s) kept
    int title_len;              // the whole title in the file
};
enum { kRecordEnd = 0, kRecord = 1, kRecordNoLevel = -1, kRecordPathTooLong = -2 };
int read_index_record(LibraryFile& in, IndexRecord& r);
struct ListEntry {
    int line;
    char name[kNameLen + 1];
    char desc[kDescLen + 1];  // as the caller sees it
    int name_len, desc_len;   // the whole name and description in the file
};
// The next entry a caller may be offered: entries whose names are refused
// are passed over. read_list_line gives every entry, refused or not.
bool read_list_entry(LibraryFile& in, ListEntry& e);
bool read_list_line(LibraryFile& in, ListEntry& e);
// Why a list's name cannot be a file of the list's own directory (a path,
// "." or ".."); null when it can. The one rule for every name the door
// offers: pages, the reader, downloads and the search's hits.
const char* refused_name(const char* name);
// The list of a directory, its file name left in name; null when there is
// none. Tried in turn: the list named by the directory's whole path
// (texts\doc\bash\examples: texts-doc-bash-examples.lst), by its last part
// (examples.lst), by its DOS name (EXAMPLES.LST).
PCFile* open_list_of(const char* dirpath, char* name, size_t size);
std::string list_named_by_path(const char* dirpath);
// A shelf: a record whose path ends with '\' and whose shelf file (named
// as a list is, with .idx: texts\doc\ has doc.idx) is there. The file is
// an index of its own, a record a line, read as quibra.idx is: choosing the
// shelf shows its records as a menu. Null for any other record.
bool shelf_record(const char* path);
PCFile* open_shelf_of(const char* path, char* name, size_t size);
std::string shelf_named_by_path(const char* dirpath);
// A name as callers see it, its control codes as '?'; and as a page shows
// it in its 12 columns: longer ones as their first 11 characters and '~'.
// Each returns a buffer its next call overwrites.
const char* visible_name(const char* name);
const char* shown_name(const char* name);

// The checks of the library (check.cpp), each finding given to
// TDCheckReport: quibra.idx, each directory and its list, and with
// every_file each list's entries and the files they name.
void check_library(bool every_file);
// The records of an index beyond the 16 the menu shows to the callers of
// the highest level, reported at their lines.
void check_menu_room(const std::vector<IndexRecord>& records);

// The menu (main loop, header, directory menu).
void header(void);
void showdirs(void);
// The directories a search covers: every one the caller's level may open,
// through shelves as the menu goes into them, in menu order, each shelf
// file read once.
struct LibraryDir {
    std::string path;
    std::string title;
};
std::vector<LibraryDir> search_dirs(void);
// Folds a key to upper case as one byte.
int upper(int key);
// Opens the file list of realpath's directory (its name left in listfile);
// null when there is none.
PCFile* open_list(void);

// The directory listing, entered with file_desc at its first entry, and
// its page prompt.
void listing(void);
void getchoice(void);
// The reader, for the entry of a page letter; the search at its F key.
void read_entry(int letter);
// The reader on filename, shown as name, its first page starting at piece
// first; opened from the library's search results, X also stops it.
void read_file(const char* name, long first, int results);
// The next piece of a text (at most 80 characters, its line end kept);
// 0 at the end. A UTF-8 text's piece is its characters as code page 437
// shows them (text.cpp), 80 of them.
int read_piece_from(PCFile* f, char* piece, bool utf8 = false);
void dosearch(void);

// The code a text is in (text.cpp). A text is UTF-8 when its bytes are
// valid UTF-8 and hold a character beyond ASCII, unless the folder's
// .quibra-charset (a line "utf-8" or "cp437") says which. Decided once for
// each file, by the door and the library tool alike.
enum { kCp437Text = 0, kUtf8Text = 1, kCharsetNone = -1, kCharsetUnknown = -2 };
// What the .quibra-charset beside the file at dospath says: kUtf8Text,
// kCp437Text, kCharsetNone when there is none, kCharsetUnknown (its word
// in *said) when it says something else.
int folder_charset(const char* dospath, std::string* said);
bool utf8_bytes(const char* bytes, size_t n);
// Whether the text at dospath is UTF-8: the folder's say, else its bytes
// (those given, or the file's own). utf8_text_said is the same for a
// folder's say (folder_charset's answer) already had.
bool utf8_text(const char* dospath, const std::string* bytes);
bool utf8_text_said(int said, const std::string& bytes);
// The text at dospath opened for the reader, *utf8 as utf8_text decides.
PCFile* open_text(const char* dospath, bool* utf8);
// A UTF-8 text's next piece of room bytes, as the reader shows it: each
// character as code page 437 shows it (pc_cp437_form); a piece ends before
// a form that does not fit in it whole.
int read_utf8_piece(PCFile* f, char* piece, int room);
// The bytes the reader reads of a UTF-8 text, whole (CRs dropped, ended at
// a byte 26, each character as code page 437 shows it), a line end put
// where a piece ends before a form that does not fit: the text cut into
// the reader's pieces as a code page 437 text of the same bytes would be.
void utf8_reader_bytes(const std::string& bytes, std::string& out, int room);
// A UTF-8 line (a description taken from a UTF-8 file) as code page 437,
// as the lists hold it: cut to size - 1 bytes at a whole form.
void utf8_to_cp437(const char* utf8, char* out, size_t size);

// The library's search from the menu (when quibra.db is there): the
// prompt (or the words given, as a door server's xtrn=search:WORDS gives
// them), the pages of hits, the reader on a hit.
void search_library(const char* words = nullptr);

// The transfers: one file by its DOS path, or the download list.
const char* download_list_name(void);
// The download list, opened under a lock (another door's list busy: one of
// this door's own); closed, and removed when it was this door's own.
// A list that cannot be opened or written is told to the caller and the
// sysop alike.
PCFile* open_download_list(void);
bool write_download_list(PCFile* f, const std::vector<std::string>& paths);
void download_list_unwritable(void);
void close_download_list(PCFile* f);
std::string host_path(const char* dospath);
// The file on the disk a download sends: an archive's member is sent as
// the archive that holds it.
std::string disk_path(const char* dospath);
void send_file(const char* dospath);
void send_list(void);
// The transfer script, as a download would find it (--check).
void check_transfer(void);

// The caller's warnings before the time or the idle limit ends the call,
// as the sysop's PC_WARN asks (none by default).
void start_warnings(void);

// Start-up and the outer loop.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quibra
