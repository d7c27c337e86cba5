// The record of one open serial port. OpenPort allocates it (and its two
// rings) from the heap arena and ClosePort frees it; everybody else holds
// only a pointer and passes it to the operations of PortOps. The interrupt
// service reads and writes it too, so the main program changes the shared
// members only with interrupts disabled.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace serial {

struct ComPort;

// Port option bits (ComPort::Options).
constexpr std::uint16_t kPutBackUartOnClose = 0x0010;
constexpr std::uint16_t kHangUpOnClose = 0x0020;
constexpr std::uint16_t kAssertLinesOnOpen = 0x0040;
constexpr std::uint16_t kCascadedIrq = 0x1000;  // kept by the driver
constexpr std::uint16_t kDefaultPortOptions = 0x0077;
constexpr std::uint16_t kProtectedPortOptions = 0x1000;

// Line format codes: parity 0 none, 1 odd, 2 even, 3 mark, 4 space.
constexpr std::uint8_t kParityNone = 0;
constexpr std::uint8_t kParityOdd = 1;
constexpr std::uint8_t kParityEven = 2;
constexpr std::uint8_t kParityMark = 3;
constexpr std::uint8_t kParitySpace = 4;

// What a UART held when the port was opened, to put it back on close.
struct UartSnapshot {
    std::uint8_t InterruptEnable = 0;
    std::uint8_t ModemControl = 0;
    std::uint8_t LineControl = 0;
    std::uint8_t DivisorLow = 0;
    std::uint8_t DivisorHigh = 0;
    std::uint8_t FifoState = 0;  // interrupt identification, taken only for a 16550A
    pc::InterruptHandler VectorContents = nullptr;
};

using CloseOperationFn = void (*)(ComPort*& port);
using StatusHookFn = void (*)(void* arg, std::uint16_t& code);
using AbortTestFn = bool (*)();

struct ComPort {
    std::uint16_t BaseAddress = 0;
    std::uint16_t Options = 0;
    std::uint16_t InSize = 0;
    std::uint16_t InCount = 0;
    std::uint16_t OutSize = 0;
    std::uint16_t OutCount = 0;
    std::uint16_t LostCount = 0;  // received bytes dropped on a full ring, since reported
    std::uint16_t SwStopAt = 0, SwResumeAt = 0;
    std::uint16_t HwStopAt = 0, HwResumeAt = 0;
    std::int32_t Baud = 0;
    std::uint8_t* InBuffer = nullptr;  // input ring: start, next write, next read, end
    std::uint8_t* InHead = nullptr;
    std::uint8_t* InTail = nullptr;
    std::uint8_t* InEnd = nullptr;
    std::uint8_t* OutBuffer = nullptr;  // output ring, the same
    std::uint8_t* OutHead = nullptr;
    std::uint8_t* OutTail = nullptr;
    std::uint8_t* OutEnd = nullptr;
    std::uint8_t PortIndex = 0;         // 0 = COM1 ... 7 = COM8
    std::uint8_t Vector = 0;            // interrupt vector hooked
    std::uint8_t Irq = 0;               // 0..15
    std::uint8_t ListIndex = 0;         // OpenPortList entry, 1..36
    std::uint8_t EntryPoint = 0;        // interrupt entry point, 1..4
    std::uint8_t ModemStatusByte = 0;   // last modem status, CTS/DSR/DCD change bits sticky
    std::uint8_t ModemControlByte = 0;  // modem control as last written or read
    std::uint8_t LineStatusByte = 0;    // line status bits gathered since last cleared
    std::uint8_t LineControlByte = 0;   // as written by SetLineFormat; 0 after open
    std::uint8_t SwFlowOptions = 0;     // 01h throttle the peer, 02h obey the peer
    bool XoffReceived = false, XoffSent = false;
    std::uint8_t XonChar = 0x11, XoffChar = 0x13;
    bool TransmitterIdle = true;       // a write must start the transmitter
    bool TransmitInterruptOn = false;  // holding-register-empty interrupt enabled
    bool NoScratchRegister = false;    // classed 8250B at open
    std::uint8_t Parity = 0, DataBits = 8, StopBits = 1;
    std::uint8_t TransmitBlock = 0;                // 0 free, 1 held by modem lines, 2 held by XOFF
    std::uint8_t HwGoLevels = 0, HwWatchMask = 0;  // CTS/DSR gating of sending
    std::uint8_t HwNormalLines = 0, HwLineMask = 0;  // DTR/RTS throttling of receiving
    bool HwReceiveBlocked = false;
    CloseOperationFn CloseOperation = nullptr;
    StatusHookFn StatusHook = nullptr;
    void* StatusHookArg = nullptr;
    AbortTestFn AbortTest = nullptr;
    UartSnapshot Saved;
};

}  // namespace serial
