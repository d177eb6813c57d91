// DOS service (int 21h): version, date and time, vectors, current drive and
// directory; and the DOS path resolution behind the file services.
#include "dos.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ascii.h"
#include "machine.h"
#include "trace.h"

namespace pc {

namespace {

enum DosFunction : uint8_t {
    kSelectDrive = 0x0E,
    kCurrentDrive = 0x19,
    kSetVector = 0x25,
    kGetDate = 0x2A,
    kSetDate = 0x2B,
    kGetTime = 0x2C,
    kGetVersion = 0x30,
    kGetVector = 0x35,
    kChangeDirectory = 0x3B,
    kGetCurrentDirectory = 0x47,
};

// DESQview's installation check: set date with CX:DX = 'DE':'SQ'.
constexpr uint16_t kDesqviewCX = 0x4445, kDesqviewDX = 0x5351;
constexpr uint16_t kDesqviewVersion = 0x0200;

// lstat looks at the entry itself, so a symbolic link counts even when its target is gone.
bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The answer ends in a slash in each case, which resolve() and current_directory() build on. A
// letter without a setting stands for the host's root.
std::string drive_root(const Settings& settings, char letter) {
    auto it = settings.drives.find(letter);
    if (it == settings.drives.end()) return "/";
    std::string r = it->second;
    if (r.empty() || r.back() != '/') r += '/';
    return r;
}

// The one entry of dir whose name equals want without regard to case. When
// there is none, or several (node1 and NODE1 both), the name stays as it is
// and is not found: letter case never chooses between two names.
std::string case_match(const std::string& dir, const std::string& want) {
    std::string hit;
    int hits = 0;
    // An empty dir is a path relative to the current directory.
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (ascii_iequal(e->d_name, want) && ++hits == 1) hit = e->d_name;
        ::closedir(d);
    }
    return hits == 1 ? hit : want;
}

// Stops at the zero byte or after 128 characters. The offset wraps within its segment, as a 16-bit
// pointer does.
std::string read_asciz(const DosSide& m, uint16_t seg, uint16_t off) {
    std::string s;
    for (uint16_t i = 0; i < 128; ++i) {
        uint8_t c = m.mem.read8(linear(seg, uint16_t(off + i)));
        if (!c) break;
        s += char(c);
    }
    return s;
}

// Builds the host path one component at a time, so that each name is looked up in the directory
// already found. With C set to /srv/c, C:\GAMES\A.TXT starts from /srv/c/ and becomes
// /srv/c/games/a.txt if those are the only matches. A path with neither drive nor leading
// backslash keeps an empty base and stays relative to the process's directory.
std::string resolve(const Settings& settings, int current_drive, const std::string& dospath) {
    std::string p = dospath;
    std::replace(p.begin(), p.end(), '\\', '/');
    std::string base;
    if (p.size() >= 2 && p[1] == ':' && ascii_alpha(static_cast<unsigned char>(p[0]))) {
        char letter = char(ascii_upper(static_cast<unsigned char>(p[0])));
        p = p.substr(2);
        base = drive_root(settings, letter);
        if (p.empty() || p[0] != '/') {
            // A drive-relative path: relative to the current directory when
            // it is the current drive, else to the drive's root.
            if (letter - 'A' == current_drive) base.clear();
        }
    } else if (!p.empty() && p[0] == '/') {
        base = drive_root(settings, char('A' + current_drive));
    }
    std::string out = base;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string comp = p.substr(i, j - i);
        i = j + 1;
        if (comp.empty()) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        std::string candidate = out + comp;
        // The exact spelling wins, and the directory is searched only when it is missing. A name
        // found neither way is kept as given, so a file about to be created gets the caller's
        // spelling.
        if (comp == "." || comp == ".." || exists(candidate)) out = candidate;
        else out += case_match(out, comp);
    }
    // Reached by an empty path, or by C: alone when C is the current drive.
    if (out.empty()) out.push_back('.');
    if (!p.empty() && p.back() == '/' && out.back() != '/') out += '/';
    return out;
}

// With C set to /srv/c, /srv/c/games gives C:\games.
std::string current_directory(const Settings& settings, int current_drive) {
    char buf[4096];
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
    char letter = char('A' + current_drive);
    std::string root = drive_root(settings, letter);
    std::string rel;
    if (root != "/" && cwd.rfind(root, 0) == 0) rel = cwd.substr(root.size());
    else if (root != "/" && cwd + "/" == root) rel.clear();
    else rel = cwd.substr(1);
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return std::string(1, letter) + ":\\" + rel;
}

// Moves the whole process, which is what makes the relative paths from resolve() follow the
// current directory.
bool change_directory(const Settings& settings, int current_drive, const std::string& dospath) {
    return ::chdir(resolve(settings, current_drive, dospath).c_str()) == 0;
}

// Numbers from 0 for A to 25 for Z; others leave the drive as it was.
void select_drive(int& current_drive, int drive) {
    if (drive >= 0 && drive < 26) current_drive = drive;
}

// Takes the function number from AH and answers in the same registers, so a case changes only
// those its function returns.
void dos_call(const DosSide& m, PCRegs& r) {
    m.host.service_point();
    switch (DosFunction(r.ah())) {
        case kSelectDrive:
            select_drive(m.current_drive, r.dl());
            // The number of drive letters select_drive() accepts.
            r.set_al(26);
            break;
        case kCurrentDrive: r.set_al(uint8_t(m.current_drive)); break;
        case kSetVector: m.cpu.set_vector(r.al(), (uint32_t(r.ds) << 16) | r.dx); break;
        case kGetVector: {
            uint32_t v = m.cpu.get_vector(r.al());
            r.es = uint16_t(v >> 16);
            r.bx = uint16_t(v & 0xFFFF);
            break;
        }
        case kGetDate: {
            Clock::Local l = m.clock.local();
            r.cx = uint16_t(l.year);
            r.set_dh(uint8_t(l.month));
            r.set_dl(uint8_t(l.day));
            r.set_al(0);
            break;
        }
        case kSetDate:
            // Has to come before the range test: 4445h is 17477 as a year and would be refused.
            // With the setting off it is refused, and the FFh tells the program that DESQview is
            // absent.
            if (r.cx == kDesqviewCX && r.dx == kDesqviewDX && m.settings.host.desqview) {
                r.set_al(0);
                r.bx = kDesqviewVersion;
            } else if (r.cx < 1980 || r.cx > 2099 || r.dh() < 1 || r.dh() > 12 || r.dl() < 1 || r.dl() > 31) {
                r.set_al(0xFF);
            } else {
                r.set_al(0);  // the host's date is the host's: accepted, not changed
            }
            break;
        case kGetTime: {
            Clock::Local l = m.clock.local();
            r.set_ch(uint8_t(l.hour));
            r.set_cl(uint8_t(l.minute));
            r.set_dh(uint8_t(l.second));
            r.set_dl(uint8_t(l.hundredths));
            m.host.note_poll(Poll::TimeOfDay);
            break;
        }
        case kGetVersion:
            r.set_al(uint8_t(m.settings.host.dos_major));
            r.set_ah(uint8_t(m.settings.host.dos_minor));
            r.bx = 0;
            r.cx = 0;
            break;
        // Carry set means failure, hence the negation.
        case kChangeDirectory: r.cf = !change_directory(m.settings, m.current_drive, read_asciz(m, r.ds, r.dx)); break;
        case kGetCurrentDirectory: {
            // Without the drive and the leading backslash, as DOS gives it.
            std::string cur = current_directory(m.settings, m.current_drive).substr(3);
            // 63 characters and the zero fill the 64-byte buffer that DOS callers provide.
            if (cur.size() > 63) cur.resize(63);
            // Runs one past the last character to write the closing zero.
            for (size_t i = 0; i <= cur.size(); ++i)
                m.mem.write8(linear(r.ds, uint16_t(r.si + i)), i < cur.size() ? uint8_t(cur[i]) : 0);
            r.cf = false;
            break;
        }
        default: PC_TRACE_UNHANDLED(0x21, r.ax); break;
    }
}

}  // namespace

std::string resolve_dos_path(const Machine& m, const std::string& dospath) {
    return resolve(m.settings, m.current_drive, dospath);
}

std::string dos_current_directory(const Machine& m) { return current_directory(m.settings, m.current_drive); }

bool dos_change_directory(const Machine& m, const std::string& dospath) {
    return change_directory(m.settings, m.current_drive, dospath);
}

void dos_select_drive(Machine& m, int drive) { select_drive(m.current_drive, drive); }

// The service keeps its own copy of side, but select_drive() writes through it to the shared
// current drive. What side refers to must therefore live as long as the service can be called.
void install_dos_service(Cpu& cpu, DosSide side) {
    cpu.install_service(0x21, [side](PCRegs& r) { dos_call(side, r); });
}

}  // namespace pc
