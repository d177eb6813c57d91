#include "machine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "attach.h"
#include "cp437.h"
#include "line.h"
#include "pic.h"
#include "sysop_messages.h"
#include "trace.h"
#include "uart.h"

namespace pc {

volatile sig_atomic_t g_pending_signal = 0;

namespace {

volatile sig_atomic_t g_signalled = 0;
bool g_signals_left = false;  // pc_leave_signals: the program keeps them

// The handler's wake-up: a byte in this pipe makes every poll of the machine
// return, so that a signal that comes just before one (while the door
// draws) is not left waiting for the poll's time-out.
int g_signal_pipe[2] = {-1, -1};

void on_hangup_signal(int sig) {
    g_pending_signal = sig;
    g_signalled = 1;
    int saved = errno;
    if (g_signal_pipe[1] >= 0) {
        ssize_t n = ::write(g_signal_pipe[1], "s", 1);
        (void)n;  // a full pipe wakes the poll as well
    }
    errno = saved;
}

// The read end of the wake-up, watched by every wait.
class SignalWake : public Watch {
   public:
    int fd() const override { return g_signal_pipe[0]; }
    short events() const override { return POLLIN; }
    void ready(short) override { drain_signal_wake(); }
};

void on_fatal_signal(int sig) {
    if (current_machine && current_machine->console) current_machine->console->emergency_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The fatal signals are caught only to give the sysop's terminal back before
// the process dies; with no terminal console they keep whatever handler the
// process has (a fuzzer's or a debugger's).
void install_signal_handlers(bool terminal_console) {
    static bool done = false, fatal_done = false;
    if (!done) {
        done = true;
        if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_signal_pipe[0] = g_signal_pipe[1] = -1;
        struct sigaction sa {};
        sa.sa_handler = on_hangup_signal;
        sigemptyset(&sa.sa_mask);
        if (!g_signals_left)
            for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
    }
    if (terminal_console && !fatal_done) {
        fatal_done = true;
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_fatal_signal);
    }
}

bool g_exits_trapped = false;

void layer_exit() {
    // Many runs of the program in one process (the fuzz targets) leave
    // nothing to give back at its end.
    if (current_machine && !g_exits_trapped) current_machine->shutdown();
}

constexpr uint32_t kColorText = linear(layout::kColorTextSeg, 0);
constexpr uint32_t kMonoText = linear(layout::kMonoTextSeg, 0);

// The sysop's keys from a script (PC_KEYS), read only while the keyboard
// has room for them.
class ScriptKeys : public Watch {
   public:
    ScriptKeys(int fd, Keyboard& kb) : fd_(fd), kb_(kb) {
        if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    int fd() const override { return fd_; }
    short events() const override { return fd_ >= 0 && kb_.has_room() ? POLLIN : 0; }
    void ready(short) override {
        uint8_t byte;
        while (fd_ >= 0 && kb_.has_room()) {
            // One byte at a time so that nothing is read that has no room yet.
            ssize_t n = ::read(fd_, &byte, 1);
            if (n == 0) {
                fd_ = -1;
                return;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) fd_ = -1;
                return;
            }
            script_.feed(byte, [this](BiosKey k) { kb_.push(k); });
        }
    }

   private:
    int fd_;
    Keyboard& kb_;
    KeyScript script_;
};

// The keys the sysop types on the console.
class ConsoleKeys : public Watch {
   public:
    ConsoleKeys(Console& console, Keyboard& kb) : console_(console), kb_(kb) {}
    int fd() const override { return console_.key_fd(); }
    short events() const override { return console_.key_fd() >= 0 && kb_.has_room() ? POLLIN : 0; }
    void ready(short) override { console_.read_keys(kb_); }

   private:
    Console& console_;
    Keyboard& kb_;
};

}  // namespace

int signal_wake_fd() { return g_signal_pipe[0]; }

void drain_signal_wake() {
    char buf[64];
    while (g_signal_pipe[0] >= 0 && ::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
}

Machine::Machine(const Settings& s)
    : settings(s), cpu(mem), clock(s.virtual_clock ? Clock::virtual_at(s.virtual_start) : Clock()) {
    virtual_clock_ = clock.is_virtual();
    cpu.listen_for_due([](void* m, bool due) { static_cast<Machine*>(m)->set_interrupt_due(due); }, this);
    if (s.trace) start_trace(s.trace, s.trace_path);
    else g_tracing = 0;
    console = s.console == ConsoleKind::Terminal ? make_terminal_console(s.console_on_tty)
                                                 : make_null_console([this](int fd) { return is_callers(fd); });
    key_watches_[0] = std::make_unique<ScriptKeys>(s.keys_fd, keyboard);
    key_watches_[1] = std::make_unique<ConsoleKeys>(*console, keyboard);
    for (auto& w : key_watches_) add_watch(w.get());
    signal_watch_ = std::make_unique<SignalWake>();
    add_watch(signal_watch_.get());

    // Power-on state of the BIOS data area and the text buffer.
    const uint32_t b = linear(layout::kBiosDataSeg, 0);
    mem.write8(b + bda::kVideoMode, uint8_t(s.video_mode));
    mem.write16(b + bda::kColumns, (s.video_mode == 0 || s.video_mode == 1) ? 40 : 80);
    bool mono = s.video_mode == 7;
    mem.write8(b + bda::kCursorStart, mono ? 11 : 6);
    mem.write8(b + bda::kCursorEnd, mono ? 12 : 7);
    mem.write8(b + bda::kCrtModeSelect, cga_mode_select);
    for (uint32_t i = 0; i < layout::kTextBytes; i += 2) mem.write16((mono ? kMonoText : kColorText) + i, 0x0720);

    install_video_service(cpu, {mem, cga_mode_select, settings.adapter, *this});
    install_keyboard_service(cpu, {keyboard, *this});
    install_dos_service(cpu, {mem, cpu, clock, settings, current_drive, *this});
    install_multitasker_services(cpu, {settings.host, *this});
    devices_.push_back(make_cga_device(cga_mode_select));
    bus.attach(0x3D8, 0x3DA, devices_.back().get());

    pic = std::make_unique<InterruptControllers>();
    bus.attach(0x20, 0x21, pic.get());
    bus.attach(0xA0, 0xA1, pic.get());
    cpu.set_interrupt_source(pic.get());

    static const uint16_t kPorts[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int n = 0; n < 4; ++n) {
        uarts[n] = std::make_unique<Uart>(*this, *pic, kPorts[n], s.uart_irq[n], n);
        uarts[n]->attach(bus);
        const LineSpec& l = s.lines[n];
        if (l.kind != LineSpec::None)
            attach_line(n, make_line(*this, l.source.empty() ? "PC_COM" + std::to_string(n + 1) : l.source, l));
    }
    add_hangup_listener([this] {
        bool any = false;
        for (auto& l : lines)
            if (l) {
                l->drop_carrier();
                any = true;
            }
        return any;
    });
    if (s.fossil) install_fossil_service(cpu, mem, *this);
    // A path that names the node waits for the call to know it.
    if (!s.attach_path.empty() && s.attach_path.find("%N") == std::string::npos) open_attach_point(s.attach_path);
}

void Machine::open_attach_point(const std::string& path) {
    attach_ = std::make_unique<AttachPoint>(path, keyboard, clock);
    for (Watch* w : attach_->watches()) add_watch(w);
    screen_dirty_ = true;
}

void Machine::attach_point_for_node(int node) {
    const std::string& path = settings.attach_path;
    if (attach_ || path.find("%N") == std::string::npos) return;
    std::string named;
    for (size_t at = 0; at < path.size(); ++at) {
        if (path.compare(at, 2, "%N") == 0) {
            named += std::to_string(node);
            ++at;
        } else {
            named += path[at];
        }
    }
    open_attach_point(named);
}

Machine::~Machine() = default;

void Machine::attach_line(int n, std::unique_ptr<Line> line) {
    if (lines[n]) {
        for (Watch* w : lines[n]->watches()) remove_watch(w);
        std::erase(connected_, uarts[n].get());
    }
    lines[n] = std::move(line);
    uarts[n]->connect(lines[n].get());
    if (!lines[n]) return;
    connected_.push_back(uarts[n].get());
    lines[n]->attached(*this);
    for (Watch* w : lines[n]->watches()) add_watch(w);
    unannounced_lines_ = false;
    for (auto& l : lines) unannounced_lines_ = unannounced_lines_ || (l && !l->announces_input());
    note_pump_due();
}

Line* Machine::claim_line(int n) {
    uarts[n]->release_line();
    return lines[n].get();
}

void DeviceHost::open_caller_line(Line* line) {
    line->open();
    caller_line_ = line;
}

uint16_t Machine::text_segment() const {
    return mem.read8(linear(layout::kBiosDataSeg, bda::kVideoMode)) == 7 ? layout::kMonoTextSeg : layout::kColorTextSeg;
}

bool Machine::hangup_signalled() { return g_signalled != 0; }

void leave_signals() { g_signals_left = true; }

bool Machine::is_callers(int fd) const {
    for (const auto& l : lines)
        if (l)
            for (int own : l->descriptors())
                if (same_file(fd, own)) return true;
    return false;
}

void Machine::serve() {
    take_signals();
    if (program_on_line_) return;
    if (pump_due_) pump_uarts();
    cpu.deliver();
}

void Machine::pump_uarts() {
    // A line whose bytes come with no watch is looked at every time.
    set_pump_due(unannounced_lines_);
    for (Uart* u : connected_)
        if (u->pump()) note_pump_due();
}

void Machine::handle_signal() {
    g_pending_signal = 0;
    // The first signal is a loss of carrier where there is a line; a second
    // one, or one without a line, ends the program through its exit path.
    bool handled = false;
    if (!hung_up_)
        for (auto& f : hangup_listeners_) handled = f() || handled;
    hung_up_ = true;
    if (!handled) std::exit(0);
}

// When the machine waits: the rule, in one place.
//
// A program that waits looks at the clock (every wait it makes has a
// deadline or a time-out) or at the keys (what a program waits for when it
// has nothing else to do). So the third look at the clock (time of day, tick
// count or program clock) or at the keys with nothing new in between - no
// byte or key taken, no port or memory written, no descriptor ready - is a
// poll loop, and it waits until the next tick: the finest moment such a
// program can tell apart, so waits that count ticks keep their precision.
// Looks at the line status, the modem lines or the FOSSIL status never make
// a wait by themselves: a program checks the carrier before each byte it
// sends, and after a hang-up that is all a repaint does, which must stay
// work.
//
// A program that knows its next deadline says so (pc_idle; a key read has
// none): it sleeps across ticks until then (sleep_until), and anything it
// could see ends the sleep at once. Every wait ends early on a key, a line's
// byte or hang-up, a watched descriptor or a signal.
void Machine::looked(Poll what) {
    for (size_t i = 0; i < idle_observers_.size(); ++i) idle_observers_[i]->polled(what);
    uint8_t& looks = polls_[size_t(what)];
    if (looks < 255) ++looks;
    const Look& look = kLooks[size_t(what)];
    if (!look.makes_a_wait || looks < 3) return;
    polls_ = {};
    PC_TRACE(kTracePolls, "third look at %s with nothing new: a poll loop", look.name);
    idle_wait(clock.next_tick_ms(), "poll loop");
}

void Machine::note_text_write(uint32_t lin, uint32_t end) {
    auto overlaps = [&](uint32_t base) { return lin < base + layout::kTextBytes && end > base; };
    if (overlaps(kColorText) || overlaps(kMonoText)) {
        screen_dirty_ = true;
        text_touched_ = true;
    }
}

void Machine::refresh_tick_count() {
    mem.write32(linear(layout::kBiosDataSeg, bda::kTickCount), clock.ticks_since_midnight());
}

void Machine::remove_watch(Watch* w) { std::erase(watches_, w); }

// Every descriptor the machine looks at is a watch: the key script, the
// console's keys, the lines and the attach point.
bool Machine::poll_descriptors(int timeout_ms) {
    poll_fds_.clear();
    poll_owners_.clear();
    for (Watch* w : watches_) {
        if (short ev = w->events()) {
            poll_fds_.push_back({w->fd(), ev, 0});
            poll_owners_.push_back(w);
        }
        if (int due = w->due_in_ms(); due >= 0 && (timeout_ms < 0 || due < timeout_ms)) timeout_ms = due;
    }
    int n = ::poll(poll_fds_.data(), poll_fds_.size(), timeout_ms);
    last_source_check_ms_ = clock.now_ms();
    // A signal woke the wait: a resize of the sysop's terminal is one, and
    // the console hears of it as a key.
    if (n < 0 && errno == EINTR && console->key_fd() >= 0) console->read_keys(keyboard);
    for (size_t i = 0; n > 0 && i < poll_fds_.size(); ++i)
        if (poll_fds_[i].revents) poll_owners_[i]->ready(poll_fds_[i].revents);
    bool gave = false;
    for (Watch* w : watches_)
        if (w->due_in_ms() == 0) gave = w->due() || gave;
    if (n <= 0 && !gave) return false;
    polls_ = {};
    note_pump_due();
    answer_start_ = true;
    return true;
}

void Machine::check_sources_due() {
    if (clock.now_ms() - last_source_check_ms_ >= 50 || clock.is_virtual()) poll_descriptors(0);
}

// Every wait starts and ends here: counted, the poll count fresh, and, when
// traced, why it began, how long it might and did last, and what ended it.
int64_t Machine::begin_wait() {
    ++sleeps_;
    polls_ = {};
    return clock.now_ms();
}

void Machine::end_wait(const char* why, int64_t start, int64_t deadline_ms, const char* woke) {
    if (deadline_ms == kNoDeadline)
        PC_TRACE(kTraceWaits, "%s: no deadline, %lld ms, ended by %s", why, (long long)(clock.now_ms() - start), woke);
    else
        PC_TRACE(kTraceWaits, "%s: up to %lld ms, %lld ms, ended by %s", why, (long long)(deadline_ms - start),
                 (long long)(clock.now_ms() - start), woke);
    service_point();
}

void Machine::tell_idle() {
    // An observer may remove itself (or another) while it is told.
    for (size_t i = 0; i < idle_observers_.size(); ++i) idle_observers_[i]->idle();
}

void Machine::remove_idle_observer(IdleObserver* o) {
    std::erase(idle_observers_, o);
    observed_ = !idle_observers_.empty();
}

void Machine::idle_wait(int64_t deadline_ms, const char* why) {
    int64_t start = begin_wait();
    tell_idle();
    flush();
    const char* woke = "the deadline";
    for (;;) {
        // A signal that came while the door drew ends the wait before it
        // begins (and the wake-up byte one that comes after this look).
        if (g_pending_signal) {
            woke = "a signal";
            break;
        }
        int64_t now = clock.now_ms();
        int timeout = deadline_ms == kNoDeadline ? -1
                      : clock.is_virtual()       ? 0
                                                 : int(deadline_ms > now ? deadline_ms - now : 0);
        if (poll_descriptors(timeout)) {
            woke = "a descriptor";
            break;
        }
        if (g_pending_signal) {
            woke = "a signal";
            break;
        }
        if (deadline_ms == kNoDeadline) continue;
        if (clock.is_virtual()) {
            clock.advance_to(deadline_ms);
            break;
        }
        if (clock.now_ms() >= deadline_ms) break;
    }
    end_wait(why, start, deadline_ms, woke);
}

void Machine::wait_until(int64_t deadline_ms) {
    while (clock.now_ms() < deadline_ms) idle_wait(deadline_ms, "delay");
}

int64_t Machine::capped(int64_t deadline_ms) const {
    // Modem lines that change with no descriptor event are looked at at
    // least once a second.
    for (const auto& l : lines)
        if (l && l->modem_lines_unwatched()) return std::min(deadline_ms, clock.now_ms() + 1000);
    return deadline_ms;
}

uint32_t Machine::line_state() {
    uint32_t state = 0;
    for (auto& l : lines) {
        state <<= 5;
        if (!l) continue;
        ModemLines ml = l->modem();
        state |=
            (l->has_input() ? 1u : 0) | (ml.dcd ? 2u : 0) | (ml.cts ? 4u : 0) | (ml.dsr ? 8u : 0) | (ml.ri ? 16u : 0);
    }
    return state;
}

void Machine::sleep_until(int64_t deadline_ms, const char* why) {
    deadline_ms = capped(deadline_ms);
    if (!clock.is_virtual()) {
        idle_wait(deadline_ms, why);
        return;
    }
    // On the virtual clock the sleep passes tick by tick, so that a test can
    // act at any moment of it; it is still one sleep.
    // A key that comes ends it, as on the real clock; one that was already
    // there and the program has not read does not (the sleep would end at
    // once, again and again, and the clock never move).
    int64_t start = begin_wait();
    uint32_t lines_before = line_state();
    uint64_t keys_before = keyboard.arrivals();
    const char* woke = "the deadline";
    for (;;) {
        tell_idle();
        flush();
        if (poll_descriptors(0) || g_pending_signal || keyboard.arrivals() != keys_before ||
            line_state() != lines_before) {
            woke = "an event";
            break;
        }
        clock.advance_to(std::min(clock.next_tick_ms(), deadline_ms));
        if (clock.now_ms() >= deadline_ms) break;
    }
    end_wait(why, start, deadline_ms, woke);
}

void Machine::announce(const std::string& text) {
    if (settings.console == ConsoleKind::None) {
        console->note(text);
        return;
    }
    uint32_t row = linear(text_segment(), 0);
    for (size_t i = 0; i < 80; ++i)
        mem.write16(row + uint32_t(i) * 2, uint16_t(0x0700 | (i < text.size() ? uint8_t(text[i]) : ' ')));
    note_memory_write(row, 160);
    flush();
}

bool Machine::take_key(BiosKey key) { return keyboard.take(key) || (attach_ && attach_->take_key(key)); }

void Machine::discard_keys() {
    if (console->key_fd() >= 0) console->read_keys(keyboard);
    while (!keyboard.empty()) keyboard.pop();
}

void Machine::flush() {
    for (auto& l : lines)
        if (l) l->flush();
    if (!screen_dirty_) return;
    screen_dirty_ = false;
    dump_dirty_ = true;
    uint32_t b = linear(layout::kBiosDataSeg, 0);
    ScreenState s{};
    s.cells = mem.data() + linear(text_segment(), 0);
    s.cursor_col = mem.read8(b + bda::kCursorPos);
    s.cursor_row = mem.read8(b + bda::kCursorPos + 1);
    s.cursor_visible = (mem.read8(b + bda::kCursorStart) & 0x20) == 0;
    if (text_touched_) console->present(s);
    if (attach_) attach_->present(s);
    // Once SIGHUP or SIGTERM has come the door is ending: the dump, a file
    // that can block (a FIFO), is not written again.
    if (!settings.screen_path.empty() && !hangup_signalled()) {
        dump_dirty_ = false;
        write_screen_dump(settings.screen_path, s.cells);
    }
}

void Machine::shutdown() {
    screen_dirty_ = screen_dirty_ || dump_dirty_;
    flush();
    for (auto& l : lines)
        if (l) l->close();
    if (attach_) {
        for (Watch* w : attach_->watches()) remove_watch(w);
        attach_.reset();  // the socket goes with the door
    }
    console->shutdown();
}

void trap_exits(bool on) { g_exits_trapped = on; }
bool exits_trapped() { return g_exits_trapped; }

Machine* current_machine = nullptr;

Machine& boot_from_environment() {
    try {
        boot_machine(settings_from_environment());
    } catch (const SettingError& e) {
        // Never down the caller's line: the descriptors the settings name
        // for one are the caller's, and so is whatever shares their file.
        std::vector<int> line_fds = given_line_fds();  // -c's, then PC_COMn's
        for (const char* v : {"PC_COM1", "PC_COM2", "PC_COM3", "PC_COM4"})
            if (const char* spec = std::getenv(v)) {
                if (!std::strncmp(spec, "stdio", 5)) line_fds.insert(line_fds.end(), {0, 1});
                else if (!std::strncmp(spec, "fd:", 3)) line_fds.push_back(std::atoi(spec + 3));
            }
        auto callers = [&](int fd) {
            return std::any_of(line_fds.begin(), line_fds.end(), [fd](int own) { return same_file(fd, own); });
        };
        std::string text = std::string(e.what()) + "\n";
        deliver_to_sysop(plain_text(text.data(), text.size()), {1, 2}, callers);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return *current_machine;
}

void boot_machine(const Settings& settings) {
    static bool exit_hook = false;
    if (current_machine) {
        // Another power-on in the same process: nothing of the last run's
        // program is left (a signal it had, its exit status).
        current_machine->shutdown();
        delete current_machine;
        current_machine = nullptr;
        g_pending_signal = 0;
        g_signalled = 0;
        clear_exit_status();
    }
    // The handlers come before the machine's lines, so that a signal while a
    // line connects ends the door its own way.
    install_signal_handlers(settings.console == ConsoleKind::Terminal);
    drain_signal_wake();
    current_machine = new Machine(settings);
    if (!exit_hook) {
        exit_hook = true;
        std::atexit(layer_exit);
    }
}

}  // namespace pc
