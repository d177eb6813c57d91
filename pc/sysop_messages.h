// Where a message for the sysop goes when there is no local terminal:
// standard output or standard error, unless that descriptor is the
// caller's (the line itself, or any TCP connection) or /dev/null; then the
// program's fallback (the door's log), else the system log.
#pragma once

#include <functional>
#include <string>

namespace pc {

// Whether a descriptor is where the caller is.
using CallerTest = std::function<bool(int fd)>;

// The same open file or device: a pseudo-terminal by its device, anything
// else by its inode.
bool same_file(int a, int b);
// The far end of a TCP connection on fd as "ADDRESS:PORT", or "".
std::string tcp_peer(int fd);

// Code page 437 text as a message outside the door's own console shows it:
// UTF-8, without bells.
std::string plain_text(const char* bytes, size_t n);

// Each line of text that is not empty, the part after its last CR (what a
// line redrawn with CR, a progress line, shows last).
void for_each_line(const std::string& text, const std::function<void(const std::string&)>& each);

// Writes the (already plain) text to the first of the descriptors that may
// take it; with none, each of its lines goes to the fallback.
void deliver_to_sysop(const std::string& text, std::initializer_list<int> fds, const CallerTest& callers);

// The fallback: the program's own (pc_con_fallback), else the system log.
void to_fallback(const std::string& line);
void to_syslog(const char* ident, const std::string& line);

}  // namespace pc
