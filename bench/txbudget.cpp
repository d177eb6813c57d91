// How long a held line keeps the door waiting before the call counts as
// lost, on the real clock: the transmit budget is 2160 BIOS ticks, 118.6 s.
// The line is a socketpair whose far end stops reading (or sends XOFF); the
// door sends until one byte gives up.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm.h"
#include "kit_state.h"
#include "tdoor.h"

int main(int argc, char** argv) {
    bool xoff = argc > 1 && !std::strcmp(argv[1], "xoff");
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    pc::Settings s;
    s.console = pc::ConsoleKind::None;
    pc::boot_machine(s);
    reset_kit();
    attach_fd_line(1, sv[0]);
    UIInitialize();
    open_call(38400);
    if (xoff && write(sv[1], "\x13", 1) != 1) return 1;
    const double budget = 2160 / (1193180.0 / 65536);
    std::printf("held line: %s; the budget is 2160 ticks, %.1f s\n",
                xoff ? "the caller's XOFF" : "a caller who stops reading", budget);
    std::fflush(stdout);
    for (long sent = 0;; ++sent) {
        auto start = std::chrono::steady_clock::now();
        if (TDCommPutch8250('x') != 0) continue;
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("byte %ld gave up after %.2f s on the real clock (%+.2f s from the budget)\n", sent, waited,
                    waited - budget);
        break;
    }
    std::fflush(stdout);
    std::_Exit(0);
}
