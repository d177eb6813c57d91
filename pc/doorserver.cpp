// What a door server asks of the host: the RLogin start of its line, the
// caller's address against a board's list, the board's password, lock
// files for its nodes and its boards' places, and the attach point named
// after the node.
#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "line.h"

namespace {

pc::Line* rlogin_line(int port) {
    if (port < 1 || port > 4) return nullptr;
    pc::Line* line = pc::machine().lines[port - 1].get();
    return line && line->is_rlogin() ? line : nullptr;
}

void copy_field(char* to, const std::string& from) {
    size_t n = std::min(from.size(), size_t(256));
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// An address (and with bits >= 0 the length of its network) in 16 bytes,
// IPv4 as the IPv4-mapped IPv6 address, so that either form matches.
struct Address {
    unsigned char bytes[16];
};

bool parse_address(std::string text, Address& a) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memset(a.bytes, 0, 10);
        a.bytes[10] = a.bytes[11] = 0xFF;
        std::memcpy(a.bytes + 12, &v4, 4);
        return true;
    }
    return inet_pton(AF_INET6, text.c_str(), a.bytes) == 1;
}

// The address part of "HOST:PORT" or "[HOST]:PORT".
std::string peer_address(const std::string& peer) {
    if (!peer.empty() && peer.front() == '[') {
        size_t close = peer.find(']');
        return close == std::string::npos ? std::string() : peer.substr(1, close - 1);
    }
    return peer.substr(0, peer.rfind(':'));
}

bool same_network(const Address& a, const Address& net, int bits) {
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((a.bytes[i] & mask) != (net.bytes[i] & mask)) return false;
    }
    return true;
}

// One entry of a list: 1 it matches, 0 it does not, -1 it is no entry.
int entry_matches(const std::string& entry, const Address* peer) {
    size_t slash = entry.find('/');
    std::string host = entry.substr(0, slash);
    Address net{};
    if (!parse_address(host, net)) return -1;
    bool v4 = host.find(':') == std::string::npos;
    int bits = 128;
    if (slash != std::string::npos) {
        std::string b = entry.substr(slash + 1);
        if (b.empty() || b.size() > 3 || b.find_first_not_of("0123456789") != std::string::npos) return -1;
        bits = std::stoi(b);
        if (bits > (v4 ? 32 : 128)) return -1;
        if (v4) bits += 96;
    }
    return peer && same_network(*peer, net, bits) ? 1 : 0;
}

// Equal in time that depends on the longer of the two lengths alone.
bool same_bytes(const char* a, const char* b) {
    size_t la = std::strlen(a), lb = std::strlen(b);
    size_t n = la > lb ? la : lb;
    unsigned diff = la == lb ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        unsigned ca = i < la ? uint8_t(a[i]) : 0u;
        unsigned cb = i < lb ? uint8_t(b[i]) : 0u;
        diff |= ca ^ cb;
    }
    return diff == 0;
}

}  // namespace

const char* pc_attach_node(int node) {
    static std::string why;
    try {
        pc::machine().attach_point_for_node(node);
    } catch (const pc::SettingError& e) {
        why = e.what();
        return why.c_str();
    }
    return nullptr;
}

int pc_com_rlogin(int port) { return rlogin_line(port) ? 1 : 0; }

int pc_com_rlogin_start(int port, PCRloginStart* start) {
    *start = PCRloginStart{};
    pc::Line* line = rlogin_line(port);
    if (!line) return -1;
    std::string fields[3];
    bool whole = line->read_start(fields);
    copy_field(start->client_user, fields[0]);
    copy_field(start->server_user, fields[1]);
    copy_field(start->terminal, fields[2]);
    return whole ? 0 : -1;
}

void pc_com_rlogin_answer(int port, const char* refusal) {
    if (pc::Line* line = rlogin_line(port)) line->answer(refusal);
}

int pc_com_window(int port, int* rows, int* cols, int wait_ms) {
    if (port < 1 || port > 4) return 0;
    pc::Line* line = pc::machine().lines[port - 1].get();
    int r = 0, c = 0, got = 0;
    if (line && line->window(r, c, wait_ms)) got = 1;
    else if (line && line->measured_window(r, c)) got = 2;
    if (!got) return 0;
    *rows = r;
    *cols = c;
    return got;
}

int pc_address_in(const char* peer, const char* list) {
    std::string text = list;
    if (text == "*") return 1;
    Address a{};
    bool known = peer && parse_address(peer_address(peer), a);
    bool found = false;
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        std::string entry = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int m = entry_matches(entry, known ? &a : nullptr);
        if (m < 0) return -1;
        found = found || m == 1;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return found ? 1 : 0;
}

int pc_password_hashed(const char* stored) {
    if (stored[0] != '$') return 0;
    crypt_data data{};
    // A method libcrypt does not have (or a hash cut short) gives a
    // result that starts with '*'.
    const char* out = crypt_rn("", stored, &data, sizeof data);
    return out && out[0] != '*' ? 1 : -1;
}

int pc_password_matches(const char* given, const char* stored) {
    if (pc_password_hashed(stored) == 0) return same_bytes(given, stored) ? 1 : 0;
    crypt_data data{};
    const char* out = crypt_rn(given, stored, &data, sizeof data);
    return out && out[0] != '*' && same_bytes(out, stored) ? 1 : 0;
}

int pc_take_lock(const char* prefix, int count) {
    for (int n = 1; n <= count; ++n) {
        std::string path = prefix + std::to_string(n) + ".lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        // Held by the open descriptor: the kernel lets it go when the
        // program ends, whatever ends it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return n;
        ::close(fd);
        if (errno != EWOULDBLOCK) return -1;
    }
    return 0;
}
