// XON/XOFF and DTR/RTS with CTS/DSR flow control at their thresholds.
#include <gtest/gtest.h>

#include "port_rig.h"
#include "serial/port_ops.h"

namespace {

using serial::PortOps;
using serial::SerialStatus;

// Runs a port against a simulated UART line and checks when flow control stops and restarts each
// direction. Tests fill the port's 100-byte input ring through the line and drain it through
// PortOps, watching for XOFF/XON bytes or for DTR and RTS dropping and returning. For output they
// queue text and hold it with a received XOFF or a modem input. The simulated line moves only when
// settled, so a check on sent bytes follows a Settle.
class FlowTest : public serial_test::PortTest {
  protected:
    void Receive(std::size_t n) {
        com1.line.PushReceived(std::string(n, 'r'));
        com1.Settle();
    }
    // Drops the bytes and does not settle; a caller expecting the read to send an XON must settle
    // before looking at the line.
    void Read(int n) {
        for (int i = 0; i < n; ++i) {
            std::uint8_t b;
            PortOps.ReadChar(port, b);
        }
    }
};

// Both thresholds are strict about the count: 20 bytes bring no XOFF, the 21st does. Of the 26
// then waiting, reading 16 leaves 10, still no XON; one more leaves 9, below the resume mark, and
// XON goes out.
TEST_P(FlowTest, XoffWhenTheRingReachesStopAndXonBelowResume) {
    Open(100, 100);
    PortOps.ConfigureSoftwareFlow(port, true, 20, 10, 0x01);
    ASSERT_EQ(SerialStatus, 0);
    Receive(20);
    EXPECT_EQ(com1.line.Sent(), "");
    Receive(1);  // arrives with 20 waiting
    EXPECT_EQ(com1.line.TakeSent(), "\x13");
    EXPECT_EQ(PortOps.SoftwareFlowState(port), 3);
    Receive(5);
    EXPECT_EQ(com1.line.Sent(), "");  // once only
    Read(16);                         // 10 left
    EXPECT_EQ(com1.line.Sent(), "");
    Read(1);  // 9 left
    com1.Settle();
    EXPECT_EQ(com1.line.TakeSent(), "\x11");
    EXPECT_EQ(PortOps.SoftwareFlowState(port), 1);
}

TEST_P(FlowTest, ReceivedXoffHoldsSendingUntilXon) {
    Open(100, 100);
    PortOps.ConfigureSoftwareFlow(port, true, 0, 0, 0x02);  // no thresholds needed
    ASSERT_EQ(SerialStatus, 0);
    com1.line.PushReceived("a\x13");
    com1.Settle();
    EXPECT_EQ(port->InCount, 1);  // the XOFF is not stored
    EXPECT_TRUE(port->XoffReceived);
    Write("held");
    com1.Settle();
    EXPECT_EQ(com1.line.Sent(), "");
    EXPECT_EQ(port->TransmitBlock, 2);
    EXPECT_EQ(PortOps.SoftwareFlowState(port), 2);
    com1.line.PushReceived("\x11");
    com1.Settle();
    EXPECT_EQ(com1.line.TakeSent(), "held");
    // Still only the 'a': the XON is taken out of the input as the XOFF was.
    EXPECT_EQ(port->InCount, 1);

    // The sysop's side can resume too; equal bytes change nothing else.
    com1.line.PushReceived("\x13");
    com1.Settle();
    Write("more");
    com1.Settle();
    EXPECT_EQ(com1.line.Sent(), "");
    PortOps.AdjustSoftwareFlow(port, 0x05, 0x05, true);
    com1.Settle();
    EXPECT_EQ(com1.line.TakeSent(), "more");
    EXPECT_EQ(port->XonChar, 0x11);
    EXPECT_EQ(port->XoffChar, 0x13);
    // Two different bytes replace the pair, here without asking for a resume.
    PortOps.AdjustSoftwareFlow(port, 'Q', 'S', false);
    EXPECT_EQ(port->XonChar, 'Q');
    EXPECT_EQ(port->XoffChar, 'S');
}

TEST_P(FlowTest, DtrAndRtsThrottleAtStopAndComeBackBelowResume) {
    Open(100, 100);
    PortOps.SetModemLines(port, true, true);
    PortOps.ConfigureHardwareFlow(port, true, 20, 10, 0x03);
    ASSERT_EQ(SerialStatus, 0);
    EXPECT_EQ(PortOps.HardwareFlowState(port), 1);
    Receive(20);
    EXPECT_TRUE(com1.line.Dtr());
    Receive(1);
    EXPECT_FALSE(com1.line.Dtr());
    EXPECT_FALSE(com1.line.Rts());
    EXPECT_EQ(PortOps.HardwareFlowState(port), 3);
    Read(11);  // 10 left
    EXPECT_FALSE(com1.line.Rts());
    Read(1);
    EXPECT_TRUE(com1.line.Dtr());
    EXPECT_TRUE(com1.line.Rts());
    EXPECT_EQ(PortOps.HardwareFlowState(port), 1);

    // Discarding the input ring lifts a throttle too.
    Receive(30);
    // The 9 bytes left over plus 30 make 39 waiting, well past the stop mark of 20.
    EXPECT_FALSE(com1.line.Rts());
    PortOps.DiscardBuffers(port, true, false);
    EXPECT_TRUE(com1.line.Dtr());
    EXPECT_TRUE(com1.line.Rts());
}

TEST_P(FlowTest, CtsGatesSendingAndAChangeRestartsIt) {
    Open(100, 100);
    PortOps.ConfigureHardwareFlow(port, true, 50, 20, 0x08);
    // Only CTS is dropped; DSR and DCD stay up, so the hold can come from nothing else.
    com1.line.SetModemInputs(pc::LineBackend::kDsr | pc::LineBackend::kDcd);
    com1.Settle();
    Write("wait");
    com1.Settle();
    EXPECT_EQ(com1.line.Sent(), "");
    EXPECT_EQ(port->TransmitBlock, 1);
    EXPECT_EQ(PortOps.HardwareFlowState(port), 2);
    // Nothing more is written after this, so the change of CTS itself has to restart the queued
    // bytes.
    com1.line.SetModemInputs(pc::LineBackend::kConnected);
    com1.Settle();
    EXPECT_EQ(com1.line.TakeSent(), "wait");
    EXPECT_EQ(port->TransmitBlock, 0);
}

TEST_P(FlowTest, DsrWithALowGoLevelSendsOnlyWhileDsrIsOff) {
    Open(100, 100);
    PortOps.ConfigureHardwareFlow(port, true, 50, 20, 0x44);
    com1.Settle();
    Write("x");
    com1.Settle();
    EXPECT_EQ(com1.line.Sent(), "");
    // DSR goes off while CTS and DCD stay on, which with these options releases the byte.
    com1.line.SetModemInputs(pc::LineBackend::kCts | pc::LineBackend::kDcd);
    com1.Settle();
    EXPECT_EQ(com1.line.Sent(), "x");
}

TEST_P(FlowTest, BadArgumentsKeepThePreviousSettings) {
    Open(100, 100);
    PortOps.ConfigureHardwareFlow(port, true, 40, 20, 0x03);
    PortOps.ConfigureSoftwareFlow(port, true, 40, 20, 0x03);
    // Refused are a hardware call with no options (18904) and, as 18901, a stop mark above the
    // ring's 100, a resume mark above the stop mark, and a resume mark of 9.
    struct Case {
        bool hardware;
        std::uint16_t stop, resume, options, status;
    } cases[] = {
        {true, 40, 20, 0, 18904},      {true, 9, 9, 0x01, 18901},    {true, 101, 20, 0x01, 18901},
        {true, 20, 21, 0x01, 18901},   {true, 20, 9, 0x01, 18901},   {false, 9, 9, 0x01, 18901},
        {false, 101, 20, 0x01, 18901}, {false, 20, 21, 0x03, 18901},
    };
    for (const Case& c : cases) {
        if (c.hardware)
            PortOps.ConfigureHardwareFlow(port, true, c.stop, c.resume, c.options);
        else
            PortOps.ConfigureSoftwareFlow(port, true, c.stop, c.resume,
                                          static_cast<std::uint8_t>(c.options));
        EXPECT_EQ(SerialStatus, c.status) << c.stop << "/" << c.resume;
        // Both kinds of settings are compared after each refusal, so a refused call may not
        // disturb the other kind either.
        EXPECT_EQ(port->HwStopAt, 40);
        EXPECT_EQ(port->HwLineMask, 0x03);
        EXPECT_EQ(port->SwStopAt, 40);
        EXPECT_EQ(port->SwFlowOptions, 0x03);
    }
    PortOps.ConfigureHardwareFlow(port, true, 100, 100, 0x01);  // the limits themselves
    EXPECT_EQ(SerialStatus, 0);
    // Zero marks and options are accepted when switching off, and both states then read 0.
    PortOps.ConfigureHardwareFlow(port, false, 0, 0, 0);
    PortOps.ConfigureSoftwareFlow(port, false, 0, 0, 0);
    EXPECT_EQ(PortOps.HardwareFlowState(port), 0);
    EXPECT_EQ(PortOps.SoftwareFlowState(port), 0);
}

INSTANTIATE_TEST_SUITE_P(UartPaths, FlowTest, uart_paths::kBoth, uart_paths::Name);

}  // namespace
