// Register access on a port's UART, shared by the driver's files.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"
#include "platform/pc/uart.h"
#include "platform/pc/uart_registers.h"
#include "serial/com_port.h"

namespace serial::uart {

[[gnu::always_inline]] inline std::uint8_t ReadReg(std::uint16_t base, std::uint16_t offset) {
    return pc::InRegister(base, offset);
}
[[gnu::always_inline]] inline void WriteReg(std::uint16_t base, std::uint16_t offset,
                                            std::uint8_t value) {
    pc::OutRegister(base, offset, value);
}
[[gnu::always_inline]] inline std::uint8_t ReadReg(const ComPort* port, std::uint16_t offset) {
    return ReadReg(port->BaseAddress, offset);
}
[[gnu::always_inline]] inline void WriteReg(const ComPort* port, std::uint16_t offset,
                                            std::uint8_t value) {
    WriteReg(port->BaseAddress, offset, value);
}

// The same, for code that runs with interrupts disabled (the interrupt
// service, the send path): no interrupt window follows the access, as none
// could deliver anything.
[[gnu::always_inline]] inline std::uint8_t ReadRegFlagOff(std::uint16_t base,
                                                          std::uint16_t offset) {
    return pc::InRegisterFlagOff(base, offset);
}
[[gnu::always_inline]] inline void WriteRegFlagOff(std::uint16_t base, std::uint16_t offset,
                                                   std::uint8_t value) {
    pc::OutRegisterFlagOff(base, offset, value);
}

// Waits until line status shows any of the bits. A real UART gets there
// within one character time; here the transmitter may wait on a host line,
// so the wait lets the host bridges move bytes, and gives up after about two
// seconds of a line that takes nothing, so that a dead peer cannot freeze the
// program. Returns whether the bits came.
inline bool WaitLineStatus(std::uint16_t base, std::uint8_t bits);
// The rest of the wait when its first read did not show the bits.
bool ContinueLineStatusWait(std::uint16_t base, std::uint8_t bits);
inline bool WaitLineStatus(std::uint16_t base, std::uint8_t bits) {
    if (ReadReg(base, pc::uart_map::kRegLineStatus) & bits) return true;
    return ContinueLineStatusWait(base, bits);
}

// Modem control written from the record's ModemControlByte, with interrupts
// disabled around the read-modify-write.
void WriteModemLines(ComPort* port, bool dtr, bool rts);

// Queues a byte on the output ring and starts the transmitter; false when the
// ring is full.
bool QueueByte(ComPort* port, std::uint8_t byte);

}  // namespace serial::uart
