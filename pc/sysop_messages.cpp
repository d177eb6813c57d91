#include "sysop_messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cp437.h"
#include "pc.h"

namespace pc {

namespace {

void (*g_fallback)(const char*) = nullptr;

bool is_dev_null(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// Open, not the caller's, and somewhere a person can read.
bool may_take(int fd, const CallerTest& callers) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || is_dev_null(fd)) return false;
    if (!tcp_peer(fd).empty()) return false;  // a network peer is never the sysop
    return !(callers && callers(fd));
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    for (size_t n = text.size(); n > 0;) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

bool same_file(int a, int b) {
    struct stat sa {
    }, sb{};
    if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string tcp_peer(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int type = 0;
    socklen_t tlen = sizeof type;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_STREAM) return {};
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
    char host[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&a);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (a.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return std::string("[").append(host).append("]:").append(std::to_string(ntohs(in6->sin6_port)));
    }
    return {};
}

std::string plain_text(const char* bytes, size_t n) {
    std::string kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 7) kept += bytes[i];
    return cp437_to_utf8(kept.data(), kept.size());
}

void deliver_to_sysop(const std::string& text, std::initializer_list<int> fds, const CallerTest& callers) {
    for (int fd : fds)
        if (may_take(fd, callers)) {
            write_all(fd, text);
            return;
        }
    for_each_line(text, to_fallback);
}

void for_each_line(const std::string& text, const std::function<void(const std::string&)>& each) {
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (size_t cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
        if (!line.empty()) each(line);
        at = end + 1;
    }
}

void to_fallback(const std::string& line) {
    if (g_fallback) g_fallback(line.c_str());
    else to_syslog(program_invocation_short_name, line);
}

void to_syslog(const char* ident, const std::string& line) {
    static std::string opened;
    if (opened != ident) {
        opened = ident;
        openlog(opened.c_str(), LOG_PID, LOG_USER);
    }
    syslog(LOG_INFO, "%s", line.c_str());
}

}  // namespace pc

void pc_con_fallback(void (*sink)(const char* line)) { pc::g_fallback = sink; }

void pc_syslog(const char* ident, const char* line) { pc::to_syslog(ident, line); }

size_t pc_cp437_to_utf8(const char* cp437, char* out, size_t size) {
    std::string text = pc::cp437_to_utf8(cp437, std::strlen(cp437));
    if (size == 0) return 0;
    size_t n = text.size() < size ? text.size() : size - 1;
    while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xC0) == 0x80) --n;  // never half a character
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return n;
}
