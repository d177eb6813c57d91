// DOS file streams over host files. Text mode drops carriage returns on
// reading, ends the file at a byte 26 and writes a line end as CR LF;
// positions are byte offsets in the file and seek back exactly.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos.h"
#include "machine.h"
#include "pc.h"

struct PCFile {
    std::FILE* f = nullptr;
    bool text = true;
    bool eof = false;     // a read found the end
    int pushback = -1;    // one character given back with pc_ungetc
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
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

PCFile* stream(int fd, const char* hostmode, bool text) {
    std::FILE* f = ::fdopen(fd, hostmode);
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    auto* file = new PCFile;
    file->f = f;
    file->text = text;
    return file;
}

}  // namespace

PCFile* pc_fopen(const char* dospath, const char* mode, int share) {
    (void)share;  // every open shares: nodes read the same files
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
    int fd = open_regular(host, flags);
    return fd < 0 ? nullptr : stream(fd, hostmode.c_str(), text);
}

PCFile* pc_fopen_exclusive(const char* dospath, int* busy) {
    *busy = 0;
    int fd = open_regular(pc::resolve_dos_path(machine(), dospath), O_WRONLY | O_CREAT);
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
        int c = std::fgetc(file->f);
        if (c == EOF) {
            file->eof = true;
            return -1;
        }
        if (!file->text) return c;
        if (c == '\r') continue;
        if (c == 26) {
            // Ctrl-Z ends the text; stay on it so positions remain exact.
            std::ungetc(c, file->f);
            file->eof = true;
            return -1;
        }
        return c;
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
    if (file->text && c == '\n' && std::fputc('\r', file->f) == EOF) return -1;
    return std::fputc(c, file->f) == EOF ? -1 : (c & 0xFF);
}

int pc_fputs(const char* s, PCFile* file) {
    for (; *s; ++s)
        if (pc_fputc(static_cast<unsigned char>(*s), file) < 0) return -1;
    return 0;
}

size_t pc_fread(void* buf, size_t size, size_t count, PCFile* file) {
    auto* out = static_cast<unsigned char*>(buf);
    size_t total = size * count, n = 0;
    for (; n < total; ++n) {
        int c = pc_fgetc(file);
        if (c < 0) break;
        out[n] = static_cast<unsigned char>(c);
    }
    return size ? n / size : 0;
}

long pc_ftell(PCFile* file) {
    long pos = std::ftell(file->f);
    if (pos >= 0 && file->pushback >= 0) --pos;
    return pos;
}

int pc_fseek(PCFile* file, long offset, int whence) {
    file->pushback = -1;
    file->eof = false;
    int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    return std::fseek(file->f, offset, w) == 0 ? 0 : -1;
}

int pc_feof(PCFile* file) { return file->eof ? 1 : 0; }

// A file or a directory; a FIFO, a socket or a device is no file of the
// door's.
int pc_file_exists(const char* dospath) {
    pc::Machine& m = machine();
    struct stat st {};
    return ::stat(pc::resolve_dos_path(m, dospath).c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
               ? 1
               : 0;
}

int pc_dir_exists(const char* dospath) {
    pc::Machine& m = machine();
    struct stat st {};
    return ::stat(pc::resolve_dos_path(m, dospath).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int pc_getdisk(void) { return pc::dos_current_drive(); }
void pc_setdisk(int drive) { pc::dos_select_drive(drive); }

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
