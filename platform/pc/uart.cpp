#include "platform/pc/uart.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <chrono>
#include <string>

namespace pc {

using namespace uart_map;

namespace {

constexpr int kTriggerLevels[4] = {1, 4, 8, 14};

std::uint64_t SteadyNanos() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

// Out of line, so that the chip's call through the line's table is not
// preceded on every byte by a test for this default.
bool LineBackend::TrySend(std::uint8_t byte) {
    if (!CanSend()) return false;
    Send(byte);
    return true;
}

bool ParseUartModel(std::string_view text, UartModel* model) {
    std::string t(text);
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "8250")
        *model = UartModel::k8250;
    else if (t == "16450")
        *model = UartModel::k16450;
    else if (t == "16550")
        *model = UartModel::k16550;
    else if (t == "16550A")
        *model = UartModel::k16550A;
    else
        return false;
    return true;
}

const char* UartModelName(UartModel model) {
    switch (model) {
        case UartModel::k8250:
            return "8250";
        case UartModel::k16450:
            return "16450";
        case UartModel::k16550:
            return "16550";
        case UartModel::k16550A:
            return "16550A";
    }
    return "?";
}

Uart::Uart(UartModel model, std::uint16_t base, int irq, UartPath path)
    : model_(model),
      base_(base),
      irq_(irq),
      fast_(path == UartPath::kFast),
      clock_(&SteadyNanos),
      irq_pin_(DecodeIrqPin(irq)) {
    UpdateQuietEpoch();
}

Uart::~Uart() {
    Unplug();
}

void Uart::Connect(LineBackend* line) {
    line_ = line;
    UpdateDirectLine();
    const std::uint32_t* epoch = line_ ? line_->ModemEpoch() : nullptr;
    epoch_known_ = epoch != nullptr;
    modem_epoch_ = epoch_known_ ? epoch : &no_epoch_;
    SetSeenEpoch();
    outputs_known_ = false;
    // The lines the new backend reports are where the chip starts from: no
    // change is seen for them.
    if (!Loopback())
        regs_.msr_lines = line_ ? static_cast<std::uint8_t>(line_->ModemInputs() & 0xF0) : 0;
    // The line is told the outputs at the first write of modem control, not
    // here: connecting never drops DTR on a caller.
    UpdateIrq();
}

void Uart::Plug() {
    if (plugged_) return;
    AttachIo(base_, 8, this);
    if (fast_) detail::OfferDirectUart(this);
    AddPump(this);
    plugged_ = true;
    // The controller may be fresh (after a machine reset): drive the line
    // from scratch.
    driving_irq_ = irq_level_ = false;
    steady_level_ = kNotSteady;
    UpdateIrq();
}

void Uart::Unplug() {
    if (!plugged_) return;
    detail::WithdrawDirectUart(this);
    DetachIo(this);
    RemovePump(this);
    if (driving_irq_ && irq_ >= 0) SetIrqLine(irq_, false);
    driving_irq_ = irq_level_ = false;
    steady_level_ = kNotSteady;
    plugged_ = false;
}

void Uart::PresetLineFormat(std::uint16_t divisor, std::uint8_t line_control) {
    regs_.dll = static_cast<std::uint8_t>(divisor & 0xFF);
    regs_.dlm = static_cast<std::uint8_t>(divisor >> 8);
    regs_.lcr = static_cast<std::uint8_t>(line_control & kLcrFormat);
    UpdateQuiet();
    told_divisor_ = divisor;
    told_format_ = regs_.lcr;
}

void Uart::PresetModemControl(std::uint8_t mcr) {
    regs_.mcr = static_cast<std::uint8_t>(mcr & 0x0F);
    UpdateDirectLine();
    steady_level_ = kNotSteady;
}

void Uart::PresetFifo(int trigger_level) {
    if (model_ != UartModel::k16550A) return;
    int bits = trigger_level >= 14 ? 3 : trigger_level >= 8 ? 2 : trigger_level >= 4 ? 1 : 0;
    SetFifoOn(true);
    SetTrigger(kTriggerLevels[bits]);
    regs_.fcr = static_cast<std::uint8_t>(bits << 6 | 0x01);
}

void Uart::SetPacing(bool on) {
    pacing_ = on;
    UpdateDirectLine();
    std::uint64_t now = Now();
    tx_busy_until_ = now;
    tx_emptied_ = now;
    rx_next_ = now;
    rx_last_activity_ = now;
}

void Uart::SetClock(NanoClock clock) {
    clock_ = clock ? std::move(clock) : NanoClock(&SteadyNanos);
    last_now_ = ahead_ = 0;
    SetPacing(pacing_);
}

std::uint64_t Uart::CharacterTime() const {
    std::uint32_t divisor = Divisor() ? Divisor() : 0x10000u;
    std::uint8_t lcr = regs_.lcr;
    // Start bit, data bits, parity bit, stop bits (1.5 counted as 2).
    std::uint32_t bits = 1 + 5 + (lcr & kLcrWordLength) + ((lcr & kLcrParityEnable) ? 1 : 0) +
                         ((lcr & kLcrTwoStopBits) ? 2 : 1);
    return static_cast<std::uint64_t>(bits) * divisor * kTimePerBitAtDivisorOne;
}

// ---- Registers ----------------------------------------------------------

std::uint8_t Uart::Read(int offset) {
    return IoRead(static_cast<std::uint16_t>(base_ + (offset & 7)));
}

void Uart::Write(int offset, std::uint8_t value) {
    IoWrite(static_cast<std::uint16_t>(base_ + (offset & 7)), value);
}

std::uint8_t Uart::IoRead(std::uint16_t port) {
    return ReadAt((port - base_) & 7);
}

void Uart::IoWrite(std::uint16_t port, std::uint8_t value) {
    WriteAt((port - base_) & 7, value);
}

// The general path of an access ends the same way for every register: what
// the holding register took goes to the line, the modem inputs are looked at
// when the line says they may have changed, and the request line follows the
// state when the access (or that work) changed anything an interrupt depends
// on. The request line only ever moves here and in the pumps, so an access
// that changed nothing leaves it at the level the state already asks for.
std::uint8_t Uart::ReadRegister(int reg) {
    AccessTime now(*this);
    std::uint8_t value = 0xFF;
    const bool dlab = (regs_.lcr & kLcrDivisorLatch) != 0;
    bool changed = false;
    switch (reg) {
        case uart_map::kRegData:
            if (dlab) {
                value = regs_.dll;
            } else {
                value = ReadReceive(now);
                changed = true;
            }
            break;
        case uart_map::kRegInterruptEnable:
            value = dlab ? regs_.dlm : regs_.ier;
            break;
        case uart_map::kRegInterruptId:
            if (tx_count_ != 0) changed = DrainTransmit(now);
            value = InterruptId();
            // Reading the identification of a THRE interrupt is what clears it.
            if ((value & 0x0F) == kIirTransmit) {
                SetThrePending(false);
                changed = true;
            }
            break;
        case uart_map::kRegLineControl:
            value = regs_.lcr;
            break;
        case uart_map::kRegModemControl:
            value = regs_.mcr;
            break;
        case uart_map::kRegLineStatus:
            if (tx_count_ != 0) changed = DrainTransmit(now);
            value = LineStatus(now);
            if (regs_.lsr_errors != 0) {
                regs_.lsr_errors = 0;
                RefreshSources();
                changed = true;
            }
            break;
        case uart_map::kRegModemStatus:
            changed = SampleModemInputs();
            value = static_cast<std::uint8_t>(regs_.msr_lines | regs_.msr_deltas);
            if (regs_.msr_deltas != 0) {
                regs_.msr_deltas = 0;
                RefreshSources();
                changed = true;
            }
            break;
        case uart_map::kRegScratch:
            value = model_ == UartModel::k8250 ? 0xFF : regs_.scr;
            break;
    }
    if (tx_count_ != 0) changed |= DrainTransmit(now);
    if (ModemMayHaveChanged()) changed |= SampleModemInputs();
    if (changed) UpdateIrq();
    return value;
}

void Uart::WriteRegister(int reg, std::uint8_t value) {
    AccessTime now(*this);
    const bool dlab = (regs_.lcr & kLcrDivisorLatch) != 0;
    switch (reg) {
        case uart_map::kRegData:
            if (dlab)
                regs_.dll = value;
            else
                WriteTransmit(value, now);
            break;
        case uart_map::kRegInterruptEnable:
            if (dlab) {
                regs_.dlm = value;
            } else {
                regs_.ier = value & 0x0F;
                // Enabling the THRE interrupt with the holding register empty
                // raises it at once.
                if ((regs_.ier & kIerTransmit) && tx_count_ == 0) SetThrePending(true);
            }
            break;
        case uart_map::kRegInterruptId:
            WriteFifoControl(value);
            break;
        case uart_map::kRegLineControl:
            WriteLineControl(value);
            break;
        case uart_map::kRegModemControl:
            WriteModemControl(static_cast<std::uint8_t>(value & 0x1F));
            break;
        case uart_map::kRegLineStatus:
        case uart_map::kRegModemStatus:
            break;  // read-only on this family
        case uart_map::kRegScratch:
            if (model_ != UartModel::k8250) regs_.scr = value;
            break;
    }
    if (tx_count_ != 0) DrainTransmit(now);
    if (ModemMayHaveChanged()) SampleModemInputs();
    UpdateIrq();
}

std::uint8_t Uart::ReadReceive(AccessTime& now) {
    if (rx_count_ == 0) return last_received_;  // the latch keeps the last byte
    std::uint8_t byte = rx_data_[rx_head_];
    last_received_ = byte;
    rx_head_ = (rx_head_ + 1) % kFifoDepth;
    --rx_count_;
    timeout_pending_ = false;
    rx_activity_ = true;
    if (pacing_) rx_last_activity_ = now();
    LatchHeadErrors();
    RefreshSources();
    return byte;
}

void Uart::WriteTransmit(std::uint8_t value, AccessTime& now) {
    SetThrePending(false);
    if (tx_count_ >= Depth()) {
        // Writing a full holding register replaces its byte; a full FIFO
        // drops the new one.
        if (Depth() == 1) tx_data_[tx_head_] = value;
        return;
    }
    int slot = (tx_head_ + tx_count_) % kFifoDepth;
    tx_data_[slot] = value;
    tx_time_[slot] = pacing_ ? now() : 0;
    ++tx_count_;
    UpdateQuiet();
}

void Uart::WriteFifoControl(std::uint8_t value) {
    if (model_ != UartModel::k16550 && model_ != UartModel::k16550A) return;
    regs_.fcr = value;
    bool on = (value & kFcrEnable) != 0;
    bool clear_rx = (value & kFcrClearReceive) != 0, clear_tx = (value & kFcrClearTransmit) != 0;
    if (on != fifo_on_) clear_rx = clear_tx = true;  // a mode change empties both
    SetFifoOn(on);
    if (on) SetTrigger(kTriggerLevels[value >> 6]);
    if (clear_rx) {
        rx_head_ = rx_count_ = 0;
        timeout_pending_ = false;
    }
    if (clear_tx && tx_count_ > 0) {
        tx_head_ = tx_count_ = 0;
        UpdateQuiet();
        SetThrePending(true);
    }
    if ((clear_rx || clear_tx) && line_ && !Loopback()) line_->Purge(clear_rx, clear_tx);
    RefreshSources();
}

void Uart::WriteLineControl(std::uint8_t value) {
    bool was_break = (regs_.lcr & kLcrBreak) != 0;
    regs_.lcr = value;
    UpdateQuiet();
    bool now_break = (value & kLcrBreak) != 0;
    if (now_break != was_break) {
        if (Loopback()) {
            if (now_break) {
                AccessTime now(*this);
                StoreReceived(0, kLsrBreak, now);
            }
        } else if (line_) {
            line_->SetBreak(now_break);
        }
        out_break_ = now_break;
    }
    if (!(value & kLcrDivisorLatch)) NotifyFormat();
}

void Uart::NotifyFormat() {
    std::uint8_t format = regs_.lcr & kLcrFormat;
    if (format == told_format_ && Divisor() == told_divisor_) return;
    told_format_ = format;
    told_divisor_ = Divisor();
    if (line_) line_->SetLineFormat(told_divisor_, format);
}

void Uart::WriteModemControl(std::uint8_t value) {
    bool was_loop = Loopback();
    regs_.mcr = value;
    UpdateDirectLine();
    steady_level_ = kNotSteady;
    // In loopback the chip's outputs go inactive; the line sees DTR and RTS
    // off, and break is not sent.
    bool dtr = !Loopback() && (value & kMcrDtr);
    bool rts = !Loopback() && (value & kMcrRts);
    if (line_ && (!outputs_known_ || dtr != out_dtr_ || rts != out_rts_)) {
        line_->SetModemOutputs(dtr, rts);
        out_dtr_ = dtr;
        out_rts_ = rts;
        outputs_known_ = true;
    }
    if (was_loop != Loopback() && line_ && out_break_) line_->SetBreak(!Loopback());
    SampleModemInputs();
}

// ---- Line side ------------------------------------------------------------

void Uart::StoreReceived(std::uint8_t byte, std::uint8_t errors, AccessTime& now) {
    rx_activity_ = true;
    if (pacing_) rx_last_activity_ = now();
    if (rx_count_ >= Depth()) {
        // Only a loopback byte can find the receiver full: it overruns. A
        // holding register takes the new byte, a FIFO keeps what it has.
        regs_.lsr_errors |= kLsrOverrun;
        if (Depth() == 1) {
            rx_data_[rx_head_] = byte;
            rx_errors_[rx_head_] = errors;
            regs_.lsr_errors |= errors;
        }
        RefreshSources();
        return;
    }
    int slot = (rx_head_ + rx_count_) % kFifoDepth;
    rx_data_[slot] = byte;
    rx_errors_[slot] = errors;
    ++rx_count_;
    if (rx_count_ == 1) LatchHeadErrors();
    RefreshSources();
}

// The error bits of the byte at the head of the receiver show in LSR.
void Uart::LatchHeadErrors() {
    if (rx_count_ == 0) return;
    regs_.lsr_errors |= rx_errors_[rx_head_];
    rx_errors_[rx_head_] = 0;  // shown once
}

bool Uart::DrainTransmit(AccessTime& now_time) {
    if (!pacing_ && !Loopback() && line_) {
        // Unpaced, every byte the line can take leaves at once.
        bool moved = false;
        while (tx_count_ > 0 && line_->TrySend(tx_data_[tx_head_])) {
            tx_head_ = (tx_head_ + 1) % kFifoDepth;
            --tx_count_;
            moved = true;
        }
        if (moved && tx_count_ == 0) SetThrePending(true);
        UpdateQuiet();
        return moved;
    }
    if (tx_count_ == 0) return false;
    bool moved = false;
    const bool paced = Paced();
    const std::uint64_t character = paced ? CharacterTime() : 0;
    while (tx_count_ > 0) {
        std::uint64_t start = 0;
        if (paced) {
            // A byte written soon after the transmitter ran dry keeps the
            // line's rhythm: the host may wake a little late to run the
            // program's interrupt handler, and a late handler would
            // otherwise cost line time on every byte. "Soon" counts from
            // when the holding register was seen empty, too: a host that
            // woke late saw it late, and the program answered at once. The
            // byte still never starts before the previous one is out.
            start = tx_time_[tx_head_];
            const std::uint64_t dry = std::max(tx_busy_until_, tx_emptied_);
            if (start <= dry + kFifoDepth * character) start = tx_busy_until_;
            if (!now_time.Reached(start)) break;
        }
        const std::uint8_t byte = tx_data_[tx_head_];
        const bool loopback = Loopback();
        if (!loopback && line_ && !line_->TrySend(byte)) break;
        tx_head_ = (tx_head_ + 1) % kFifoDepth;
        --tx_count_;
        if (paced) tx_busy_until_ = start + character;
        if (loopback) StoreReceived(byte, 0, now_time);
        moved = true;
        UpdateQuiet();
        if (tx_count_ == 0) {
            SetThrePending(true);
            if (paced) tx_emptied_ = now_time();
        }
    }
    return moved;
}

bool Uart::FillReceive(AccessTime& now_time) {
    if (Loopback() || !line_) return false;
    int room = Depth() - rx_count_;
    if (room <= 0) return false;
    std::uint64_t now = 0, character = 0;
    if (!pacing_) {
        // Machine-driven: the bytes of the previous load are owed their
        // windows first. Pumped directly (no window between), each pump
        // moves a load.
        const std::uint64_t windows = WaitWindows();
        if (windows != rx_fill_window_ &&
            windows - rx_fill_window_ < kWindowsPerByte * rx_fill_bytes_)
            return false;
    }
    if (pacing_) {
        now = now_time();
        character = CharacterTime();
        // The line cannot have carried more than a FIFO-load while nobody
        // looked; bytes beyond that are still on their way.
        std::uint64_t earliest = now > character * kFifoDepth ? now - character * kFifoDepth : 0;
        rx_next_ = std::max(rx_next_, earliest);
        if (rx_next_ > now) return false;
        std::uint64_t arrived = (now - rx_next_) / character + 1;
        room = static_cast<int>(std::min<std::uint64_t>(room, arrived));
    }
    std::uint8_t bytes[kFifoDepth];
    std::uint8_t errors[kFifoDepth] = {};
    std::size_t got = line_->Receive(bytes, errors, static_cast<std::size_t>(room));
    for (std::size_t i = 0; i < got; ++i) StoreReceived(bytes[i], errors[i], now_time);
    rx_backlog_ = got == static_cast<std::size_t>(room);
    if (!pacing_ && got > 0) {
        rx_fill_window_ = WaitWindows();
        rx_fill_bytes_ = got;
    }
    if (pacing_) {
        if (got < static_cast<std::size_t>(room))
            rx_next_ = now;  // the line went quiet: no credit for idle time
        else
            rx_next_ += got * character;
    }
    return got > 0;
}

bool Uart::SampleModemInputs() {
    SetSeenEpoch();
    std::uint8_t lines;
    if (Loopback()) {
        std::uint8_t mcr = regs_.mcr;
        lines = static_cast<std::uint8_t>(
            ((mcr & kMcrRts) ? kMsrCts : 0) | ((mcr & kMcrDtr) ? kMsrDsr : 0) |
            ((mcr & kMcrOut1) ? kMsrRi : 0) | ((mcr & kMcrOut2) ? kMsrDcd : 0));
    } else {
        lines = line_ ? static_cast<std::uint8_t>(line_->ModemInputs() & 0xF0) : 0;
    }
    std::uint8_t changed = lines ^ regs_.msr_lines;
    if (!changed) return false;
    if (changed & kMsrCts) regs_.msr_deltas |= kMsrDeltaCts;
    if (changed & kMsrDsr) regs_.msr_deltas |= kMsrDeltaDsr;
    if (changed & kMsrDcd) regs_.msr_deltas |= kMsrDeltaDcd;
    if ((changed & kMsrRi) && !(lines & kMsrRi))
        regs_.msr_deltas |= kMsrTrailingRi;  // trailing edge
    regs_.msr_lines = lines;
    RefreshSources();
    return true;
}

void Uart::DriveIrq(bool level) {
    if (!plugged_ || irq_ < 0) return;
    bool drive = (regs_.mcr & kMcrOut2) && !Loopback();
    if (!drive) {
        if (driving_irq_) SetIrqLine(irq_, false);
        driving_irq_ = irq_level_ = false;
        return;
    }
    // A line outside the controllers' is never steady: SetIrqLine ignores it.
    steady_level_ = irq_pin_.pic != nullptr ? (level ? 1 : 0) : kNotSteady;
    if (driving_irq_ && level == irq_level_) return;
    driving_irq_ = true;
    irq_level_ = level;
    SetIrqLine(irq_, level);
}

bool Uart::Pump() {
    bool active = rx_activity_;  // received or read since the previous pump
    bool moved = line_ ? line_->Pump() : false;
    AccessTime now(*this);
    // A paced byte leaving on time is line time, not news: the next one's
    // time is told by NextDeadline, and counting it would keep the machine
    // from idling between bytes.
    if (DrainTransmit(now) && !Paced()) moved = true;
    bool received = FillReceive(now);
    moved |= received;
    // Character time-out: bytes below the trigger level and a quiet line.
    if (fifo_on_ && model_ == UartModel::k16550A && rx_count_ > 0 && !timeout_pending_) {
        bool quiet =
            pacing_ ? now() - rx_last_activity_ >= 4 * CharacterTime() : !active && !received;
        if (quiet) {
            timeout_pending_ = true;
            RefreshSources();
            moved = true;
        }
    }
    rx_activity_ = false;
    moved |= SampleModemInputs();
    UpdateIrq();
    return moved;
}

bool Uart::Pending() {
    return !pacing_ && line_ && !Loopback() && rx_count_ < Depth() && line_->ReceivePending();
}

void Uart::AddPollFds(std::vector<pollfd>& fds) {
    if (line_) line_->AddPollFds(fds);
}

void Uart::BeforeIdle() {
    if (line_) line_->BeforeIdle();
}

void Uart::Polled(const pollfd* fds, std::size_t count) {
    if (line_) line_->Polled(fds, count);
}

std::chrono::steady_clock::time_point Uart::NextDeadline() {
    return std::min(Due(false), LineDeadline());
}

std::chrono::steady_clock::time_point Uart::WakeBy() {
    return std::min(Due(true), LineDeadline());
}

std::chrono::steady_clock::time_point Uart::LineDeadline() {
    return line_ && !Loopback() ? line_->NextDeadline()
                                : std::chrono::steady_clock::time_point::max();
}

std::chrono::steady_clock::time_point Uart::Due(bool whole_loads) {
    constexpr auto kNone = std::chrono::steady_clock::time_point::max();
    if (!pacing_) return kNone;
    const std::uint64_t clock = Clock();
    const std::uint64_t now = Now(clock);
    const std::uint64_t character = CharacterTime();
    // How long after its first byte's time the receiver is woken for a run
    // of characters: half a FIFO-load (at most kMaxWakeLag), so that a late
    // wake still finds what arrived meanwhile within the FIFO-load of credit
    // the line keeps (see FillReceive).
    const auto lag = [&](std::uint64_t characters) {
        return whole_loads ? std::min(characters * character, kMaxWakeLag) : 0;
    };
    std::uint64_t due = UINT64_MAX;
    // The next byte to send, at its time: the wake then runs ahead for the
    // bytes after it (pc::MayRunAhead). A line that cannot take it wakes the
    // wait through its descriptor instead. With the FIFO empty, the moment
    // the shift register empties (TEMT), for a program waiting on it. A line
    // that is gone takes its bytes at once, and its shift register is empty.
    if (tx_count_ > 0 && !Paced())
        due = now;
    else if (tx_count_ > 0 && (Loopback() || !line_ || line_->CanSend()))
        due = std::max(tx_busy_until_, tx_time_[tx_head_]);
    else if (tx_count_ == 0 && Paced() && tx_busy_until_ > now)
        due = tx_busy_until_;
    // The next byte from a host that had more than the line carried so far.
    if (rx_backlog_ && rx_count_ < Depth() && !Loopback() && line_)
        due = std::min(due, rx_next_ + lag(kFifoDepth / 2));
    // The FIFO's character time-out.
    if (fifo_on_ && model_ == UartModel::k16550A && rx_count_ > 0 && !timeout_pending_)
        due = std::min(due, rx_last_activity_ + 4 * character);
    if (due == UINT64_MAX) return kNone;
    // A time the chip's own has not reached comes when the clock reaches it:
    // the chip's time stands still, ahead, only until the clock catches up.
    const auto steady = std::chrono::steady_clock::now();
    return due <= now ? steady : steady + WaitFor(due - clock);
}

}  // namespace pc
