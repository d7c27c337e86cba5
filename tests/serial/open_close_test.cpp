// Opening and closing a port against the UART models: what the driver
// changes on the way in, and what it leaves or puts back on the way out.
#include <gtest/gtest.h>

#include "platform/lines/com_ports.h"
#include "platform/pc/uart_memory_line.h"
#include "serial/port_ops.h"
#include "serial/uart_detect.h"
#include "serial/uart_driver.h"
#include "serial_fixture.h"
#include "uart_rig.h"

namespace {

using pc::UartModel;
using serial::ComPort;
using serial::PortOps;
using serial::SerialStatus;
using serial_test::UartRig;

// Two empty handlers with distinct addresses. The tests put them in interrupt vectors beforehand
// and compare pointers afterwards to see whose entry is there; nothing relies on either one doing
// work.
void SomeOtherHandler() {}
void YetAnotherHandler() {}

class OpenCloseTest : public serial_test::UartPathTest {
  protected:
    // com1 is built with the fixture, before SetUp runs, so it has to be plugged in again once the
    // base set-up is done. Keep that order when adding steps here.
    void SetUp() override {
        SerialTest::SetUp();
        com1.Replug();
    }
    // GetParam() is usable in this initializer because gtest sets the parameter before it
    // constructs the fixture.
    UartRig com1{UartModel::k16550A, 0x3F8, 4, GetParam()};
};

// Follows one port through a whole open and close, beside a program that already owns the UART.
// The state set up first (vector, DTR, 2400 baud, free heap) is what the later checks compare
// against.
TEST_P(OpenCloseTest, OpenHooksTheUartAndKeepsItsLineFormatAndLines) {
    com1.uart.PresetLineFormat(48, 0x03);  // 2400 8N1
    com1.uart.Write(4, 0x01);              // DTR up, as the BBS left it
    pc::SetVector(0x0C, &SomeOtherHandler);
    std::size_t free_before = pc::HeapFreeBytes();

    ComPort* port = nullptr;
    PortOps.OpenPort(port, 0, 2148, 4096);
    ASSERT_EQ(SerialStatus, 0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(serial::OpenPortList[1], port);
    EXPECT_TRUE(serial::EntryPointInUse(1));
    EXPECT_EQ(pc::GetVector(0x0C), serial::EntryPointHandler(1));
    // 0x10 is the mask bit of IRQ 4 (1 << 4), and a clear bit lets the interrupt through. The
    // vector checked above is 8 + 4 = 0Ch.
    EXPECT_EQ(pc::MasterPic().mask & 0x10, 0);
    EXPECT_EQ(com1.Mcr(), 0x09);  // OUT2 on, DTR as found, RTS as found
    // 0x0D enables received data (1), line status (4) and modem status (8). The transmitter-empty
    // bit (2) is off because nothing is queued yet.
    EXPECT_EQ(com1.uart.Registers().ier, 0x0D);
    EXPECT_LT(pc::HeapFreeBytes(), free_before);

    std::int32_t baud = 0;
    std::uint8_t parity = 9, data = 0, stop = 0;
    PortOps.GetLineFormat(port, baud, parity, data, stop, false);
    EXPECT_EQ(baud, 2400);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(data, 8);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(port->LineControlByte, 0);
    EXPECT_EQ(port->Options, serial::kDefaultPortOptions);

    // The door's way: neither put the registers back nor hang up on close.
    serial::ClearPortOptions(port, 0x30);
    serial::SetDtr(port, true);
    serial::SetRts(port, true);
    // OUT2 (8), RTS (2) and DTR (1) together.
    EXPECT_EQ(com1.Mcr(), 0x0B);
    PortOps.ClosePort(port);
    EXPECT_EQ(SerialStatus, 0);
    // ClosePort takes the pointer by reference and nulls it, so the test must not look at the
    // port's fields after this.
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(serial::OpenPortList[1], nullptr);
    EXPECT_FALSE(serial::EntryPointInUse(1));
    EXPECT_EQ(pc::GetVector(0x0C), &SomeOtherHandler);
    EXPECT_EQ(com1.Mcr(), 0x03);  // DTR and RTS stay up for the BBS, OUT2 off
    EXPECT_TRUE(com1.line.Dtr());
    EXPECT_TRUE(com1.line.Rts());
    EXPECT_EQ(pc::MasterPic().mask & 0x10, 0x10);  // the mask stays set
    // Equal to the count taken before the open, so whatever the open took from the heap has been
    // given back.
    EXPECT_EQ(pc::HeapFreeBytes(), free_before);
}

// Runs two closes. The first has the hang-up option removed so that the restored modem control can
// be seen; the second keeps the defaults, where the hang-up comes after the restore and hides it.
TEST_P(OpenCloseTest, CloseWithDefaultOptionsPutsTheUartBackAndHangsUp) {
    // Divisor 6 is 19200 baud and 0x1B is 8 data bits, one stop bit, even parity. Both differ from
    // the 9600 7N2 set below, so a restore that does nothing would show.
    com1.uart.PresetLineFormat(6, 0x1B);
    com1.uart.Write(1, 0x00);
    com1.uart.Write(4, 0x03);
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 0, 100, 100);
    ASSERT_NE(port, nullptr);
    PortOps.SetLineFormat(port, 9600, 0, 7, 2);
    EXPECT_EQ(com1.uart.Divisor(), 12);
    // With this bit left in, modem control would end at 0, as the second close shows, and the 0x03
    // below could not be checked.
    port->Options &= static_cast<std::uint16_t>(~serial::kHangUpOnClose);
    PortOps.ClosePort(port);
    EXPECT_EQ(com1.uart.Divisor(), 6);
    EXPECT_EQ(com1.uart.Registers().lcr, 0x1B);
    EXPECT_EQ(com1.uart.Registers().ier, 0x00);
    EXPECT_EQ(com1.Mcr(), 0x03);

    PortOps.OpenPort(port, 0, 100, 100);
    ASSERT_NE(port, nullptr);
    PortOps.ClosePort(port);  // default options: put back, then hang up
    EXPECT_EQ(com1.Mcr(), 0x00);
    EXPECT_FALSE(com1.line.Dtr());

    // Any nonzero value will do; it makes the reset to 0 visible.
    SerialStatus = 77;
    PortOps.ClosePort(port);  // a null port variable only resets the status
    EXPECT_EQ(SerialStatus, 0);
}

// 115200 / 19200 gives divisor 6. Line control 0x1A is 7 data bits (0x02), parity enabled (0x08)
// and even (0x10), with one stop bit.
TEST_P(OpenCloseTest, OpenWithLineProgramsTheFormatAndTheLines) {
    ComPort* port = nullptr;
    PortOps.OpenPortWithLine(port, 0, 19200, serial::kParityEven, 7, 1, 100, 100,
                             serial::kDefaultPortOptions | serial::kCascadedIrq);
    ASSERT_EQ(SerialStatus, 0);
    EXPECT_EQ(com1.uart.Divisor(), 6);
    EXPECT_EQ(com1.uart.Registers().lcr, 0x1A);
    EXPECT_EQ(com1.Mcr(), 0x0B);
    EXPECT_EQ(port->Options & serial::kCascadedIrq, 0);  // IRQ 4 is not behind the cascade
    PortOps.ClosePort(port);

    PortOps.OpenPortWithLine(port, 0, 9600, 0, 8, 1, 100, 100, 0x0007);
    EXPECT_EQ(com1.Mcr(), 0x08);  // without AssertLinesOnOpen both lines drop
    PortOps.ClosePort(port);
}

// 109 is one below the lowest baud accepted. The failing open must leave no trace: null pointer,
// free list entry and entry point, old vector, same heap, and the divisor still at 12, which is
// 9600 baud.
TEST_P(OpenCloseTest, OpenWithLineAtABadBaudReleasesThePort) {
    pc::SetVector(0x0C, &SomeOtherHandler);
    std::size_t free_before = pc::HeapFreeBytes();
    ComPort* port = nullptr;
    PortOps.OpenPortWithLine(port, 0, 109, 0, 8, 1, 100, 100, serial::kDefaultPortOptions);
    EXPECT_EQ(SerialStatus, 18903);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(serial::OpenPortList[1], nullptr);
    EXPECT_FALSE(serial::EntryPointInUse(1));
    EXPECT_EQ(pc::GetVector(0x0C), &SomeOtherHandler);
    EXPECT_EQ(pc::HeapFreeBytes(), free_before);
    EXPECT_EQ(com1.uart.Divisor(), 12);
}

// The smallest input ring and the largest output ring in one open. The free counts equal the full
// sizes, so no place is given up to tell a full ring from an empty one, and 65521 still fits the
// 16-bit counts.
TEST_P(OpenCloseTest, BufferSizesAtTheLimitsAreAccepted) {
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 0, 10, 65521);
    EXPECT_EQ(SerialStatus, 0);
    ASSERT_NE(port, nullptr);
    std::uint16_t in_free, out_free, in_used, out_used;
    PortOps.BufferCounts(port, in_free, out_free, in_used, out_used);
    EXPECT_EQ(in_free, 10);
    EXPECT_EQ(out_free, 65521);
    EXPECT_EQ(serial::OutputFree(port), 65521);
    PortOps.ClosePort(port);
}

// There are four entry points, so the fifth open fails with 2900 although its UART is present.
// That failure must not disturb the four open ports, the heap or the fifth chip.
TEST_P(OpenCloseTest, AFifthPortFindsNoEntryPoint) {
    pc::SetMachineModel(pc::AtModel());
    UartRig com2{UartModel::k16450, 0x2F8, 3, GetParam()};
    UartRig com3{UartModel::k16450, 0x3E8, 4, GetParam()};
    UartRig com4{UartModel::k16450, 0x2E8, 3, GetParam()};
    UartRig com5{UartModel::k16450, 0x4220, 3, GetParam()};
    ComPort* ports[5] = {};
    for (int i = 0; i < 4; ++i) {
        PortOps.OpenPort(ports[i], static_cast<std::uint8_t>(i), 100, 100);
        ASSERT_EQ(SerialStatus, 0) << "COM" << i + 1;
        // Ports are numbered from 0, but list entries and entry points from 1.
        EXPECT_EQ(ports[i]->EntryPoint, i + 1);
        EXPECT_EQ(ports[i]->ListIndex, i + 1);
    }
    std::size_t free_before = pc::HeapFreeBytes();
    // Read before the attempt, so the check below shows that the refused open did not write modem
    // control.
    std::uint8_t com5_mcr = com5.Mcr();
    PortOps.OpenPort(ports[4], 4, 100, 100);
    EXPECT_EQ(SerialStatus, 2900);
    EXPECT_EQ(ports[4], nullptr);
    EXPECT_EQ(pc::HeapFreeBytes(), free_before);
    EXPECT_EQ(com5.Mcr(), com5_mcr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(serial::OpenPortList[i + 1], ports[i]);

    // A closed port gives back both its list entry and its entry point.
    PortOps.ClosePort(ports[1]);
    // COM2 held entry 2, so COM5 gets list entry 2 and entry point 2. Neither index follows from
    // the port number.
    PortOps.OpenPort(ports[4], 4, 100, 100);
    EXPECT_EQ(SerialStatus, 0);
    EXPECT_EQ(ports[4]->ListIndex, 2);
    EXPECT_EQ(ports[4]->EntryPoint, 2);
    serial::CloseAllPorts();
}

// Both UARTs stay in place for both turns, so the machine model alone decides which one COM3
// opens: 3220h with IRQ 3 or 3E8h with IRQ 4. The vector is 8 plus the IRQ.
TEST_P(OpenCloseTest, Com3OpensWhereTheMachineKindSaysIt) {
    UartRig ps2{UartModel::k16550A, 0x3220, 3, GetParam()};
    UartRig at{UartModel::k16550A, 0x3E8, 4, GetParam()};
    struct Case {
        pc::MachineModel model;
        std::uint16_t base;
        std::uint8_t irq, vector;
    } cases[] = {{pc::Ps2Model(), 0x3220, 3, 0x0B}, {pc::AtModel(), 0x3E8, 4, 0x0C}};
    for (const Case& c : cases) {
        pc::SetMachineModel(c.model);
        serial::AssignPortResources(2, 0x3E0, 5, 0x0D);  // overridden by the machine's set
        ComPort* port = nullptr;
        PortOps.OpenPort(port, 2, 100, 100);
        ASSERT_EQ(SerialStatus, 0);
        EXPECT_EQ(port->BaseAddress, c.base);
        EXPECT_EQ(port->Irq, c.irq);
        EXPECT_EQ(port->Vector, c.vector);
        PortOps.ClosePort(port);
    }
}

// The wiring of a COM3 line without base= and the driver agree on where the
// UART is, whichever machine BRL_MACHINE makes this.
TEST_P(OpenCloseTest, AWiredCom3LineOpensOnEitherMachine) {
    for (const pc::MachineModel& model : {pc::Ps2Model(), pc::AtModel()}) {
        SCOPED_TRACE(static_cast<int>(model.config_submodel));
        pc::SetMachineModel(model);
        pc::MemoryLine line;
        lines::ComOptions options;
        options.uart_path = GetParam();
        // No base is set in the options, so the address comes from the machine model chosen above.
        ASSERT_NE(lines::AttachComLine(2, &line, options), nullptr);
        ComPort* port = nullptr;
        PortOps.OpenPort(port, 2, 100, 100);
        ASSERT_EQ(SerialStatus, 0);
        EXPECT_EQ(port->BaseAddress, lines::ComUart(2)->Base());
        PortOps.ClosePort(port);
        // Release while the line, a local of this turn, still exists, and before the next model is
        // set.
        lines::ReleaseComPorts();
    }
}

// The two controllers cover IRQ 0 to 15, so 16 has no mask bit. The open is refused with 8906 and
// both masks keep their values; in 0xB8 the bit for COM1's usual IRQ 4 is still set.
TEST_P(OpenCloseTest, IrqBeyondFifteenNeverReachesTheControllers) {
    serial::AssignPortResources(0, 0, 16, 0);
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 0, 100, 100);
    EXPECT_EQ(SerialStatus, 8906);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(pc::MasterPic().mask, 0xB8);
    EXPECT_EQ(pc::SlavePic().mask, 0xFF);
}

// IRQ 10 is input 2 of the second controller (10 - 8), so its mask bit is 0x04 and its vector 70h
// + 2 = 72h. The first controller must also let its own IRQ 2 through, which happens to be 0x04 as
// well.
TEST_P(OpenCloseTest, CascadedIrqTenHooksThroughTheSecondController) {
    UartRig com2{UartModel::k16550A, 0x2F8, 10, GetParam()};
    serial::AssignPortResources(1, 0, 10, 0x72);
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 1, 100, 100);
    ASSERT_EQ(SerialStatus, 0);
    EXPECT_EQ(pc::SlavePic().mask & 0x04, 0);
    EXPECT_EQ(pc::MasterPic().mask & 0x04, 0);
    // The driver sets this option itself from the IRQ number; the caller did not ask for it.
    EXPECT_NE(port->Options & serial::kCascadedIrq, 0);
    EXPECT_EQ(pc::GetVector(0x72), serial::EntryPointHandler(1));

    // Bytes arrive through the cascade, and both controllers are released.
    com2.line.PushReceived("AB");
    com2.Settle();
    EXPECT_EQ(port->InCount, 2);
    EXPECT_EQ(pc::SlavePic().in_service, 0);
    EXPECT_EQ(pc::MasterPic().in_service, 0);
    // A second delivery shows that the first was acknowledged at both controllers. An in-service
    // bit left set would hold this interrupt back.
    com2.line.PushReceived("C");
    com2.Settle();
    EXPECT_EQ(port->InCount, 3);

    PortOps.ClosePort(port);
    EXPECT_EQ(pc::SlavePic().mask & 0x04, 0x04);
}

// The snapshot searches the port table by base address, so COM2, sharing 3F8h, gets the contents
// of COM1's vector 0Ch. The restore writes that one handler to the vector of each entry with the
// base, which is why 0Bh ends with SomeOtherHandler too.
TEST_P(OpenCloseTest, SnapshotTakesTheFirstEntryOfABaseAndRestoreWritesAll) {
    // COM1 and COM2 both name 3F8h, with vectors 0Ch and 0Bh.
    serial::AssignPortResources(1, 0x3F8, 3, 0x0B);
    pc::SetVector(0x0C, &SomeOtherHandler);
    pc::SetVector(0x0B, &YetAnotherHandler);
    // 0x0417 is 1047, or 110 baud. Its two bytes differ, so swapped halves in the snapshot would
    // show.
    com1.uart.PresetLineFormat(0x0417, 0x07);
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 1, 100, 100);
    ASSERT_EQ(SerialStatus, 0);
    EXPECT_EQ(port->Saved.VectorContents, &SomeOtherHandler);

    serial::UartSnapshot snap;
    PortOps.SnapshotUart(port, snap);
    EXPECT_EQ(snap.DivisorLow, 0x17);
    EXPECT_EQ(snap.DivisorHigh, 0x04);
    EXPECT_EQ(snap.LineControl, 0x07);
    EXPECT_EQ(snap.VectorContents, &SomeOtherHandler);

    PortOps.SetLineFormat(port, 38400, 0, 8, 1);
    PortOps.RestoreUart(port, snap);
    EXPECT_EQ(com1.uart.Divisor(), 0x0417);
    EXPECT_EQ(com1.uart.Registers().lcr, 0x07);
    EXPECT_EQ(pc::GetVector(0x0C), &SomeOtherHandler);
    EXPECT_EQ(pc::GetVector(0x0B), &SomeOtherHandler);
    PortOps.ClosePort(port);
}

// The divisor can be read while a byte is stuck in the transmitter, so the open must not wait
// without end for it to empty.
TEST_P(OpenCloseTest, OpenReadsTheFormatEvenWhenTheTransmitterNeverEmpties) {
    com1.line.SetSendLimit(0);
    com1.uart.Write(0, 'x');  // a byte the line will never take
    // Offset 0 is the transmit register only while the divisor latch bit is clear; otherwise the
    // 'x' would have changed the divisor.
    ASSERT_EQ(com1.uart.Registers().lcr & 0x80, 0);
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 0, 100, 100);
    ASSERT_EQ(SerialStatus, 0);
    EXPECT_EQ(port->Baud, 9600);
    PortOps.ClosePort(port);
}

// Unhooking puts the old vector back, masks IRQ 4 and drops OUT2. The chip still receives 'x', but
// no service moves it to the ring, and hooking again throws it away, so 'y' is the first byte
// read.
TEST_P(OpenCloseTest, AnUnhookedPortHearsNothingUntilHookedAgain) {
    pc::SetVector(0x0C, &SomeOtherHandler);
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 0, 100, 100);
    ASSERT_NE(port, nullptr);
    PortOps.UnhookInterrupt(port, true);
    EXPECT_EQ(pc::GetVector(0x0C), &SomeOtherHandler);
    EXPECT_EQ(pc::MasterPic().mask & 0x10, 0x10);
    EXPECT_EQ(com1.Mcr() & 0x08, 0);
    com1.line.PushReceived("x");
    com1.Settle();
    EXPECT_EQ(port->InCount, 0);
    PortOps.HookInterrupt(port, true);
    EXPECT_EQ(pc::GetVector(0x0C), serial::EntryPointHandler(1));
    com1.Settle();
    EXPECT_EQ(port->InCount, 0);  // hooking drops what the chip held
    com1.line.PushReceived("y");
    com1.Settle();
    std::uint8_t b = 0;
    PortOps.ReadChar(port, b);
    EXPECT_EQ(b, 'y');
    PortOps.ClosePort(port);
}

// A kick on an empty ring must not send a leftover byte or take the count below zero. The 'k'
// afterwards shows that the transmitter still starts normally.
TEST_P(OpenCloseTest, KickingAnIdleTransmitterWithNothingQueuedSendsNothing) {
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 0, 100, 100);
    ASSERT_NE(port, nullptr);
    PortOps.KickTransmitter(port);
    com1.Settle();
    EXPECT_EQ(com1.line.Sent(), "");
    EXPECT_EQ(port->OutCount, 0);
    PortOps.WriteChar(port, 'k');
    com1.Settle();
    EXPECT_EQ(com1.line.Sent(), "k");
    PortOps.ClosePort(port);
}

// ---- Line format ---------------------------------------------------------

TEST_P(OpenCloseTest, LineFormatRoundTrips) {
    // Parity is 0 unless bit 0x08 is set, then 1 plus bits 4 and 5: 0x1B gives 2, 0x28 gives 3,
    // 0x3F gives 4. In 0x33 those two bits are set without 0x08, so parity reads 0 and 0x03 is
    // written back.
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        std::int32_t baud;
        std::uint8_t parity, data, stop;
        std::uint8_t written;  // line control that SetLineFormat writes for the values read
    } cases[] = {
        {0, 0x03, 115200, 0, 8, 1, 0x03}, {1047, 0x03, 110, 0, 8, 1, 0x03},
        {12, 0x1B, 9600, 2, 8, 1, 0x1B},  {1, 0x0E, 115200, 1, 7, 2, 0x0E},
        {96, 0x28, 1200, 3, 5, 1, 0x28},  {3, 0x29, 38400, 3, 6, 1, 0x29},
        {2, 0x3F, 57600, 4, 8, 2, 0x3F},  {0x180, 0x33, 300, 0, 8, 1, 0x03},
    };
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 0, 100, 100);
    ASSERT_NE(port, nullptr);
    for (const Case& c : cases) {
        com1.uart.PresetLineFormat(c.divisor, c.lcr);
        std::int32_t baud = 0;
        std::uint8_t parity = 0, data = 0, stop = 0;
        // The registers were changed behind the driver's back, so true is passed to get the values
        // from the chip.
        PortOps.GetLineFormat(port, baud, parity, data, stop, true);
        EXPECT_EQ(baud, c.baud) << int(c.lcr);
        EXPECT_EQ(parity, c.parity) << int(c.lcr);
        EXPECT_EQ(data, c.data) << int(c.lcr);
        EXPECT_EQ(stop, c.stop) << int(c.lcr);
        EXPECT_EQ(com1.uart.Registers().lcr, c.lcr);  // the latch bit is cleared again
        // Written back through SetLineFormat, the same registers come out.
        PortOps.SetLineFormat(port, baud, parity, data, stop);
        EXPECT_EQ(SerialStatus, 0);
        EXPECT_EQ(com1.uart.Registers().lcr, c.written);
        // Divisor 0 reads as 115200 baud, which is written back as divisor 1, so that case cannot
        // round-trip.
        if (c.divisor != 0) {
            EXPECT_EQ(com1.uart.Divisor(), c.divisor);
        }
    }
    PortOps.ClosePort(port);
}

TEST_P(OpenCloseTest, SetLineFormatRefusesBadBaudsAndKeepsTheSpeedForZero) {
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 0, 100, 100);
    ASSERT_NE(port, nullptr);
    PortOps.SetLineFormat(port, 110, 0, 8, 1);
    EXPECT_EQ(com1.uart.Divisor(), 1047);
    // One below the range, one above it, and a negative. The refused calls also ask for parity 2,
    // 7 data and 2 stop bits, so the unchanged 0x03 shows that nothing is written before the baud
    // is checked.
    for (std::int32_t bad : {109, 115201, -9600}) {
        PortOps.SetLineFormat(port, bad, 2, 7, 2);
        EXPECT_EQ(SerialStatus, 18903) << bad;
        EXPECT_EQ(com1.uart.Divisor(), 1047);
        EXPECT_EQ(com1.uart.Registers().lcr, 0x03);
        EXPECT_EQ(port->Baud, 110);
        EXPECT_EQ(port->Parity, 0);
    }
    // Baud 0 means keep the speed. The rest still applies: 7 data bits (2), two stop bits (4) and
    // parity enabled (8) make 0x0E.
    PortOps.SetLineFormat(port, 0, serial::kParityOdd, 7, 2);
    EXPECT_EQ(SerialStatus, 0);
    EXPECT_EQ(com1.uart.Divisor(), 1047);
    EXPECT_EQ(com1.uart.Registers().lcr, 0x0E);
    std::int32_t baud = 0;
    std::uint8_t parity = 0, data = 0, stop = 0;
    PortOps.GetLineFormat(port, baud, parity, data, stop, false);
    EXPECT_EQ(baud, 110);
    EXPECT_EQ(parity, 1);
    EXPECT_EQ(data, 7);
    EXPECT_EQ(stop, 2);
    PortOps.ClosePort(port);
}

TEST_P(OpenCloseTest, ModemLinesAndCarrier) {
    ComPort* port = nullptr;
    PortOps.OpenPort(port, 0, 100, 100);
    ASSERT_NE(port, nullptr);
    PortOps.SetModemLines(port, true, false);
    EXPECT_TRUE(com1.line.Dtr());
    EXPECT_FALSE(com1.line.Rts());
    serial::SetRts(port, true);
    serial::SetDtr(port, false);
    bool dtr = true, rts = false;
    PortOps.GetModemLines(port, dtr, rts);
    EXPECT_FALSE(dtr);
    EXPECT_TRUE(rts);
    EXPECT_EQ(com1.Mcr(), 0x0A);

    EXPECT_TRUE(serial::CarrierPresent(port));
    com1.line.DropCarrier();
    com1.Settle();
    EXPECT_EQ(PortOps.ModemStatus(port) & 0x88, 0x08);  // DCD off, its change bit set
    // A later change keeps the earlier change bits; the ring indicator's
    // trailing-edge bit is not kept.
    com1.line.SetModemInputs(pc::LineBackend::kCts | pc::LineBackend::kRi);
    com1.Settle();
    com1.line.SetModemInputs(pc::LineBackend::kCts);
    com1.Settle();
    // The change bits add up over the two steps: carrier (8) from before, DSR (2) dropped by the
    // first step, and the trailing edge of ring (4) from the second. CTS stayed on, so bit 1 is
    // clear.
    EXPECT_EQ(PortOps.ModemStatus(port) & 0x0F, 0x0E);
    com1.line.SetModemInputs(0);
    com1.Settle();
    // Dropping CTS adds 1, and the ring edge is gone: 8 + 2 + 1.
    EXPECT_EQ(PortOps.ModemStatus(port) & 0x0F, 0x0B);
    EXPECT_FALSE(serial::CarrierPresent(port));
    EXPECT_EQ(PortOps.ModemStatus(port) & 0x08, 0x08);  // asking clears nothing
    // The mask names the bits to keep, so 0xF0 returns the change bits once and then clears them.
    EXPECT_EQ(serial::TakeModemStatus(port, 0xF0) & 0x08, 0x08);
    EXPECT_EQ(PortOps.ModemStatus(port) & 0x0F, 0);
    PortOps.ClosePort(port);
}

INSTANTIATE_TEST_SUITE_P(UartPaths, OpenCloseTest, uart_paths::kBoth, uart_paths::Name);

}  // namespace
