// Bytes through the interrupt-driven rings: full rings, lost bytes, line
// errors, peeking, breaks and waiting for the output to drain.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "port_rig.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"

namespace {

using serial::PortOps;
using serial::SerialStatus;

// With the FIFO off and on, on each of the model's paths.
class RingTest : public serial_test::PortFixture,
                 public ::testing::WithParamInterface<std::tuple<bool, pc::UartPath>> {
  protected:
    // The tuple carries the FIFO choice as well, so the path is picked out here for the shared
    // fixture.
    RingTest() : PortFixture(std::get<1>(GetParam())) {}
    static bool Fifo() { return std::get<0>(GetParam()); }
};

// Fifteen bytes meet a ring of ten: A to J stay and K to O are dropped, so the newest bytes are
// lost. The loss is reported with the first read, which still delivers a good byte, and is then
// forgotten.
TEST_P(RingTest, AFullInputRingCountsLostBytesAndReportsThemOnce) {
    Open(10, 100, Fifo());
    com1.line.PushReceived("ABCDEFGHIJKLMNO");
    com1.Settle();
    EXPECT_EQ(port->InCount, 10);
    EXPECT_EQ(port->LostCount, 5);
    // The service keeps taking bytes from the chip when the ring is full, so the line does not
    // back up.
    EXPECT_EQ(com1.line.ReceivedWaiting(), 0u);
    std::uint8_t b = 0;
    PortOps.ReadChar(port, b);
    EXPECT_EQ(b, 'A');
    EXPECT_EQ(SerialStatus, 12921);
    PortOps.ReadChar(port, b);
    EXPECT_EQ(b, 'B');
    EXPECT_EQ(SerialStatus, 0);
    EXPECT_EQ(ReadAll(), "CDEFGHIJ");
}

// Eleven bytes a round through rings of sixteen cross the end from the second round on, at a
// different place from round to round. The echo puts the output ring through the same wraps.
TEST_P(RingTest, BytesKeepTheirOrderAcrossTheRingsWrap) {
    Open(16, 16, Fifo());
    std::string sent, got;
    for (int round = 0; round < 10; ++round) {
        std::string chunk;
        for (int i = 0; i < 11; ++i)
            chunk.push_back(static_cast<char>('a' + (round * 11 + i) % 26));
        sent += chunk;
        com1.line.PushReceived(chunk);
        com1.Settle();
        // Echo it back through the output ring.
        std::string in = ReadAll();
        got += in;
        Write(in);
        com1.Settle();
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(com1.line.Sent(), sent);
    EXPECT_EQ(port->OutCount, 0);
}

// Each FIFO setting is paired with each path, and both go into the test name.
INSTANTIATE_TEST_SUITE_P(Fifo, RingTest,
                         ::testing::Combine(::testing::Values(false, true), uart_paths::kBoth),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "FifoOn" : "FifoOff") +
                                    "_" + uart_paths::PathName(std::get<1>(info.param));
                         });

using PortTest = serial_test::PortTest;

TEST_P(PortTest, ReadingOrPeekingPastWhatWaitsGivesFFAnd2922) {
    Open(10, 10);
    std::uint8_t b = 0;
    PortOps.ReadChar(port, b);
    EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(SerialStatus, 2922);
    // Fill and drain part of the ring so that the waiting bytes wrap.
    com1.line.PushReceived("0123456");
    com1.Settle();
    EXPECT_EQ(ReadAll(), "0123456");
    com1.line.PushReceived("abcdefgh");
    com1.Settle();
    // Positions count from 1, so 0 is refused just like 9, one past the eight waiting bytes. Seven
    // of ten places were used and freed, so a, b and c take the last three and d starts again at
    // the front; positions 3 and 4 check both sides of that wrap.
    struct Case {
        std::uint16_t position;
        std::uint8_t byte;
        std::uint16_t status;
    } cases[] = {{0, 0xFF, 2922}, {1, 'a', 0}, {3, 'c', 0},
                 {4, 'd', 0},     {8, 'h', 0}, {9, 0xFF, 2922}};
    for (const Case& c : cases) {
        b = 0;
        PortOps.PeekAhead(port, b, c.position);
        EXPECT_EQ(b, c.byte) << c.position;
        EXPECT_EQ(SerialStatus, c.status) << c.position;
    }
    EXPECT_EQ(port->InCount, 8);  // peeking removes nothing
}

// Eleven bytes fit: one in the chip and ten in the ring. The 'X' after them is refused with 12921
// and must be missing from what is sent once the line moves again.
TEST_P(PortTest, AFullOutputRingDropsTheByte) {
    Open(10, 10);
    com1.line.SetSendLimit(0);  // the caller takes nothing
    Write("0123456789A");       // the first byte goes straight to the chip
    EXPECT_EQ(port->OutCount, 10);
    EXPECT_FALSE(PortOps.CanWrite(port));
    EXPECT_EQ(serial::OutputFree(port), 0);
    PortOps.WriteChar(port, 'X');
    EXPECT_EQ(SerialStatus, 12921);
    EXPECT_EQ(port->OutCount, 10);
    com1.line.ClearSendLimit();
    com1.Settle();
    EXPECT_EQ(com1.line.Sent(), "0123456789A");
}

TEST_P(PortTest, LineErrorsAreReportedOnceInOrder) {
    Open(100, 100);
    com1.line.PushReceivedWithErrors(
        'p', pc::LineBackend::kParityError | pc::LineBackend::kFramingError);
    com1.line.PushReceived("q");
    com1.Settle();
    // With this bit, three errors are set at once. The read gives the single code 12901 and the
    // next gives 0, so the remaining errors are cleared rather than queued.
    port->LineStatusByte |= 0x02;  // an overrun the host line never causes, seen by the service
    struct Step {
        std::uint8_t byte;
        std::uint16_t status;
    } steps[] = {{'p', 12901}, {'q', 0}};
    for (const Step& s : steps) {
        std::uint8_t b = 0;
        PortOps.ReadChar(port, b);
        EXPECT_EQ(b, s.byte);
        EXPECT_EQ(SerialStatus, s.status);
    }

    // A line error goes first, the lost bytes are reported on the next read.
    PortOps.ClosePort(port);
    Open(10, 10);
    com1.line.PushReceivedWithErrors('f', pc::LineBackend::kFramingError);
    com1.line.PushReceived("0123456789AB");
    com1.Settle();
    // One bad byte and twelve good ones are thirteen, three more than the ring holds.
    EXPECT_EQ(port->LostCount, 3);
    std::uint16_t expected[] = {12903, 12921, 0};
    for (std::uint16_t code : expected) {
        std::uint8_t b = 0;
        PortOps.ReadChar(port, b);
        EXPECT_EQ(SerialStatus, code);
    }
}

TEST_P(PortTest, StatusHookSeesEveryReportButCannotChangeTheStatus) {
    Open(10, 10);
    // The hook is a plain function pointer, so its lambda cannot capture and needs a static. It is
    // reset below because the test runs once for each path in the same process.
    static std::uint16_t seen;
    seen = 0;
    int arg = 5;
    port->StatusHookArg = &arg;
    port->StatusHook = [](void* a, std::uint16_t& code) {
        // Adds the 5 reached through the hook argument and takes it off again, so the right code
        // comes out only if the argument was passed on.
        seen = static_cast<std::uint16_t>(code + *static_cast<int*>(a) - 5);
        code = 1;
    };
    std::uint8_t b = 0;
    PortOps.ReadChar(port, b);
    // The hook receives 12922 where SerialStatus holds 2922, while 18901 below reaches both as it
    // is. The hook's own write of 1 reaches neither.
    EXPECT_EQ(seen, 12922);
    EXPECT_EQ(SerialStatus, 2922);
    PortOps.ReportStatus(port, 18901);
    EXPECT_EQ(seen, 18901);
    EXPECT_EQ(SerialStatus, 18901);
}

// With the line blocked, 'x' is already in the chip and y and z wait in the ring, hence the count
// of 2. Discarding the output cannot call 'x' back, so it is still sent.
TEST_P(PortTest, DiscardEmptiesTheChosenRings) {
    Open(100, 100);
    com1.line.SetSendLimit(0);
    com1.line.PushReceived("abc");
    com1.Settle();
    Write("xyz");
    PortOps.DiscardBuffers(port, true, false);
    EXPECT_EQ(port->InCount, 0);
    EXPECT_EQ(port->OutCount, 2);
    PortOps.DiscardBuffers(port, false, true);
    EXPECT_EQ(port->OutCount, 0);
    com1.line.ClearSendLimit();
    com1.Settle();
    EXPECT_EQ(com1.line.Sent(), "x");
    com1.line.PushReceived("d");
    com1.Settle();
    EXPECT_EQ(ReadAll(), "d");
}

// The break bit (0x40) must be on while the zero byte goes out and off again afterwards; left on,
// it would hold the line in break.
TEST_P(PortTest, LineBreakSendsAZeroWithBreakOn) {
    Open(100, 100);
    PortOps.SendLineBreak(port);
    EXPECT_EQ(SerialStatus, 0);
    com1.Settle();
    EXPECT_EQ(com1.line.BreaksSent(), 1);
    EXPECT_FALSE(com1.line.BreakOn());
    EXPECT_EQ(com1.line.Sent(), std::string(1, '\0'));
    EXPECT_EQ(com1.uart.Registers().lcr & 0x40, 0);
}

// ---- Waiting for the output to drain -----------------------------------

TEST_P(PortTest, WaitOutputDrainedReturnsWhenTheLineHasTakenEverything) {
    // The output ring is larger than the 3000 bytes written, so no byte is dropped for lack of
    // room.
    Open(100, 4096);
    serial::WaitOutputDrained(port, 100);  // nothing waiting
    EXPECT_EQ(SerialStatus, 0);
    std::string text(3000, 'x');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
    Write(text);
    serial::WaitOutputDrained(port, 100);  // the clock stands still: only draining ends it
    EXPECT_EQ(SerialStatus, 0);
    EXPECT_EQ(port->OutCount, 0);
    com1.Settle();
    EXPECT_EQ(com1.line.Sent(), text);
}

TEST_P(PortTest, WaitOutputDrainedTimesOutOnAStuckLine) {
    Open(100, 100);
    com1.line.SetSendLimit(0);
    // The 's' goes to the chip and the other four bytes stay queued. The timeouts must leave those
    // four in place.
    Write("stuck");
    static int hook_calls;
    hook_calls = 0;
    port->StatusHook = [](void*, std::uint16_t& code) {
        EXPECT_EQ(code, 12923);
        ++hook_calls;
    };
    // A limit of 0 still ends in the timeout status instead of meaning no limit, and each wait
    // calls the hook once, two calls in all.
    for (std::uint16_t ticks : {0, 5}) {
        clock_.SetStep(6);  // about one tick a read
        serial::WaitOutputDrained(port, ticks);
        EXPECT_EQ(SerialStatus, 12923) << ticks;
        EXPECT_EQ(port->OutCount, 4);
    }
    EXPECT_EQ(hook_calls, 2);
    clock_.SetStep(0);
}

// The 'b' stays queued and the clock is not stepped, so neither draining nor the timeout can end
// the wait. The abort has its own code, 12926, apart from the timeout's 12923.
TEST_P(PortTest, WaitOutputDrainedStopsWhenTheAbortTestSaysSo) {
    Open(100, 100);
    com1.line.SetSendLimit(0);
    Write("ab");
    port->AbortTest = [] { return true; };
    serial::WaitOutputDrained(port, 100);
    EXPECT_EQ(SerialStatus, 12926);
}

INSTANTIATE_TEST_SUITE_P(UartPaths, PortTest, uart_paths::kBoth, uart_paths::Name);

}  // namespace
