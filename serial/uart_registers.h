// The 8250-family register map, as offsets from the UART's base address, and
// the bits the driver uses.
#pragma once

#include <cstdint>

namespace serial {

constexpr std::uint16_t kRegData = 0;             // receive buffer / transmit holding; divisor low
constexpr std::uint16_t kRegInterruptEnable = 1;  // divisor high while the latch bit is set
constexpr std::uint16_t kRegInterruptId = 2;      // FIFO control when written
constexpr std::uint16_t kRegLineControl = 3;
constexpr std::uint16_t kRegModemControl = 4;
constexpr std::uint16_t kRegLineStatus = 5;
constexpr std::uint16_t kRegModemStatus = 6;
constexpr std::uint16_t kRegScratch = 7;

// Line control.
constexpr std::uint8_t kLcrDivisorLatch = 0x80;
constexpr std::uint8_t kLcrBreak = 0x40;
// Modem control.
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut2 = 0x08;
// Line status.
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParity = 0x04;
constexpr std::uint8_t kLsrFraming = 0x08;
constexpr std::uint8_t kLsrHoldingEmpty = 0x20;
constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
// Modem status.
constexpr std::uint8_t kMsrDeltaCts = 0x01;
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrDeltaDcd = 0x08;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;
// Interrupt enable: received data, transmit holding empty, line status, modem status.
constexpr std::uint8_t kIerNoTransmit = 0x0D;
constexpr std::uint8_t kIerAll = 0x0F;
// Interrupt identification.
constexpr std::uint8_t kIirNonePending = 0x01;
constexpr std::uint8_t kIirSourceMask = 0x06;
constexpr std::uint8_t kIirLineStatus = 0x06;
constexpr std::uint8_t kIirReceived = 0x04;
constexpr std::uint8_t kIirTransmit = 0x02;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirFifoBits = 0xC0;

}  // namespace serial
