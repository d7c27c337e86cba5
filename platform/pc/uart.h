// The 8250-family UART of a PC serial port: 8250, 16450, 16550 and 16550A.
//
// One class models the family; the variants differ only where the chips do:
//   8250    no scratch register (offset 7 reads FFh), no FIFO
//   16450   scratch register, no FIFO
//   16550   FIFO control accepted, but the FIFO does not work: the chip keeps
//           one-byte holding registers and IIR bits 7-6 read 80h when the
//           FIFO is switched on
//   16550A  working 16-byte receive and transmit FIFOs, receive trigger
//           levels 1/4/8/14, character time-out interrupt; IIR bits 7-6 read
//           C0h when the FIFO is on
//
// The CPU sees the chip through the I/O bus (Plug attaches its eight
// addresses). The serial pins go to a LineBackend. The interrupt output goes
// to the 8259 through OUT2, as on every PC serial card: with OUT2 off (or in
// loopback, where the chip forces OUT2 inactive) the chip does not drive its
// IRQ line at all. The line is driven high while an enabled interrupt is
// pending and low when none is; the 8259 latches rising edges.
//
// Line side:
//  - A transmitted byte leaves the transmit holding register (or FIFO) as
//    soon as the backend can take it; while it cannot, THRE stays clear, so a
//    slow line slows the program exactly as a slow modem does.
//  - Received bytes enter only when the receive FIFO (or holding register)
//    has room, so the host line never causes an overrun; the backend keeps
//    the rest. They enter at pumps (pc::WaitWindow, or Pump directly), one
//    FIFO-load per pump, so that a program sees them at the pace of a line;
//    through the machine's wait windows, each byte of a load is owed a few
//    windows before the next load, so a program that takes a byte per poll
//    keeps up with any burst.
//  - The modem inputs are looked at on every pump and on the register accesses
//    after the line has said they may have changed (LineBackend::ModemEpoch);
//    a change sets its delta bit in the modem status register.
//  - Pacing (off by default) holds both directions to the programmed baud
//    rate and word length, measured on an injectable nanosecond clock. Line
//    time is kept in whole fractions of the baud clock, so a paced line keeps
//    its rate exactly however long it runs. A paced chip tells the machine
//    when its next byte is due (NextDeadline), so that the machine sleeps
//    between bytes; a byte written within a FIFO-load of character times
//    after the line ran dry keeps the line's rhythm, as the host may run the
//    program's handler a little late.
//  - In the turn after an idle wait that nothing from outside ended
//    (pc::MayRunAhead), a paced chip's line time runs ahead of the clock to
//    each byte's time as the program hands it over, up to four FIFO-loads of
//    character times (at most 20 ms on a slow line): the bytes of that span
//    leave at one wake, each still at its own time on the chip's line, and
//    the machine sleeps until the next one is due by the clock. The chip's
//    time never goes back: until the clock catches up it stands still.
//  - Without pacing, the FIFO character time-out fires at the first pump
//    that finds the line quiet (nothing received, nothing read since the
//    previous pump); with pacing, after four character times of quiet.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/pc/machine.h"
#include "platform/pc/uart_line.h"
#include "platform/pc/uart_registers.h"

namespace pc {

enum class UartModel { k8250, k16450, k16550, k16550A };

// How a chip answers its registers. Both paths give the same answers, byte
// for byte and interrupt for interrupt:
//   kFast     the chip is the bus's direct UART (reached without the bus's
//             table), and the accesses a polling or transmitting program
//             makes while nothing waits to be sent (its quiet state, kept
//             up to date as the state changes) skip the general path's
//             bookkeeping; a byte an unpaced line takes at once goes to it
//             there and then
//   kGeneral  every access through the bus's table and the whole of the
//             general path, as the fast one is checked against
enum class UartPath { kFast, kGeneral };

// "8250", "16450", "16550", "16550A" (case-blind); false for anything else.
bool ParseUartModel(std::string_view text, UartModel* model);
const char* UartModelName(UartModel model);

// The registers as the chip holds them.
struct UartRegisters {
    std::uint8_t dll = 12;        // 0 RW  divisor latch low (LCR bit 7 set)
    std::uint8_t dlm = 0;         // 1 RW  divisor latch high (LCR bit 7 set)
    std::uint8_t ier = 0;         // 1 RW  interrupt enable: bits 3-0, upper bits read 0
    std::uint8_t fcr = 0;         // 2 W   FIFO control (16550, 16550A): 0 enable, 1 clear RX,
                                  //       2 clear TX, 7-6 receive trigger level 1/4/8/14
    std::uint8_t lcr = 0x03;      // 3 RW  line control: 1-0 word length 5..8, 2 stop bits,
                                  //       5-3 parity, 6 break, 7 divisor latch access
    std::uint8_t mcr = 0;         // 4 RW  modem control: DTR RTS OUT1 OUT2 LOOP, upper bits 0
    std::uint8_t lsr_errors = 0;  // 5 R  latched OE PE FE BI (cleared by reading LSR)
    std::uint8_t msr_deltas = 0;  // 6 R  DCTS DDSR TERI DDCD (cleared by reading MSR)
    std::uint8_t msr_lines = 0;   // 6 R  CTS DSR RI DCD as last seen
    std::uint8_t scr = 0;         // 7 RW scratch (not on the 8250)
    // Offset 0 reads the receive FIFO's head and writes the transmit FIFO's
    // tail; offset 2 reads the interrupt identification built from the state.
};

class Uart final : public IoDevice, public HostPump {
  public:
    // Nanoseconds on some monotonic clock; used only by pacing.
    using NanoClock = std::function<std::uint64_t()>;

    // The chip in its power-on state, with its line format preset to 9600
    // baud, 8 data bits, no parity, 1 stop bit, as a BBS leaves a port.
    // irq is the request line its OUT2 drives (0..15, or -1 for none);
    // path is how it answers its registers.
    Uart(UartModel model, std::uint16_t base, int irq, UartPath path);
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    // What the serial pins are wired to; null means nothing: no carrier, and
    // transmitted bytes vanish. The backend must outlive its connection.
    void Connect(LineBackend* line);
    LineBackend* Line() const { return line_; }

    // Attaches the eight register addresses to the bus and joins the
    // machine's pumps; Unplug undoes both (the destructor unplugs).
    void Plug();
    void Unplug();

    // Presets the divisor latch and line control without telling the
    // backend: the format the port was left in before the program started.
    void PresetLineFormat(std::uint16_t divisor, std::uint8_t line_control);
    // Presets modem control (DTR, RTS, OUT1, OUT2) without driving the line:
    // the lines as the BBS left them. Call before Connect.
    void PresetModemControl(std::uint8_t mcr);
    // Presets a 16550A's FIFO as switched on with the given trigger level
    // (1, 4, 8 or 14), as a BBS that uses the FIFO leaves it.
    void PresetFifo(int trigger_level);

    void SetPacing(bool on);
    void SetClock(NanoClock clock);

    // Register access by offset (0..7).
    std::uint8_t Read(int offset);
    void Write(int offset, std::uint8_t value);

    // Register access by offset (0..7) as the bus delivers it: what IoRead
    // and IoWrite do for the address base + reg. Inline, so that an access
    // whose register is known where it is made (InRegister, OutRegister)
    // comes down to that register's own work.
    std::uint8_t ReadAt(int reg);
    void WriteAt(int reg, std::uint8_t value);

    // IoDevice
    std::uint8_t IoRead(std::uint16_t port) override;
    void IoWrite(std::uint16_t port, std::uint8_t value) override;
    // HostPump: the backend's host I/O, then the line-side transfers.
    bool Pump() override;
    void AddPollFds(std::vector<pollfd>& fds) override;
    void BeforeIdle() override;
    void Polled(const pollfd* fds, std::size_t count) override;
    // With pacing: when the next byte is due on the line (to send, or to
    // arrive while the host holds more), or the FIFO's time-out.
    std::chrono::steady_clock::time_point NextDeadline() override;
    // With pacing, the machine wakes when the next byte is due to be sent
    // (and then runs ahead, see pc::MayRunAhead), or once half a FIFO-load
    // is due to be received (or 20 ms after the first, on a slow line), not
    // for every byte: the bytes then go together, each still at its time on
    // the line.
    std::chrono::steady_clock::time_point WakeBy() override;
    // Received bytes the line holds and the receiver has room for (an
    // unpaced line; a paced one tells its time by NextDeadline).
    bool Pending() override;

    // State for tests and diagnostics.
    UartModel Model() const { return model_; }
    UartPath Path() const { return fast_ ? UartPath::kFast : UartPath::kGeneral; }
    std::uint16_t Base() const { return base_; }
    int Irq() const { return irq_; }
    const UartRegisters& Registers() const { return regs_; }
    std::uint16_t Divisor() const { return static_cast<std::uint16_t>(regs_.dll | regs_.dlm << 8); }
    bool FifoEnabled() const { return fifo_on_; }
    int ReceiveTriggerLevel() const { return trigger_; }
    int ReceiveWaiting() const { return rx_count_; }
    int TransmitWaiting() const { return tx_count_; }
    // Whether the chip drives its request line, and at which level.
    bool DrivesIrq() const { return driving_irq_; }
    bool IrqLevel() const { return irq_level_; }

  private:
    static constexpr int kFifoDepth = 16;

    int Depth() const { return depth_; }
    void SetFifoOn(bool on) {
        fifo_on_ = on;
        depth_ = on && model_ == UartModel::k16550A ? kFifoDepth : 1;
        fifo_bits_ = !on                            ? 0
                     : model_ == UartModel::k16550A ? uart_map::kIirFifoWorking
                                                    : uart_map::kIirFifoUnusable;
        SetTrigger(trigger_);
    }
    void SetTrigger(int level) {
        trigger_ = level;
        rx_threshold_ = depth_ > 1 ? trigger_ : 1;
        RefreshSources();
    }
    // The interrupt sources other than the holding register, in the bit
    // positions of their enables, as the state asks for them now. Kept in
    // sources_ by every change of what they depend on (received bytes and
    // their time-out, the trigger, the line errors, the modem deltas).
    std::uint8_t OtherSources() const {
        using namespace uart_map;
        std::uint8_t sources = 0;
        if (rx_count_ > 0 && (rx_count_ >= rx_threshold_ || timeout_pending_))
            sources |= kIerReceived;
        if (regs_.lsr_errors & (kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak))
            sources |= kIerLineStatus;
        if (regs_.msr_deltas & 0x0F) sources |= kIerModemStatus;
        return sources;
    }
    void RefreshSources() {
        sources_ = static_cast<std::uint8_t>((sources_ & uart_map::kIerTransmit) | OtherSources());
    }
    // The holding register's source: pending from the moment the register
    // empties (or its interrupt is enabled while it is empty) until the
    // identification naming it is read or a byte is written.
    bool ThrePending() const { return (sources_ & uart_map::kIerTransmit) != 0; }
    void SetThrePending(bool on) {
        if (on)
            sources_ |= uart_map::kIerTransmit;
        else
            sources_ &= static_cast<std::uint8_t>(~uart_map::kIerTransmit);
    }
    // The identification names the enabled source of highest priority: line
    // status, received data (or its time-out), the holding register, modem
    // status.
    std::uint8_t InterruptId() const {
        using namespace uart_map;
        std::uint8_t id = kHighestSource[ActiveSources()];
        if (id == kIirReceived && rx_count_ < rx_threshold_) id = kIirTimeout;
        return static_cast<std::uint8_t>(fifo_bits_ | id);
    }
    // The enabled sources pending, in the bit positions of their enables.
    std::uint8_t ActiveSources() const {
        assert((sources_ & ~uart_map::kIerTransmit) == OtherSources());
        return sources_ & regs_.ier;
    }
    // The identification for each set of active sources: line status first,
    // then received data, the holding register, modem status.
    static constexpr std::uint8_t kHighestSource[16] = {
        0x01, 0x04, 0x02, 0x04, 0x06, 0x06, 0x06, 0x06,
        0x00, 0x04, 0x02, 0x04, 0x06, 0x06, 0x06, 0x06,
    };
    // Whether any enabled source is pending (InterruptId would not read
    // kIirNonePending): what the request line follows, checked after every access.
    bool InterruptPending() const { return ActiveSources() != 0; }
    // The line time of one register access or pump, read from the clock
    // the first time it is asked for: an access reads the clock once at
    // most, however many of its steps need the time.
    class AccessTime {
      public:
        explicit AccessTime(const Uart& uart) : uart_(uart) {}
        std::uint64_t operator()() {
            if (!known_) {
                clock_time_ = uart_.Clock();
                now_ = uart_.Now(clock_time_);
                known_ = true;
            }
            return now_;
        }
        // Whether line time t has come. The chip's time only moves on, so a
        // time that its last reading had passed needs no reading: the
        // accesses of an interrupt service that sends a byte whose time is
        // past read the clock once, for the byte. While the machine lets
        // the chip run ahead, a time within the bound is reached by moving
        // the chip's time on to it.
        bool Reached(std::uint64_t t) {
            if (t <= uart_.last_now_ || t <= (*this)()) return true;
            if (!MayRunAhead() || t - clock_time_ > uart_.RunAheadBound()) return false;
            uart_.ahead_ = uart_.last_now_ = now_ = t;
            return true;
        }

      private:
        const Uart& uart_;
        std::uint64_t clock_time_ = 0;  // the clock's reading, in line time
        std::uint64_t now_ = 0;         // the chip's time: the clock's, or ahead of it
        bool known_ = false;
    };
    std::uint8_t LineStatus() const {
        AccessTime now(*this);
        return LineStatus(now);
    }
    std::uint8_t LineStatus(AccessTime& now) const {
        using namespace uart_map;
        std::uint8_t lsr = regs_.lsr_errors;
        if (rx_count_ > 0) lsr |= kLsrDataReady;
        if (tx_count_ == 0) {
            lsr |= kLsrHoldingEmpty;
            if (!Paced() || now.Reached(tx_busy_until_)) lsr |= kLsrTransmitterEmpty;
        }
        // A working FIFO (depth above one) flags an error anywhere in it.
        if (depth_ > 1) {
            for (int i = 0; i < rx_count_; ++i)
                if (rx_errors_[(rx_head_ + i) % kFifoDepth]) lsr |= kLsrFifoError;
        }
        return lsr;
    }
    // Register access by offset (0..7) with all of its side effects; IoRead
    // and IoWrite answer the common accesses of a transmitting program
    // themselves and hand the rest here.
    std::uint8_t ReadRegister(int reg);
    void WriteRegister(int reg, std::uint8_t value);
    // A byte for the holding register while it is empty: straight to an
    // unpaced line that takes it, else the general path.
    void WriteDataAtOnce(std::uint8_t value) {
        assert(direct_line_ == (!pacing_ && !Loopback() ? line_ : nullptr));
        if (direct_line_ && direct_line_->TrySend(value)) {
            SetThrePending(true);
            UpdateIrq();
            return;
        }
        WriteRegister(uart_map::kRegData, value);
    }
    // The identification of a THRE interrupt, read: reading it is what
    // clears the source.
    std::uint8_t TakeTransmitId(std::uint8_t id) {
        SetThrePending(false);
        UpdateIrq();
        return id;
    }
    void WriteFifoControl(std::uint8_t value);
    void WriteModemControl(std::uint8_t value);
    void WriteLineControl(std::uint8_t value);
    void WriteTransmit(std::uint8_t value, AccessTime& now);
    std::uint8_t ReadReceive(AccessTime& now);

    // Line-side work shared by register accesses and pumps. DrainTransmit
    // is true when a byte went to the line.
    bool DrainTransmit(AccessTime& now);
    bool FillReceive(AccessTime& now);
    void StoreReceived(std::uint8_t byte, std::uint8_t errors, AccessTime& now);
    void LatchHeadErrors();
    bool SampleModemInputs();
    // Drives the request line from the chip's state. Called after every
    // access that changed anything: the common case, a chip driving its line
    // (OUT2 on, no loopback) that is already at the level the state asks
    // for, is decided inline.
    void UpdateIrq() {
        const std::uint8_t level = InterruptPending() ? 1 : 0;
        if (level == steady_level_) return;  // driving its line, at that level already
        if (steady_level_ != kNotSteady) {
            // Still driving its line with OUT2 on: only the level moves.
            irq_level_ = level != 0;
            steady_level_ = level;
            SetIrqPin(irq_pin_, level != 0);
            return;
        }
        DriveIrq(level != 0);
    }
    void DriveIrq(bool level);
    std::chrono::steady_clock::time_point Due(bool whole_loads);
    std::chrono::steady_clock::time_point LineDeadline();  // the line's own, if any
    void NotifyFormat();
    // Line time: the clock in ninths of a nanosecond. A bit at divisor 1
    // lasts 1e9 / 115200 = 78125 / 9 ns, so every character time is a whole
    // number of ninths and adding them up never drifts.
    static constexpr std::uint64_t kTimePerNano = 9;
    static constexpr std::uint64_t kTimePerBitAtDivisorOne = 78125;
    std::uint64_t Clock() const { return clock_() * kTimePerNano; }
    // The chip's time, given the clock's reading: the clock's, or the time
    // the chip ran ahead to while the clock has not caught up.
    std::uint64_t Now(std::uint64_t clock) const { return last_now_ = std::max(clock, ahead_); }
    std::uint64_t Now() const { return Now(Clock()); }
    std::uint64_t CharacterTime() const;
    // How far ahead of the clock the chip's time may run: four FIFO-loads of
    // character times from the first byte's time to the last's, so that a
    // wake sends 64 bytes, but at most kMaxRunAhead.
    std::uint64_t RunAheadBound() const {
        return std::min((4 * kFifoDepth - 1) * CharacterTime(), kMaxRunAhead);
    }
    // A span of line time as a wait on the steady clock, rounded up so that
    // a wake-up never comes before the line's time.
    static std::chrono::nanoseconds WaitFor(std::uint64_t span) {
        return std::chrono::nanoseconds((span + kTimePerNano - 1) / kTimePerNano);
    }
    bool Loopback() const { return (regs_.mcr & uart_map::kMcrLoop) != 0; }
    // The modem inputs are looked at only when the line says they may have
    // changed (a line without a change count is asked every time).
    bool ModemMayHaveChanged() const { return *modem_epoch_ != seen_epoch_; }
    // The line a byte for the holding register goes straight to: the
    // backend, while unpaced and out of loopback; null otherwise.
    void UpdateDirectLine() { direct_line_ = !pacing_ && !Loopback() ? line_ : nullptr; }
    // Nothing waits in the holding register, the divisor latch is not
    // switched in and the modem inputs cannot have changed: the accesses of
    // a transmitting program can skip the general path's bookkeeping. Never
    // on the general path.
    bool Quiet() const {
        assert(quiet_ == (tx_count_ == 0 && !(regs_.lcr & uart_map::kLcrDivisorLatch)));
        assert((*modem_epoch_ == quiet_epoch_) == (fast_ && quiet_ && !ModemMayHaveChanged()));
        return *modem_epoch_ == quiet_epoch_;
    }
    void UpdateQuiet() {
        quiet_ = tx_count_ == 0 && !(regs_.lcr & uart_map::kLcrDivisorLatch);
        UpdateQuietEpoch();
    }
    // Quiet in one compare: the line's count must read quiet_epoch_, which
    // is the count last looked at while the holding register and the latch
    // allow (on the fast path), and a value no 32-bit count reaches while
    // they do not.
    void UpdateQuietEpoch() { quiet_epoch_ = fast_ && quiet_ ? seen_epoch_ : kNeverQuiet; }
    void SetSeenEpoch() {
        seen_epoch_ = SeenEpoch();
        UpdateQuietEpoch();
    }
    // What the count must read for the inputs to count as looked at: for a
    // line without a count, a value it never reads.
    std::uint32_t SeenEpoch() const { return epoch_known_ ? *modem_epoch_ : *modem_epoch_ + 1; }
    // Pacing holds only while someone is on the line: once the host line is
    // gone its bytes vanish at once.
    bool Paced() const { return pacing_ && !(line_ && !Loopback() && line_->Gone()); }

    UartModel model_;
    std::uint16_t base_;
    int irq_;
    bool fast_;  // UartPath::kFast
    LineBackend* line_ = nullptr;
    bool plugged_ = false;
    UartRegisters regs_;

    // Receive FIFO (one slot used without a working FIFO).
    std::array<std::uint8_t, kFifoDepth> rx_data_{};
    std::array<std::uint8_t, kFifoDepth> rx_errors_{};
    int rx_head_ = 0, rx_count_ = 0;
    std::uint8_t last_received_ = 0;
    // Transmit FIFO, with the time each byte was written (for pacing).
    std::array<std::uint8_t, kFifoDepth> tx_data_{};
    std::array<std::uint64_t, kFifoDepth> tx_time_{};
    int tx_head_ = 0, tx_count_ = 0;
    bool quiet_ = true;                   // see Quiet
    LineBackend* direct_line_ = nullptr;  // see UpdateDirectLine

    bool fifo_on_ = false;
    int depth_ = 1;  // the receive and transmit depth: the FIFO's on a working 16550A, else 1
    int trigger_ = 1;
    int rx_threshold_ = 1;        // received bytes that raise the received-data source
    std::uint8_t fifo_bits_ = 0;  // IIR bits 7-6 while the FIFO is on
    std::uint8_t sources_ = 0;    // see OtherSources and ThrePending
    bool timeout_pending_ = false;
    bool rx_activity_ = false;            // something received or read since the last pump
    std::uint64_t rx_last_activity_ = 0;  // line time

    bool pacing_ = false;
    NanoClock clock_;
    mutable std::uint64_t last_now_ = 0;  // the chip's latest time (see Now)
    mutable std::uint64_t ahead_ = 0;     // the time it ran ahead to (see RunAheadBound)
    // Line times (see Now).
    std::uint64_t tx_busy_until_ = 0;  // the shift register is busy until then
    std::uint64_t tx_emptied_ = 0;     // when a drain last left the holding register empty
    std::uint64_t rx_next_ = 0;        // earliest time the next byte can have arrived
    bool rx_backlog_ = false;          // the last fill took all it could: the host may hold more
    // Unpaced receive: a program takes its bytes one per poll, so a line
    // that filled the FIFO at every wait window would outrun any program's
    // buffer. Each byte handed over is owed this many wait windows before
    // the next load (windows of the machine, not direct pumps).
    static constexpr std::uint64_t kWindowsPerByte = 3;
    // A paced receiver wakes the machine once half a FIFO-load is due,
    // counted from the first byte, and a transmitter runs ahead by four
    // FIFO-loads: on a slow line, whose loads take long, by this much
    // instead, so that what a program writes still reaches the caller in
    // steps too short to see.
    static constexpr std::uint64_t kMaxWakeLag = 20'000'000 * kTimePerNano;   // 20 ms
    static constexpr std::uint64_t kMaxRunAhead = 20'000'000 * kTimePerNano;  // 20 ms
    std::uint64_t rx_fill_window_ = 0;
    std::uint64_t rx_fill_bytes_ = 0;

    bool outputs_known_ = false;
    bool out_dtr_ = false, out_rts_ = false, out_break_ = false;
    std::uint16_t told_divisor_ = 0;
    std::uint8_t told_format_ = 0xFF;

    // The line's count of modem-input changes, and the count last looked at.
    // A line without a count points at no_epoch_, which stays 0 while
    // seen_epoch_ holds 1: the inputs are then looked at on every access.
    const std::uint32_t no_epoch_ = 0;
    const std::uint32_t* modem_epoch_ = &no_epoch_;
    bool epoch_known_ = false;
    std::uint32_t seen_epoch_ = 1;
    static constexpr std::uint64_t kNeverQuiet = std::uint64_t{1} << 32;
    std::uint64_t quiet_epoch_ = 1;  // see UpdateQuietEpoch

    bool driving_irq_ = false;
    bool irq_level_ = false;
    // While the chip drives its line and only the level can change that,
    // the level (0 or 1); kNotSteady otherwise. Set by DriveIrq, cleared by
    // whatever changes modem control or the plug.
    static constexpr std::uint8_t kNotSteady = 2;
    std::uint8_t steady_level_ = kNotSteady;
    IrqPin irq_pin_;  // irq_, decoded
};

[[gnu::always_inline]] inline std::uint8_t Uart::ReadAt(int reg) {
    // The registers a program polls, on a chip with nothing to hand the
    // line and no modem change to look at: answered as the general path
    // would, without its bookkeeping.
    if (Quiet()) {
        switch (reg) {
            case uart_map::kRegInterruptEnable:
                return regs_.ier;
            case uart_map::kRegLineStatus:
                if (regs_.lsr_errors == 0 && !pacing_) {
                    // Nothing waits to be sent and no time is kept: both
                    // transmit registers read empty.
                    if (rx_count_ == 0) {
                        assert(LineStatus() ==
                               (uart_map::kLsrHoldingEmpty | uart_map::kLsrTransmitterEmpty));
                        return uart_map::kLsrHoldingEmpty | uart_map::kLsrTransmitterEmpty;
                    }
                    return LineStatus();
                }
                break;
            case uart_map::kRegInterruptId: {
                const std::uint8_t id = InterruptId();
                if ((id & 0x0F) == uart_map::kIirTransmit) return TakeTransmitId(id);
                return id;
            }
        }
    }
    return ReadRegister(reg);
}

[[gnu::always_inline]] inline void Uart::WriteAt(int reg, std::uint8_t value) {
    // The writes of every byte sent, on a chip with an empty holding
    // register and no modem change to look at: the enables, and a byte an
    // unpaced line takes at once, which leaves the holding register empty
    // again.
    if (Quiet()) {
        if (reg == uart_map::kRegInterruptEnable) {
            regs_.ier = value & 0x0F;
            if (regs_.ier & uart_map::kIerTransmit) SetThrePending(true);
            UpdateIrq();
            return;
        }
        if (reg == uart_map::kRegData) return WriteDataAtOnce(value);
    }
    WriteRegister(reg, value);
}

namespace detail {
// A register at base + offset without the window after it: the bus's
// direct UART without the table and the virtual call, anything else
// through the table.
[[gnu::always_inline]] inline std::uint8_t ReadRegisterAt(std::uint16_t base, int offset) {
    if (base == g_core.direct_base) [[likely]] {
        assert(DeviceAt(static_cast<std::uint16_t>(base + offset)) == g_core.direct_uart);
        return g_core.direct_uart->ReadAt(offset);
    }
    return ReadThroughTable(static_cast<std::uint16_t>(base + offset));
}
[[gnu::always_inline]] inline void WriteRegisterAt(std::uint16_t base, int offset,
                                                   std::uint8_t value) {
    if (base == g_core.direct_base) [[likely]] {
        assert(DeviceAt(static_cast<std::uint16_t>(base + offset)) == g_core.direct_uart);
        g_core.direct_uart->WriteAt(offset, value);
        return;
    }
    WriteThroughTable(static_cast<std::uint16_t>(base + offset), value);
}
}  // namespace detail

// Reads the register at base + offset, as In(base + offset) does, an
// interrupt window included. The register of the bus's direct UART is read
// without the table and the virtual call; with the offset known where the
// call is made, only that register's work is left.
[[gnu::always_inline]] inline std::uint8_t InRegister(std::uint16_t base, int offset) {
    const std::uint8_t value = detail::ReadRegisterAt(base, offset);
    InterruptWindow();
    return value;
}

// Writes the register at base + offset, as Out(base + offset, value) does;
// see InRegister.
[[gnu::always_inline]] inline void OutRegister(std::uint16_t base, int offset, std::uint8_t value) {
    detail::WriteRegisterAt(base, offset, value);
    InterruptWindow();
}

// InRegister and OutRegister for code that runs with the interrupt flag off
// (an interrupt service, a driver's section with interrupts disabled): the
// window after the access could deliver nothing then, so it is left out.
[[gnu::always_inline]] inline std::uint8_t InRegisterFlagOff(std::uint16_t base, int offset) {
    assert(!InterruptsEnabled());
    return detail::ReadRegisterAt(base, offset);
}

[[gnu::always_inline]] inline void OutRegisterFlagOff(std::uint16_t base, int offset,
                                                      std::uint8_t value) {
    assert(!InterruptsEnabled());
    detail::WriteRegisterAt(base, offset, value);
}

// A chip's registers for a stretch of driver code that runs with the
// interrupt flag off and attaches or detaches no device (an interrupt
// service, a send): the bus is asked once, as the stretch begins, which
// device answers at the base (DirectUartAt), and the stretch goes that way. No
// interrupt window follows an access, as none could deliver anything with
// the flag off. Code that lets the machine's pumps run (a wait window)
// reaches the registers afresh after it (InRegisterFlagOff,
// OutRegisterFlagOff).
//
// The bus's direct UART, with no check per access.
class DirectRegisters {
  public:
    DirectRegisters(Uart& uart, std::uint16_t base) : uart_(uart), base_(base) {}
    [[gnu::always_inline]] std::uint8_t Read(int offset) const {
        Check();
        return uart_.ReadAt(offset);
    }
    [[gnu::always_inline]] void Write(int offset, std::uint8_t value) const {
        Check();
        uart_.WriteAt(offset, value);
    }
    std::uint16_t Base() const { return base_; }

  private:
    void Check() const {
        assert(!InterruptsEnabled());
        assert(detail::g_core.direct_base == base_ && detail::g_core.direct_uart == &uart_);
    }
    Uart& uart_;
    std::uint16_t base_;
};

// Any other device at the base, through the bus's table.
class TableRegisters {
  public:
    explicit TableRegisters(std::uint16_t base) : base_(base) {}
    std::uint8_t Read(int offset) const {
        assert(!InterruptsEnabled());
        return detail::ReadThroughTable(static_cast<std::uint16_t>(base_ + offset));
    }
    void Write(int offset, std::uint8_t value) const {
        assert(!InterruptsEnabled());
        detail::WriteThroughTable(static_cast<std::uint16_t>(base_ + offset), value);
    }
    std::uint16_t Base() const { return base_; }

  private:
    std::uint16_t base_;
};

// The bus's direct UART when it sits at base, else null.
inline Uart* DirectUartAt(std::uint16_t base) {
    const detail::Core& core = detail::g_core;
    return base == core.direct_base ? core.direct_uart : nullptr;
}

}  // namespace pc
