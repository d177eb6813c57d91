// The trace channel: what the machine writes for each kind it is asked for.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "idle_hook.h"
#include "line.h"
#include "machine_fixture.h"
#include "test_kit.h"
#include "trace.h"

namespace {

// COM1 on a socketpair whose far end says nothing, opened: the character
// set's probe waits its whole second.
void probe_unanswered() {
    int sv[2];
    // A bare return is enough on failure: the trace then lacks the expected line and the table's
    // case fails.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    pc::LineSpec spec;
    spec.kind = pc::LineSpec::Fd;
    spec.fd = sv[0];
    // Auto is what makes open() run the probe. The other helpers that attach a socketpair or a pty
    // name cp437, so no probe wait mixes with theirs.
    spec.charset = pc::Charset::Auto;
    pc::machine().attach_line(0, pc::make_line(pc::machine(), "PC_COM1", spec));
    pc::machine().lines[0]->open();
    pc::machine().lines[0]->close();
    // Only the far end is closed here; sv[0] was handed to the line through spec.fd.
    close(sv[1]);
}

// A name typed on standard input, read as the local logon reads it.
void name_on_standard_input() {
    int p[2];
    if (pipe(p) != 0) return;
    // Keeps the real standard input reachable while the pipe takes its place on descriptor 0.
    int saved = dup(0);
    // Written before the reader starts, so its wait finds the descriptor ready and the trace shows
    // 0 ms.
    if (write(p[1], "Ann\n", 4) != 4) return;
    dup2(p[0], 0);
    char name[20];
    EXPECT_EQ(pc_con_gets(name, sizeof name), 1);
    EXPECT_STREQ(name, "Ann");
    // Must come before the closes: once saved is closed, the real standard input could not be put
    // back and later tests would read from the pipe.
    dup2(saved, 0);
    for (int fd : {saved, p[0], p[1]}) close(fd);
}

// COM1 a listener on the loopback, opened with a caller already come.
void listen_for_a_caller() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 in the zeroed address lets the system pick a free port. getsockname writes that port
    // into a, which then serves both the listen spec and the caller's connect.
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe);
    std::string spec = "listen:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ASSERT_EQ(pc_com_line(1, "PC_COM1", spec.c_str(), 0), nullptr);
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    // The connection completes while the listener merely has it queued, before open() is called.
    // That is why open() finds a caller at once and its wait lasts 0 ms.
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    pc::machine().lines[0]->open();
    pc::machine().lines[0]->close();
    close(caller);
}

// COM1 a pseudo-terminal, whose terminal program comes once the door waits.
void pty_for_a_terminal_program() {
    TempDir dir;
    std::string link = dir.file("com1");
    ASSERT_EQ(pc_com_line(1, "PC_COM1", ("pty:" + link + ",cp437").c_str(), 0), nullptr);
    int terminal = -1;
    {
        // Opens the link once, on the first idle moment, so open() is already waiting when the
        // terminal arrives. The inner block removes the hook before the line is closed. O_NOCTTY
        // keeps the pseudo-terminal from becoming the test's controlling terminal.
        IdleHook terminal_program([&] {
            if (terminal < 0) terminal = open(link.c_str(), O_RDWR | O_NOCTTY);
        });
        pc::machine().lines[0]->open();
    }
    pc::machine().lines[0]->close();
    if (terminal >= 0) close(terminal);
}

// A program run on the caller's line (COM1 on a socketpair, opened).
void program_on_the_line() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    pc::LineSpec spec;
    spec.kind = pc::LineSpec::Fd;
    spec.fd = sv[0];
    spec.charset = pc::Charset::Cp437;
    pc::Machine& m = pc::machine();
    m.attach_line(0, pc::make_line(m, "PC_COM1", spec));
    // Opens the line as the caller's, which the plain open() in the other helpers does not ask
    // for; the spawned program is to run on it.
    m.open_caller_line(m.lines[0].get());
    EXPECT_EQ(pc_spawn("true", nullptr, 0, 0), 0);
    m.lines[0]->close();
    close(sv[1]);
}

// Runs one program on a machine booted with only these kinds traced, and returns the trace. The
// virtual clock makes waits exact, such as 500 ms for pc_idle(500). The program must attach its
// own line after the boot, since the boot brings a new machine.
std::string traced(unsigned kinds, void (*program)()) {
    TempDir dir;
    std::string path = dir.file("trace.txt");
    pc::Settings s;
    s.virtual_clock = true;
    s.virtual_start = 12 * 3600;
    s.trace = kinds;
    s.trace_path = path;
    boot_fresh(s);
    program();
    fresh_machine();  // tracing off again
    // The text is read before dir goes out of scope and takes the file with it.
    return file_text(path);
}

TEST(Trace, EachKindSaysWhatTheMachineDid) {
    // clang-format off
    const struct { const char* name; unsigned kinds; void (*program)(); std::vector<std::string> lines; } cases[] = {
        {"a sleep and why it ended", pc::kTraceWaits, [] { pc_idle(500); },
         // clang-format on
         {"wait: idle until the program's next moment: up to 500 ms, 500 ms, ended by the deadline\n"}},
        {"a poll loop",
         pc::kTracePolls | pc::kTraceWaits,
         [] {
             PCTime t;
             // Nothing happens between the calls, so the third, at i = 2, is the one reported as a
             // poll loop.
             for (int i = 0; i < 3; ++i) pc_gettime(&t);
         },
         {"poll: third look at the time of day with nothing new: a poll loop\n", "wait: poll loop: up to "}},
        {"a function the machine lacks",
         pc::kTraceServices,
         [] {
             PCRegs r;
             // The function number is the high byte, AH = 55h.
             r.ax = 0x5500;
             pc_int86(0x10, &r);
         },
         {"service: int 10h AX=5500h: a function the machine does not have\n"}},
        {"port accesses",
         pc::kTracePorts,
         [] {
             // 3FFh is COM1's base 3F8h plus 7, the scratch register, which keeps its byte; the
             // read therefore gives back the 5Ah just written.
             pc_outportb(0x3FF, 0x5A);
             pc_inportb(0x3FF);
         },
         {"port: out 3FFh = 5Ah\nport: in 3FFh = 5Ah\n"}},
        {"the character-set probe",
         pc::kTraceWaits,
         probe_unanswered,
         {"wait: the character-set probe: up to 1000 ms, 1000 ms, ended by the deadline\n"}},
        {"the console line reader",
         pc::kTraceWaits,
         name_on_standard_input,
         {"wait: the console line reader: no deadline, 0 ms, ended by a descriptor\n"}},
        {"the listen line",
         pc::kTraceWaits,
         listen_for_a_caller,
         {"wait: waiting for a caller: no deadline, 0 ms, ended by a descriptor\n"}},
        {"the pseudo-terminal line",
         pc::kTraceWaits,
         pty_for_a_terminal_program,
         {"wait: waiting for the terminal program: no deadline, 0 ms, ended by a descriptor\n"}},
        {"a program on the caller's line",
         pc::kTraceWaits,
         program_on_the_line,
         {"wait: a program on the caller's line: no deadline, 0 ms, ended by ",
          "wait: a program's late frames: no deadline, 0 ms, ended by "}},
        {"nothing of a kind not asked for", pc::kTraceServices, [] { pc_idle(500); }, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = traced(c.kinds, c.program);
        // A substring is enough, so an expected line may stop early: "wait: poll loop: up to "
        // leaves the length and the ending unchecked. Other lines in the trace do no harm.
        for (const std::string& l : c.lines) EXPECT_NE(text.find(l), std::string::npos) << text;
        // With no expected lines the loop above checks nothing, so this case demands an empty
        // trace: pc_idle(500) does wait, but only services were asked for.
        if (c.lines.empty()) {
            EXPECT_EQ(text, "");
        }
    }
}

// After a program on the caller's line has ended, the purge of its late
// frames waits on the line alone: the program's closed end of the relay,
// ready at once for ever, woke it thousands of times in its half second.
TEST(Trace, ThePurgeAfterAProgramWaitsOnTheLineAlone) {
    std::string text = traced(pc::kTraceWaits, program_on_the_line);
    size_t purges = 0;
    for (size_t at = 0; (at = text.find("wait: a program's late frames:", at)) != std::string::npos; ++at) ++purges;
    EXPECT_GE(purges, 1u) << text;
    EXPECT_LE(purges, 3u) << text.substr(0, 2000);
}

}  // namespace
