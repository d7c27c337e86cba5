// The interrupt-driven driver for 8250-family UARTs. InstallUartDriver puts
// its 29 operations into PortOps; the door then reaches them only through
// the table. The functions are also declared here for the driver's own
// files and its tests.
#pragma once

#include <cstdint>

#include "serial/com_port.h"

namespace serial {

// Installs the driver's operations into every PortOps entry and marks the
// four interrupt entry points free.
void InstallUartDriver();

// The serial layer's whole start-up: InitSerialLayer, InstallUartDriver,
// InitTickTimers.
void StartSerialLayer();

constexpr int kEntryPointCount = 4;
// The interrupt handler of entry point k (1..4): runs the service on the port
// in OpenPortList[k].
pc::InterruptHandler EntryPointHandler(int k);
bool EntryPointInUse(int k);

namespace uart {

// Open and close, line format, modem lines, hooking, snapshots.
void OpenPort(ComPort*& port, std::uint8_t index, std::uint16_t in_size, std::uint16_t out_size);
void OpenPortWithLine(ComPort*& port, std::uint8_t index, std::int32_t baud, std::uint8_t parity,
                      std::uint8_t data_bits, std::uint8_t stop_bits, std::uint16_t in_size,
                      std::uint16_t out_size, std::uint16_t options);
void ClosePort(ComPort*& port);
void SetLineFormat(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
                   std::uint8_t stop_bits);
void GetLineFormat(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& data_bits,
                   std::uint8_t& stop_bits, bool from_uart);
void SetModemLines(ComPort* port, bool dtr, bool rts);
void GetModemLines(ComPort* port, bool& dtr, bool& rts);
void HookInterrupt(ComPort* port, bool set_vector);
void UnhookInterrupt(ComPort* port, bool restore_vector);
void SnapshotUart(ComPort* port, UartSnapshot& snapshot);
void RestoreUart(ComPort* port, const UartSnapshot& snapshot);
void ReportStatus(ComPort* port, std::uint16_t code);
std::uint8_t ReadLineStatus(ComPort* port);
std::uint8_t ModemStatus(ComPort* port);

// The register halves of the snapshot and restore, on a base address.
void SnapshotRegisters(std::uint16_t base, UartSnapshot& snapshot);
void RestoreRegisters(std::uint16_t base, const UartSnapshot& snapshot);

// The moving half: the interrupt service, rings and flow control.
void ServicePort(ComPort* port);
// These two run with interrupts disabled, as the service and the flow
// control call them: their register accesses have no window after them.
void TransmitNext(ComPort* port);
void SendImmediate(ComPort* port, std::uint8_t byte);
void ReadChar(ComPort* port, std::uint8_t& byte);
void PeekAhead(ComPort* port, std::uint8_t& byte, std::uint16_t position);
void WriteChar(ComPort* port, std::uint8_t byte);
void KickTransmitter(ComPort* port);
bool HasInput(ComPort* port);
bool CanWrite(ComPort* port);
void SendLineBreak(ComPort* port);
void BufferCounts(ComPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                  std::uint16_t& in_used, std::uint16_t& out_used);
void DiscardBuffers(ComPort* port, bool input, bool output);
void ConfigureHardwareFlow(ComPort* port, bool enable, std::uint16_t stop_at,
                           std::uint16_t resume_at, std::uint16_t options);
std::uint8_t HardwareFlowState(ComPort* port);
void ConfigureSoftwareFlow(ComPort* port, bool enable, std::uint16_t stop_at,
                           std::uint16_t resume_at, std::uint8_t options);
std::uint8_t SoftwareFlowState(ComPort* port);
void AdjustSoftwareFlow(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool resume);

}  // namespace uart
}  // namespace serial
