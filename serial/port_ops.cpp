#include "serial/port_ops.h"

#include <algorithm>

#include "platform/dos/exit_chain.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart_registers.h"
#include "serial/tick_timer.h"

namespace serial {

using namespace pc::uart_map;

std::uint16_t SerialStatus = 0;
// Holds null pointers until InitSerialLayer has run, so no operation may be called before that.
PortOpTable PortOps{};
// 37 elements for 36 slots, so a slot number indexes the array without an offset.
std::array<ComPort*, kOpenPortSlots + 1> OpenPortList{};

namespace {

// How often a wait for the output asks its abort test while nothing
// changes: about a second.
constexpr std::int32_t kAbortTestTicks = 18;

// The operations an entry holds until a driver installs its own: they only
// say that the operation is not supported. Out arguments stay untouched.
void NotSupported() {
    SerialStatus = kStatusNotSupported;
}

void DefaultOpenPortWithLine(ComPort*&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t,
                             std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t) {
    NotSupported();
}
void DefaultOpenPort(ComPort*&, std::uint8_t, std::uint16_t, std::uint16_t) {
    NotSupported();
}
void DefaultClosePort(ComPort*&) {
    NotSupported();
}
void DefaultSetLineFormat(ComPort*, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) {
    NotSupported();
}
void DefaultGetLineFormat(ComPort*, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&,
                          bool) {
    NotSupported();
}
void DefaultSetModemLines(ComPort*, bool, bool) {
    NotSupported();
}
void DefaultGetModemLines(ComPort*, bool&, bool&) {
    NotSupported();
}
void DefaultReadChar(ComPort*, std::uint8_t&) {
    NotSupported();
}
void DefaultPeekAhead(ComPort*, std::uint8_t&, std::uint16_t) {
    NotSupported();
}
void DefaultWriteChar(ComPort*, std::uint8_t) {
    NotSupported();
}
void DefaultPortOnly(ComPort*) {
    NotSupported();
}
// False is the answer that stops a caller: no input to read, no room to write.
bool DefaultPortQuery(ComPort*) {
    NotSupported();
    return false;
}
// Zero means no status bit is set, so CarrierPresent reports no carrier while this stands in for
// ModemStatus.
std::uint8_t DefaultPortByte(ComPort*) {
    NotSupported();
    return 0;
}
void DefaultPortFlag(ComPort*, bool) {
    NotSupported();
}
void DefaultSnapshotUart(ComPort*, UartSnapshot&) {
    NotSupported();
}
void DefaultRestoreUart(ComPort*, const UartSnapshot&) {
    NotSupported();
}
void DefaultHardwareFlow(ComPort*, bool, std::uint16_t, std::uint16_t, std::uint16_t) {
    NotSupported();
}
void DefaultSoftwareFlow(ComPort*, bool, std::uint16_t, std::uint16_t, std::uint8_t) {
    NotSupported();
}
void DefaultAdjustSoftwareFlow(ComPort*, std::uint8_t, std::uint8_t, bool) {
    NotSupported();
}
// OutputFree zeroes its counts before the call, so with this entry it returns 0 bytes free.
void DefaultBufferCounts(ComPort*, std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&) {
    NotSupported();
}
void DefaultDiscardBuffers(ComPort*, bool, bool) {
    NotSupported();
}
void DefaultAssignPortResources(std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {
    NotSupported();
}
// The status report has no "not supported" form: until a driver installs its
// own, it just stores the code, so a stray call before start-up is harmless.
void DefaultReportStatus(ComPort*, std::uint16_t code) {
    SerialStatus = code;
}

}  // namespace

// Must run before the driver is installed, since it overwrites the whole table, and while no port
// is open, since a port dropped from the list here would not be closed at program end.
void InitSerialLayer() {
    // The initialisers are positional and must keep the member order of PortOpTable. Neighbours of
    // the same type, such as HasInput and CanWrite, can be swapped without a compile error.
    PortOps = PortOpTable{
        DefaultOpenPortWithLine,   DefaultOpenPort,
        DefaultClosePort,          DefaultSetLineFormat,
        DefaultGetLineFormat,      DefaultSetModemLines,
        DefaultGetModemLines,      DefaultReadChar,
        DefaultPeekAhead,          DefaultWriteChar,
        DefaultPortOnly,   // KickTransmitter
        DefaultPortQuery,  // HasInput
        DefaultPortQuery,  // CanWrite
        DefaultPortOnly,   // SendLineBreak
        DefaultPortFlag,   // HookInterrupt
        DefaultPortFlag,   // UnhookInterrupt
        DefaultSnapshotUart,       DefaultRestoreUart,
        DefaultReportStatus,
        DefaultPortByte,  // ReadLineStatus
        DefaultPortByte,  // ModemStatus
        DefaultHardwareFlow,
        DefaultPortByte,  // HardwareFlowState
        DefaultSoftwareFlow,
        DefaultPortByte,  // SoftwareFlowState
        DefaultAdjustSoftwareFlow, DefaultBufferCounts,
        DefaultDiscardBuffers,     DefaultAssignPortResources,
    };
    OpenPortList.fill(nullptr);
    dos::AddExitHandler(&CloseAllPorts);
}

void CloseAllPorts() {
    for (int i = 1; i <= kOpenPortSlots; ++i) {
        ComPort*& entry = OpenPortList[static_cast<std::size_t>(i)];
        // The reference makes the list slot itself the port variable, so a pointer to the port
        // held elsewhere is not cleared.
        if (entry && entry->CloseOperation) entry->CloseOperation(entry);
        // A close that could not free its entry must not leave it behind for
        // a second pass.
        entry = nullptr;
    }
}

void WaitOutputDrained(ComPort* port, std::uint16_t ticks) {
    SerialStatus = 0;
    TickTimer timer;
    StartTimer(timer, ticks);
    for (;;) {
        if (SerialStatus != 0) break;
        if (port->OutCount == 0) break;
        if (TimerExpired(timer)) {
            SerialStatus = kStatusDrainTimedOut - kReportedClass;
            break;
        }
        if (port->AbortTest && port->AbortTest()) {
            SerialStatus = kStatusDrainAborted - kReportedClass;
            break;
        }
        // Nothing changes until the line takes more (the machine wakes for
        // its descriptor, or for a paced line's next byte), a signal comes
        // or the timer runs out; the abort test is asked again within
        // about a second meanwhile. A caller who stopped reading then costs
        // a wake a second.
        pc::IdleTicks(static_cast<std::uint32_t>(std::min(TicksLeft(timer), kAbortTestTicks)));
    }
    std::uint16_t base = SerialStatus % kReportedClass;
    if (base == kStatusDrainTimedOut - kReportedClass ||
        base == kStatusDrainAborted - kReportedClass)
        PortOps.ReportStatus(port, static_cast<std::uint16_t>(base + kReportedClass));
}

// SetModemLines sets both lines at once, so RTS is passed as the record last had it.
void SetDtr(ComPort* port, bool on) {
    PortOps.SetModemLines(port, on, (port->ModemControlByte & kMcrRts) != 0);
}

void SetRts(ComPort* port, bool on) {
    PortOps.SetModemLines(port, (port->ModemControlByte & kMcrDtr) != 0, on);
}

// Returns the status unmasked; keep_mask affects just the record. With status 0x9B and keep_mask
// 0xF0 the caller gets 0x9B and the record keeps 0x90.
std::uint8_t TakeModemStatus(ComPort* port, std::uint8_t keep_mask) {
    bool previous = pc::DisableInterrupts();
    std::uint8_t status = PortOps.ModemStatus(port);
    port->ModemStatusByte = status;
    pc::RestoreInterrupts(previous);
    previous = pc::DisableInterrupts();
    port->ModemStatusByte &= keep_mask;
    pc::RestoreInterrupts(previous);
    return status;
}

bool CarrierPresent(ComPort* port) {
    return (TakeModemStatus(port, 0xFF) & kMsrDcd) != 0;
}

void ClearPortOptions(ComPort* port, std::uint16_t bits) {
    // Protected bits are taken out of the request first: clearing 0x1020 from options 0x1077
    // leaves 0x1057.
    port->Options &= static_cast<std::uint16_t>(~(bits & ~kProtectedPortOptions));
}

}  // namespace serial
