// A fresh machine and serial layer for each test, on a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/dos/clock.h"
#include "platform/dos/exit_chain.h"
#include "platform/pc/machine.h"
#include "serial/port_ops.h"
#include "serial/uart_detect.h"
#include "serial/uart_driver.h"
#include "tests/pc/uart_paths.h"

namespace serial_test {

// A clock that moves on by a fixed step every time it is read, so that a
// wait measured in ticks ends without the test sleeping.
class SteppingClock : public dos::Clock {
  public:
    explicit SteppingClock(std::int64_t step_hundredths) : step_(step_hundredths) {}
    dos::DateTime Now() override {
        dos::DateTime t = clock_.Now();
        clock_.Advance(step_);
        return t;
    }
    void Set(const dos::DateTime& t) { clock_.Set(t); }
    void SetStep(std::int64_t step) { step_ = step; }

  private:
    dos::ManualClock clock_{dos::DateTime{2026, 6, 1, 12, 0, 0, 0}};
    std::int64_t step_;
};

// The time of day at which the BIOS count reads the given tick.
inline dos::DateTime AtTick(std::uint32_t tick) {
    std::uint64_t h = (static_cast<std::uint64_t>(tick) * 6553600ull + 1193179ull) / 1193180ull;
    dos::DateTime t{2026, 6, 1, 0, 0, 0, 0};
    t.hundredths = static_cast<int>(h % 100);
    std::uint64_t s = h / 100;
    t.second = static_cast<int>(s % 60);
    t.minute = static_cast<int>(s / 60 % 60);
    t.hour = static_cast<int>(s / 3600);
    return t;
}

class SerialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine();
        dos::ResetExitChain();
        dos::SetClock(&clock_);
        serial::ResetPortDefaults();
        serial::Ps2Mode = serial::kDefaultPs2Mode;
        serial::StartSerialLayer();
        serial::SerialStatus = 0;
    }
    void TearDown() override {
        serial::CloseAllPorts();
        dos::ResetExitChain();
        dos::SetClock(nullptr);
        pc::ResetMachine();
    }

    SteppingClock clock_{0};
};

// A SerialTest that drives UART models: it runs on both of the model's
// paths (tests/pc/uart_paths.h), each rig made on GetParam().
class UartPathTest : public SerialTest, public ::testing::WithParamInterface<pc::UartPath> {};

}  // namespace serial_test
