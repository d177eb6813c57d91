// DOS file streams over host files. Text mode drops carriage returns on
// reading, ends the file at a byte 26 and writes a line end as CR LF;
// positions are byte offsets in the file and seek back exactly. Reading
// goes through a block of the stream's own, so a character costs no call
// into the host's library. A compressed file opened for reading reads as
// the bytes it holds, and a path that leads into an archive as its member:
// both are read whole into memory first (up to archive::kCap; over it, or
// damaged, they do not open).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archives.h"
#include "ascii.h"
#include "dos.h"
#include "machine.h"
#include "pc.h"

struct PCFile {
    std::FILE* f = nullptr;
    bool text = true;
    bool eof = false;   // a read found the end
    int pushback = -1;  // one character given back with pc_ungetc
    // What has been read from the host file and not yet taken: bytes
    // [at, end) of block; held is how many the host read gave, which is
    // more than end when a Ctrl-Z ends the text inside the block.
    std::unique_ptr<unsigned char[]> block;  // made at the first read
    size_t at = 0, end = 0, held = 0;
    std::string bytes;  // what f reads, for a member or a compressed file
};

using pc::machine;

namespace {

// Opens a host file without waiting and only as a regular file: a FIFO or
// a device where a file belongs would block the door or feed it without
// end. -1 when it is not one, or cannot be opened.
int open_regular(const std::string& host, int flags) {
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -1;
    int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;  // O_NONBLOCK stays: it changes nothing for a regular file
}

PCFile* stream(int fd, const char* hostmode, bool text) {
    std::FILE* f = ::fdopen(fd, hostmode);
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    // A stream that only reads goes through its own block: the host's
    // buffer would be a second copy.
    if (hostmode[0] == 'r' && !std::strchr(hostmode, '+')) std::setvbuf(f, nullptr, _IONBF, 0);
    auto* file = new PCFile;
    file->f = f;
    file->text = text;
    return file;
}

// A stream over bytes read into memory.
PCFile* memory_stream(std::string bytes, bool text) {
    auto* file = new PCFile;
    file->bytes = std::move(bytes);
    file->f = ::fmemopen(file->bytes.data(), file->bytes.size(), "rb");
    if (!file->f) {
        delete file;
        return nullptr;
    }
    file->text = text;
    return file;
}

// A file opened for reading that holds compressed bytes: those, read whole.
// Null (the file closed) when they cannot be read or are over the cap.
PCFile* maybe_compressed(int fd, const std::string& host, const char* hostmode, bool text) {
    unsigned char head[8];
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n > 0 && pc::archive::may_be_packed(head, size_t(n))) {
        std::string bytes, why;
        pc::archive::Got got = pc::archive::read_compressed(host, bytes, why);
        if (got == pc::archive::Got::kRead) {
            ::close(fd);
            return memory_stream(std::move(bytes), text);
        }
        if (got != pc::archive::Got::kMissing) {
            ::close(fd);
            return nullptr;
        }
    }
    return stream(fd, hostmode, text);
}

static_assert(pc::archive::kCap == size_t(PC_MEMBER_CAP));

constexpr size_t kBlock = 64 * 1024;

// Drops what was read ahead, leaving the host stream where the reader is.
void drop_read_ahead(PCFile* file) {
    if (file->held > file->at) std::fseek(file->f, -long(file->held - file->at), SEEK_CUR);
    file->at = file->end = file->held = 0;
}

// The next block of the file; false at the end of it (in text mode a
// Ctrl-Z is the end, and the stream stays on it).
bool refill(PCFile* file) {
    if (file->end < file->held) return false;
    if (!file->block) file->block = std::make_unique_for_overwrite<unsigned char[]>(kBlock);
    file->at = 0;
    file->held = file->end = std::fread(file->block.get(), 1, kBlock, file->f);
    if (file->text)
        if (const void* z = std::memchr(file->block.get(), 26, file->held))
            file->end = size_t(static_cast<const unsigned char*>(z) - file->block.get());
    return file->end > 0;
}

// Takes up to n characters into out; in text mode carriage returns are
// dropped. Fewer than n only at the end.
size_t take(PCFile* file, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        if (file->at == file->end && !refill(file)) {
            file->eof = true;
            break;
        }
        const unsigned char* from = file->block.get() + file->at;
        size_t span = std::min(n - got, file->end - file->at);
        const void* cr = file->text ? std::memchr(from, '\r', span) : nullptr;
        if (cr) span = size_t(static_cast<const unsigned char*>(cr) - from);
        std::memcpy(out + got, from, span);
        got += span;
        file->at += span + (cr ? 1 : 0);
    }
    return got;
}

}  // namespace

PCFile* pc_fopen(const char* dospath, const char* mode) {
    pc::Machine& m = machine();
    m.service_point();
    std::string host = pc::resolve_dos_path(m, dospath);
    bool text = !std::strchr(mode, 'b');
    std::string hostmode;
    for (const char* p = mode; *p; ++p)
        if (*p != 't' && *p != 'b') hostmode += *p;
    hostmode += 'b';
    bool plus = std::strchr(mode, '+') != nullptr;
    int flags = plus ? O_RDWR : O_RDONLY;
    if (mode[0] == 'w') flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    if (mode[0] == 'a') flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    bool reading = mode[0] == 'r' && !plus;
    std::string archive, member;
    if (reading && pc::archive::split(host, archive, member)) {
        std::string bytes, why;
        if (pc::archive::read_member(archive, member, bytes, why) != pc::archive::Got::kRead) return nullptr;
        return memory_stream(std::move(bytes), text);
    }
    int fd = open_regular(host, flags);
    if (fd < 0) return nullptr;
    return reading ? maybe_compressed(fd, host, hostmode.c_str(), text) : stream(fd, hostmode.c_str(), text);
}

namespace {

// A list another program reads: never written through a link (whoever can
// write the directory could point it at any file of the door's user).
PCFile* open_locked(const char* dospath, int flags, int* busy) {
    *busy = 0;
    int fd = open_regular(pc::resolve_dos_path(machine(), dospath), O_WRONLY | O_CREAT | O_NOFOLLOW | flags);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *busy = errno == EWOULDBLOCK ? 1 : 0;
        ::close(fd);
        return nullptr;
    }
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    return stream(fd, "wb", true);
}

}  // namespace

PCFile* pc_fopen_exclusive(const char* dospath, int* busy) { return open_locked(dospath, 0, busy); }

PCFile* pc_fcreate_exclusive(const char* dospath) {
    int busy = 0;
    return open_locked(dospath, O_EXCL, &busy);
}

int pc_fflush(PCFile* file) { return std::fflush(file->f) == 0 ? 0 : -1; }

int pc_remove(const char* dospath) { return ::unlink(pc::resolve_dos_path(machine(), dospath).c_str()) == 0 ? 0 : -1; }

int pc_process_id(void) { return int(::getpid()); }

int pc_fclose(PCFile* file) {
    if (!file) return -1;
    int r = std::fclose(file->f);
    delete file;
    return r == 0 ? 0 : -1;
}

int pc_fgetc(PCFile* file) {
    // Reading a file is work: looks at the clock or the keys between reads
    // are a program checking as it goes, not a poll loop.
    pc::machine().note_progress();
    if (file->pushback >= 0) {
        int c = file->pushback;
        file->pushback = -1;
        return c;
    }
    if (file->eof) return -1;
    for (;;) {
        if (file->at == file->end && !refill(file)) {
            file->eof = true;
            return -1;
        }
        int c = file->block[file->at++];
        if (!file->text || c != '\r') return c;
    }
}

int pc_ungetc(int c, PCFile* file) {
    if (c < 0 || file->pushback >= 0) return -1;
    file->pushback = c & 0xFF;
    file->eof = false;
    return c;
}

char* pc_fgets(char* buf, int size, PCFile* file) {
    if (size <= 0) return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = pc_fgetc(file);
        if (c < 0) break;
        buf[n++] = char(c);
        if (c == '\n') break;
    }
    buf[n] = 0;
    return n ? buf : nullptr;
}

int pc_fputc(int c, PCFile* file) {
    if (file->held) drop_read_ahead(file);
    if (file->text && c == '\n' && std::fputc('\r', file->f) == EOF) return -1;
    return std::fputc(c, file->f) == EOF ? -1 : (c & 0xFF);
}

int pc_fputs(const char* s, PCFile* file) {
    for (; *s; ++s)
        if (pc_fputc(static_cast<unsigned char>(*s), file) < 0) return -1;
    return 0;
}

size_t pc_fwrite(const void* buf, size_t size, size_t count, PCFile* file) {
    if (file->held) drop_read_ahead(file);
    const auto* in = static_cast<const unsigned char*>(buf);
    size_t total = size * count, n = 0;
    for (; n < total; ++n)
        if (pc_fputc(in[n], file) < 0) break;
    return size ? n / size : 0;
}

size_t pc_fread(void* buf, size_t size, size_t count, PCFile* file) {
    pc::machine().note_progress();
    auto* out = static_cast<unsigned char*>(buf);
    size_t total = size * count, n = 0;
    if (total && file->pushback >= 0) {
        out[n++] = static_cast<unsigned char>(file->pushback);
        file->pushback = -1;
    }
    if (!file->eof) n += take(file, out + n, total - n);
    return size ? n / size : 0;
}

long pc_ftell(PCFile* file) {
    long pos = std::ftell(file->f);
    if (pos >= 0) pos -= long(file->held - file->at) + (file->pushback >= 0 ? 1 : 0);
    return pos;
}

int pc_fseek(PCFile* file, long offset, int whence) {
    if (whence == 1) offset += pc_ftell(file);
    file->pushback = -1;
    file->eof = false;
    file->at = file->end = file->held = 0;
    return std::fseek(file->f, offset, whence == 2 ? SEEK_END : SEEK_SET) == 0 ? 0 : -1;
}

int pc_feof(PCFile* file) { return file->eof ? 1 : 0; }

namespace {

// What a path inside an archive names: a member, a folder of it, nothing.
enum class Inside { kNothing, kMember, kFolder };

Inside inside_archive(const std::string& host, std::string* archive = nullptr) {
    std::string file, member;
    if (!pc::archive::split(host, file, member)) return Inside::kNothing;
    if (archive) *archive = file;
    if (pc::archive::has_folder(file, member)) return Inside::kFolder;
    std::vector<pc::archive::Member> all;
    bool damaged = false;
    std::string why;
    pc::archive::list(file, all, false, damaged, why);
    for (const pc::archive::Member& m : all)
        if (m.fault.empty() && !m.folder && pc::ascii_iequal(m.path, member)) return Inside::kMember;
    return Inside::kNothing;
}

}  // namespace

// A file or a directory (an archive's member or folder too); a FIFO, a
// socket or a device is no file of the door's.
int pc_file_exists(const char* dospath) {
    pc::Machine& m = machine();
    struct stat st {};
    std::string host = pc::resolve_dos_path(m, dospath);
    if (::stat(host.c_str(), &st) == 0) return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? 1 : 0;
    return inside_archive(host) != Inside::kNothing ? 1 : 0;
}

// A directory, an archive (the directory of its members) or a folder in one.
int pc_dir_exists(const char* dospath) {
    pc::Machine& m = machine();
    struct stat st {};
    std::string host = pc::resolve_dos_path(m, dospath);
    if (::stat(host.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && pc::archive::is_archive(host)) ? 1 : 0;
    return inside_archive(host) == Inside::kFolder ? 1 : 0;
}

int pc_file_on_disk(const char* dospath, char* buf, size_t size) {
    std::string archive;
    if (pc_host_path(dospath, buf, size) != 0) return -1;
    if (inside_archive(buf, &archive) != Inside::kMember || archive.size() + 1 > size) return 0;
    std::memcpy(buf, archive.c_str(), archive.size() + 1);
    return 0;
}

// A member has its archive's stamp.
int pc_file_stamp(const char* dospath, long long* size, long long* mtime_ns) {
    struct stat st {};
    std::string host = pc::resolve_dos_path(machine(), dospath), archive;
    if (::stat(host.c_str(), &st) != 0 && inside_archive(host, &archive) == Inside::kMember)
        ::stat(archive.c_str(), &st);
    if (!S_ISREG(st.st_mode)) return -1;
    *size = static_cast<long long>(st.st_size);
    *mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return 0;
}

int pc_getdisk(void) { return machine().current_drive; }
void pc_setdisk(int drive) { pc::dos_select_drive(machine(), drive); }

int pc_getcurdir(char* buf, int size) {
    std::string cur = pc::dos_current_directory(machine());
    if (int(cur.size()) >= size) return -1;
    std::memcpy(buf, cur.c_str(), cur.size() + 1);
    return 0;
}

int pc_chdir(const char* dospath) { return pc::dos_change_directory(machine(), dospath) ? 0 : -1; }

void pc_fnsplit(const char* path, char* drive, char* dir, char* name, char* ext) {
    std::string p = path;
    drive[0] = dir[0] = name[0] = ext[0] = 0;
    size_t start = 0;
    if (p.size() >= 2 && p[1] == ':') {
        std::memcpy(drive, p.c_str(), 2);
        drive[2] = 0;
        start = 2;
    }
    size_t slash = p.find_last_of("\\/");
    size_t name_start = start;
    if (slash != std::string::npos && slash >= start) {
        std::string d = p.substr(start, slash + 1 - start);
        if (d.size() > 65) d.resize(65);
        std::memcpy(dir, d.c_str(), d.size() + 1);
        name_start = slash + 1;
    }
    std::string rest = p.substr(name_start);
    size_t dot = rest.find_last_of('.');
    std::string n = dot == std::string::npos ? rest : rest.substr(0, dot);
    std::string e = dot == std::string::npos ? "" : rest.substr(dot);
    if (n.size() > 8) n.resize(8);
    if (e.size() > 4) e.resize(4);
    std::memcpy(name, n.c_str(), n.size() + 1);
    std::memcpy(ext, e.c_str(), e.size() + 1);
}
