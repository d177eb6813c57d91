// The real door as a subprocess: on a pseudo-terminal whose screen is read
// back through libvterm (what the sysop sees), or with plain pipes.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <map>
#include <string>
#include <vector>

#include "screen_view.h"
#include "test_kit.h"

struct DoorRun {
    std::vector<std::string> args;           // after the program name
    std::map<std::string, std::string> env;  // added to a clean environment
    std::string cwd;
    std::string program = QUIBRA_BIN;  // or another installed program (LIBRARY_BIN)
};

// The door on a pseudo-terminal of 80 x 25.
class PtyDoor {
   public:
    explicit PtyDoor(const DoorRun& run);
    ~PtyDoor();

    void send(const std::string& bytes);
    // Reads output into the screen until the text shows (true) or the time
    // runs out (false).
    bool wait_for(const std::string& text, int timeout_ms = 10000);
    // Reads output until the door exits; its exit code, or -1 on time-out.
    int wait_exit(int timeout_ms = 10000);

    std::string row(int r) const { return view_.row(r); }                  // 1-based, UTF-8, trailing blanks kept
    std::string screen() const { return view_.screen(); }                  // all rows, one per line
    VTermScreenCell cell(int r, int c) const { return view_.cell(r, c); }  // 1-based
    bool cursor_visible() const { return view_.cursor_visible(); }
    const std::string& output() const { return output_; }  // every byte read
    void terminate() const;                                // SIGTERM
    const termios& termios_at_start() const { return start_termios_; }
    termios termios_now() const;

   private:
    bool pump(int timeout_ms);  // false when nothing came

    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    ScreenView view_{true, false};  // the sysop's terminal: UTF-8, a VT terminal
    termios start_termios_{};
    std::string output_;
};

// The door with standard input from a string and standard output captured.
struct PipeResult {
    std::string out;
    int code;
};
PipeResult run_with_pipes(const DoorRun& run, const std::string& input, int timeout_ms = 10000);

// The door with the given descriptors of this process as its descriptors
// (first onto second); standard input and output are /dev/null unless mapped.
pid_t spawn_door(const DoorRun& run, const std::vector<std::pair<int, int>>& fds);
// The same, started by another program: its argv (found on PATH), then the
// door's.
pid_t spawn_door(const DoorRun& run, const std::vector<std::pair<int, int>>& fds,
                 const std::vector<std::string>& wrapper);
// Its exit code, or -1 when it has not ended in time (it is then killed).
int wait_door(pid_t pid, int timeout_ms);

// A free TCP port on loopback; a connection to one (tried for 5 s), or -1.
int free_tcp_port();
int connect_tcp(int port);
// A listener on a free loopback port of the family, IPv4 or IPv6 (its
// number in port); the two ends of a loopback TCP connection.
int loopback_listener(int& port, int family = AF_INET, int backlog = 1);
void tcp_pair(int fds[2]);

// A new pseudo-terminal, granted and unlocked: its master, or -1. Its
// other end is ptsname(master).
int new_pty_master();

// In a child about to exec: the given descriptors of this process become
// the child's (first onto second), and every other one from 3 up is closed,
// so that the caller's end closes when the test closes it.
void place_descriptors(const std::vector<std::pair<int, int>>& fds);

// A DOOR.SYS as a DOS BBS writes it (CR LF) for a remote caller.
std::string remote_door_sys(const std::string& name, int port, long rate);

// The sample library in dir, with a configuration ("GAP", drop files in
// node1) and a remote caller's DOOR.SYS on COM1 at rate.
void write_sample_node(const TempDir& dir, const std::string& caller, long rate);

// The door on one end of a socketpair as COM1 (PC_COM1=fd:7 unless env
// says otherwise, no local screen), more descriptors mapped as given; the
// other end is the caller's.
struct RemoteDoor {
    pid_t pid;
    int line;  // the caller's end
};
RemoteDoor spawn_remote(const TempDir& dir, const std::vector<std::string>& args,
                        std::map<std::string, std::string> env = {}, std::vector<std::pair<int, int>> fds = {});

// The same with a sysop: keys written to `keys` reach the door (PC_KEYS),
// and the shell it drops to is the script given (written to dir/shell.sh).
struct SysopDoor {
    pid_t pid;
    int line;  // the caller's end
    int keys;  // the sysop's end
};
SysopDoor spawn_with_sysop(const TempDir& dir, const std::string& shell, std::map<std::string, std::string> env = {});

int cell_fg(const VTermScreenCell& c);  // palette index 0-15, -1 default
int cell_bg(const VTermScreenCell& c);
