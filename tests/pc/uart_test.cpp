#include "platform/pc/uart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "platform/pc/machine.h"
#include "platform/pc/uart_memory_line.h"
#include "tests/pc/uart_paths.h"

namespace {

using namespace pc::uart_map;

constexpr std::uint16_t kBase = 0x3F8;
constexpr int kIrq = 4;
// A character of 10 bits at 6400 baud (divisor 18), in nanoseconds: a rate
// whose character time is a whole number of them.
constexpr std::uint64_t kCharacter = 1562500;

// A UART on COM1's address with a memory line behind it, on the path the
// test runs with.
class UartTest : public ::testing::TestWithParam<pc::UartPath> {
  protected:
    void SetUp() override { pc::ResetMachine(); }
    void TearDown() override {
        uart_.reset();
        pc::ResetMachine();
    }
    pc::Uart& Make(pc::UartModel model) {
        uart_ = std::make_unique<pc::Uart>(model, kBase, kIrq, GetParam());
        uart_->Connect(&line_);
        uart_->Plug();
        return *uart_;
    }
    std::uint8_t In(int reg) { return pc::In(static_cast<std::uint16_t>(kBase + reg)); }
    void Out(int reg, std::uint8_t v) { pc::Out(static_cast<std::uint16_t>(kBase + reg), v); }
    std::uint8_t Iir() { return In(kRegInterruptId) & 0x0F; }
    // Pumps the way the machine's wait windows do.
    void Pump(int times = 1) {
        for (int i = 0; i < times; ++i) uart_->Pump();
    }

    pc::MemoryLine line_;
    std::unique_ptr<pc::Uart> uart_;
};

TEST_P(UartTest, VariantsDifferInScratchAndFifo) {
    struct Case {
        pc::UartModel model;
        bool scratch;
        std::uint8_t iir_fifo_bits;  // bits 7-6 after writing FIFO control C1h
        int depth;
    };
    const Case cases[] = {
        {pc::UartModel::k8250, false, 0x00, 1},
        {pc::UartModel::k16450, true, 0x00, 1},
        {pc::UartModel::k16550, true, 0x80, 1},
        {pc::UartModel::k16550A, true, 0xC0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pc::UartModelName(c.model));
        Make(c.model);
        Out(kRegScratch, 0xF0);
        EXPECT_EQ(In(kRegScratch) == 0xF0, c.scratch);
        // Reserved bits read as zero.
        Out(kRegInterruptEnable, 0xFF);
        Out(kRegModemControl, 0xEF);  // everything but loopback
        EXPECT_EQ(In(kRegInterruptEnable) & 0xF0, 0);
        EXPECT_EQ(In(kRegModemControl) & 0xE0, 0);
        EXPECT_EQ(In(kRegInterruptId) & 0x30, 0);
        Out(kRegInterruptEnable, 0);
        EXPECT_EQ(In(kRegInterruptId), 0x01) << "no FIFO bits before FIFO control";
        Out(kRegInterruptId, 0xC1);
        EXPECT_EQ(In(kRegInterruptId) & 0xC0, c.iir_fifo_bits);
        // The receiver takes one FIFO-load per pump, and a FIFO that does
        // not work interrupts for every byte whatever its trigger level.
        Out(kRegInterruptEnable, kIerReceived);
        line_.PushReceived(std::string(20, 'x'));
        Pump();
        EXPECT_EQ(uart_->ReceiveWaiting(), c.depth);
        EXPECT_EQ(Iir(), kIirReceived);
        EXPECT_EQ(In(kRegLineStatus) & kLsrOverrun, 0);
        Out(kRegInterruptId, 0x00);
        EXPECT_EQ(In(kRegInterruptId) & 0xC0, 0) << "FIFO off again";
        line_ = pc::MemoryLine();
    }
}

TEST_P(UartTest, ModelNamesParse) {
    pc::UartModel m;
    EXPECT_TRUE(pc::ParseUartModel("16550a", &m));
    EXPECT_EQ(m, pc::UartModel::k16550A);
    EXPECT_TRUE(pc::ParseUartModel("8250", &m));
    EXPECT_EQ(m, pc::UartModel::k8250);
    EXPECT_FALSE(pc::ParseUartModel("16650", &m));
    EXPECT_FALSE(pc::ParseUartModel("", &m));
}

// The driver's register accesses (InRegister, OutRegister) may go to a UART
// without the bus's table; they must still reach whatever the bus holds at
// the address when devices overlap, leave or join.
TEST_P(UartTest, RegisterAccessesReachWhatTheBusHoldsThere) {
    struct Latch : pc::IoDevice {
        std::uint8_t value = 0x5A;
        std::uint8_t IoRead(std::uint16_t) override { return value; }
        void IoWrite(std::uint16_t, std::uint8_t v) override { value = v; }
    } latch;
    Make(pc::UartModel::k16450);
    // Only a chip on the fast path is the bus's direct UART.
    EXPECT_EQ(pc::DirectUartAt(kBase) != nullptr, GetParam() == pc::UartPath::kFast);
    pc::OutRegister(kBase, kRegScratch, 0x11);
    EXPECT_EQ(pc::InRegister(kBase, kRegScratch), 0x11);

    // A device mapped later over one address wins there only.
    pc::AttachIo(kBase + kRegScratch, 1, &latch);
    EXPECT_EQ(pc::InRegister(kBase, kRegScratch), 0x5A);
    pc::OutRegister(kBase, kRegScratch, 0x22);
    EXPECT_EQ(latch.value, 0x22);
    EXPECT_EQ(uart_->Registers().scr, 0x11);
    pc::OutRegister(kBase, kRegInterruptEnable, 0x05);
    EXPECT_EQ(uart_->Registers().ier, 0x05);
    // Gone again, it leaves the open bus behind, not the UART.
    pc::DetachIo(&latch);
    EXPECT_EQ(pc::InRegister(kBase, kRegScratch), 0xFF);

    // A second UART joins; the first leaves the bus.
    pc::Uart com2(pc::UartModel::k16450, 0x2F8, 3, GetParam());
    com2.Plug();
    pc::OutRegister(0x2F8, kRegScratch, 0x33);
    EXPECT_EQ(com2.Registers().scr, 0x33);
    EXPECT_EQ(pc::InRegister(kBase, kRegInterruptEnable), 0x05);
    uart_->Unplug();
    EXPECT_EQ(pc::InRegister(kBase, kRegInterruptEnable), 0xFF);
    EXPECT_EQ(pc::InRegister(0x2F8, kRegScratch), 0x33);
    com2.Unplug();
    EXPECT_EQ(pc::InRegister(0x2F8, kRegScratch), 0xFF);
    uart_->Plug();
    EXPECT_EQ(pc::InRegister(kBase, kRegInterruptEnable), 0x05);
}

TEST_P(UartTest, DivisorLatchSharesOffsetsAndTellsTheLineOnce) {
    Make(pc::UartModel::k16450);
    Out(kRegInterruptEnable, 0x05);
    Out(kRegLineControl, 0x80);
    Out(kRegData, 0x17);  // 1047: 110 baud
    Out(kRegInterruptEnable, 0x04);
    EXPECT_EQ(In(kRegData), 0x17);
    EXPECT_EQ(In(kRegInterruptEnable), 0x04);
    EXPECT_EQ(line_.FormatChanges(), 0) << "nothing is told while the latch is open";
    Out(kRegLineControl, 0x1B);  // 8 data bits, even parity, 1 stop
    EXPECT_EQ(In(kRegInterruptEnable), 0x05) << "IER untouched by the divisor writes";
    EXPECT_EQ(uart_->Divisor(), 1047);
    EXPECT_EQ(line_.Divisor(), 1047);
    EXPECT_EQ(line_.LineControl(), 0x1B);
    EXPECT_EQ(line_.FormatChanges(), 1);
    Out(kRegLineControl, 0x1B);  // the same format again
    Out(kRegLineControl, 0x5B);  // break on: not a format change
    Out(kRegLineControl, 0x1B);
    EXPECT_EQ(line_.FormatChanges(), 1);
    EXPECT_EQ(line_.BreaksSent(), 1);
    EXPECT_FALSE(line_.BreakOn());
}

TEST_P(UartTest, InterruptSourcesComeInPriorityOrder) {
    Make(pc::UartModel::k16450);
    line_.PushReceivedWithErrors('p', pc::LineBackend::kParityError);
    Pump();
    line_.SetModemInputs(pc::LineBackend::kDsr | pc::LineBackend::kCts);  // carrier lost
    Out(kRegInterruptEnable, 0x0F);
    // Each source is taken away the way a driver does it; the next shows.
    EXPECT_EQ(Iir(), kIirLineStatus);
    EXPECT_EQ(In(kRegLineStatus) & 0x1F, kLsrDataReady | kLsrParity);
    EXPECT_EQ(Iir(), kIirReceived);
    EXPECT_EQ(In(kRegData), 'p');
    EXPECT_EQ(Iir(), kIirTransmit);
    // Reading IIR while THRE is the source cleared it.
    EXPECT_EQ(Iir(), kIirModemStatus);
    EXPECT_EQ(In(kRegModemStatus), kMsrDeltaDcd | kMsrCts | kMsrDsr);
    EXPECT_EQ(Iir(), kIirNonePending);
    // Disabled sources never show.
    line_.PushReceived("q");
    Pump();
    Out(kRegInterruptEnable, 0x00);
    EXPECT_EQ(Iir(), kIirNonePending);
}

TEST_P(UartTest, TransmitInterruptClearsOnThrWriteAndReturnsWhenEmpty) {
    Make(pc::UartModel::k16450);
    Out(kRegInterruptEnable, kIerTransmit);
    EXPECT_EQ(Iir(), kIirTransmit) << "enabling with THR empty raises it";
    EXPECT_EQ(Iir(), kIirNonePending);
    Out(kRegInterruptEnable, kIerTransmit);
    line_.SetSendLimit(0);  // a line that takes nothing
    Out(kRegData, 'a');
    EXPECT_EQ(Iir(), kIirNonePending) << "writing THR clears it";
    EXPECT_EQ(In(kRegLineStatus) & (kLsrHoldingEmpty | kLsrTransmitterEmpty), 0)
        << "held while the line is stuck";
    Pump(3);
    EXPECT_EQ(In(kRegLineStatus) & kLsrHoldingEmpty, 0);
    line_.SetSendLimit(1);
    Pump();
    EXPECT_EQ(In(kRegLineStatus) & (kLsrHoldingEmpty | kLsrTransmitterEmpty),
              kLsrHoldingEmpty | kLsrTransmitterEmpty);
    EXPECT_EQ(Iir(), kIirTransmit);
    EXPECT_EQ(line_.TakeSent(), "a");
}

TEST_P(UartTest, ModemStatusDeltasStayUntilRead) {
    Make(pc::UartModel::k16450);
    using L = pc::LineBackend;
    struct Step {
        std::uint8_t lines;
        std::uint8_t msr;  // what a read of MSR gives after the change
    };
    const Step steps[] = {
        {L::kConnected, L::kConnected},                                   // nothing changed
        {L::kConnected | L::kRi, L::kConnected | L::kRi},                 // RI rising: no delta
        {L::kConnected, L::kConnected | kMsrTrailingRi},                  // RI trailing edge
        {L::kDsr | L::kDcd, L::kDsr | L::kDcd | kMsrDeltaCts},            // CTS off
        {L::kCts, L::kCts | kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd},  // CTS on, DSR and DCD off
        {L::kCts, L::kCts},                                               // cleared by the read
    };
    for (const Step& s : steps) {
        line_.SetModemInputs(s.lines);
        Pump();
        EXPECT_EQ(In(kRegModemStatus), s.msr) << std::hex << int(s.lines);
    }
    // Two changes before one read: the delta shows once with the new level.
    line_.SetModemInputs(L::kConnected);
    In(kRegLineStatus);
    line_.DropCarrier();
    EXPECT_EQ(In(kRegModemStatus), L::kCts | L::kDsr | kMsrDeltaDcd | kMsrDeltaDsr);
}

TEST_P(UartTest, Out2GatesTheRequestLine) {
    Make(pc::UartModel::k16450);
    Out(kRegInterruptEnable, kIerReceived);
    line_.PushReceived("ab");
    Pump();
    EXPECT_FALSE(uart_->DrivesIrq()) << "OUT2 off: the line is left alone";
    EXPECT_FALSE(pc::MasterPic().request & 0x10);
    Out(kRegModemControl, kMcrOut2 | kMcrDtr);
    EXPECT_TRUE(uart_->DrivesIrq());
    EXPECT_TRUE(uart_->IrqLevel());
    EXPECT_TRUE(pc::MasterPic().request & 0x10);
    In(kRegData);
    EXPECT_FALSE(uart_->IrqLevel()) << "dropped when nothing is pending";
    Out(kRegModemControl, kMcrDtr);
    EXPECT_FALSE(uart_->DrivesIrq());
    EXPECT_TRUE(line_.Dtr());
    EXPECT_FALSE(line_.Rts());
}

// An interrupt handler that echoes every received byte, as a minimal driver.
pc::Uart* g_echo_uart = nullptr;
int g_echo_calls = 0;
void EchoHandler() {
    ++g_echo_calls;
    std::uint8_t iir;
    while (!((iir = pc::In(kBase + kRegInterruptId)) & 1)) {
        if ((iir & 0x06) == kIirReceived) {
            while (pc::In(kBase + kRegLineStatus) & kLsrDataReady)
                pc::Out(kBase + kRegData, pc::In(kBase + kRegData));
        }
    }
    pc::Out(pc::kMasterCommand, 0x20);
}

TEST_P(UartTest, ReceivedBytesReachTheVectorThroughThe8259) {
    for (pc::UartModel model : {pc::UartModel::k16450, pc::UartModel::k16550A}) {
        SCOPED_TRACE(pc::UartModelName(model));
        Make(model);
        g_echo_uart = uart_.get();
        g_echo_calls = 0;
        pc::SetVector(0x0C, &EchoHandler);
        pc::Out(pc::kMasterMask, pc::In(pc::kMasterMask) & ~0x10);
        Out(kRegInterruptId, 0x81);  // FIFO on, trigger 8 where there is one
        Out(kRegInterruptEnable, kIerReceived);
        Out(kRegModemControl, kMcrOut2 | kMcrDtr | kMcrRts);
        std::string text;
        for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(i));
        line_.PushReceived(text);
        for (int i = 0; i < 1000 && line_.Sent().size() < text.size(); ++i) pc::WaitWindow();
        EXPECT_EQ(line_.TakeSent(), text);
        EXPECT_GT(g_echo_calls, 0);
        EXPECT_EQ(pc::MasterPic().in_service, 0);
    }
}

TEST_P(UartTest, LoopbackTurnsTransmitIntoReceiveAndOutputsIntoInputs) {
    Make(pc::UartModel::k16450);
    Out(kRegModemControl, kMcrDtr | kMcrRts);
    EXPECT_TRUE(line_.Dtr());
    In(kRegModemStatus);
    Out(kRegModemControl, kMcrLoop | kMcrDtr | kMcrOut1 | kMcrOut2);
    EXPECT_FALSE(line_.Dtr()) << "outputs go inactive in loopback";
    EXPECT_FALSE(line_.Rts());
    EXPECT_FALSE(uart_->DrivesIrq()) << "OUT2 is not on the pin in loopback";
    // DTR->DSR, RTS->CTS, OUT1->RI, OUT2->DCD.
    EXPECT_EQ(In(kRegModemStatus) & 0xF0, kMsrDsr | kMsrRi | kMsrDcd);
    line_.PushReceived("z");  // the line's receiver is cut off
    Out(kRegData, 'A');
    Pump();
    EXPECT_EQ(In(kRegLineStatus) & (kLsrDataReady | kLsrOverrun), kLsrDataReady);
    Out(kRegData, 'B');  // the holding register is still full: overrun
    EXPECT_EQ(In(kRegLineStatus) & (kLsrDataReady | kLsrOverrun), kLsrDataReady | kLsrOverrun);
    EXPECT_EQ(In(kRegData), 'B');
    EXPECT_EQ(In(kRegData), 'B') << "an empty receiver reads its last byte again";
    Out(kRegLineControl, 0x43);  // break in loopback: a 0 byte with BI
    Out(kRegLineControl, 0x03);
    EXPECT_EQ(In(kRegLineStatus) & (kLsrDataReady | kLsrBreak), kLsrDataReady | kLsrBreak);
    EXPECT_EQ(In(kRegData), 0);
    EXPECT_EQ(line_.Sent(), "");
    EXPECT_EQ(line_.BreaksSent(), 0);
    Out(kRegModemControl, kMcrDtr);
    EXPECT_TRUE(line_.Dtr());
    Pump();
    EXPECT_EQ(In(kRegData), 'z');
}

TEST_P(UartTest, FifoTriggerLevelsAndCharacterTimeout) {
    struct Case {
        std::uint8_t fcr;
        int pushed;
        bool received_at_once;  // IIR 04h after one pump, else a time-out after a quiet pump
    };
    const Case cases[] = {
        {0x01, 1, true}, {0x41, 3, false},  {0x41, 4, true},  {0x81, 7, false},
        {0x81, 9, true}, {0xC1, 13, false}, {0xC1, 14, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.fcr) << " " << c.pushed);
        Make(pc::UartModel::k16550A);
        Out(kRegInterruptId, c.fcr);
        Out(kRegInterruptEnable, kIerReceived);
        line_.PushReceived(std::string(static_cast<std::size_t>(c.pushed), 'r'));
        Pump();
        if (c.received_at_once) {
            EXPECT_EQ(Iir(), kIirReceived);
            continue;
        }
        EXPECT_EQ(Iir(), kIirNonePending);
        Pump();
        EXPECT_EQ(Iir(), kIirTimeout);
        In(kRegData);
        EXPECT_EQ(Iir(), kIirNonePending) << "reading a byte clears the time-out";
        Pump();
        EXPECT_EQ(Iir(), kIirNonePending) << "the read counts as activity";
        Pump();
        EXPECT_EQ(Iir(), kIirTimeout) << "and the quiet line raises it again";
        for (int i = 1; i < c.pushed; ++i) In(kRegData);
        Pump(2);
        EXPECT_EQ(Iir(), kIirNonePending) << "an empty FIFO times nothing out";
    }
}

TEST_P(UartTest, FifoShowsEachBytesErrorsWhenItReachesTheTop) {
    Make(pc::UartModel::k16550A);
    Out(kRegInterruptId, 0xC1);
    line_.PushReceived("a");
    line_.PushReceivedWithErrors('b', pc::LineBackend::kFramingError);
    line_.PushReceivedWithErrors(0, pc::LineBackend::kBreak);
    Pump();
    EXPECT_EQ(In(kRegLineStatus) & 0x9F, kLsrDataReady | kLsrFifoError);
    EXPECT_EQ(In(kRegData), 'a');
    EXPECT_EQ(In(kRegLineStatus) & 0x9F, kLsrDataReady | kLsrFraming | kLsrFifoError);
    EXPECT_EQ(In(kRegLineStatus) & 0x9F, kLsrDataReady | kLsrFifoError) << "cleared by reading";
    EXPECT_EQ(In(kRegData), 'b');
    EXPECT_EQ(In(kRegLineStatus) & 0x9F, kLsrDataReady | kLsrBreak);
    EXPECT_EQ(In(kRegData), 0);
    EXPECT_EQ(In(kRegLineStatus) & 0x9F, 0);
}

TEST_P(UartTest, FifoControlClearsAndEmptiesOnModeChange) {
    Make(pc::UartModel::k16550A);
    Out(kRegInterruptId, 0x01);
    line_.SetSendLimit(0);
    for (char c : std::string("hello")) Out(kRegData, static_cast<std::uint8_t>(c));
    line_.PushReceived("world");
    Pump();
    EXPECT_EQ(uart_->TransmitWaiting(), 5);
    EXPECT_EQ(uart_->ReceiveWaiting(), 5);
    Out(kRegInterruptId, 0x03);  // clear the receiver only
    EXPECT_EQ(uart_->ReceiveWaiting(), 0);
    EXPECT_EQ(uart_->TransmitWaiting(), 5);
    Out(kRegInterruptId, 0x00);  // FIFO off: both emptied
    EXPECT_EQ(uart_->TransmitWaiting(), 0);
    EXPECT_EQ(In(kRegLineStatus) & kLsrHoldingEmpty, kLsrHoldingEmpty);
}

TEST_P(UartTest, PacingHoldsBothDirectionsToTheBaudRate) {
    std::uint64_t now = 1000000000;
    pc::Uart& u = Make(pc::UartModel::k16550A);
    u.SetClock([&now] { return now; });
    u.SetPacing(true);
    Out(kRegLineControl, 0x80);
    Out(kRegData, 18);  // 6400 baud, 8N1: 10 bits, kCharacter a character
    Out(kRegInterruptEnable, 0);
    Out(kRegLineControl, 0x03);
    Out(kRegInterruptId, 0x01);
    for (char c : std::string("abc")) Out(kRegData, static_cast<std::uint8_t>(c));
    EXPECT_EQ(line_.Sent(), "a") << "the first byte goes straight to the shift register";
    EXPECT_EQ(In(kRegLineStatus) & (kLsrHoldingEmpty | kLsrTransmitterEmpty), 0);
    now += kCharacter - 1;
    Pump();
    EXPECT_EQ(line_.Sent(), "a");
    now += 1;
    Pump();
    EXPECT_EQ(line_.Sent(), "ab");
    now += kCharacter;
    Pump();
    EXPECT_EQ(line_.Sent(), "abc");
    EXPECT_EQ(In(kRegLineStatus) & (kLsrHoldingEmpty | kLsrTransmitterEmpty), kLsrHoldingEmpty)
        << "last byte shifting";
    now += kCharacter;
    EXPECT_EQ(In(kRegLineStatus) & (kLsrHoldingEmpty | kLsrTransmitterEmpty),
              kLsrHoldingEmpty | kLsrTransmitterEmpty);

    Pump();  // the receiver finds the line quiet
    line_.PushReceived(std::string(40, 'r'));
    Pump();
    EXPECT_EQ(u.ReceiveWaiting(), 1) << "the byte that was on its way";
    now += 3 * kCharacter;
    Pump();
    EXPECT_EQ(u.ReceiveWaiting(), 4);
    now += 100 * kCharacter;  // a long look away: no more than a FIFO-load has come
    Pump();
    EXPECT_EQ(u.ReceiveWaiting(), 16);
    EXPECT_EQ(In(kRegLineStatus) & kLsrOverrun, 0);
}

// However long a paced line runs, it holds the programmed rate exactly. In
// the turn after an idle wait that ran to its time it runs ahead of the
// clock by four FIFO-loads (20 ms at most, on a slow line), so that the
// machine is woken once for 64 bytes rather than for every byte; no byte
// leaves before that bound lets it, and outside such a turn none leaves
// before its time. The program writes a byte whenever the holding register
// is empty, as the driver's interrupt service does (in the machine it runs
// within the turn); the host wakes when the chip asks.
TEST_P(UartTest, PacedLineHoldsItsRateAndWakesForWholeLoads) {
    using std::chrono::microseconds;
    using std::chrono::steady_clock;
    struct Case {
        std::uint16_t divisor;
        std::uint64_t bytes_per_wake;
    };
    const Case cases[] = {
        {384, 1},  // 300 baud: 20 ms is less than a character
        {96, 3},   // 1200
        {48, 5},   // 2400
        {12, 20},  // 9600
        {6, 39},   // 19200
        {3, 64},   // 38400: four FIFO-loads
        {2, 64},   // 57600
        {1, 64},   // 115200
    };
    constexpr std::uint64_t kCharacters = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(115200 / c.divisor);
        std::uint64_t now = 1000000000;
        pc::Uart& u = Make(pc::UartModel::k16550A);
        u.SetClock([&now] { return now; });
        u.SetPacing(true);
        Out(kRegLineControl, 0x80);
        Out(kRegData, static_cast<std::uint8_t>(c.divisor & 0xFF));
        Out(kRegInterruptEnable, static_cast<std::uint8_t>(c.divisor >> 8));
        Out(kRegLineControl, 0x03);
        Out(kRegInterruptId, 0x01);
        // A character of 10 bits in ninths of a nanosecond: a bit at divisor
        // 1 lasts 78125/9 ns. The chip may run ahead by the bound.
        const std::uint64_t character = 10ull * c.divisor * 78125;
        const std::uint64_t bound = std::min<std::uint64_t>(63 * character, 20'000'000ull * 9);
        const std::uint64_t start = now;
        std::uint64_t sent = 0, wakes = 0;
        const auto program = [&] {
            while (In(kRegLineStatus) & kLsrHoldingEmpty) Out(kRegData, 'x');
            sent += line_.TakeSent().size();
        };
        program();
        ASSERT_EQ(sent, 1u) << "outside a turn after a quiet wait, only the byte whose time it is";
        while (sent < kCharacters) {
            const auto wait =
                std::chrono::duration_cast<microseconds>(u.WakeBy() - steady_clock::now());
            now += static_cast<std::uint64_t>((wait + microseconds(1)).count()) * 1000;
            {
                pc::RunAheadTurn turn;
                Pump();
                program();
            }
            ++wakes;
            // Every character time the clock has begun has carried its byte,
            // and so has every one the bound lets the chip run ahead to.
            ASSERT_EQ(sent, ((now - start) * 9 + bound) / character + 1);
            program();
            ASSERT_EQ(sent, ((now - start) * 9 + bound) / character + 1)
                << "after the turn, the chip waits for the clock";
        }
        EXPECT_GE(sent, (wakes - 1) * c.bytes_per_wake);
        EXPECT_LE(sent, (wakes + 1) * c.bytes_per_wake);
    }
}

// A paced line says when it next needs a pump, so that the machine can sleep
// until then instead of spinning between bytes.
TEST_P(UartTest, PacedLineTellsWhenItIsNextDue) {
    using std::chrono::nanoseconds;
    using std::chrono::steady_clock;
    std::uint64_t now = 1000000000;
    pc::Uart& u = Make(pc::UartModel::k16550A);
    u.SetClock([&now] { return now; });
    // Due in `ns` nanoseconds of the UART's clock, as a steady-clock time.
    auto expect_due_in = [&u](std::uint64_t ns) {
        const auto before = steady_clock::now();
        const auto due = u.NextDeadline();
        const auto after = steady_clock::now();
        EXPECT_GE(due, before + nanoseconds(ns));
        EXPECT_LE(due, after + nanoseconds(ns));
    };
    Out(kRegLineControl, 0x80);
    Out(kRegData, 18);  // 6400 baud, 8N1: kCharacter a character
    Out(kRegInterruptEnable, 0);
    Out(kRegLineControl, 0x03);
    Out(kRegInterruptId, 0x01);
    Out(kRegData, 'x');
    EXPECT_EQ(u.NextDeadline(), steady_clock::time_point::max()) << "unpaced: no deadline";
    Pump();

    u.SetPacing(true);
    line_.TakeSent();
    EXPECT_EQ(u.NextDeadline(), steady_clock::time_point::max()) << "nothing to do";
    for (char c : std::string("abc")) Out(kRegData, static_cast<std::uint8_t>(c));
    EXPECT_EQ(line_.Sent(), "a");
    expect_due_in(kCharacter);
    now += 2 * kCharacter;
    EXPECT_FALSE(uart_->Pump()) << "bytes leaving on time are line time, not news";
    EXPECT_EQ(line_.Sent(), "abc") << "every byte whose time has come, in one pump";
    expect_due_in(kCharacter);  // the shift register empties (TEMT)
    now += kCharacter;
    EXPECT_EQ(u.NextDeadline(), steady_clock::time_point::max());

    // A byte written soon after the line ran dry keeps the line's rhythm
    // (the handler that wrote it ran late); one written after a long quiet
    // spell starts when it is written.
    now += 5 * kCharacter;
    Out(kRegData, 'd');
    Out(kRegData, 'e');
    Pump();
    EXPECT_EQ(line_.Sent(), "abcde");
    now += 100 * kCharacter;
    Out(kRegData, 'f');
    Out(kRegData, 'g');
    Pump();
    EXPECT_EQ(line_.Sent(), "abcdef");
    expect_due_in(kCharacter);
    now += kCharacter;
    Pump();
    EXPECT_EQ(line_.Sent(), "abcdefg");

    // A line that cannot take the next byte wakes the machine through its
    // descriptor, not by a deadline that would pass again and again.
    now += 100 * kCharacter;
    line_.SetSendLimit(0);
    Out(kRegData, 'h');
    EXPECT_EQ(u.NextDeadline(), steady_clock::time_point::max());
    line_.ClearSendLimit();
    Pump();

    // The receiver: the next byte of what the host already holds, then the
    // FIFO's character time-out.
    now += 100 * kCharacter;
    Pump();
    line_.PushReceived("rst");
    Pump();
    EXPECT_EQ(u.ReceiveWaiting(), 1);
    expect_due_in(kCharacter);
    now += 2 * kCharacter;
    Pump();
    EXPECT_EQ(u.ReceiveWaiting(), 3);
    expect_due_in(kCharacter);  // the host may hold more
    now += kCharacter;
    Pump();  // it does not
    expect_due_in(3 * kCharacter);
}

// The two paths side by side: two chips of one model, one on each path, get
// the same random register accesses, line events, pumps and clock; every
// read, the request line and everything the line sees must be the same.
struct AgreeCase {
    const char* name;
    pc::UartModel model;
    bool paced;
};
void PrintTo(const AgreeCase& c, std::ostream* os) {
    *os << c.name;
}

class UartPathsAgree : public ::testing::TestWithParam<AgreeCase> {
  protected:
    void SetUp() override { pc::ResetMachine(); }
    void TearDown() override { pc::ResetMachine(); }
};

TEST_P(UartPathsAgree, OnEveryStepOfARandomProgram) {
    const AgreeCase& c = GetParam();
    std::uint64_t now = 1'000'000'000;
    pc::MemoryLine fast_line, general_line;
    pc::Uart fast(c.model, kBase, kIrq, pc::UartPath::kFast);
    pc::Uart general(c.model, 0x2F8, 3, pc::UartPath::kGeneral);
    for (auto [uart, line] : {std::pair{&fast, &fast_line}, std::pair{&general, &general_line}}) {
        uart->SetClock([&now] { return now; });
        uart->SetPacing(c.paced);
        uart->Connect(line);
        uart->Plug();
    }
    std::mt19937 random(20260103);
    auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    auto byte = [&random] { return static_cast<std::uint8_t>(random()); };
    for (int step = 0; step < 100000; ++step) {
        const unsigned what = pick(100);
        if (what < 40) {
            const int reg = static_cast<int>(pick(8));
            ASSERT_EQ(fast.Read(reg), general.Read(reg)) << "register " << reg << ", step " << step;
        } else if (what < 70) {
            const int reg = static_cast<int>(pick(8));
            std::uint8_t value = byte();
            // The divisor latch and loopback now and then; mostly a program
            // that moves bytes.
            if (reg == kRegLineControl && pick(8) != 0) value &= ~kLcrDivisorLatch;
            if (reg == kRegModemControl && pick(8) != 0) value &= ~kMcrLoop;
            fast.Write(reg, value);
            general.Write(reg, value);
        } else if (what < 78) {
            std::string bytes(1 + pick(20), '\0');
            for (char& b : bytes) b = static_cast<char>(byte());
            fast_line.PushReceived(bytes);
            general_line.PushReceived(bytes);
        } else if (what < 80) {
            const std::uint8_t b = byte();
            const std::uint8_t errors = static_cast<std::uint8_t>(1u << (1 + pick(4)) & 0x1E);
            fast_line.PushReceivedWithErrors(b, errors);
            general_line.PushReceivedWithErrors(b, errors);
        } else if (what < 83) {
            const std::uint8_t inputs = byte();
            fast_line.SetModemInputs(inputs);
            general_line.SetModemInputs(inputs);
        } else if (what < 86) {
            const std::size_t limit = pick(6);
            for (pc::MemoryLine* line : {&fast_line, &general_line}) {
                if (limit == 5)
                    line->ClearSendLimit();
                else
                    line->SetSendLimit(limit);
            }
        } else if (what < 96) {
            ASSERT_EQ(fast.Pump(), general.Pump()) << "step " << step;
        } else {
            now += pick(4) * kCharacter / 2;
        }
        ASSERT_EQ(fast.IrqLevel(), general.IrqLevel()) << "step " << step;
        ASSERT_EQ(fast.DrivesIrq(), general.DrivesIrq()) << "step " << step;
        ASSERT_EQ(fast_line.TakeSent(), general_line.TakeSent()) << "step " << step;
        ASSERT_EQ(fast_line.ReceivedWaiting(), general_line.ReceivedWaiting()) << "step " << step;
        ASSERT_EQ(fast_line.Dtr(), general_line.Dtr()) << "step " << step;
        ASSERT_EQ(fast_line.Rts(), general_line.Rts()) << "step " << step;
        ASSERT_EQ(fast_line.BreakOn(), general_line.BreakOn()) << "step " << step;
        ASSERT_EQ(fast_line.Divisor(), general_line.Divisor()) << "step " << step;
        ASSERT_EQ(fast_line.LineControl(), general_line.LineControl()) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, UartPathsAgree,
                         ::testing::Values(AgreeCase{"Uart8250", pc::UartModel::k8250, false},
                                           AgreeCase{"Uart16450", pc::UartModel::k16450, false},
                                           AgreeCase{"Uart16550", pc::UartModel::k16550, false},
                                           AgreeCase{"Uart16550A", pc::UartModel::k16550A, false},
                                           AgreeCase{"Uart16550APaced", pc::UartModel::k16550A,
                                                     true},
                                           AgreeCase{"Uart8250Paced", pc::UartModel::k8250, true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(UartPaths, UartTest, uart_paths::kBoth, uart_paths::Name);

}  // namespace
