// Drives a UART the way a polled driver would, with the machine's wait
// windows moving the host lines, so that tests of the line backends go
// through the same registers the door uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/machine.h"
#include "platform/pc/uart.h"

namespace lines_test {

inline constexpr auto kPatience = std::chrono::seconds(10);

// Pumps until done() or the patience runs out; returns done().
template <typename Done>
bool PumpUntil(Done done) {
    auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        pc::WaitWindow();
    }
    return true;
}

inline std::uint8_t Reg(std::uint16_t base, int reg) {
    return pc::In(static_cast<std::uint16_t>(base + reg));
}

// Writes each byte once the holding register is free.
inline bool SendBytes(std::uint16_t base, std::string_view bytes) {
    for (char c : bytes) {
        if (!PumpUntil([&] { return Reg(base, pc::uart_map::kRegLineStatus) & 0x20; }))
            return false;
        pc::Out(base, static_cast<std::uint8_t>(c));
    }
    return true;
}

// Reads bytes until n have come or the line has been quiet for quiet_ms.
inline std::string ReceiveBytes(std::uint16_t base, std::size_t n, int quiet_ms = 3000) {
    std::string got;
    auto last = std::chrono::steady_clock::now();
    while (got.size() < n &&
           std::chrono::steady_clock::now() - last < std::chrono::milliseconds(quiet_ms)) {
        if (Reg(base, pc::uart_map::kRegLineStatus) & 0x01) {
            got.push_back(static_cast<char>(Reg(base, pc::uart_map::kRegData)));
            last = std::chrono::steady_clock::now();
        } else {
            pc::WaitWindow();
        }
    }
    return got;
}

// Pumps until the modem status shows DCD off; returns the MSR read.
inline std::uint8_t WaitCarrierLoss(std::uint16_t base) {
    std::uint8_t msr = 0xFF;
    std::uint8_t seen = 0;
    PumpUntil([&] {
        msr = Reg(base, pc::uart_map::kRegModemStatus);
        seen |= msr & 0x0F;
        return !(msr & 0x80);
    });
    return static_cast<std::uint8_t>((msr & 0xF0) | seen);
}

}  // namespace lines_test
