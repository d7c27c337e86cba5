// Where the COM ports sit and what answers there: the COM1..COM8 defaults,
// the PS/2 or AT choice for COM3 and COM4, and the register tests that find
// and classify an 8250-family UART.
#pragma once

#include <array>
#include <cstdint>

namespace serial {

struct PortResources {
    std::uint16_t Base = 0;
    std::uint8_t Irq = 0;
    std::uint8_t Vector = 0;
};

constexpr int kComPortCount = 8;

// Indexed by port index 0 (COM1) .. 7 (COM8).
extern std::array<PortResources, kComPortCount> PortDefaults;
// Puts the start-up values back (program start, and tests).
void ResetPortDefaults();

// The two fixed sets for COM3 and COM4 (index 0 is COM3).
extern const std::array<PortResources, 2> kPs2Com34;
extern const std::array<PortResources, 2> kAtCom34;

// 0 always PS/2, 1 always AT, 2 PS/2 when IsPs2Machine, 3+ leave the entry.
constexpr std::uint8_t kDefaultPs2Mode = 2;
extern std::uint8_t Ps2Mode;

// Rewrites the COM3/COM4 entry (index 2 or 3) by Ps2Mode; other indexes are
// left alone.
void ApplyPs2Mode(std::uint8_t index);

// PortOps entry 28: each argument that is not 0 replaces the entry's value.
// An index outside 0..7 changes nothing.
void AssignPortResources(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                         std::uint8_t vector);

bool IsPs2Machine();

// UART classes.
constexpr std::uint8_t kNoUart = 0;
constexpr std::uint8_t kUart8250B = 1;   // no working scratch register
constexpr std::uint8_t kUart16450 = 2;   // "8250A/16450": no FIFO
constexpr std::uint8_t kUart16550 = 3;   // FIFO bits read 80h
constexpr std::uint8_t kUart16550A = 4;  // working FIFO

// Reserved register bits read as zero.
bool UartLooksSane(std::uint16_t base);
// Interrupt enable holds a 0 written to it.
bool UartResponds(std::uint16_t base);
// Class 0..4; the FIFO is left as it was found.
std::uint8_t ClassifyUart(std::uint16_t base, bool with_checks);
// Switches the FIFO off, or on with trigger level 1, 4, 8 or 14.
void SetUartFifo(std::uint16_t base, bool on, std::uint8_t level);

}  // namespace serial
