// The machine: memory, port bus, CPU, clock, keyboard and console, with the
// points at which devices run and interrupts are delivered, and the idle
// wait that blocks instead of spinning.
#pragma once

#include <poll.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bus.h"
#include "clock.h"
#include "console.h"
#include "cpu.h"
#include "keyboard.h"
#include "memory.h"
#include "settings.h"

namespace pc {

// A SIGHUP or SIGTERM not yet acted on (set by the handler).
extern volatile std::sig_atomic_t g_pending_signal;
// The handler also writes a byte here: a poll that watches it ends on a
// signal that comes at any moment before or during it. Drained by the
// machine's waits (or by whoever polls it on their own).
int signal_wake_fd();
void drain_signal_wake();

// A wait's deadline when only an event ends it (a line typed on standard
// input): the clock, virtual or real, is not moved on for it.
constexpr int64_t kNoDeadline = INT64_MAX;

class AttachPoint;
class InterruptControllers;
class Line;
class Uart;

// A descriptor the idle wait watches on behalf of a device.
class Watch {
   public:
    virtual ~Watch() = default;
    virtual int fd() const = 0;
    virtual short events() const = 0;  // 0: not now
    virtual void ready(short revents) = 0;
    // Work of its own that waits for no descriptor (keys held until the
    // keyboard has room, the rest of a key's bytes given up on): in how
    // many milliseconds it is due, -1 never. A wait lasts no longer.
    virtual int due_in_ms() const { return -1; }
    // Called once it is due; true when it gave the program something (a
    // key), which ends a wait as a ready descriptor does.
    virtual bool due() { return false; }
};

// What a program looks at when it polls.
enum class Poll : unsigned {
    Keyboard,
    TimeOfDay,
    TickCount,
    ProgramClock,
    LineStatus,
    ModemStatus,
    Fossil,
    Kinds,
};

// Each kind of look, in the order of Poll: its name for the trace, and
// whether it can make a poll loop (see the rule at Machine::looked).
struct Look {
    const char* name;
    bool makes_a_wait;
};
inline constexpr Look kLooks[] = {
    {"the keys", true},         {"the time of day", true},   {"the tick count", true},     {"the program clock", true},
    {"the line status", false}, {"the modem status", false}, {"the FOSSIL status", false},
};
static_assert(std::size(kLooks) == size_t(Poll::Kinds));

// Told what the program does while it has nothing to do: each idle point
// (the start of a wait, each tick of a virtual sleep) and each look that
// found nothing new (note_poll), before the look may become a wait. A
// board's run has none; a scripted caller or a profiler is one.
class IdleObserver {
   public:
    virtual ~IdleObserver() = default;
    virtual void idle() {}
    virtual void polled(Poll /*what*/) {}
};

// The side of the machine a device sees - the UART, the FOSSIL driver and
// the lines that wait for their caller: what it reports (progress, a pump
// due, a look that found nothing) and the little it asks (the caller's line
// opened, a tick's wait, a line for the sysop).
class DeviceHost {
   public:
    // The program did something (a byte taken, a port or memory written):
    // looks since then are not a poll loop.
    void note_progress() { polls_ = {}; }
    // A UART's registers changed, or its line may have bytes: the next
    // service point lets the UARTs look.
    void note_pump_due() {
        pump_due_ = true;
        regate();
    }
    // The first byte a line is given after a wait that something ended (a
    // key, a byte) goes out at once: the start of the answer does not wait
    // for the rest of it.
    bool take_answer_start() {
        bool was = answer_start_;
        answer_start_ = false;
        return was;
    }
    // The line the door opened, if any: the UART (DTR raised) and the FOSSIL
    // driver (initialised) both open it here.
    Line* caller_line() const { return caller_line_; }
    void open_caller_line(Line* line);
    // The program looked at something and found nothing new (the rule for
    // when that becomes a wait is at Machine::looked). A look at the line or
    // modem status is on the path of every byte: unless an observer is told
    // of it, it costs a test.
    void note_poll(Poll what) {
        if (observed_ || kLooks[size_t(what)].makes_a_wait) looked(what);
    }
    // Looks at the descriptors without blocking when the last look is a
    // tick old (a busy program still sees keys and bytes). On the real
    // clock, the clock itself is read only every 256th call: this too is on
    // the path of every byte (two calls a byte), and a read of the clock
    // costs as much as a byte's whole way to the line; 256 calls are some
    // microseconds, far inside the tick.
    void check_sources_if_due() {
        if (!virtual_clock_ && (++due_calls_ & 255) != 0) return;
        check_sources_due();
    }
    // Signals acted on, the UARTs' lines looked at, interrupts delivered.
    virtual void service_point() = 0;
    // What COMn (0-3) is connected to, or null.
    virtual Line* line(int n) = 0;
    // COMn's line taken from its UART (the FOSSIL driver has it now).
    virtual Line* claim_line(int n) = 0;
    // Nothing to do until the next timer tick (or something comes).
    virtual void wait_a_tick(const char* why) = 0;
    // The machine's one wait, for a device that waits for something of its
    // own (the answer to a line's probe, a caller to come): until a watched
    // descriptor is ready, the deadline (on the machine's clock) or a
    // signal, traced as every wait is.
    virtual void wait_for(int64_t deadline_ms, const char* why) = 0;
    // The program has nothing to do before the deadline unless something
    // comes: sleeps across ticks, ending at once on a key, a line's byte,
    // modem change or hang-up, or a signal.
    virtual void sleep_until(int64_t deadline_ms, const char* why) = 0;
    // The machine's clock (virtual in tests), in milliseconds.
    virtual int64_t now_ms() const = 0;
    // The screen drawn and the lines' output sent.
    virtual void flush() = 0;
    // A line of the machine's own for the sysop while the program waits in
    // it (a listener waiting for its caller): drawn on row 1 of the screen,
    // or written on standard error when there is no screen.
    virtual void announce(const std::string& text) = 0;
    // Throws away the keys the sysop typed so far.
    virtual void discard_keys() = 0;

   protected:
    ~DeviceHost() = default;
    virtual void looked(Poll what) = 0;
    virtual void check_sources_due() = 0;
    // Polls of each kind since the last progress, in one word: progress (a
    // port or memory written, on the path of every byte) clears it in one
    // store.
    alignas(8) std::array<uint8_t, 8> polls_{};
    static_assert(size_t(Poll::Kinds) <= 8);
    bool observed_ = false;  // an idle observer is told of every look
    bool virtual_clock_ = false;
    unsigned due_calls_ = 0;
    void set_pump_due(bool due) {
        pump_due_ = due;
        regate();
    }
    void set_interrupt_due(bool due) {
        interrupt_due_ = due;
        regate();
    }
    // The service point's work, decided here alone whenever a part of it
    // changes, so that the gate of every port access tests one flag.
    void regate() { work_ = !program_on_line_ && (pump_due_ || interrupt_due_); }
    bool pump_due_ = true;
    bool interrupt_due_ = false;    // the CPU's: a request waits that may be delivered now
    bool program_on_line_ = false;  // a program has the caller's line: the UARTs stand aside
    bool work_ = true;              // pumping or an interrupt due, with no program on the line
    bool answer_start_ = false;
    Line* caller_line_ = nullptr;
};

// The side of the machine's screen the video service sees: where the text
// is (by the mode in the BIOS data area), and a cursor or screen changed
// (drawn at the next flush).
class ScreenHost {
   public:
    virtual uint16_t text_segment() const = 0;
    virtual void note_cursor_change() = 0;

   protected:
    ~ScreenHost() = default;
};

class Machine final : public DeviceHost, public ScreenHost {
   public:
    explicit Machine(const Settings& settings);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Settings settings;
    Memory mem;
    PortBus bus;
    Cpu cpu;
    Clock clock;
    Keyboard keyboard;
    std::unique_ptr<Console> console;
    std::unique_ptr<InterruptControllers> pic;
    std::unique_ptr<Uart> uarts[4];  // COM1 to COM4
    std::unique_ptr<Line> lines[4];  // what each is connected to

    // Every port access, service call, clock read and wait passes here: the
    // UARTs take what their lines have (when something may have come) and
    // pending interrupts are delivered.
    void service_point() override {
        if (service_due()) serve();
    }
    // Something for a service point to do: a signal to act on, the UARTs
    // to look at, or an interrupt to deliver. Usually nothing: a port access
    // tests this and goes straight to the device.
    bool service_due() const { return signal_pending() || work_; }
    // While a program runs on the caller's line the door's own reading of
    // the line is paused: a wait's end acts on signals only (no UART takes
    // the line's bytes, no interrupt is delivered).
    void set_program_on_line(bool on) {
        program_on_line_ = on;
        regate();
    }
    // Acts on a SIGHUP or SIGTERM that has come (the lines lose carrier).
    void take_signals() {
        if (signal_pending()) handle_signal();
    }
    // A SIGHUP or SIGTERM has come and not been acted on yet.
    static bool signal_pending() { return g_pending_signal != 0; }
    static bool hangup_signalled();  // one has come, acted on or not
    // The descriptor is (a descriptor of the same file as) a line's.
    bool is_callers(int fd) const;
    // Flushes the screen and the lines, then blocks until a watched
    // descriptor is ready or the deadline (epoch ms, or kNoDeadline) has come.
    void idle_wait(int64_t deadline_ms, const char* why = "wait");
    void wait_until(int64_t deadline_ms);
    void sleep_until(int64_t deadline_ms, const char* why) override;
    void check_sources_now() { poll_descriptors(0); }
    // The key, taken out of the keyboard buffer or the keys waiting for it;
    // false when the sysop has not pressed it.
    bool take_key(BiosKey key);
    AttachPoint* attach_point() const { return attach_.get(); }
    // How many times the machine has gone to sleep (each one costs the host
    // a wake-up when it ends).
    uint64_t sleeps() const { return sleeps_; }

    // On the path of every character shown (its cell, then the cursor):
    // the text buffers lie above every other area, and the cursor the
    // screen is drawn with is set as the BIOS keeps it (a program's teletype
    // steps it so, without a call per character).
    void note_memory_write(uint32_t lin, size_t n) {
        polls_ = {};
        uint32_t end = lin + uint32_t(n);
        constexpr uint32_t kCursor = linear(layout::kBiosDataSeg, bda::kCursorPos);
        if (end > linear(layout::kMonoTextSeg, 0)) note_text_write(lin, end);
        else if (lin < kCursor + 2 && end > kCursor) screen_dirty_ = true;
    }
    void note_cursor_change() override { screen_dirty_ = true; }
    void note_screen_change() { screen_dirty_ = true; }
    void refresh_tick_count();
    uint16_t text_segment() const override;

    // Connects COMn (0-3) to a line, replacing what it had.
    void attach_line(int n, std::unique_ptr<Line> line);
    // PC_ATTACH with %N in it: the attach point opened once the call's node
    // is known, at the path with the node in place of each %N (throws
    // SettingError as at boot).
    void attach_point_for_node(int node);

    void add_watch(Watch* w) { watches_.push_back(w); }
    void remove_watch(Watch* w);
    // Called on SIGHUP and SIGTERM; a listener that returns true has turned
    // the signal into a loss of carrier. With none, the program exits.
    void add_hangup_listener(std::function<bool()> f) { hangup_listeners_.push_back(std::move(f)); }

    void announce(const std::string& text) override;
    void discard_keys() override;
    Line* line(int n) override { return lines[n].get(); }
    Line* claim_line(int n) override;
    void wait_a_tick(const char* why) override { idle_wait(clock.next_tick_ms(), why); }
    void wait_for(int64_t deadline_ms, const char* why) override { idle_wait(deadline_ms, why); }
    int64_t now_ms() const override { return clock.now_ms(); }

    // Draws the screen and writes the screen dump if anything changed.
    void flush() override;
    // Gives the console back (the last step of every exit).
    void shutdown();

    void add_idle_observer(IdleObserver* o) {
        idle_observers_.push_back(o);
        observed_ = true;
    }
    void remove_idle_observer(IdleObserver* o);

    // State of the CGA mode-select port, kept for the video service.
    uint8_t cga_mode_select = 0x29;
    // DOS's current drive (0 = A:), C: at power-on.
    int current_drive = 2;

   private:
    void serve();
    void note_text_write(uint32_t lin, uint32_t end);
    void looked(Poll what) override;
    void check_sources_due() override;
    bool poll_descriptors(int timeout_ms);
    void pump_uarts();
    int64_t begin_wait();
    void end_wait(const char* why, int64_t start, int64_t deadline_ms, const char* woke);
    int64_t capped(int64_t deadline_ms) const;
    uint32_t line_state();  // input and modem lines of every line, for a virtual sleep
    void handle_signal();
    void tell_idle();

    int64_t last_source_check_ms_ = 0;
    uint64_t sleeps_ = 0;
    bool unannounced_lines_ = false;  // a line whose bytes come with no watch
    bool screen_dirty_ = false;
    bool dump_dirty_ = false;
    bool text_touched_ = false;
    bool hung_up_ = false;
    std::unique_ptr<Watch> key_watches_[2];  // the key script's and the console's
    std::unique_ptr<Watch> signal_watch_;    // the signal handler's wake-up
    std::vector<Watch*> watches_;
    std::vector<IdleObserver*> idle_observers_;
    std::vector<pollfd> poll_fds_;  // kept from wait to wait: no allocation per wait
    std::vector<Watch*> poll_owners_;
    std::vector<std::function<bool()>> hangup_listeners_;
    std::vector<std::unique_ptr<PortDevice>> devices_;
    std::unique_ptr<AttachPoint> attach_;
    void open_attach_point(const std::string& path);
    std::vector<Uart*> connected_;
};

// For the fuzz targets, which run the program many times in one process:
// while trapped, the program's exit (pc_exit) throws ProgramExit instead.
struct ProgramExit {
    int code;
};
void trap_exits(bool on);
bool exits_trapped();

// The machine of this process, booted from the environment on first use (a
// bad setting ends the program with a one-line message and exit code 1).
extern Machine* current_machine;
[[gnu::cold]] Machine& boot_from_environment();
inline Machine& machine() {
    if (current_machine) [[likely]]
        return *current_machine;
    return boot_from_environment();
}
// Replaces the machine (tests).
void boot_machine(const Settings& settings);
void clear_exit_status();  // the program's exit status back to 0 (api.cpp)
void leave_signals();      // pc_leave_signals: no handlers for the ending signals

// The layer's services, each installed into its vector by the machine.
// The side of the machine the video service sees: memory (the BIOS data
// area and the text), the CGA mode-select port's state, the adapter and
// the screen.
struct VideoSide {
    Memory& mem;
    uint8_t& cga_mode_select;
    const Adapter& adapter;
    ScreenHost& screen;
};
void install_video_service(Cpu& cpu, VideoSide side);
// The side of the machine the keyboard service sees: the keyboard buffer
// and the device side (a look that found nothing, progress, the sleep of a
// key read).
struct KeyboardSide {
    Keyboard& keyboard;
    DeviceHost& host;
};
void install_keyboard_service(Cpu& cpu, KeyboardSide side);
// The side of the machine the DOS service sees: memory, the interrupt
// vectors, the clock's local time, the settings (the drives, the host
// chosen), the current drive and the device side (a service point, a look
// that found nothing).
struct DosSide {
    Memory& mem;
    Cpu& cpu;
    Clock& clock;
    const Settings& settings;
    int& current_drive;
    DeviceHost& host;
};
void install_dos_service(Cpu& cpu, DosSide side);
// The side of the machine the multitasker's calls see: the host chosen and
// the device side (a service point, a tick's wait).
struct MultitaskerSide {
    const Host& chosen;
    DeviceHost& host;
};
void install_multitasker_services(Cpu& cpu, MultitaskerSide side);
// The FOSSIL driver sees the device side; its entry's signature is written
// into memory.
void install_fossil_service(Cpu& cpu, Memory& mem, DeviceHost& host);
std::unique_ptr<PortDevice> make_cga_device(uint8_t& mode_select);

}  // namespace pc
