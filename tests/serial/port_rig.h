// A port opened on COM1 over a 16550A model, for the ring and flow tests,
// on the path of the model the test runs with.
#pragma once

#include "serial/port_ops.h"
#include "serial_fixture.h"
#include "uart_rig.h"

namespace serial_test {

class PortFixture : public SerialTest {
  protected:
    explicit PortFixture(pc::UartPath path) : com1{pc::UartModel::k16550A, 0x3F8, 4, path} {}
    void SetUp() override {
        SerialTest::SetUp();
        com1.Replug();
    }
    // Opens COM1 with the given ring sizes; the FIFO switched on when asked.
    serial::ComPort* Open(std::uint16_t in_size, std::uint16_t out_size, bool fifo = false) {
        if (fifo) com1.uart.Write(2, 0xC1);
        serial::PortOps.OpenPort(port, 0, in_size, out_size);
        EXPECT_EQ(serial::SerialStatus, 0);
        return port;
    }
    std::string ReadAll() {
        std::string got;
        while (serial::PortOps.HasInput(port)) {
            std::uint8_t b = 0;
            serial::PortOps.ReadChar(port, b);
            got.push_back(static_cast<char>(b));
        }
        return got;
    }
    void Write(std::string_view bytes) {
        for (char c : bytes) serial::PortOps.WriteChar(port, static_cast<std::uint8_t>(c));
    }

    UartRig com1;
    serial::ComPort* port = nullptr;
};

// The same on each of the model's paths.
class PortTest : public PortFixture, public ::testing::WithParamInterface<pc::UartPath> {
  protected:
    PortTest() : PortFixture(GetParam()) {}
};

}  // namespace serial_test
