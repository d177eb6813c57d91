// quibra-library: builds and checks the door's library. The subcommands are
// a table; each lives in a file of its own. A SIGINT, SIGTERM, SIGHUP or
// SIGQUIT ends it at once: the files it was writing removed, the ones it
// replaces as they were, and the signal its end.
#include <getopt.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "library.h"
#include "pc.h"

namespace {

// The files being written, for the handler: a path and whether it is set.
struct Writing {
    char path[4096];
    volatile sig_atomic_t set;
};
Writing writing[4];

void on_ending_signal(int sig) {
    for (Writing& w : writing)
        if (w.set) ::unlink(w.path);
    static const char said[] = "quibra-library: stopped by a signal; nothing it was writing is left\n";
    ssize_t n = ::write(2, said, sizeof said - 1);
    (void)n;
    ::raise(sig);  // taken as the handler returns, by the default action now: the signal's own end
}

void end_on_signals() {
    pc_leave_signals();
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sa.sa_flags = SA_RESETHAND;
    sigfillset(&sa.sa_mask);
    // One the tool was started ignoring (nohup, a background job of a
    // script) it goes on ignoring.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction was {};
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;
};

const Subcommand kSubcommands[] = {
    {"scan", library_scan, "scan [OPTION...] ROOT...  make quibra.idx and the lists from folders of texts"},
    {"check", library_check, "check                     report what is wrong with the library"},
    {"index", library_index, "index                     make or bring up to date the full-text index quibra.db"},
};

// Help that was asked for goes to stdout with exit code 0; a call without a subcommand gets the
// same text on stderr and 1.
void usage(FILE* to) {
    std::fprintf(to, "usage: quibra-library SUBCOMMAND [ARGUMENTS]\n");
    for (const Subcommand& s : kSubcommands) std::fprintf(to, "  quibra-library %s\n", s.usage);
}

}  // namespace

void library_writing(const char* path) {
    for (Writing& w : writing)
        if (!w.set) {
            std::snprintf(w.path, sizeof w.path, "%s", path);
            std::atomic_signal_fence(std::memory_order_seq_cst);  // the path whole before the handler may use it
            w.set = 1;
            return;
        }
}

void library_written(const char* path) {
    for (Writing& w : writing)
        if (w.set && std::strcmp(w.path, path) == 0) w.set = 0;
}

bool library_write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

int main(int argc, char** argv) {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // no statistics kept: one lock fewer a malloc
    end_on_signals();
    // The tool's own options come before the subcommand ("+": getopt_long
    // stops at the first word that is not one); the subcommand reads its own.
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "+h", kOptions, nullptr)) != -1;) {
        if (c == 'h') {
            usage(stdout);
            return 0;
        }
        if (c == 'V') {
            std::printf("quibra-library %s\n", QUIBRA_VERSION);
            return 0;
        }
        std::fprintf(stderr, "quibra-library: unknown option '%s' (see --help)\n", argv[optind - 1]);
        return 1;
    }
    if (optind >= argc) {
        usage(stderr);
        return 1;
    }
    const char* name = argv[optind];
    for (const Subcommand& s : kSubcommands)
        if (std::strcmp(name, s.name) == 0) return s.run(argc - optind, argv + optind);
    std::fprintf(stderr, "quibra-library: unknown subcommand '%s' (see --help)\n", name);
    return 1;
}
