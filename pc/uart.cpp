#include "uart.h"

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

constexpr size_t kFifoSize = 16;
constexpr size_t kTriggers[4] = {1, 4, 8, 14};

}  // namespace

Uart::Uart(DeviceHost& m, InterruptControllers& pic, uint16_t base, int irq, int source)
    : m_(m), pic_(pic), base_(base), irq_(irq), source_(source) {}

void Uart::set_irq(int irq) {
    pic_.set_line(irq_, false, source_);
    irq_ = irq;
    if (level_) pic_.set_line(irq_, true, source_);
}

size_t Uart::fifo_capacity() const { return (fcr_ & kFifoEnable) ? kFifoSize : 1; }
size_t Uart::trigger_level() const { return (fcr_ & kFifoEnable) ? kTriggers[fcr_ >> 6] : 1; }

void Uart::take_modem_lines() {
    ModemLines ml = line_ ? line_->modem() : ModemLines{};
    uint8_t now = uint8_t((ml.cts ? kCts : 0) | (ml.dsr ? kDsr : 0) | (ml.ri ? kRi : 0) | (ml.dcd ? kDcd : 0));
    uint8_t changed = uint8_t((msr_ ^ now) & 0xF0);
    uint8_t deltas = msr_ & 0x0F;
    if (changed & kCts) deltas |= kDeltaCts;
    if (changed & kDsr) deltas |= kDeltaDsr;
    if ((changed & kRi) && !(now & kRi)) deltas |= kTrailingRi;
    if (changed & kDcd) deltas |= kDeltaDcd;
    msr_ = uint8_t(now | deltas);
}

bool Uart::pump() {
    if (!line_ || released_) return false;
    // The usual case on the path of every byte: nothing come, nothing held,
    // no modem interrupt to look for.
    if (rx_.empty() && !(ier_ & kModemStatusInt) && !line_->has_input()) return false;
    size_t cap = fifo_capacity();
    bool got = false;
    while (rx_.size() < cap && line_->has_input()) {
        rx_.push_back(line_->take_input());
        got = true;
    }
    if (got) m_.note_progress();
    // Modem lines are looked at when the program reads MSR, and here only
    // when they can interrupt.
    if (ier_ & kModemStatusInt) take_modem_lines();
    if (got || (ier_ & kModemStatusInt) || !rx_.empty()) update_interrupt();
    return (ier_ & kModemStatusInt) || line_->has_input() || !rx_.empty();
}

uint8_t Uart::identify() const {
    if ((ier_ & kLineStatusInt) && overrun_) return kLineStatus;
    if ((ier_ & kRxDataInt) && !rx_.empty()) {
        if (rx_.size() >= trigger_level()) return kRxData;
        // Below the trigger with nothing more coming: the character time-out.
        if (!line_ || !line_->has_input()) return kCharTimeout;
    }
    if ((ier_ & kThreInt) && thre_pending_) return kThrEmpty;
    if ((ier_ & kModemStatusInt) && (msr_ & 0x0F)) return kModemStatus;
    return kNoInterrupt;
}

void Uart::update_interrupt() {
    bool level = (mcr_ & kOut2) && identify() != kNoInterrupt;
    if (level == level_) return;
    level_ = level;
    pic_.set_line(irq_, level, source_);
}

uint8_t Uart::read(uint16_t port) {
    uint8_t v = 0xFF;
    switch (Register(port - base_)) {
        case kRbrThr:
            if (lcr_ & kDlab) {
                v = dll_;
                break;
            }
            if (!rx_.empty()) {
                last_rx_ = rx_.front();
                rx_.pop_front();
                if (pump()) m_.note_pump_due();
            }
            v = last_rx_;
            break;
        case kIer: return (lcr_ & kDlab) ? dlm_ : ier_;
        case kIirFcr:
            v = identify();
            if (v == kThrEmpty) thre_pending_ = false;
            if (fcr_ & kFifoEnable) v |= kFifosEnabled;
            break;
        case kLcr: return lcr_;
        case kMcr: return mcr_;
        case kLsr: {
            m_.check_sources_if_due();
            if (pump()) m_.note_pump_due();
            bool room = !line_ || released_ || line_->can_output();
            v = uint8_t((rx_.empty() ? 0 : kDataReady) | (overrun_ ? kOverrun : 0) | (room ? kThre | kTemt : 0));
            overrun_ = false;
            if (!room) m_.note_poll(Poll::LineStatus);
            break;
        }
        case kMsr:
            m_.check_sources_if_due();
            take_modem_lines();
            v = msr_;
            msr_ &= 0xF0;                                      // reading clears the deltas
            if (!(v & 0x0F)) m_.note_poll(Poll::ModemStatus);  // nothing changed since the last look
            break;
        case kScr: return scr_;
    }
    // Reading the data, the identification or a status can change what
    // the UART asks for.
    update_interrupt();
    return v;
}

void Uart::write(uint16_t port, uint8_t value) {
    const Register reg = Register(port - base_);
    switch (reg) {
        case kRbrThr:
            if (lcr_ & kDlab) {
                dll_ = value;
                if (line_ && divisor()) line_->set_rate(115200L / divisor());
                break;
            }
            if (line_ && !released_ && line_->can_output()) {
                line_->output(value);
                if (m_.take_answer_start()) line_->flush();
            }
            thre_pending_ = true;  // the byte left at once: the holding register is empty again
            break;
        case kIer:
            if (lcr_ & kDlab) {
                dlm_ = value;
                if (line_ && divisor()) line_->set_rate(115200L / divisor());
                break;
            }
            if ((value & kThreInt) && !(ier_ & kThreInt)) thre_pending_ = true;
            ier_ = value & 0x0F;
            break;
        case kIirFcr:
            // With the FIFOs off the receiver holds one byte; what it holds
            // already is still read out, not thrown away.
            if (value & kRxReset) rx_.clear();
            fcr_ = (value & kFifoEnable) ? uint8_t(value & (kFifoEnable | kTriggerMask)) : 0;
            break;
        case kLcr:
            lcr_ = value;
            if (line_) line_->set_format(value);
            break;
        case kMcr: {
            uint8_t before = mcr_;
            mcr_ = value & 0x1F;
            if (mcr_ == before) return;
            if (line_ && ((before ^ mcr_) & (kDtr | kRts))) {
                if ((mcr_ & kDtr) && !(before & kDtr)) {
                    m_.open_caller_line(line_);
                }
                line_->set_dtr_rts(mcr_ & kDtr, mcr_ & kRts);
            }
            break;
        }
        case kScr: scr_ = value; break;
        default: break;
    }
    update_interrupt();
    // What the pump does depends on the interrupt enables, the FIFO and
    // whether the line is open; a byte sent or a format set changes none.
    if (reg == kIer || reg == kIirFcr || reg == kMcr) m_.note_pump_due();
}

}  // namespace pc
