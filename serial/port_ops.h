// The serial layer's public face: the table of 29 port operations through
// which the door reaches the UART driver, the list of open ports, and the
// convenience operations built on the table.
//
// Start-up, before any port is opened: InitSerialLayer (defaults in every
// entry, empty list, the end-of-program close registered), then
// InstallUartDriver (uart_driver.h), then InitTickTimers (tick_timer.h).
// StartSerialLayer (uart_driver.h) does all three in that order.
#pragma once

#include <array>
#include <cstdint>

#include "serial/com_port.h"
#include "serial/serial_status.h"
#include "serial/uart_driver.h"

namespace serial {

// A port variable is the caller's ComPort pointer, set on open and cleared on
// close. Booleans are bool; byte, word and long are uint8/uint16/int32.
struct PortOpTable {
    // 0: OpenPort, then SetLineFormat, then options and DTR/RTS.
    void (*OpenPortWithLine)(ComPort*& port, std::uint8_t index, std::int32_t baud,
                             std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits,
                             std::uint16_t in_size, std::uint16_t out_size, std::uint16_t options);
    // 1: record and rings, find and hook the UART; its line format stays.
    void (*OpenPort)(ComPort*& port, std::uint8_t index, std::uint16_t in_size,
                     std::uint16_t out_size);
    // 2: unhook, put the vector (and registers if asked) back, free; port := null.
    void (*ClosePort)(ComPort*& port);
    // 3: baud 0 keeps the speed.
    void (*SetLineFormat)(ComPort* port, std::int32_t baud, std::uint8_t parity,
                          std::uint8_t data_bits, std::uint8_t stop_bits);
    // 4: from the record, or read back from the UART.
    void (*GetLineFormat)(ComPort* port, std::int32_t& baud, std::uint8_t& parity,
                          std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_uart);
    void (*SetModemLines)(ComPort* port, bool dtr, bool rts);    // 5
    void (*GetModemLines)(ComPort* port, bool& dtr, bool& rts);  // 6
    void (*ReadChar)(ComPort* port, std::uint8_t& byte);         // 7: 0FFh when none
    // 8: position 1 is the next byte; 0FFh when too few are waiting.
    void (*PeekAhead)(ComPort* port, std::uint8_t& byte, std::uint16_t position);
    void (*WriteChar)(ComPort* port, std::uint8_t byte);               // 9
    void (*KickTransmitter)(ComPort* port);                            // 10
    bool (*HasInput)(ComPort* port);                                   // 11
    bool (*CanWrite)(ComPort* port);                                   // 12
    void (*SendLineBreak)(ComPort* port);                              // 13
    void (*HookInterrupt)(ComPort* port, bool set_vector);             // 14
    void (*UnhookInterrupt)(ComPort* port, bool restore_vector);       // 15
    void (*SnapshotUart)(ComPort* port, UartSnapshot& snapshot);       // 16
    void (*RestoreUart)(ComPort* port, const UartSnapshot& snapshot);  // 17
    void (*ReportStatus)(ComPort* port, std::uint16_t code);           // 18
    std::uint8_t (*ReadLineStatus)(ComPort* port);                     // 19
    std::uint8_t (*ModemStatus)(ComPort* port);                        // 20
    void (*ConfigureHardwareFlow)(ComPort* port, bool enable, std::uint16_t stop_at,
                                  std::uint16_t resume_at, std::uint16_t options);  // 21
    std::uint8_t (*HardwareFlowState)(ComPort* port);                               // 22
    void (*ConfigureSoftwareFlow)(ComPort* port, bool enable, std::uint16_t stop_at,
                                  std::uint16_t resume_at, std::uint8_t options);  // 23
    std::uint8_t (*SoftwareFlowState)(ComPort* port);                              // 24
    void (*AdjustSoftwareFlow)(ComPort* port, std::uint8_t xon, std::uint8_t xoff,
                               bool resume);  // 25
    void (*BufferCounts)(ComPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                         std::uint16_t& in_used, std::uint16_t& out_used);  // 26
    void (*DiscardBuffers)(ComPort* port, bool input, bool output);         // 27
    // 28: a 0 keeps the entry's value.
    void (*AssignPortResources)(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                                std::uint8_t vector);
};

constexpr int kPortOpCount = 29;

extern PortOpTable PortOps;

// Open ports, entries 1..36 (entry 0 is never used). Entries 1..4 also tell
// the four interrupt entry points which port they serve.
constexpr int kOpenPortSlots = 36;
extern std::array<ComPort*, kOpenPortSlots + 1> OpenPortList;

// Fills every entry with the "not supported" operation (8905), empties
// OpenPortList and registers the end-of-program close of every open port.
void InitSerialLayer();

// The end-of-program handler: closes each open port, in list order, through
// its own CloseOperation with the list entry as the port variable.
void CloseAllPorts();

// ---- Convenience operations --------------------------------------------

// Output size minus the bytes waiting.
inline std::uint16_t OutputFree(ComPort* port) {
    // The UART driver's own entry is answered here from the record, as it
    // would answer; any other entry in the table is asked.
    if (PortOps.BufferCounts == &uart::BufferCounts)
        return static_cast<std::uint16_t>(port->OutSize - port->OutCount);
    std::uint16_t counts[4] = {};  // in free, out free, in used, out used
    PortOps.BufferCounts(port, counts[0], counts[1], counts[2], counts[3]);
    return counts[1];
}
// Waits until the output ring is empty or the ticks run out (12923).
void WaitOutputDrained(ComPort* port, std::uint16_t ticks);
// SetModemLines with the other line as ModemControlByte holds it.
void SetDtr(ComPort* port, bool on);
void SetRts(ComPort* port, bool on);
// The record's modem status byte, then masked with keep_mask.
std::uint8_t TakeModemStatus(ComPort* port, std::uint8_t keep_mask);
// Data carrier detect; clears no change bits.
bool CarrierPresent(ComPort* port);
// Clears option bits other than the protected ones.
void ClearPortOptions(ComPort* port, std::uint16_t bits);

}  // namespace serial
