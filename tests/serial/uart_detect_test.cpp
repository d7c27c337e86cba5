// Finding and classifying the UART of each model, and leaving its FIFO as
// it was found.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "serial/uart_detect.h"
#include "serial_fixture.h"
#include "uart_rig.h"

namespace {

using pc::UartModel;
using serial_test::UartRig;
using DetectTest = serial_test::UartPathTest;

struct ClassCase {
    const char* name;
    UartModel model;
    std::uint8_t expected;
};
void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << c.name;
}

class ClassifyTest : public serial_test::SerialTest,
                     public ::testing::WithParamInterface<std::tuple<ClassCase, pc::UartPath>> {
  protected:
    static const ClassCase& Case() { return std::get<0>(GetParam()); }
};

TEST_P(ClassifyTest, FindsTheModel) {
    UartRig rig{Case().model, 0x2F8, 3, std::get<1>(GetParam())};
    EXPECT_TRUE(serial::UartLooksSane(0x2F8));
    EXPECT_TRUE(serial::UartResponds(0x2F8));
    EXPECT_EQ(serial::ClassifyUart(0x2F8, true), Case().expected);
    EXPECT_FALSE(rig.uart.FifoEnabled());                           // found off, left off
    EXPECT_EQ(serial::ClassifyUart(0x3F8, true), serial::kNoUart);  // nothing at COM1
}

INSTANTIATE_TEST_SUITE_P(
    Models, ClassifyTest,
    ::testing::Combine(
        ::testing::Values(ClassCase{"Uart8250", UartModel::k8250, serial::kUart8250B},
                          ClassCase{"Uart16450", UartModel::k16450, serial::kUart16450},
                          ClassCase{"Uart16550", UartModel::k16550, serial::kUart16550},
                          ClassCase{"Uart16550A", UartModel::k16550A, serial::kUart16550A}),
        uart_paths::kBoth),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               uart_paths::PathName(std::get<1>(info.param));
    });

TEST_P(DetectTest, AFifoFoundOnStaysOnAtLevelFourteen) {
    UartRig rig{UartModel::k16550A, 0x3F8, 4, GetParam()};
    serial::SetUartFifo(0x3F8, true, 4);
    EXPECT_EQ(rig.uart.ReceiveTriggerLevel(), 4);
    EXPECT_EQ(serial::ClassifyUart(0x3F8, false), serial::kUart16550A);
    EXPECT_TRUE(rig.uart.FifoEnabled());
    EXPECT_EQ(rig.uart.ReceiveTriggerLevel(), 14);
    serial::SetUartFifo(0x3F8, false, 0);
    EXPECT_FALSE(rig.uart.FifoEnabled());
}

TEST_P(DetectTest, FifoTriggerLevels) {
    UartRig rig{UartModel::k16550A, 0x3F8, 4, GetParam()};
    const int cases[][2] = {{0, 1}, {3, 1}, {4, 4}, {7, 4}, {8, 8}, {13, 8}, {14, 14}, {200, 14}};
    for (const auto& c : cases) {
        serial::SetUartFifo(0x3F8, true, static_cast<std::uint8_t>(c[0]));
        EXPECT_TRUE(rig.uart.FifoEnabled());
        EXPECT_EQ(rig.uart.ReceiveTriggerLevel(), c[1]) << c[0];
    }
}

TEST_P(DetectTest, AScratchRegisterThatForgetsIsAn8250WhateverTheFifo) {
    // An 8250 at the base, with its scratch offset reading FFh: class 1
    // before any FIFO test, so nothing is written to FIFO control.
    UartRig rig{UartModel::k8250, 0x3F8, 4, GetParam()};
    EXPECT_EQ(serial::ClassifyUart(0x3F8, false), serial::kUart8250B);
}

// A chip whose FIFO bits read 40h alone once the FIFO is switched on: no
// member of the family does that, and it is taken as no working FIFO.
class OddFifoChip : public pc::IoDevice {
  public:
    std::uint8_t IoRead(std::uint16_t port) override {
        switch (port & 7) {
            case 2:
                return fifo_on_ ? 0x41 : 0x01;
            case 7:
                return scratch_;
            default:
                return 0;
        }
    }
    void IoWrite(std::uint16_t port, std::uint8_t value) override {
        if ((port & 7) == 2) fifo_on_ = value & 1;
        if ((port & 7) == 7) scratch_ = value;
    }
    bool fifo_on_ = false;
    std::uint8_t scratch_ = 0;
};

TEST_P(DetectTest, FifoBitsOf40hAloneMeanNoWorkingFifo) {
    OddFifoChip chip;
    pc::AttachIo(0x3F8, 8, &chip);
    EXPECT_EQ(serial::ClassifyUart(0x3F8, true), serial::kUart16450);
    EXPECT_FALSE(chip.fifo_on_);
    pc::DetachIo(&chip);
}

INSTANTIATE_TEST_SUITE_P(UartPaths, DetectTest, uart_paths::kBoth, uart_paths::Name);

}  // namespace
