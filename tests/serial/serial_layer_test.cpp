// The operation table before and after the driver is installed, the tick
// timers, and the port defaults with the COM3/COM4 choice.
#include <gtest/gtest.h>

#include "serial/port_ops.h"
#include "serial/tick_timer.h"
#include "serial/uart_detect.h"
#include "serial/uart_driver.h"
#include "serial_fixture.h"

namespace {

using serial::PortOps;
using serial::SerialStatus;
using serial_test::AtTick;
using serial_test::SerialTest;

// Checks the parts of the serial layer that need no working UART: the PortOps entries before a
// driver is installed, the tick timers, the choice of port resources and opens that must fail. The
// base fixture starts the full layer, and DefaultOpsTest then goes back to the bare table. Tests
// change shared globals such as PortDefaults and Ps2Mode freely, because the base SetUp resets
// them each time. No UART is plugged in here, so an open that gets as far as looking for one finds
// nothing.
class DefaultOpsTest : public SerialTest {
  protected:
    void SetUp() override {
        SerialTest::SetUp();
        // Has to follow the base SetUp, which installs the driver through StartSerialLayer; this
        // call puts the reporting defaults back over it.
        serial::InitSerialLayer();  // the defaults only, no driver
    }
};

TEST_F(DefaultOpsTest, EveryEntryReportsNotSupportedAndLeavesOutArgumentsAlone) {
    serial::ComPort port;  // never touched by the defaults
    serial::ComPort* var = &port;
    // The values from here on are arbitrary marks. A default entry that wrote to an output
    // argument would change one of them.
    std::uint8_t byte = 0x42;
    std::int32_t baud = 7;
    std::uint8_t parity = 9, data = 9, stop = 9;
    bool dtr = true, rts = false;
    std::uint16_t a = 1, b = 2, c = 3, d = 4;
    serial::UartSnapshot snap;
    snap.DivisorLow = 0x5A;

    auto expect_8905 = [](const char* what) {
        EXPECT_EQ(SerialStatus, serial::kStatusNotSupported) << what;
        // Cleared after each check, so that the next call has to set the status itself and cannot
        // pass on the one before.
        SerialStatus = 0;
    };
    PortOps.OpenPortWithLine(var, 0, 9600, 0, 8, 1, 100, 100, 0);
    expect_8905("OpenPortWithLine");
    PortOps.OpenPort(var, 0, 100, 100);
    expect_8905("OpenPort");
    EXPECT_EQ(var, &port);
    PortOps.ClosePort(var);
    expect_8905("ClosePort");
    EXPECT_EQ(var, &port);
    PortOps.SetLineFormat(var, 9600, 0, 8, 1);
    expect_8905("SetLineFormat");
    PortOps.GetLineFormat(var, baud, parity, data, stop, true);
    expect_8905("GetLineFormat");
    EXPECT_EQ(baud, 7);
    EXPECT_EQ(parity, 9);
    PortOps.SetModemLines(var, true, true);
    expect_8905("SetModemLines");
    PortOps.GetModemLines(var, dtr, rts);
    expect_8905("GetModemLines");
    EXPECT_TRUE(dtr);
    EXPECT_FALSE(rts);
    PortOps.ReadChar(var, byte);
    expect_8905("ReadChar");
    PortOps.PeekAhead(var, byte, 1);
    expect_8905("PeekAhead");
    EXPECT_EQ(byte, 0x42);
    PortOps.WriteChar(var, 'x');
    expect_8905("WriteChar");
    PortOps.KickTransmitter(var);
    expect_8905("KickTransmitter");
    EXPECT_FALSE(PortOps.HasInput(var));
    expect_8905("HasInput");
    EXPECT_FALSE(PortOps.CanWrite(var));
    expect_8905("CanWrite");
    PortOps.SendLineBreak(var);
    expect_8905("SendLineBreak");
    PortOps.HookInterrupt(var, true);
    expect_8905("HookInterrupt");
    PortOps.UnhookInterrupt(var, true);
    expect_8905("UnhookInterrupt");
    PortOps.SnapshotUart(var, snap);
    expect_8905("SnapshotUart");
    EXPECT_EQ(snap.DivisorLow, 0x5A);
    PortOps.RestoreUart(var, snap);
    expect_8905("RestoreUart");
    EXPECT_EQ(PortOps.ReadLineStatus(var), 0);
    expect_8905("ReadLineStatus");
    EXPECT_EQ(PortOps.ModemStatus(var), 0);
    expect_8905("ModemStatus");
    PortOps.ConfigureHardwareFlow(var, true, 20, 10, 3);
    expect_8905("ConfigureHardwareFlow");
    EXPECT_EQ(PortOps.HardwareFlowState(var), 0);
    expect_8905("HardwareFlowState");
    PortOps.ConfigureSoftwareFlow(var, true, 20, 10, 3);
    expect_8905("ConfigureSoftwareFlow");
    EXPECT_EQ(PortOps.SoftwareFlowState(var), 0);
    expect_8905("SoftwareFlowState");
    PortOps.AdjustSoftwareFlow(var, 1, 2, true);
    expect_8905("AdjustSoftwareFlow");
    PortOps.BufferCounts(var, a, b, c, d);
    expect_8905("BufferCounts");
    // 1 + 2 + 3 + 4, so the four counts are as they were.
    EXPECT_EQ(a + b + c + d, 10);
    PortOps.DiscardBuffers(var, true, true);
    expect_8905("DiscardBuffers");
    PortOps.AssignPortResources(0, 0x100, 5, 0x0D);
    expect_8905("AssignPortResources");
    EXPECT_EQ(serial::PortDefaults[0].Base, 0x3F8);

    // The status report stores its code even before a driver is installed.
    PortOps.ReportStatus(var, 12345);
    EXPECT_EQ(SerialStatus, 12345);
}

// Asking to clear every bit leaves exactly the protected ones. Clearing 30h from the defaults
// leaves 47h, so the other options survive.
TEST_F(SerialTest, ClearPortOptionsNeverClearsTheCascadeBit) {
    serial::ComPort port;
    port.Options = 0xFFFF;
    serial::ClearPortOptions(&port, 0xFFFF);
    EXPECT_EQ(port.Options, serial::kProtectedPortOptions);
    port.Options = serial::kDefaultPortOptions;
    serial::ClearPortOptions(&port, 0x30);  // what the door does after opening
    EXPECT_EQ(port.Options, 0x0047);
}

// ---- Tick timers -------------------------------------------------------

struct TimerCase {
    const char* name;
    // BIOS tick count at which the timer is started; the count begins again at 0 at midnight.
    std::uint32_t start_tick;
    std::int32_t ticks;
    // May be smaller than start_tick, which stands for a reading taken after midnight.
    std::uint32_t now_tick;
    bool expired;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the type. Without it, a failing case would be printed as raw bytes.
void PrintTo(const TimerCase& c, std::ostream* os) {
    *os << c.name;
}

class TickTimerTest : public SerialTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TickTimerTest, ExpiresAcrossMidnight) {
    const TimerCase& c = GetParam();
    clock_.Set(AtTick(c.start_tick));
    // Confirms that AtTick chose a time of day that reads back as exactly this tick; otherwise the
    // off-by-one cases would prove nothing.
    ASSERT_EQ(pc::BiosTicks(), c.start_tick);
    serial::TickTimer timer;
    serial::StartTimer(timer, c.ticks);
    clock_.Set(AtTick(c.now_tick));
    EXPECT_EQ(serial::TimerExpired(timer), c.expired);
}

// A timer has run out when the count is past its expiry, not when it is equal. Over midnight a day
// of 1573040 ticks is allowed for: 1572990 + 100 = 1573090, which is tick 50 of the next day, so
// 50 is not yet and 51 is expired. The last case was due at 1572010, before midnight, and must
// still count as expired at tick 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, TickTimerTest,
    ::testing::Values(TimerCase{"ZeroTicksNotYet", 1000, 0, 1000, false},
                      TimerCase{"ZeroTicksOneLater", 1000, 0, 1001, true},
                      TimerCase{"AtExpiryNotYet", 1000, 18, 1018, false},
                      TimerCase{"PastExpiry", 1000, 18, 1019, true},
                      TimerCase{"BeforeMidnight", 1572990, 100, 1573039, false},
                      TimerCase{"AfterMidnightNotYet", 1572990, 100, 50, false},
                      TimerCase{"AfterMidnightExpired", 1572990, 100, 51, true},
                      TimerCase{"ExpiredBeforeMidnightStaysExpired", 1572000, 10, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, TimerIsClampedToOneDay) {
    clock_.Set(AtTick(100));
    serial::TickTimer timer;
    // 2000000 is more than a day of ticks. The count starts over each midnight, so a longer wait
    // could not be told from a shorter one, and the expiry is held to start plus one day.
    serial::StartTimer(timer, 2000000);
    EXPECT_EQ(timer.Start, 100);
    EXPECT_EQ(timer.Expiry, 100 + serial::kTicksPerDay);
}

// ---- Port defaults and the PS/2 choice ---------------------------------

TEST_F(SerialTest, AssignPortResourcesReplacesOnlyNonZeroValues) {
    // Zero means keep the current value, so this call changes nothing.
    serial::AssignPortResources(0, 0, 0, 0);
    EXPECT_EQ(serial::PortDefaults[0].Base, 0x3F8);
    EXPECT_EQ(serial::PortDefaults[0].Irq, 4);
    EXPECT_EQ(serial::PortDefaults[0].Vector, 0x0C);
    SerialStatus = 99;
    // Through the table the same assignment also sets the status to 0; the 99 above shows that it
    // is written. The zero IRQ leaves COM2 at 3.
    PortOps.AssignPortResources(1, 0x3E0, 0, 0x0D);
    EXPECT_EQ(SerialStatus, 0);
    EXPECT_EQ(serial::PortDefaults[1].Base, 0x3E0);
    EXPECT_EQ(serial::PortDefaults[1].Irq, 3);
    EXPECT_EQ(serial::PortDefaults[1].Vector, 0x0D);
    // The table ends at index 7 (COM8), so 8 is the first index past it. The loop then checks that
    // no entry picked up the base.
    serial::AssignPortResources(8, 0x100, 5, 5);  // no such entry: nothing written
    for (const auto& entry : serial::PortDefaults) EXPECT_NE(entry.Base, 0x100);
}

// One machine as the BIOS describes it. The model byte stands apart from the model and submodel
// that the configuration service reports, because the two can disagree, and service says whether
// that call exists at all.
struct ModelCase {
    const char* name;
    std::uint8_t model_byte;
    bool service;
    std::uint8_t model, submodel;
    bool ps2;
};
void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

class Ps2MachineTest : public SerialTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(Ps2MachineTest, ReadsModelAndSubmodel) {
    const ModelCase& c = GetParam();
    pc::SetMachineModel(pc::MachineModel{c.model_byte, c.service, c.model, c.submodel});
    EXPECT_EQ(serial::IsPs2Machine(), c.ps2);
    // Values that belong to neither set, so the checks below show that base and IRQ were really
    // replaced.
    serial::PortDefaults[2] = {0x1234, 7, 0x0F};
    serial::ApplyPs2Mode(2);
    EXPECT_EQ(serial::PortDefaults[2].Base, c.ps2 ? 0x3220 : 0x3E8);
    EXPECT_EQ(serial::PortDefaults[2].Irq, c.ps2 ? 3 : 4);
}

// FCh needs submodel 04h to count as a PS/2, while F8h counts with submodel 0. PcXt fails on its
// model byte FEh although the service reports F8h, and without the service the answer is no.
// Submodel 84h must not pass for 04h.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ps2MachineTest,
    ::testing::Values(ModelCase{"At", 0xFC, true, 0xFC, 0x01, false},
                      ModelCase{"Ps2Model50", 0xFC, true, 0xFC, 0x04, true},
                      ModelCase{"Ps2Model80", 0xF8, true, 0xF8, 0x00, true},
                      ModelCase{"PcXt", 0xFE, true, 0xF8, 0x00, false},
                      ModelCase{"NoConfigService", 0xFC, false, 0xFC, 0x04, false},
                      ModelCase{"SubmodelHighBit", 0xFC, true, 0xFC, 0x84, false},
                      ModelCase{"ModelAboveFC", 0xFC, true, 0xFD, 0x04, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, Ps2ModeFixesOrLeavesTheCom34Entries) {
    pc::SetMachineModel(pc::AtModel());
    // Mode 0 forces the PS/2 addresses even though the machine is an AT, mode 1 forces the AT
    // ones, and mode 3 leaves the entry as the caller set it.
    serial::Ps2Mode = 0;
    serial::ApplyPs2Mode(3);
    EXPECT_EQ(serial::PortDefaults[3].Base, 0x3228);
    serial::Ps2Mode = 1;
    serial::ApplyPs2Mode(3);
    EXPECT_EQ(serial::PortDefaults[3].Base, 0x2E8);
    serial::Ps2Mode = 3;
    serial::PortDefaults[3].Base = 0x1000;
    serial::ApplyPs2Mode(3);
    EXPECT_EQ(serial::PortDefaults[3].Base, 0x1000);
    serial::Ps2Mode = 0;
    serial::ApplyPs2Mode(1);  // only COM3 and COM4 have two sets
    EXPECT_EQ(serial::PortDefaults[1].Base, 0x2F8);
}

// ---- Opening with nothing there ----------------------------------------

TEST_F(SerialTest, AnAbsentPortIsNoUart) {
    EXPECT_FALSE(serial::UartLooksSane(0x3F8));
    EXPECT_EQ(serial::ClassifyUart(0x3F8, true), serial::kNoUart);
}

struct OpenFailure {
    const char* name;
    // Wider than the port number it becomes; the test narrows it to a byte for the call, and 255
    // is the largest that fits.
    int index;
    std::uint16_t in_size, out_size;
    // Bytes the modelled heap may hand out, set before the open.
    std::size_t heap;
    std::uint16_t status;
};
void PrintTo(const OpenFailure& c, std::ostream* os) {
    *os << c.name;
}

class OpenFailureTest : public SerialTest, public ::testing::WithParamInterface<OpenFailure> {};

// Whatever the reason for the failure, heap, vector, interrupt mask and port list must be as they
// were, so each stage of the open has to undo the ones before it.
TEST_P(OpenFailureTest, LeavesNothingBehind) {
    const OpenFailure& c = GetParam();
    pc::SetHeapBudget(c.heap);
    std::size_t free_before = pc::HeapFreeBytes();
    auto vector_before = pc::GetVector(0x0C);
    std::uint8_t mask_before = pc::MasterPic().mask;
    // A non-null pointer that must not be followed. It shows that a failed open sets the variable
    // to null itself and does not rely on the caller having done so.
    serial::ComPort* port = reinterpret_cast<serial::ComPort*>(0x1);
    PortOps.OpenPort(port, static_cast<std::uint8_t>(c.index), c.in_size, c.out_size);
    EXPECT_EQ(SerialStatus, c.status);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(pc::HeapFreeBytes(), free_before);
    EXPECT_EQ(pc::GetVector(0x0C), vector_before);
    EXPECT_EQ(pc::MasterPic().mask, mask_before);
    for (auto* entry : serial::OpenPortList) EXPECT_EQ(entry, nullptr);
}

// The statuses also show the order of the checks, as there is no UART in any case: a bad size
// gives 8901 and a lack of memory 8, both before the search for the chip can give 8906. With 6000
// bytes the 4096-byte input ring fits and the output ring does not, so the first has to be freed
// again.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(OpenFailure{"InputTooSmall", 0, 9, 100, 655360, 8901},
                      OpenFailure{"InputTooLarge", 0, 65522, 100, 655360, 8901},
                      OpenFailure{"OutputTooSmall", 0, 100, 9, 655360, 8901},
                      OpenFailure{"NoRoomForRecord", 0, 100, 100, 16, 8},
                      OpenFailure{"NoRoomForOutputRing", 0, 4096, 4096, 6000, 8},
                      OpenFailure{"NoUartAtCom1", 0, 100, 100, 655360, 8906},
                      OpenFailure{"IndexBeyondCom8", 8, 100, 100, 655360, 8906},
                      OpenFailure{"IndexFar", 255, 100, 100, 655360, 8906}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
