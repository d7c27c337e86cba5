// The caller's output and keys through the real pieces: a 16550A model on
// COM1 with an in-memory line, behind the interrupt-driven driver, opened as
// the door opens the caller's port.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "door/door_state.h"
#include "platform/dos/exit_chain.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart.h"
#include "platform/pc/uart_memory_line.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "serial/port_ops.h"
#include "serial/uart_detect.h"
#include "serial/uart_driver.h"
#include "terminal/colour_codes.h"
#include "terminal/local_screen.h"
#include "terminal/remote_output.h"
#include "tests/terminal/caller_fixture.h"

namespace caller_test {
namespace {

// Puts the driver and a chip model where CallerTest has its recording line, so the bytes compared
// are those that left the chip. A test calls Open before it shows anything, and Received once it
// is done.
class CallerLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The machine is reset before the chip is plugged in, because a chip plugged in earlier
        // would have to be plugged in again.
        ResetPcForCallerTest();
        serial::ResetPortDefaults();
        serial::StartSerialLayer();
        uart_ = std::make_unique<pc::Uart>(pc::UartModel::k16550A, 0x3F8, 4, pc::UartPath::kFast);
        uart_->Connect(&line_);
        uart_->Plug();
        door::ResetDoorState();
        terminal::LastBackground = '\0';
        auto& door = door::TheDoor;
        door.Emulation = "ANS";
        door.DropFile.SetI32(bbs::DropFileRecord::kTimeAllowance, 3600);
        door.StartTicks = door.StatusTicks = door.LastActivityTicks = pc::BiosTicks();
    }
    void TearDown() override {
        // The ports close while the chip they were opened on still exists.
        serial::CloseAllPorts();
        door::ResetDoorState();
        uart_.reset();
        dos::ResetExitChain();
        pc::ResetMachine();
    }
    // Opens COM1 as the door does, with the given output buffer.
    void Open(std::uint16_t out_size) {
        serial::PortOps.OpenPort(door::TheDoor.Port, 0, 1000, out_size);
        ASSERT_EQ(serial::SerialStatus, 0);
        ASSERT_NE(door::TheDoor.Port, nullptr);
        serial::SetDtr(door::TheDoor.Port, true);
        serial::SetRts(door::TheDoor.Port, true);
    }
    std::string Received() {
        // An empty output ring does not mean an idle line, as the chip may still hold bytes.
        serial::WaitOutputDrained(door::TheDoor.Port, 100);
        for (int k = 0; k < 10; ++k) pc::WaitWindow();  // the chip's last bytes
        return line_.TakeSent();
    }

    // Declared before uart_, so that it is destroyed after the chip that was given its address.
    pc::MemoryLine line_;
    std::unique_ptr<pc::Uart> uart_;
};

// 120 bytes of text grow to 200 on the line, as each backspace goes out as BS space BS. That is
// twenty times the ring of 10, so the sender has to wait for room again and again.
TEST_F(CallerLineTest, NothingIsLostThroughASmallOutputRing) {
    Open(10);
    std::string text, expected;
    for (int k = 0; k < 40; ++k) {
        text += "ab\b";
        expected += "ab\b \b";
    }
    terminal::SendToCaller(dos::Text(text));
    EXPECT_NE(serial::SerialStatus, serial::kStatusBufferFull);
    EXPECT_EQ(Received(), expected);
}

// Neither q nor the cursor key sequence ESC [ A ends the pause. All five bytes must be gone from
// the line afterwards, the Space included.
TEST_F(CallerLineTest, PauseTakesTheCallersSpaceFromTheLine) {
    Open(4096);
    line_.PushReceived("q\x1b[A ");
    terminal::ShowCoded("@X1EHi\x01!");
    EXPECT_EQ(line_.ReceivedWaiting(), 0u);
    // The prompt opens with a reset because the bright E of @X1E made the sender forget the
    // background.
    const std::string prompt =
        "\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to Resume\x1b[33m:"
        "\x1b[37m ";
    EXPECT_EQ(Received(), "\x1b[0;34;44m\x1b[1;33mHi" + prompt + Erasures(27) + "!");
}

}  // namespace
}  // namespace caller_test
