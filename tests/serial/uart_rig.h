// A UART model on the bus with an in-memory line behind it, on the path the
// test runs with: the test plays the caller and the modem.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pc/machine.h"
#include "platform/pc/uart.h"
#include "platform/pc/uart_memory_line.h"

namespace serial_test {

struct UartRig {
    UartRig(pc::UartModel model, std::uint16_t base, int irq, pc::UartPath path)
        : uart(model, base, irq, path) {
        uart.Connect(&line);
        uart.Plug();
    }
    // Lets the line and the chip move bytes and deliver their interrupts
    // until nothing more happens.
    void Settle() {
        int quiet = 0;
        for (int i = 0; i < 100000 && quiet < 3; ++i) {
            quiet = uart.Pump() ? 0 : quiet + 1;
            pc::InterruptWindow();
        }
    }
    // Plugs the chip in again after a machine reset (a rig made before the
    // test's SetUp).
    void Replug() {
        uart.Unplug();
        uart.Plug();
    }
    std::uint8_t Mcr() const { return uart.Registers().mcr; }

    pc::MemoryLine line;
    pc::Uart uart;
};

}  // namespace serial_test
