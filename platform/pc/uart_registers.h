// The 8250 family's register map: the registers' offsets from a UART's base
// address and the bits of each. Plain constants, as a chip's data sheet gives
// them: the software PC's chip model is built on them, and the serial driver,
// which would run the same on a real PC, programs the chip with them.
#pragma once

#include <cstdint>

namespace pc::uart_map {

// Offsets from the base address.
constexpr std::uint16_t kRegData = 0;             // receive buffer / transmit holding; divisor low
constexpr std::uint16_t kRegInterruptEnable = 1;  // divisor high while the latch bit is set
constexpr std::uint16_t kRegInterruptId = 2;      // FIFO control when written
constexpr std::uint16_t kRegLineControl = 3;
constexpr std::uint16_t kRegModemControl = 4;
constexpr std::uint16_t kRegLineStatus = 5;
constexpr std::uint16_t kRegModemStatus = 6;
constexpr std::uint16_t kRegScratch = 7;  // none on the 8250

// Interrupt enable: received data, transmit holding empty, line status,
// modem status.
constexpr std::uint8_t kIerReceived = 0x01;
constexpr std::uint8_t kIerTransmit = 0x02;
constexpr std::uint8_t kIerLineStatus = 0x04;
constexpr std::uint8_t kIerModemStatus = 0x08;
constexpr std::uint8_t kIerNoTransmit = 0x0D;
constexpr std::uint8_t kIerAll = 0x0F;
// Interrupt identification: bit 0 set when nothing is pending, else the
// source in bits 3-1; bits 7-6 tell a switched-on FIFO.
constexpr std::uint8_t kIirNonePending = 0x01;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirTransmit = 0x02;
constexpr std::uint8_t kIirReceived = 0x04;
constexpr std::uint8_t kIirLineStatus = 0x06;
constexpr std::uint8_t kIirTimeout = 0x0C;     // received data's time-out (16550A)
constexpr std::uint8_t kIirSourceMask = 0x06;  // the time-out reads as received data
constexpr std::uint8_t kIirFifoBits = 0xC0;
constexpr std::uint8_t kIirFifoWorking = 0xC0;   // a 16550A's FIFO, switched on
constexpr std::uint8_t kIirFifoUnusable = 0x80;  // a 16550's, switched on but not working
// FIFO control (written at the interrupt identification's offset): the
// receive trigger level in bits 7-6.
constexpr std::uint8_t kFcrEnable = 0x01;
constexpr std::uint8_t kFcrClearReceive = 0x02;
constexpr std::uint8_t kFcrClearTransmit = 0x04;
constexpr std::uint8_t kFcrTrigger1 = 0x00;
constexpr std::uint8_t kFcrTrigger4 = 0x40;
constexpr std::uint8_t kFcrTrigger8 = 0x80;
constexpr std::uint8_t kFcrTrigger14 = 0xC0;
// Line control: the word length (5 to 8 data bits as 0 to 3) in bits 1-0,
// the parity (enable, even, stick) in bits 5-3.
constexpr std::uint8_t kLcrWordLength = 0x03;
constexpr std::uint8_t kLcrTwoStopBits = 0x04;
constexpr std::uint8_t kLcrParityEnable = 0x08;
constexpr std::uint8_t kLcrParity = 0x38;
constexpr std::uint8_t kLcrFormat = 0x3F;  // word length, stop bits and parity
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrDivisorLatch = 0x80;
// Modem control.
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;  // gates the interrupt line on a PC's card
constexpr std::uint8_t kMcrLoop = 0x10;
// Line status.
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParity = 0x04;
constexpr std::uint8_t kLsrFraming = 0x08;
constexpr std::uint8_t kLsrBreak = 0x10;
constexpr std::uint8_t kLsrHoldingEmpty = 0x20;
constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
constexpr std::uint8_t kLsrFifoError = 0x80;  // an error anywhere in the receive FIFO
// Modem status: the deltas in bits 3-0, the lines in bits 7-4.
constexpr std::uint8_t kMsrDeltaCts = 0x01;
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrTrailingRi = 0x04;
constexpr std::uint8_t kMsrDeltaDcd = 0x08;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;

}  // namespace pc::uart_map
