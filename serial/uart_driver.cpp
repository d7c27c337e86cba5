// The UART driver's port record life cycle: open and close, line format,
// modem lines, hooking the interrupt, snapshots of the UART.
#include "serial/uart_driver.h"

#include <array>
#include <new>

#include "platform/pc/machine.h"
#include "platform/pc/uart_registers.h"
#include "serial/port_ops.h"
#include "serial/serial_status.h"
#include "serial/tick_timer.h"
#include "serial/uart_detect.h"
#include "serial/uart_io.h"

namespace serial {

using namespace pc::uart_map;

namespace {

// In-use flag of each interrupt entry point (index 0 unused), and whether the
// port it served sat behind the cascade, so that a stray interrupt arriving
// after close can still be acknowledged on the right controllers.
std::array<bool, kEntryPointCount + 1> g_entry_in_use{};
std::array<bool, kEntryPointCount + 1> g_entry_cascaded{};

constexpr std::uint8_t kEndOfInterrupt = 0x20;
constexpr std::uint8_t kCascadeLine = 0x04;

// Handlers take no arguments, so each entry point needs a function of its own; the template
// parameter fixes which OpenPortList slot it serves.
template <int K>
void EntryPoint() {
    ComPort* port = OpenPortList[K];
    if (port) {
        uart::ServicePort(port);
        return;
    }
    // Nobody serves this entry any more: acknowledge and leave.
    if (g_entry_cascaded[K]) pc::Out(pc::kSlaveCommand, kEndOfInterrupt);
    // A request from the second controller also passes through the master, so the master is
    // acknowledged in both cases.
    pc::Out(pc::kMasterCommand, kEndOfInterrupt);
}

// Slot 0 is a null filler, so entry numbers 1..4 index the table directly.
constexpr std::array<pc::InterruptHandler, kEntryPointCount + 1> kEntryPoints{
    nullptr, &EntryPoint<1>, &EntryPoint<2>, &EntryPoint<3>, &EntryPoint<4>};

// The UART's 1.8432 MHz clock divided by 16. The divisor is this over the baud rate: 9600 gives
// 12, and the slowest accepted rate, 110, gives 1047, which still fits the 16-bit latch.
constexpr std::uint32_t kDivisorClock = 115200;
constexpr std::int32_t kMinBaud = 110;
constexpr std::int32_t kMaxBaud = 115200;
// Bounds the wait in GetLineFormat, so a transmitter that stays busy cannot hold it there with
// interrupts off.
constexpr int kTransmitterEmptyReads = 30000;

// Line control parity bits by parity code 0..4.
constexpr std::array<std::uint8_t, 5> kParityBits{0x00, 0x08, 0x18, 0x28, 0x38};

// The record was built by placement new in heap memory, so its destructor is called by hand. The
// buffers go first because their pointers live in the record.
void FreePortMemory(ComPort* port) {
    pc::HeapFree(port->InBuffer);
    pc::HeapFree(port->OutBuffer);
    port->~ComPort();
    pc::HeapFree(port);
}

// Each read clears one interrupt source in the UART: line status, modem status, received data,
// transmitter empty. A received byte still waiting is lost.
void DiscardPendingReads(ComPort* port) {
    (void)uart::ReadReg(port, kRegLineStatus);
    (void)uart::ReadReg(port, kRegModemStatus);
    (void)uart::ReadReg(port, kRegData);
    (void)uart::ReadReg(port, kRegInterruptId);
}

// The controller mask port and bit of an IRQ line 0..15.
std::uint16_t MaskPort(std::uint8_t irq) {
    return irq < 8 ? pc::kMasterMask : pc::kSlaveMask;
}
// Each controller has eight lines, so IRQ 10 is bit 10 & 7 = 2 (0x04) on the slave and IRQ 4 is
// 0x10 on the master.
std::uint8_t MaskBit(std::uint8_t irq) {
    return static_cast<std::uint8_t>(1u << (irq & 7));
}
constexpr std::uint8_t kMaxIrq = 15;

}  // namespace

pc::InterruptHandler EntryPointHandler(int k) {
    return k >= 1 && k <= kEntryPointCount ? kEntryPoints[static_cast<std::size_t>(k)] : nullptr;
}

bool EntryPointInUse(int k) {
    return k >= 1 && k <= kEntryPointCount && g_entry_in_use[static_cast<std::size_t>(k)];
}

void InstallUartDriver() {
    // The table is filled by position, so an operation must stand exactly where PortOpTable
    // declares its member.
    PortOps = PortOpTable{
        uart::OpenPortWithLine,  uart::OpenPort,
        uart::ClosePort,         uart::SetLineFormat,
        uart::GetLineFormat,     uart::SetModemLines,
        uart::GetModemLines,     uart::ReadChar,
        uart::PeekAhead,         uart::WriteChar,
        uart::KickTransmitter,   uart::HasInput,
        uart::CanWrite,          uart::SendLineBreak,
        uart::HookInterrupt,     uart::UnhookInterrupt,
        uart::SnapshotUart,      uart::RestoreUart,
        uart::ReportStatus,      uart::ReadLineStatus,
        uart::ModemStatus,       uart::ConfigureHardwareFlow,
        uart::HardwareFlowState, uart::ConfigureSoftwareFlow,
        uart::SoftwareFlowState, uart::AdjustSoftwareFlow,
        uart::BufferCounts,      uart::DiscardBuffers,
        AssignPortResources,
    };
    // This frees every entry whatever its state, so run it only while no port is open; otherwise
    // the next open could be given an entry still in service.
    g_entry_in_use.fill(false);
    g_entry_cascaded.fill(false);
}

void StartSerialLayer() {
    InitSerialLayer();
    InstallUartDriver();
    InitTickTimers();
}

namespace uart {

// The caller's port stays null until the last statement. Every failure path frees what was built
// so far and leaves the reason in SerialStatus.
void OpenPort(ComPort*& port, std::uint8_t index, std::uint16_t in_size, std::uint16_t out_size) {
    SerialStatus = 0;
    port = nullptr;
    if (in_size < kMinBufferSize || in_size > kMaxBufferSize || out_size < kMinBufferSize ||
        out_size > kMaxBufferSize) {
        SerialStatus = kStatusBadBufferSize;
        return;
    }

    void* record = pc::HeapAllocate(sizeof(ComPort));
    if (!record) {
        SerialStatus = kStatusNoMemory;
        return;
    }
    ComPort* p = new (record) ComPort{};
    p->InBuffer = static_cast<std::uint8_t*>(pc::HeapAllocate(in_size));
    // The second buffer is tried only if the first was obtained, and the test below covers either
    // failure.
    p->OutBuffer = p->InBuffer ? static_cast<std::uint8_t*>(pc::HeapAllocate(out_size)) : nullptr;
    if (!p->InBuffer || !p->OutBuffer) {
        FreePortMemory(p);
        SerialStatus = kStatusNoMemory;
        return;
    }

    // Only COM1..COM8 have resources, and only IRQs 0..15 have a controller:
    // anything else is treated as a port where no UART answers.
    if (index >= kComPortCount) {
        FreePortMemory(p);
        SerialStatus = kStatusNoUart;
        return;
    }
    ApplyPs2Mode(index);
    const PortResources resources = PortDefaults[index];
    p->BaseAddress = resources.Base;
    p->Vector = resources.Vector;
    p->PortIndex = index;
    // The order matters: the probes run only for an IRQ a controller has, and UartResponds only
    // after UartLooksSane has accepted the base.
    if (resources.Irq > kMaxIrq || !UartLooksSane(p->BaseAddress) ||
        !UartResponds(p->BaseAddress)) {
        FreePortMemory(p);
        SerialStatus = kStatusNoUart;
        return;
    }

    // Taken before the driver programs the UART, so that ClosePort can put back the earlier
    // settings and vector.
    SnapshotRegisters(p->BaseAddress, p->Saved);

    // Both searches take the lowest free number from 1 up, with 0 meaning none. Nothing is claimed
    // until both succeed, so the failure path has no claim to undo.
    int list_index = 0;
    for (int i = 1; i <= kOpenPortSlots && list_index == 0; ++i)
        if (!OpenPortList[static_cast<std::size_t>(i)]) list_index = i;
    int entry = 0;
    for (int j = 1; j <= kEntryPointCount && entry == 0; ++j)
        if (!g_entry_in_use[static_cast<std::size_t>(j)]) entry = j;
    if (list_index == 0 || entry == 0) {
        FreePortMemory(p);
        SerialStatus = kStatusNoEntryPoint;
        return;
    }
    g_entry_in_use[static_cast<std::size_t>(entry)] = true;
    p->EntryPoint = static_cast<std::uint8_t>(entry);
    p->ListIndex = static_cast<std::uint8_t>(list_index);
    // The interrupt handler finds the record through this list, so it is entered before
    // HookInterrupt sets the vector at the end.
    OpenPortList[static_cast<std::size_t>(list_index)] = p;

    p->SwFlowOptions = 0;
    p->XoffReceived = p->XoffSent = false;
    p->XonChar = 0x11;
    p->XoffChar = 0x13;
    p->HwLineMask = p->HwWatchMask = 0;
    p->HwReceiveBlocked = false;
    p->TransmitBlock = 0;
    p->InSize = in_size;
    p->OutSize = out_size;
    p->InCount = p->OutCount = p->LostCount = 0;
    p->InHead = p->InTail = p->InBuffer;
    p->InEnd = p->InBuffer + in_size;
    p->OutHead = p->OutTail = p->OutBuffer;
    p->OutEnd = p->OutBuffer + out_size;
    p->Options = kDefaultPortOptions;
    // An idle transmitter is what makes the first queued byte start sending; with false here,
    // PutOutput would wait for an interrupt that is not enabled.
    p->TransmitterIdle = true;
    p->TransmitInterruptOn = false;
    p->CloseOperation = &ClosePort;
    p->StatusHook = nullptr;
    p->StatusHookArg = nullptr;
    p->AbortTest = [] { return false; };

    // ServiceWith reads this flag to decide whether it may toggle the interrupt enables after its
    // acknowledgement.
    p->NoScratchRegister = ClassifyUart(p->BaseAddress, false) == kUart8250B;

    std::int32_t baud = 0;
    std::uint8_t parity = 0, data_bits = 0, stop_bits = 0;
    // Called for its effect on the record: it fills Baud, Parity, DataBits and StopBits from the
    // UART. The local results are not used.
    GetLineFormat(p, baud, parity, data_bits, stop_bits, true);
    p->LineControlByte = 0;
    bool dtr = false, rts = false;
    GetModemLines(p, dtr, rts);

    // UnhookInterrupt masks the line named by Irq and edits ModemControlByte, so Irq is set here
    // and GetModemLines has already loaded the byte. Unhooking first quiets the UART before the
    // vector changes.
    p->Irq = resources.Irq;
    UnhookInterrupt(p, false);
    HookInterrupt(p, true);
    port = p;
}

void OpenPortWithLine(ComPort*& port, std::uint8_t index, std::int32_t baud, std::uint8_t parity,
                      std::uint8_t data_bits, std::uint8_t stop_bits, std::uint16_t in_size,
                      std::uint16_t out_size, std::uint16_t options) {
    OpenPort(port, index, in_size, out_size);
    if (SerialStatus != 0) return;
    SetLineFormat(port, baud, parity, data_bits, stop_bits);
    // Only a baud rate out of range gets here. The open is undone step by step, with the old
    // vector put back before the entry is released, and SerialStatus keeps the bad-baud code.
    if (SerialStatus != 0) {
        ComPort* p = port;
        UnhookInterrupt(p, true);
        OpenPortList[p->ListIndex] = nullptr;
        g_entry_in_use[p->EntryPoint] = false;
        FreePortMemory(p);
        port = nullptr;
        return;
    }
    // The cascade bit describes the IRQ the driver hooked; callers cannot
    // change it.
    port->Options =
        static_cast<std::uint16_t>((options & ~kCascadedIrq) | (port->Options & kCascadedIrq));
    // DTR and RTS are set to this value either way, so without the option both are lowered,
    // whatever state the UART was found in.
    bool on = (options & kAssertLinesOnOpen) != 0;
    SetModemLines(port, on, on);
}

void ClosePort(ComPort*& port) {
    SerialStatus = 0;
    if (!port) return;
    // The variable may be the list entry itself; work on a copy.
    ComPort* p = port;
    // The UART must be silent and its line masked before the record is freed, or an interrupt
    // could run on released memory.
    UnhookInterrupt(p, false);
    if (p->Options & kPutBackUartOnClose) {
        RestoreRegisters(p->BaseAddress, p->Saved);
    } else {
        pc::SetVector(p->Vector, p->Saved.VectorContents);
        bool previous = pc::DisableInterrupts();
        p->ModemControlByte &= static_cast<std::uint8_t>(~kMcrOut2);
        WriteReg(p, kRegModemControl, p->ModemControlByte);
        pc::RestoreInterrupts(previous);
    }
    // Never leave the vector pointing at an entry point that is about to be
    // given away, even when the COM table no longer names this base.
    if (pc::GetVector(p->Vector) == EntryPointHandler(p->EntryPoint))
        pc::SetVector(p->Vector, p->Saved.VectorContents);
    // This comes after the restore, which may have raised DTR and RTS again. Writing 0 drops both,
    // along with OUT2.
    if (p->Options & kHangUpOnClose) WriteReg(p, kRegModemControl, 0);
    DiscardPendingReads(p);

    // The index is copied out because the record that holds it is freed before the list entry is
    // cleared.
    std::uint8_t list_index = p->ListIndex;
    g_entry_in_use[p->EntryPoint] = false;
    FreePortMemory(p);
    port = nullptr;
    OpenPortList[list_index] = nullptr;
}

// A baud of 0 keeps the present speed and changes only the format. A rate outside 110..115200 is
// reported before any register is written.
void SetLineFormat(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
                   std::uint8_t stop_bits) {
    SerialStatus = 0;
    if (baud != 0) {
        if (baud < kMinBaud || baud > kMaxBaud) {
            ReportStatus(port, kStatusBadBaud);
            return;
        }
        // The division truncates, so some rates are approximate: 50000 gives divisor 2, which is
        // really 57600. Baud keeps the requested figure, while GetLineFormat with from_uart
        // computes 57600.
        std::uint32_t divisor = kDivisorClock / static_cast<std::uint32_t>(baud);
        // While the latch bit is set, offsets 0 and 1 reach the divisor instead of data and
        // interrupt enable. An interrupt serviced in between would read or write the wrong
        // registers.
        bool previous = pc::DisableInterrupts();
        WriteReg(port, kRegLineControl, kLcrDivisorLatch);
        WriteReg(port, kRegData, static_cast<std::uint8_t>(divisor & 0xFF));
        WriteReg(port, kRegInterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
        WriteReg(port, kRegLineControl, port->LineControlByte);
        pc::RestoreInterrupts(previous);
        port->Baud = baud;
    }
    // Codes outside their ranges cannot reach bits they do not own.
    std::uint8_t parity_bits = parity < kParityBits.size() ? kParityBits[parity] : 0;
    // Word length is coded as the bit count less five: 8 data bits give 3, and 7 give 2.
    std::uint8_t length_bits = static_cast<std::uint8_t>((data_bits - 5) & kLcrWordLength);
    std::uint8_t stop_bit = stop_bits == 2 ? kLcrTwoStopBits : 0x00;
    port->LineControlByte = static_cast<std::uint8_t>(parity_bits | length_bits | stop_bit);
    WriteReg(port, kRegLineControl, port->LineControlByte);
    port->Parity = parity;
    port->DataBits = data_bits;
    port->StopBits = stop_bits;
    // After a speed change, status is read afresh, and a byte or interrupt left from the old speed
    // is discarded.
    if (baud != 0) {
        port->LineStatusByte = ReadReg(port, kRegLineStatus);
        port->ModemStatusByte = ReadReg(port, kRegModemStatus);
        (void)ReadReg(port, kRegData);
        (void)ReadReg(port, kRegInterruptId);
    }
}

void GetLineFormat(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& data_bits,
                   std::uint8_t& stop_bits, bool from_uart) {
    SerialStatus = 0;
    if (from_uart) {
        bool previous = pc::DisableInterrupts();
        // Writing the bare latch bit below also clears the word format for a moment, which would
        // garble a character being sent, so the transmitter is given time to run empty. When the
        // reads run out, the code goes on anyway.
        for (int i = 0; i < kTransmitterEmptyReads; ++i)
            if (ReadReg(port, kRegLineStatus) & kLsrTransmitterEmpty) break;
        std::uint8_t lcr = ReadReg(port, kRegLineControl);
        WriteReg(port, kRegLineControl, kLcrDivisorLatch);
        std::uint16_t divisor = static_cast<std::uint16_t>(
            ReadReg(port, kRegData) | (ReadReg(port, kRegInterruptEnable) << 8));
        WriteReg(port, kRegLineControl, lcr);
        pc::RestoreInterrupts(previous);

        // A divisor of 0 would divide by zero, so it is reported as 115200. Otherwise 12 gives
        // 9600.
        port->Baud =
            static_cast<std::int32_t>(divisor == 0 ? kDivisorClock : kDivisorClock / divisor);
        port->DataBits = static_cast<std::uint8_t>((lcr & kLcrWordLength) + 5);
        port->StopBits = (lcr & kLcrTwoStopBits) ? 2 : 1;
        // Bits 3..5: parity enable, even, stick.
        static constexpr std::array<std::uint8_t, 8> kParityCode{0, 1, 0, 2, 0, 3, 0, 4};
        // The inverse of kParityBits: 0x1B has 3 in bits 3..5, which is code 2, the code that
        // SetLineFormat turns into 0x18. Without the enable bit the code is 0.
        port->Parity = kParityCode[(lcr >> 3) & 0x07];
    }
    baud = port->Baud;
    parity = port->Parity;
    data_bits = port->DataBits;
    stop_bits = port->StopBits;
}

void WriteModemLines(ComPort* port, bool dtr, bool rts) {
    bool previous = pc::DisableInterrupts();
    // The byte is rebuilt whole, with OUT2 always on: on a PC that output gates the UART's
    // interrupt line, so dropping it would stop the service.
    port->ModemControlByte =
        static_cast<std::uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
    WriteReg(port, kRegModemControl, port->ModemControlByte);
    pc::RestoreInterrupts(previous);
}

void SetModemLines(ComPort* port, bool dtr, bool rts) {
    SerialStatus = 0;
    WriteModemLines(port, dtr, rts);
}

void GetModemLines(ComPort* port, bool& dtr, bool& rts) {
    SerialStatus = 0;
    bool previous = pc::DisableInterrupts();
    // This also refreshes the record's copy, on which later changes to single lines are based.
    port->ModemControlByte = ReadReg(port, kRegModemControl);
    pc::RestoreInterrupts(previous);
    dtr = (port->ModemControlByte & kMcrDtr) != 0;
    rts = (port->ModemControlByte & kMcrRts) != 0;
}

// Interrupts stay off throughout, so the service cannot run on a half-hooked port. The UART is set
// up first, then the vector, then the controller mask, and OUT2 last lets requests through.
void HookInterrupt(ComPort* port, bool set_vector) {
    bool previous = pc::DisableInterrupts();
    WriteReg(port, kRegInterruptEnable, 0);
    // 0x0D leaves out the transmitter source (0x02); SendNextQueued enables it when there is a
    // byte to send.
    WriteReg(port, kRegInterruptEnable, kIerNoTransmit);
    port->LineStatusByte = ReadReg(port, kRegLineStatus);
    port->ModemStatusByte = ReadReg(port, kRegModemStatus);
    (void)ReadReg(port, kRegData);
    (void)ReadReg(port, kRegInterruptId);

    // The IRQ is read again from the table, so a later hook follows a changed assignment. The
    // remainder keeps the index inside the array.
    port->Irq = PortDefaults[port->PortIndex % kComPortCount].Irq;
    if (port->Irq <= kMaxIrq) {
        bool cascaded = port->Irq >= 8;
        if (cascaded)
            port->Options |= kCascadedIrq;
        else
            port->Options &= static_cast<std::uint16_t>(~kCascadedIrq);
        // Kept by entry rather than in the record, because EntryPoint needs it when the record is
        // gone.
        g_entry_cascaded[port->EntryPoint % (kEntryPointCount + 1)] = cascaded;
        if (set_vector) pc::SetVector(port->Vector, EntryPointHandler(port->EntryPoint));
        std::uint16_t mask_port = MaskPort(port->Irq);
        // A clear mask bit lets the line through. Only this line's bit changes; the others belong
        // to other devices.
        pc::Out(mask_port, static_cast<std::uint8_t>(pc::In(mask_port) & ~MaskBit(port->Irq)));
        if (cascaded)
            pc::Out(pc::kMasterMask,
                    static_cast<std::uint8_t>(pc::In(pc::kMasterMask) & ~kCascadeLine));
    }
    // DTR and RTS stay as the UART has them; only OUT2 is added.
    port->ModemControlByte = static_cast<std::uint8_t>(ReadReg(port, kRegModemControl) | kMcrOut2);
    WriteReg(port, kRegModemControl, port->ModemControlByte);
    port->TransmitterIdle = true;
    port->TransmitInterruptOn = false;
    pc::RestoreInterrupts(previous);
}

// The UART is silenced first through OUT2 and its enables, then its line is masked. With
// restore_vector false the vector still points at the entry point.
void UnhookInterrupt(ComPort* port, bool restore_vector) {
    bool previous = pc::DisableInterrupts();
    port->ModemControlByte &= static_cast<std::uint8_t>(~kMcrOut2);
    WriteReg(port, kRegModemControl, port->ModemControlByte);
    WriteReg(port, kRegInterruptEnable, 0);
    DiscardPendingReads(port);
    if (port->Irq <= kMaxIrq) {
        std::uint16_t mask_port = MaskPort(port->Irq);
        // Only the port's own line is masked. The cascade line on the master stays open, since
        // other devices on the slave depend on it.
        pc::Out(mask_port, static_cast<std::uint8_t>(pc::In(mask_port) | MaskBit(port->Irq)));
    }
    if (restore_vector) pc::SetVector(port->Vector, port->Saved.VectorContents);
    pc::RestoreInterrupts(previous);
}

void SnapshotRegisters(std::uint16_t base, UartSnapshot& snapshot) {
    snapshot.InterruptEnable = ReadReg(base, kRegInterruptEnable);
    snapshot.ModemControl = ReadReg(base, kRegModemControl);
    snapshot.LineControl = ReadReg(base, kRegLineControl);
    bool previous = pc::DisableInterrupts();
    // The latch bit is added to the saved format, so word length and parity do not change while
    // the divisor is read.
    WriteReg(base, kRegLineControl,
             static_cast<std::uint8_t>(snapshot.LineControl | kLcrDivisorLatch));
    snapshot.DivisorLow = ReadReg(base, kRegData);
    snapshot.DivisorHigh = ReadReg(base, kRegInterruptEnable);
    WriteReg(base, kRegLineControl, snapshot.LineControl);
    pc::RestoreInterrupts(previous);
    if (ClassifyUart(base, false) == kUart16550A)
        snapshot.FifoState = ReadReg(base, kRegInterruptId);
    // The vector is found through the first table entry with this base. If none matches,
    // VectorContents keeps its earlier value.
    for (const PortResources& entry : PortDefaults) {
        if (entry.Base == base) {
            snapshot.VectorContents = pc::GetVector(entry.Vector);
            break;
        }
    }
}

void RestoreRegisters(std::uint16_t base, const UartSnapshot& snapshot) {
    WriteReg(base, kRegInterruptEnable, snapshot.InterruptEnable);
    WriteReg(base, kRegModemControl, snapshot.ModemControl);
    bool previous = pc::DisableInterrupts();
    WriteReg(base, kRegLineControl,
             static_cast<std::uint8_t>(snapshot.LineControl | kLcrDivisorLatch));
    WriteReg(base, kRegData, snapshot.DivisorLow);
    WriteReg(base, kRegInterruptEnable, snapshot.DivisorHigh);
    WriteReg(base, kRegLineControl, snapshot.LineControl);
    pc::RestoreInterrupts(previous);
    // The FIFO control register cannot be read back, so the state comes from the two top bits of
    // the interrupt id, and both must have been set to turn the FIFOs on again.
    if (ClassifyUart(base, false) == kUart16550A)
        SetUartFifo(base, (snapshot.FifoState & kIirFifoBits) == kIirFifoBits, 8);
    for (const PortResources& entry : PortDefaults)
        if (entry.Base == base) pc::SetVector(entry.Vector, snapshot.VectorContents);
}

void SnapshotUart(ComPort* port, UartSnapshot& snapshot) {
    SnapshotRegisters(port->BaseAddress, snapshot);
}

void RestoreUart(ComPort* port, const UartSnapshot& snapshot) {
    RestoreRegisters(port->BaseAddress, snapshot);
    // The restored settings may leave old conditions pending; these reads refresh the record's
    // status bytes and clear them.
    port->LineStatusByte = ReadReg(port, kRegLineStatus);
    port->ModemStatusByte = ReadReg(port, kRegModemStatus);
    (void)ReadReg(port, kRegData);
    (void)ReadReg(port, kRegInterruptId);
}

// SerialStatus is set before the hook runs. A null port or a port without a hook gets the status
// alone.
void ReportStatus(ComPort* port, std::uint16_t code) {
    SerialStatus = code;
    if (port && port->StatusHook) {
        std::uint16_t copy = code;
        port->StatusHook(port->StatusHookArg, copy);
    }
}

std::uint8_t ReadLineStatus(ComPort* port) {
    // Reading clears the error bits in the UART itself, so errors found here remain in the stored
    // byte for the next ReadChar.
    port->LineStatusByte = ReadReg(port, kRegLineStatus);
    return port->LineStatusByte;
}

std::uint8_t ModemStatus(ComPort* port) {
    // This returns the copy the service maintains and does not touch the UART, whose change bits a
    // read would clear.
    return port->ModemStatusByte;
}

}  // namespace uart
}  // namespace serial
