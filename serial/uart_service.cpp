// The moving half of the UART driver: the interrupt service that fills the
// input ring and empties the output ring, the ring operations of the main
// program, and the two flow-control schemes.
#include "platform/pc/machine.h"
#include "platform/pc/uart_registers.h"
#include "serial/port_ops.h"
#include "serial/serial_status.h"
#include "serial/uart_driver.h"
#include "serial/uart_io.h"

namespace serial::uart {

using namespace pc::uart_map;

namespace {

constexpr std::uint8_t kSwThrottlePeer = 0x01;  // send XOFF/XON as our ring fills and empties
constexpr std::uint8_t kSwObeyPeer = 0x02;      // hold sending between XOFF and XON
constexpr std::uint8_t kFlowLines = kMcrDtr | kMcrRts;
// The UART clears its change bits when modem status is read, so the service carries these over
// from one read to the next.
constexpr std::uint8_t kStickyChangeBits = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;
// The three bits together are 0x0E. ReadChar clears them as a group after reporting one of them.
constexpr std::uint8_t kLineErrorBits = kLsrOverrun | kLsrParity | kLsrFraming;
// Lowest fill level accepted for both the stop and the resume threshold.
constexpr std::uint16_t kFlowMinThreshold = 10;

// Hardware flow options: which lines throttle the peer and which gate our
// sending, and the levels that count as "go" or "normal".
constexpr std::uint16_t kHwThrottleDtr = 0x01;
constexpr std::uint16_t kHwThrottleRts = 0x02;
constexpr std::uint16_t kHwGateOnDsr = 0x04;
constexpr std::uint16_t kHwGateOnCts = 0x08;
constexpr std::uint16_t kHwDtrNormallyLow = 0x10;
constexpr std::uint16_t kHwRtsNormallyLow = 0x20;
constexpr std::uint16_t kHwDsrGoesLow = 0x40;
constexpr std::uint16_t kHwCtsGoesLow = 0x80;

// Plain line-status reads before the wait starts letting the host move
// bytes, and how many such turns it takes before giving up (each idle turn
// blocks a few milliseconds).
constexpr int kLineStatusSpinReads = 64;
constexpr int kLineStatusWaitTurns = 400;

// Takes received bytes from the UART into the input ring: one, or with the
// FIFOs on every byte the FIFO holds.
void Receive(ComPort* port, std::uint8_t iir) {
    for (;;) {
        std::uint8_t b = ReadReg(port, kRegData);
        bool flow_byte = false;
        if (port->SwFlowOptions & kSwObeyPeer) {
            // Flow bytes are taken out of the stream and do not reach the ring. XOFF is tested
            // first, so if both characters were equal, XON would never be recognized.
            if (b == port->XoffChar) {
                port->XoffReceived = true;
                flow_byte = true;
            } else if (b == port->XonChar) {
                port->XoffReceived = false;
                // The transmitter went quiet while blocked, so no interrupt will restart it; the
                // next byte has to be sent from here.
                if (port->OutCount > 0) TransmitNext(port);
                flow_byte = true;
            }
        }
        if (!flow_byte) {
            // The level is tested before the new byte is stored: with SwStopAt 100, the 101st
            // waiting byte sends the XOFF. XoffSent keeps it from being repeated for each byte
            // after that.
            if ((port->SwFlowOptions & kSwThrottlePeer) && port->InCount >= port->SwStopAt &&
                !port->XoffSent) {
                port->XoffSent = true;
                SendImmediate(port, port->XoffChar);
            }
            if ((port->HwLineMask & kFlowLines) && port->InCount >= port->HwStopAt &&
                !port->HwReceiveBlocked) {
                // The throttle lines are flipped rather than set, so polarity does not matter
                // here. HwReceiveBlocked makes sure the flip happens once, and ReadChar flips them
                // back.
                port->ModemControlByte ^= port->HwLineMask;
                WriteReg(port, kRegModemControl, port->ModemControlByte);
                port->HwReceiveBlocked = true;
            }
            if (port->InCount < port->InSize) {
                *port->InHead++ = b;
                if (port->InHead == port->InEnd) port->InHead = port->InBuffer;
                ++port->InCount;
            } else {
                // A full ring drops the byte. Whatever else the FIFO holds
                // raises the received-data source again.
                if (port->LostCount < 0xFFFF) ++port->LostCount;
                return;
            }
        }
        if (iir & kIirFifoBits) {
            std::uint8_t lsr = ReadReg(port, kRegLineStatus);
            // Reading line status clears its error bits, so they are gathered in the record until
            // ReadChar reports them.
            port->LineStatusByte |= lsr;
            if (lsr & kLsrDataReady) continue;
        }
        return;
    }
}

void AdvanceOut(ComPort* port) {
    if (++port->OutTail == port->OutEnd) port->OutTail = port->OutBuffer;
}

// SendImmediate and TransmitNext, compiled into the paths that send every
// byte of the output ring. Both run with interrupts disabled, on the chip's
// registers as the bus had them when the stretch began.
template <class Chip>
[[gnu::always_inline]] inline void SendByte(ComPort* port, const Chip& chip, std::uint8_t byte) {
    // With the transmit interrupt off, as for an XOFF sent on an empty ring, nothing would come to
    // mark the transmitter idle again, so the flag stays true and the next queued byte can still
    // start it.
    if (port->TransmitInterruptOn) port->TransmitterIdle = false;
    if (chip.Read(kRegLineStatus) & kLsrHoldingEmpty) {
        chip.Write(kRegData, byte);
        return;
    }
    // The rest of the wait lets the machine's pumps run: the register is
    // reached afresh after it.
    ContinueLineStatusWait(chip.Base(), kLsrHoldingEmpty);
    // The byte is written whether or not the wait saw the register empty, so a stalled line does
    // not hold up the caller for good.
    WriteRegFlagOff(chip.Base(), kRegData, byte);
}

template <class Chip>
[[gnu::always_inline]] inline void SendNextQueued(ComPort* port, const Chip& chip) {
    // Nothing to send: never take a byte from an empty ring.
    if (port->OutCount == 0) return;
    // The exclusive or marks lines away from their go level, and the mask keeps the watched ones.
    // With DSR watched and go 0x20, a status of 0x30 leaves 0 and sends; 0x10 leaves 0x20 and
    // blocks.
    if ((port->ModemStatusByte ^ port->HwGoLevels) & port->HwWatchMask) {
        port->TransmitBlock = 1;
        return;
    }
    // Block 2 means held by XOFF and block 1 held by a modem line; HardwareFlowState relies on the
    // difference.
    if ((port->SwFlowOptions & kSwObeyPeer) && port->XoffReceived) {
        port->TransmitBlock = 2;
        return;
    }
    chip.Write(kRegInterruptEnable, kIerAll);
    // This must be set before SendByte, which marks the transmitter busy only when an interrupt
    // will follow.
    port->TransmitInterruptOn = true;
    SendByte(port, chip, *port->OutTail);
    port->TransmitBlock = 0;
    // The byte is removed only after it was handed over; a blocked attempt above returns with the
    // ring untouched.
    --port->OutCount;
    AdvanceOut(port);
}

inline void SendNextQueued(ComPort* port) {
    const std::uint16_t base = port->BaseAddress;
    if (pc::Uart* uart = pc::DirectUartAt(base)) [[likely]]
        SendNextQueued(port, pc::DirectRegisters(*uart, base));
    else
        SendNextQueued(port, pc::TableRegisters(base));
}

// QueueByte; the transmitter is started with interrupts already off.
inline bool PutOutput(ComPort* port, std::uint8_t byte) {
    // Tested with interrupts still on: the service only takes bytes from this ring, so the count
    // can only fall between the test and the store.
    if (port->OutCount >= port->OutSize) return false;
    bool previous = pc::DisableInterrupts();
    *port->OutHead++ = byte;
    if (port->OutHead == port->OutEnd) port->OutHead = port->OutBuffer;
    ++port->OutCount;
    // If a byte is already on its way, its transmit interrupt will fetch this one; sending here as
    // well would only make the caller wait.
    if (port->TransmitterIdle) SendNextQueued(port);
    pc::RestoreInterrupts(previous);
    return true;
}

// The sources other than the transmitter, which a door sending a screen
// meets far less often.
[[gnu::noinline]] void ServiceOtherSource(ComPort* port, std::uint8_t iir) {
    switch (iir & kIirSourceMask) {
        case kIirLineStatus:
            port->LineStatusByte |= ReadReg(port, kRegLineStatus);
            break;
        case kIirReceived:
            Receive(port, iir);
            break;
        case kIirModemStatus:
            // Levels come fresh from the UART, while change bits seen earlier are kept.
            port->ModemStatusByte = static_cast<std::uint8_t>(
                ReadReg(port, kRegModemStatus) | (port->ModemStatusByte & kStickyChangeBits));
            // A changed line may lift a hardware block. SendNextQueued tests the levels again, so
            // this is harmless if the peer is still holding us.
            if (port->OutCount > 0) SendNextQueued(port);
            break;
    }
}

}  // namespace

bool ContinueLineStatusWait(std::uint16_t base, std::uint8_t bits) {
    // The first of the spin reads was WaitLineStatus's own.
    for (int i = 1; i < kLineStatusSpinReads; ++i)
        if (ReadReg(base, kRegLineStatus) & bits) return true;
    // The spin found nothing, so each turn now calls WaitWindow before looking again. False comes
    // back after 400 turns without the bits.
    for (int turn = 0; turn < kLineStatusWaitTurns; ++turn) {
        pc::WaitWindow();
        if (ReadReg(base, kRegLineStatus) & bits) return true;
    }
    return false;
}

namespace {

template <class Chip>
void ServiceWith(ComPort* port, const Chip& chip) {
    std::uint8_t iir = chip.Read(kRegInterruptId);
    // Several sources can be pending at once, and the UART names them one at a time, so the loop
    // runs until none is left; bit 0 set means none.
    while (!(iir & kIirNonePending)) {
        if ((iir & kIirSourceMask) == kIirTransmit) {
            port->TransmitterIdle = true;
            port->LineStatusByte |= chip.Read(kRegLineStatus);
            // A block leaves bytes in the ring. The transmit interrupt is then switched off with
            // the transmitter marked idle, and an XON, a modem line change or a newly queued byte
            // starts it again.
            if (port->OutCount > 0 && port->TransmitBlock == 0) {
                SendNextQueued(port, chip);
            } else {
                chip.Write(kRegInterruptEnable, kIerNoTransmit);
                port->TransmitInterruptOn = false;
            }
        } else {
            ServiceOtherSource(port, iir);
        }
        iir = chip.Read(kRegInterruptId);
    }
    // The slave is acknowledged only for IRQs 8..15, the master for all, as those requests come
    // through it.
    if (port->Options & kCascadedIrq) pc::OutFlagOff(pc::kSlaveCommand, 0x20);
    pc::OutFlagOff(pc::kMasterCommand, 0x20);
    // Toggling the enables makes a condition that is still pending raise a
    // fresh edge on the edge-triggered controller.
    if (!port->NoScratchRegister) {
        // The enables are read back rather than assumed, because the loop may have switched the
        // transmitter source on or off.
        std::uint8_t ier = chip.Read(kRegInterruptEnable);
        chip.Write(kRegInterruptEnable, 0);
        chip.Write(kRegInterruptEnable, ier);
    }
}

}  // namespace

// When DirectUartAt finds a chip at the base, its registers are used directly, otherwise through
// TableRegisters; the service logic is the same template for both.
void ServicePort(ComPort* port) {
    bool previous = pc::DisableInterrupts();
    const std::uint16_t base = port->BaseAddress;
    if (pc::Uart* uart = pc::DirectUartAt(base)) [[likely]]
        ServiceWith(port, pc::DirectRegisters(*uart, base));
    else
        ServiceWith(port, pc::TableRegisters(base));
    pc::RestoreInterrupts(previous);
}

void TransmitNext(ComPort* port) {
    SendNextQueued(port);
}

// Bypasses the output ring and both flow-control blocks, so an XON or XOFF gets out even while
// queued data is held.
void SendImmediate(ComPort* port, std::uint8_t byte) {
    const std::uint16_t base = port->BaseAddress;
    if (pc::Uart* uart = pc::DirectUartAt(base))
        SendByte(port, pc::DirectRegisters(*uart, base), byte);
    else
        SendByte(port, pc::TableRegisters(base), byte);
}

void KickTransmitter(ComPort* port) {
    bool previous = pc::DisableInterrupts();
    // A busy transmitter needs no kick, since its next interrupt continues with the ring.
    if (port->TransmitterIdle) SendNextQueued(port);
    pc::RestoreInterrupts(previous);
}

bool QueueByte(ComPort* port, std::uint8_t byte) {
    return PutOutput(port, byte);
}

void WriteChar(ComPort* port, std::uint8_t byte) {
    SerialStatus = 0;
    // A full ring drops the byte at once instead of waiting; the caller learns it from the status.
    if (!PutOutput(port, byte)) ReportStatus(port, kStatusBufferFull);
}

void ReadChar(ComPort* port, std::uint8_t& byte) {
    SerialStatus = 0;
    if (port->InCount == 0) {
        // The hook is told that the read was empty, while the caller finds kStatusTooFewBytes,
        // because SerialStatus is overwritten after the report.
        byte = 0xFF;
        ReportStatus(port, kStatusReadEmpty);
        SerialStatus = kStatusTooFewBytes;
        return;
    }
    // The service changes the same count and status byte, so the removal and the collection of
    // errors must not be interrupted.
    bool previous = pc::DisableInterrupts();
    byte = *port->InTail++;
    if (port->InTail == port->InEnd) port->InTail = port->InBuffer;
    --port->InCount;
    std::uint16_t code = 0;
    // One error is reported per read, overrun before parity before framing. With overrun and
    // parity both set, overrun is reported and the parity bit is cleared with it. The error
    // belongs to the line since the last report, not necessarily to this byte.
    if (port->LineStatusByte & kLsrOverrun)
        code = kStatusOverrun;
    else if (port->LineStatusByte & kLsrParity)
        code = kStatusParityError;
    else if (port->LineStatusByte & kLsrFraming)
        code = kStatusFramingError;
    if (code != 0) {
        // Lost input is reported only by a read without a line error, so LostCount waits for a
        // later read if both occurred.
        port->LineStatusByte &= static_cast<std::uint8_t>(~kLineErrorBits);
    } else if (port->LostCount > 0) {
        code = kStatusInputLost;
        port->LostCount = 0;
    }
    pc::RestoreInterrupts(previous);
    // The hook runs with the interrupt state restored, so a slow one does not hold up reception.
    if (code != 0) ReportStatus(port, code);

    previous = pc::DisableInterrupts();
    // Reception resumes strictly below the threshold: with HwResumeAt 20, the read that leaves 19
    // bytes flips the lines back. The gap between stop and resume keeps them from toggling on
    // every byte.
    if (port->HwLineMask != 0 && port->HwReceiveBlocked && port->InCount < port->HwResumeAt) {
        port->ModemControlByte ^= port->HwLineMask;
        WriteReg(port, kRegModemControl, port->ModemControlByte);
        port->HwReceiveBlocked = false;
    }
    pc::RestoreInterrupts(previous);
    previous = pc::DisableInterrupts();
    // XoffSent ensures that an XON goes out only in answer to our own XOFF.
    if (port->SwFlowOptions != 0 && port->XoffSent && port->InCount < port->SwResumeAt) {
        port->XoffSent = false;
        SendImmediate(port, port->XonChar);
    }
    pc::RestoreInterrupts(previous);
}

void PeekAhead(ComPort* port, std::uint8_t& byte, std::uint16_t position) {
    SerialStatus = 0;
    // Position 0 names no byte: it is answered like a look past the end.
    if (position == 0 || port->InCount < position) {
        byte = 0xFF;
        ReportStatus(port, kStatusReadEmpty);
        SerialStatus = kStatusTooFewBytes;
        return;
    }
    // Position 1 is the next byte ReadChar would return. In a 100-byte ring with the tail at
    // offset 98, position 5 gives 98 + 5 - 1 = 102, which wraps to offset 2. The byte stays in the
    // ring.
    std::size_t offset = static_cast<std::size_t>(port->InTail - port->InBuffer) + position - 1;
    if (offset >= port->InSize) offset -= port->InSize;
    byte = port->InBuffer[offset];
}

bool HasInput(ComPort* port) {
    return port->InCount > 0;
}

bool CanWrite(ComPort* port) {
    return port->OutCount < port->OutSize;
}

// A zero byte serves as the timer. Once it has moved from the holding register to the shifter, the
// break bit is set, and it is cleared when the shifter is empty, so the break lasts about one
// character time.
void SendLineBreak(ComPort* port) {
    SerialStatus = 0;
    std::uint8_t lcr = ReadReg(port, kRegLineControl);
    bool previous = pc::DisableInterrupts();
    WaitLineStatus(port->BaseAddress, kLsrHoldingEmpty);
    WriteReg(port, kRegData, 0);
    WaitLineStatus(port->BaseAddress, kLsrHoldingEmpty);
    WriteReg(port, kRegLineControl, static_cast<std::uint8_t>(lcr | kLcrBreak));
    WaitLineStatus(port->BaseAddress, kLsrTransmitterEmpty);
    WriteReg(port, kRegLineControl, lcr);
    pc::RestoreInterrupts(previous);
}

void BufferCounts(ComPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                  std::uint16_t& in_used, std::uint16_t& out_used) {
    // Each count is read once and the free space derived from that reading, so used and free add
    // up to the ring size even if an interrupt arrives in between.
    in_used = port->InCount;
    out_used = port->OutCount;
    in_free = static_cast<std::uint16_t>(port->InSize - in_used);
    out_free = static_cast<std::uint16_t>(port->OutSize - out_used);
}

void DiscardBuffers(ComPort* port, bool input, bool output) {
    if (input) {
        bool previous = pc::DisableInterrupts();
        // The tail is moved to the head, where the service writes next, and the count is cleared
        // in the same protected stretch, so pointers and count agree.
        port->InTail = port->InHead;
        port->InCount = 0;
        pc::RestoreInterrupts(previous);
        // An empty ring can receive again, but no ReadChar will come to release the peer, so the
        // throttle is lifted here.
        if (port->HwReceiveBlocked) {
            port->HwReceiveBlocked = false;
            // Each call sets one throttled line to its normal level and passes the other through
            // unchanged; the second call builds on the byte the first one stored.
            if (port->HwLineMask & kMcrDtr)
                WriteModemLines(port, (port->HwNormalLines & kMcrDtr) != 0,
                                (port->ModemControlByte & kMcrRts) != 0);
            if (port->HwLineMask & kMcrRts)
                WriteModemLines(port, (port->ModemControlByte & kMcrDtr) != 0,
                                (port->HwNormalLines & kMcrRts) != 0);
        }
        if (port->SwFlowOptions != 0 && port->XoffSent) {
            port->XoffSent = false;
            // Queued behind the output already waiting.
            if (!QueueByte(port, port->XonChar)) ReportStatus(port, kStatusBufferFull);
        }
    }
    if (output) {
        bool previous = pc::DisableInterrupts();
        port->OutTail = port->OutHead;
        port->OutCount = 0;
        pc::RestoreInterrupts(previous);
    }
}

void ConfigureHardwareFlow(ComPort* port, bool enable, std::uint16_t stop_at,
                           std::uint16_t resume_at, std::uint16_t options) {
    SerialStatus = 0;
    bool previous = pc::DisableInterrupts();
    // Zero masks switch both directions off: no line is driven by the fill level and none holds
    // back sending.
    if (!enable) {
        port->HwLineMask = 0;
        port->HwWatchMask = 0;
        pc::RestoreInterrupts(previous);
        return;
    }
    pc::RestoreInterrupts(previous);
    if (options == 0) {
        ReportStatus(port, kStatusNoFlowOption);
        return;
    }
    // The accepted order is 10 <= resume_at <= stop_at <= InSize. It is checked even when the
    // options only gate our sending.
    if (stop_at < kFlowMinThreshold || stop_at > port->InSize || resume_at < kFlowMinThreshold ||
        resume_at > stop_at) {
        ReportStatus(port, kStatusBadThresholds);
        return;
    }
    std::uint8_t watch = 0, go = 0, lines = 0, normal = 0;
    // Each option adds its line to a mask, and the matching polarity option decides the level.
    // Gating on CTS alone gives watch 0x10 and go 0x10; with kHwCtsGoesLow go stays 0, so a low
    // CTS lets bytes out.
    if (options & kHwGateOnDsr) {
        watch |= kMsrDsr;
        if (!(options & kHwDsrGoesLow)) go |= kMsrDsr;
    }
    if (options & kHwGateOnCts) {
        watch |= kMsrCts;
        if (!(options & kHwCtsGoesLow)) go |= kMsrCts;
    }
    if (options & kHwThrottleDtr) {
        lines |= kMcrDtr;
        if (!(options & kHwDtrNormallyLow)) normal |= kMcrDtr;
    }
    if (options & kHwThrottleRts) {
        lines |= kMcrRts;
        if (!(options & kHwRtsNormallyLow)) normal |= kMcrRts;
    }
    // The service reads these fields together, so they are replaced in one stretch; a new mask
    // with old levels could block or release wrongly.
    previous = pc::DisableInterrupts();
    port->HwWatchMask = watch;
    port->HwGoLevels = go;
    port->HwLineMask = lines;
    port->HwNormalLines = normal;
    port->HwStopAt = stop_at;
    port->HwResumeAt = resume_at;
    pc::RestoreInterrupts(previous);
}

// 0 is off, 1 flowing, 2 our sending held by the peer's lines, 3 the peer held by us, 4 both. A
// block by XOFF does not count here.
std::uint8_t HardwareFlowState(ComPort* port) {
    if (port->HwLineMask == 0 && port->HwWatchMask == 0) return 0;
    if (port->HwReceiveBlocked && port->TransmitBlock == 1) return 4;
    if (port->TransmitBlock == 1) return 2;
    if (port->HwReceiveBlocked) return 3;
    return 1;
}

void ConfigureSoftwareFlow(ComPort* port, bool enable, std::uint16_t stop_at,
                           std::uint16_t resume_at, std::uint8_t options) {
    SerialStatus = 0;
    if (!enable) {
        port->SwFlowOptions = 0;
        return;
    }
    // Thresholds matter only when we throttle the peer, so they are not checked if the options
    // merely obey its XOFF.
    if ((options & kSwThrottlePeer) && (stop_at < kFlowMinThreshold || stop_at > port->InSize ||
                                        resume_at < kFlowMinThreshold || resume_at > stop_at)) {
        ReportStatus(port, kStatusBadThresholds);
        return;
    }
    bool previous = pc::DisableInterrupts();
    port->SwFlowOptions = options;
    port->SwStopAt = stop_at;
    port->SwResumeAt = resume_at;
    // Old flow state would refer to the previous settings, so both directions start out as
    // running.
    port->XoffReceived = false;
    port->XoffSent = false;
    pc::RestoreInterrupts(previous);
}

// Uses the same numbering as HardwareFlowState: 2 when the peer stopped us, 3 when we stopped the
// peer, 4 for both.
std::uint8_t SoftwareFlowState(ComPort* port) {
    if (port->SwFlowOptions == 0) return 0;
    if (port->XoffSent && port->XoffReceived) return 4;
    if (port->XoffSent) return 3;
    if (port->XoffReceived) return 2;
    return 1;
}

void AdjustSoftwareFlow(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool resume) {
    // Forgetting the XOFF frees a sender whose XON was lost. The waiting output must then be
    // kicked, since a blocked transmitter gets no interrupt.
    if (resume && port->XoffReceived) {
        port->XoffReceived = false;
        if (port->OutCount > 0) KickTransmitter(port);
    }
    // Equal characters are ignored and the old pair stays, because Receive could not tell stop
    // from go.
    if (xon != xoff) {
        port->XonChar = xon;
        port->XoffChar = xoff;
    }
}

}  // namespace serial::uart
