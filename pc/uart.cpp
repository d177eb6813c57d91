#include "uart.h"

#include <bit>

namespace pc {

namespace {

// Register offsets from the base address.
enum Register : uint16_t {
    kRbrThr = 0,  // divisor low byte while LCR.DLAB
    kIer = 1,     // divisor high byte while LCR.DLAB
    kIirFcr = 2,
    kLcr = 3,
    kMcr = 4,
    kLsr = 5,
    kMsr = 6,
    kScr = 7,
};

enum IerBits : uint8_t { kRxDataInt = 0x01, kThreInt = 0x02, kLineStatusInt = 0x04, kModemStatusInt = 0x08 };
enum IirValues : uint8_t {
    kNoInterrupt = 0x01,
    kLineStatus = 0x06,
    kRxData = 0x04,
    kCharTimeout = 0x0C,
    kThrEmpty = 0x02,
    kModemStatus = 0x00,
    kFifosEnabled = 0xC0,
};
enum FcrBits : uint8_t { kFifoEnable = 0x01, kRxReset = 0x02, kTxReset = 0x04, kTriggerMask = 0xC0 };
enum LcrBits : uint8_t { kDlab = 0x80 };
enum McrBits : uint8_t { kDtr = 0x01, kRts = 0x02, kOut1 = 0x04, kOut2 = 0x08, kLoop = 0x10 };
enum LsrBits : uint8_t { kDataReady = 0x01, kOverrun = 0x02, kThre = 0x20, kTemt = 0x40 };
enum MsrBits : uint8_t {
    // clang-format off
    kDeltaCts = 0x01, kDeltaDsr = 0x02, kTrailingRi = 0x04, kDeltaDcd = 0x08,
    kCts = 0x10, kDsr = 0x20, kRi = 0x40, kDcd = 0x80,
    // clang-format on
};

constexpr size_t kTriggers[4] = {1, 4, 8, 14};

}  // namespace

Uart::Uart(DeviceHost& m, InterruptControllers& pic, uint16_t base, int irq, int source)
    : m_(m), pic_(pic), base_(base), irq_(irq), source_(source) {}

// clang-format off
const Uart::Register Uart::kRegisters[8] = {
    /* kRbrThr (DLL) */ {reader<&Uart::read_data>, writer<&Uart::write_data>},
    /* kIer (DLM)    */ {reader<&Uart::read_ier>,  writer<&Uart::write_ier>},
    /* kIirFcr       */ {reader<&Uart::read_iir>,  writer<&Uart::write_fcr>},
    /* kLcr          */ {reader<&Uart::read_lcr>,  writer<&Uart::write_lcr>},
    /* kMcr          */ {reader<&Uart::read_mcr>,  writer<&Uart::write_mcr>},
    /* kLsr          */ {reader<&Uart::read_lsr>,  writer<&Uart::write_nothing>},
    /* kMsr          */ {reader<&Uart::read_msr>,  writer<&Uart::write_nothing>},
    /* kScr          */ {reader<&Uart::read_scr>,  writer<&Uart::write_scr>},
};
// clang-format on

void Uart::attach(PortBus& bus) {
    for (uint16_t r = 0; r < 8; ++r) bus.attach(uint16_t(base_ + r), this, kRegisters[r].read, kRegisters[r].write);
}

uint8_t Uart::read(uint16_t port) { return kRegisters[(port - base_) & 7].read(*this, port); }
void Uart::write(uint16_t port, uint8_t value) { kRegisters[(port - base_) & 7].write(*this, port, value); }

void Uart::set_irq(int irq) {
    pic_.set_line(irq_, false, source_);
    irq_ = irq;
    if (level_) pic_.set_line(irq_, true, source_);
}

size_t Uart::fifo_capacity() const { return (fcr_ & kFifoEnable) ? kFifoSize : 1; }
size_t Uart::trigger_level() const { return (fcr_ & kFifoEnable) ? kTriggers[fcr_ >> 6] : 1; }

// On the path of every byte (the driver reads MSR for the carrier and CTS
// before each): inlined here, the deltas worked out only when a line moved.
inline void Uart::take_modem_lines() {
    ModemLines ml = line_ ? line_->modem() : ModemLines{};
    if (std::bit_cast<uint32_t>(ml) != std::bit_cast<uint32_t>(lines_)) modem_lines_differ(ml);  // else as they were
}

// Off the path: the lines other than at the last look.
void Uart::modem_lines_differ(ModemLines ml) {
    lines_ = ml;
    uint8_t now = uint8_t((ml.cts ? kCts : 0) | (ml.dsr ? kDsr : 0) | (ml.ri ? kRi : 0) | (ml.dcd ? kDcd : 0));
    if (now != (msr_ & 0xF0)) modem_lines_moved(now);
}

void Uart::modem_lines_moved(uint8_t now) {
    uint8_t changed = uint8_t((msr_ ^ now) & 0xF0);
    uint8_t deltas = msr_ & 0x0F;
    if (changed & kCts) deltas |= kDeltaCts;
    if (changed & kDsr) deltas |= kDeltaDsr;
    if ((changed & kRi) && !(now & kRi)) deltas |= kTrailingRi;
    if (changed & kDcd) deltas |= kDeltaDcd;
    if (deltas != (msr_ & 0x0F)) recheck_ = true;
    msr_ = uint8_t(now | deltas);
}

// The usual case on the path of every byte, inlined into the status reads:
// nothing come, nothing held, no modem interrupt to look for.
inline bool Uart::pump_if_needed() {
    if (!own_ || (rx_count_ == 0 && !(ier_ & kModemStatusInt) && !own_->has_input())) return false;
    return take_from_line();
}

bool Uart::pump() { return pump_if_needed(); }

bool Uart::take_from_line() {
    size_t cap = fifo_capacity();
    bool got = false;
    while (rx_count_ < cap && line_->has_input()) {
        rx_[(rx_first_ + rx_count_) % kFifoSize] = line_->take_input();
        ++rx_count_;
        got = true;
    }
    if (got) m_.note_progress();
    // Modem lines are looked at when the program reads MSR, and here only
    // when they can interrupt.
    if (ier_ & kModemStatusInt) take_modem_lines();
    // Bytes waiting below the trigger interrupt once no more are coming.
    if (got || rx_count_) recheck_ = true;
    update_interrupt();
    return (ier_ & kModemStatusInt) || line_->has_input() || rx_count_;
}

uint8_t Uart::identify() const {
    if ((ier_ & kLineStatusInt) && overrun_) return kLineStatus;
    if ((ier_ & kRxDataInt) && rx_count_) {
        if (rx_count_ >= trigger_level()) return kRxData;
        // Below the trigger with nothing more coming: the character time-out.
        if (!line_ || !line_->has_input()) return kCharTimeout;
    }
    if ((ier_ & kThreInt) && thre_pending_) return kThrEmpty;
    if ((ier_ & kModemStatusInt) && (msr_ & 0x0F)) return kModemStatus;
    return kNoInterrupt;
}

void Uart::decide_interrupt() {
    recheck_ = false;
    bool level = (mcr_ & kOut2) && identify() != kNoInterrupt;
    if (level == level_) return;
    level_ = level;
    pic_.set_line(irq_, level, source_);
}

// Reading the data, the identification or a status can change what the
// UART asks for: each of those reads ends by deciding the interrupt output.

uint8_t Uart::read_data() {
    if (lcr_ & kDlab) return dll_;
    if (rx_count_) {
        last_rx_ = rx_[rx_first_];
        rx_first_ = uint8_t((rx_first_ + 1) % kFifoSize);
        --rx_count_;
        recheck_ = true;
        if (pump_if_needed()) m_.note_pump_due();
    }
    update_interrupt();
    return last_rx_;
}

uint8_t Uart::read_ier() { return (lcr_ & kDlab) ? dlm_ : ier_; }

uint8_t Uart::read_iir() {
    uint8_t v = identify();
    if (v == kThrEmpty) {
        thre_pending_ = false;
        recheck_ = true;
    }
    if (fcr_ & kFifoEnable) v |= kFifosEnabled;
    update_interrupt();
    return v;
}

uint8_t Uart::read_lsr() {
    m_.check_sources_if_due();
    if (pump_if_needed()) m_.note_pump_due();
    bool room = !own_ || own_->can_output();
    uint8_t v = uint8_t((rx_count_ ? kDataReady : 0) | (overrun_ ? kOverrun : 0) | (room ? kThre | kTemt : 0));
    if (overrun_) {
        overrun_ = false;
        recheck_ = true;
    }
    if (!room) m_.note_poll(Poll::LineStatus);
    update_interrupt();
    return v;
}

uint8_t Uart::read_msr() {
    m_.check_sources_if_due();
    take_modem_lines();
    uint8_t v = msr_;
    if (v & 0x0F) {
        msr_ &= 0xF0;  // reading clears the deltas
        recheck_ = true;
    } else {
        m_.note_poll(Poll::ModemStatus);  // nothing changed since the last look
    }
    update_interrupt();
    return v;
}

// What the pump does depends on the interrupt enables, the FIFO and
// whether the line is open; a byte sent or a format set changes none.

void Uart::write_data(uint8_t value) {
    if (lcr_ & kDlab) {
        dll_ = value;
        if (line_ && divisor()) line_->set_rate(115200L / divisor());
        return;
    }
    if (own_ && own_->can_output()) {
        own_->output(value);
        if (m_.take_answer_start()) own_->flush();
    }
    if (!thre_pending_) {
        thre_pending_ = true;  // the byte left at once: the holding register is empty again
        recheck_ = true;
        update_interrupt();
    }
}

void Uart::write_ier(uint8_t value) {
    if (lcr_ & kDlab) {
        dlm_ = value;
        if (line_ && divisor()) line_->set_rate(115200L / divisor());
        return;
    }
    if ((value & kThreInt) && !(ier_ & kThreInt)) thre_pending_ = true;
    ier_ = value & 0x0F;
    recheck_ = true;
    update_interrupt();
    m_.note_pump_due();
}

void Uart::write_fcr(uint8_t value) {
    // With the FIFOs off the receiver holds one byte; what it holds
    // already is still read out, not thrown away.
    if (value & kRxReset) rx_count_ = 0;
    fcr_ = (value & kFifoEnable) ? uint8_t(value & (kFifoEnable | kTriggerMask)) : 0;
    recheck_ = true;
    update_interrupt();
    m_.note_pump_due();
}

void Uart::write_lcr(uint8_t value) {
    lcr_ = value;
    if (line_) line_->set_format(value);
}

void Uart::write_mcr(uint8_t value) {
    uint8_t before = mcr_;
    mcr_ = value & 0x1F;
    if (mcr_ == before) return;
    if (line_ && ((before ^ mcr_) & (kDtr | kRts))) {
        if ((mcr_ & kDtr) && !(before & kDtr)) {
            m_.open_caller_line(line_);
        }
        line_->set_dtr_rts(mcr_ & kDtr, mcr_ & kRts);
    }
    recheck_ = true;
    update_interrupt();
    m_.note_pump_due();
}

}  // namespace pc
