// The PC's programming interface (pc.h) on the machine of this process.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "line.h"
#include "machine.h"
#include "pc.h"
#include "trace.h"

using pc::linear;
using pc::machine;
namespace layout = pc::layout;
namespace bda = pc::bda;

namespace {
// Reading the BIOS tick count is how programs watch time pass.
bool touches_tick_count(uint32_t lin, size_t n) {
    uint32_t t = linear(layout::kBiosDataSeg, bda::kTickCount);
    return lin < t + 4 && lin + n > t;
}

void before_read(pc::Machine& m, uint32_t lin, size_t n) {
    if (touches_tick_count(lin, n)) {
        m.service_point();
        m.note_poll(pc::Poll::TickCount);
        m.refresh_tick_count();
    }
}
}  // namespace

void pc_disable(void) { machine().cpu.set_interrupt_flag(false); }
void pc_enable(void) {
    pc::Machine& m = machine();
    m.cpu.set_interrupt_flag(true);
    m.service_point();  // an interrupt held while the flag was off comes now
}
int pc_interrupts_enabled(void) { return machine().cpu.interrupts_enabled() ? 1 : 0; }

uint32_t pc_getvect(int vector) { return machine().cpu.get_vector(vector); }
void pc_setvect(int vector, PCIsr handler) { machine().cpu.set_vector(vector, handler); }
void pc_setvect_far(int vector, uint32_t farptr) { machine().cpu.set_vector(vector, farptr); }

void pc_int86(int vector, PCRegs* regs) {
    pc::Machine& m = machine();
    regs->zf = false;
    regs->cf = false;
    m.cpu.software_interrupt(vector, *regs);
    m.service_point();
}

void pc_hlt(const uint8_t* following, int count, PCRegs* regs) {
    // HLT waits for the next interrupt: at the latest the next timer tick.
    // The bytes after it and the registers are what a host reads to know
    // the idle call; this machine only shows them in the trace.
    PC_TRACE(pc::kTraceWaits, "HLT with %d byte(s) after it (first %02Xh), AX=%04Xh DX=%04Xh", count,
             count > 0 ? following[0] : 0, regs->ax, regs->dx);
    pc::Machine& m = machine();
    m.idle_wait(m.clock.next_tick_ms(), "HLT");
}

// A port access is on the path of every byte: with nothing due at its
// service point and no tracing, it is one call through the bus's table.
namespace {
bool port_path_clear(const pc::Machine* m) { return m && !pc::tracing(pc::kTracePorts) && !m->service_due(); }

__attribute__((noinline)) uint8_t inportb_served(uint16_t port) {
    pc::Machine& m = machine();
    m.service_point();
    uint8_t v = m.bus.read(port);
    PC_TRACE(pc::kTracePorts, "in %03Xh = %02Xh", port, v);
    return v;
}

__attribute__((noinline)) void outportb_served(uint16_t port, uint8_t value) {
    pc::Machine& m = machine();
    m.service_point();
    PC_TRACE(pc::kTracePorts, "out %03Xh = %02Xh", port, value);
    m.note_progress();
    m.bus.write(port, value);
}
}  // namespace

uint8_t pc_inportb(uint16_t port) {
    pc::Machine* m = pc::current_machine;
    if (!port_path_clear(m)) return inportb_served(port);
    return m->bus.read(port);
}

// A port written is progress: the looks after it are not a poll loop (no
// device's write looks at anything, so it is noted first).
void pc_outportb(uint16_t port, uint8_t value) {
    pc::Machine* m = pc::current_machine;
    if (!port_path_clear(m)) return outportb_served(port, value);
    m->note_progress();
    m->bus.write(port, value);
}

uint8_t pc_peekb(uint16_t seg, uint16_t off) {
    pc::Machine& m = machine();
    before_read(m, linear(seg, off), 1);
    return m.mem.read8(linear(seg, off));
}

uint16_t pc_peekw(uint16_t seg, uint16_t off) {
    pc::Machine& m = machine();
    before_read(m, linear(seg, off), 2);
    return m.mem.read16(linear(seg, off));
}

void pc_pokeb(uint16_t seg, uint16_t off, uint8_t value) {
    pc::Machine& m = machine();
    m.mem.write8(linear(seg, off), value);
    m.note_memory_write(linear(seg, off), 1);
}

void pc_pokew(uint16_t seg, uint16_t off, uint16_t value) {
    pc::Machine& m = machine();
    m.mem.write16(linear(seg, off), value);
    m.note_memory_write(linear(seg, off), 2);
}

void pc_movedata(uint16_t srcseg, uint16_t srcoff, uint16_t dstseg, uint16_t dstoff, size_t n) {
    pc::Machine& m = machine();
    uint32_t src = linear(srcseg, srcoff), dst = linear(dstseg, dstoff);
    if (src + n > pc::kMemorySize || dst + n > pc::kMemorySize) return;
    std::memmove(m.mem.data() + dst, m.mem.data() + src, n);
    m.note_memory_write(dst, n);
}

void pc_fillw(uint16_t seg, uint16_t off, uint16_t word, size_t count) {
    pc::Machine& m = machine();
    uint32_t dst = linear(seg, off);
    for (size_t i = 0; i < count; ++i) m.mem.write16(dst + uint32_t(i * 2), word);
    m.note_memory_write(dst, count * 2);
}

void pc_memread(uint16_t seg, uint16_t off, void* dst, size_t n) {
    pc::Machine& m = machine();
    uint32_t src = linear(seg, off);
    if (src + n > pc::kMemorySize) return;
    before_read(m, src, n);
    std::memcpy(dst, m.mem.data() + src, n);
}

void pc_memwrite(uint16_t seg, uint16_t off, const void* src, size_t n) {
    pc::Machine& m = machine();
    uint32_t dst = linear(seg, off);
    if (dst + n > pc::kMemorySize) return;
    std::memcpy(m.mem.data() + dst, src, n);
    m.note_memory_write(dst, n);
}

void pc_gettime(PCTime* t) {
    PCRegs r;
    r.ax = 0x2C00;
    pc_int86(0x21, &r);
    t->hour = r.ch();
    t->minute = r.cl();
    t->second = r.dh();
    t->hundredths = r.dl();
}

void pc_getdate(PCDate* d) {
    PCRegs r;
    r.ax = 0x2A00;
    pc_int86(0x21, &r);
    d->year = r.cx;
    d->month = r.dh();
    d->day = r.dl();
}

void pc_delay(unsigned milliseconds) {
    pc::Machine& m = machine();
    m.wait_until(m.clock.now_ms() + milliseconds);
}

void pc_sleep(unsigned seconds) { pc_delay(seconds * 1000); }

void pc_idle(unsigned long milliseconds) {
    pc::Machine& m = machine();
    m.sleep_until(m.clock.now_ms() + int64_t(milliseconds), "idle until the program's next moment");
}

long pc_clock(void) {
    pc::Machine& m = machine();
    m.service_point();
    long t = m.clock.program_ticks();
    m.note_poll(pc::Poll::ProgramClock);
    return t;
}

int pc_com_connected(int port) {
    if (port < 1 || port > 4) return 0;
    return machine().lines[port - 1] ? 1 : 0;
}

int pc_com_handover(int port, int fd, int serial) {
    if (port < 1 || port > 4) return -1;
    pc::Machine& m = machine();
    if (m.settings.lines[port - 1].kind != pc::LineSpec::None) return 0;
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) return -1;
    // A socket handle must be a socket and a serial one a terminal: a file
    // or a device of another kind is never taken for the caller.
    struct stat st {};
    if (serial ? !::isatty(fd) : (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))) return -2;
    pc::LineSpec spec;
    spec.kind = serial ? pc::LineSpec::Tty : pc::LineSpec::Fd;
    spec.fd = fd;
    spec.telnet = !serial && m.settings.handover_telnet;
    spec.charset = serial ? pc::Charset::Cp437 : pc::Charset::Auto;  // as PC_COMn lines of the kind
    std::string variable = "PC_COM" + std::to_string(port);
    m.attach_line(port - 1, pc::make_line(m, variable, spec));
    return 0;
}

void pc_com_plain_terminal(int port) {
    if (port < 1 || port > 4) return;
    if (pc::Line* line = machine().lines[port - 1].get()) line->plain_terminal();
}

const char* pc_com_line(int port, const char* name, const char* value, int parse_only) {
    static std::string why;
    if (port < 1 || port > 4) return "no such port";
    try {
        pc::LineSpec spec = pc::parse_line_spec(name, value);
        if (parse_only) return nullptr;
        if (!pc::current_machine) {
            pc::give_line(port - 1, spec);
            return nullptr;
        }
        pc::Machine& m = *pc::current_machine;
        m.settings.lines[port - 1] = spec;
        m.attach_line(port - 1, pc::make_line(m, name, spec));
    } catch (const pc::SettingError& e) {
        why = e.what();
        return why.c_str();
    }
    return nullptr;
}

void pc_con_write(const char* bytes, size_t n) {
    pc::Machine& m = machine();
    m.console->write_stdout(bytes, n);
}

void pc_con_puts(const char* s) { pc_con_write(s, std::strlen(s)); }

void pc_con_note(const char* line) { machine().console->note(line); }

int pc_con_is_terminal(void) { return machine().settings.console == pc::ConsoleKind::Terminal ? 1 : 0; }

int pc_warnings(void) { return machine().settings.warn ? 1 : 0; }

void pc_com_peer(int port, char* buf, size_t size) {
    if (size == 0) return;
    buf[0] = 0;
    if (port < 1 || port > 4 || !machine().lines[port - 1]) return;
    std::string peer = machine().lines[port - 1]->peer();
    if (peer.size() < size) std::memcpy(buf, peer.c_str(), peer.size() + 1);
}

int pc_com_utf8(int port) {
    if (port < 1 || port > 4 || !machine().lines[port - 1]) return 0;
    return machine().lines[port - 1]->speaks_utf8() ? 1 : 0;
}

void pc_release_memory(void) { ::malloc_trim(0); }

namespace {
// Standard input while a line is read from it: a watch of the machine's
// wait, which ends when a byte (or the end) has come; watched for as long as
// it lives, however the reading ends.
class InputWatch : public pc::Watch {
   public:
    explicit InputWatch(pc::Machine& m) : m_(m) { m_.add_watch(this); }
    ~InputWatch() override { m_.remove_watch(this); }
    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;
    int fd() const override { return 0; }
    short events() const override { return POLLIN; }
    void ready(short) override { ready_ = true; }
    bool take() {
        bool was = ready_;
        ready_ = false;
        return was;
    }

   private:
    pc::Machine& m_;
    bool ready_ = false;
};
}  // namespace

// One line from standard input (the machine waits for it, signals
// honoured): the local logon's name when there is no screen. 0 at the end
// of the input, or when SIGHUP or SIGTERM has come.
int pc_con_gets(char* buf, int size) {
    pc::Machine& m = machine();
    InputWatch input(m);
    int len = 0;
    bool got_any = false;
    int result = 1;
    for (;;) {
        m.take_signals();
        if (pc::Machine::hangup_signalled()) {
            result = 0;
            break;
        }
        if (!input.take()) {
            m.idle_wait(pc::kNoDeadline, "the console line reader");
            continue;
        }
        char c;
        ssize_t r = ::read(0, &c, 1);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {
            result = got_any ? 1 : 0;
            break;
        }
        got_any = true;
        if (c == '\n') break;
        if (c == '\r') continue;
        if (len < size - 1) buf[len++] = c;
    }
    buf[len] = 0;
    return result;
}

void pc_atexit(void (*routine)(void)) {
    if (pc::exits_trapped()) return;  // many runs in one process: none at its end
    machine();                        // the layer's own exit step is registered first, so runs last
    std::atexit(routine);
}

namespace {
int exit_status = 0;
}  // namespace

int pc_exit_status(void) { return exit_status; }
namespace pc {
void clear_exit_status() { exit_status = 0; }
}  // namespace pc
int pc_hangup_signalled(void) { return pc::Machine::hangup_signalled() ? 1 : 0; }
void pc_leave_signals(void) { pc::leave_signals(); }

void pc_exit(int code) {
    exit_status = code;
    if (pc::exits_trapped()) throw pc::ProgramExit{code};
    std::exit(code);
}
