// The line side of a UART: what sits behind the chip's serial pins. A modem,
// a socket, a pty or a test's buffer all look the same to the chip through
// this interface.
//
// The UART calls the byte and modem-line methods on every register access,
// so they must not make system calls; host I/O belongs in Pump, which the
// machine calls at its wait windows (through the UART that owns the line).
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pc/uart_registers.h"

namespace pc {

class LineBackend {
  public:
    // Modem inputs, in the bit positions of the modem status register.
    static constexpr std::uint8_t kCts = uart_map::kMsrCts;
    static constexpr std::uint8_t kDsr = uart_map::kMsrDsr;
    static constexpr std::uint8_t kRi = uart_map::kMsrRi;
    static constexpr std::uint8_t kDcd = uart_map::kMsrDcd;
    // What a line with someone on it reports.
    static constexpr std::uint8_t kConnected = kCts | kDsr | kDcd;

    // Errors a received byte can carry, in line status register positions.
    static constexpr std::uint8_t kParityError = uart_map::kLsrParity;
    static constexpr std::uint8_t kFramingError = uart_map::kLsrFraming;
    static constexpr std::uint8_t kBreak = uart_map::kLsrBreak;

    virtual ~LineBackend() = default;

    // Transmit side: whether the line can take one more byte now, and the
    // byte itself. Send is only called after CanSend said yes.
    virtual bool CanSend() = 0;
    virtual void Send(std::uint8_t byte) = 0;
    // CanSend and then Send in one call, the way the chip hands over a byte:
    // false (and nothing sent) when the line cannot take it now.
    virtual bool TrySend(std::uint8_t byte);

    // Receive side: moves up to max received bytes into bytes and returns how
    // many. errors arrives zeroed; a backend sets an entry for a byte that
    // came with a parity or framing error or as a break (a break is a 0 byte
    // with kBreak). Bytes the UART has no room for stay with the backend.
    virtual std::size_t Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) = 0;

    // Whether received bytes are waiting for the UART to take them.
    virtual bool ReceivePending() { return false; }
    // When the line has work of its own although no descriptor turns ready
    // (a question to the caller's terminal that times out): the UART's pump
    // runs then at the latest. time_point::max() when it has no such time.
    virtual std::chrono::steady_clock::time_point NextDeadline() {
        return std::chrono::steady_clock::time_point::max();
    }
    // The host line has ended for good (the caller's connection is gone):
    // nobody receives what is sent, so a paced line need not pace it.
    virtual bool Gone() { return false; }

    // Modem inputs now (kCts, kDsr, kRi, kDcd). A line that has ended (end of
    // file, reset, hang-up) reports DCD off.
    virtual std::uint8_t ModemInputs() = 0;
    // A count that moves on whenever ModemInputs may answer something new,
    // so that the chip need not ask on every register access; null (the
    // default) makes it ask every time. It lives as long as the line.
    virtual const std::uint32_t* ModemEpoch() { return nullptr; }

    // Modem outputs as the chip drives them.
    virtual void SetModemOutputs(bool dtr, bool rts) {
        (void)dtr;
        (void)rts;
    }
    // The line format after a change: the divisor (115200 / divisor baud; 0
    // as the chip would take it, 65536) and line control without its divisor
    // latch and break bits (word length, stop bits, parity).
    virtual void SetLineFormat(std::uint16_t divisor, std::uint8_t line_control) {
        (void)divisor;
        (void)line_control;
    }
    // Break condition on or off.
    virtual void SetBreak(bool on) { (void)on; }
    // The chip emptied its receive FIFO, its transmit FIFO or both (FIFO
    // control): a line with buffers of its own at the far end (a port
    // server's) may empty those too.
    virtual void Purge(bool received, bool to_send) {
        (void)received;
        (void)to_send;
    }

    // Host I/O: moves bytes between the host and the backend's own buffers.
    // True when anything moved or changed.
    virtual bool Pump() { return false; }
    // Descriptors whose readiness should end an idle wait: only those the
    // backend can act on now (no POLLIN while its receive buffer is full).
    virtual void AddPollFds(std::vector<pollfd>& fds) { (void)fds; }
    // The machine is about to sleep: push out anything still buffered.
    virtual void BeforeIdle() {}
    // What the machine's poll found on the descriptors AddPollFds added, as
    // HostPump::Polled tells it.
    virtual void Polled(const pollfd* fds, std::size_t count) {
        (void)fds;
        (void)count;
    }
};

}  // namespace pc
