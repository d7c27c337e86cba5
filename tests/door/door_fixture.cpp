/*
 * Puts a door visit on a simulated PC and a scripted serial line, so that tests can drive the
 * caller and sysop and then inspect the results. SetUp resets the machine, door and serial state,
 * installs the fake port operations and fills the in-memory records. A test may change those
 * records before BeginVisit writes them to disk and loads the same values into TheDoor. Port
 * operations read from and record into one shared line object, which tests reach through Line().
 */
#include "door_fixture.h"

#include <cstdlib>

#include "bbs/node_files.h"

namespace door_test {
namespace {

// Both objects have static storage, so the lambdas below can use them without captures. They
// outlive each test and must be reset in SetUp.
FakeLine line;
serial::ComPort port;

}  // namespace

FakeLine& Line() {
    return line;
}
serial::ComPort& FakePort() {
    return port;
}

void InstallFakeLine() {
    using serial::ComPort;
    auto& ops = serial::PortOps;
    ops.OpenPort = [](ComPort*& p, std::uint8_t index, std::uint16_t in, std::uint16_t out) {
        line.calls.push_back("open " + std::to_string(index) + " " + std::to_string(in) + " " +
                             std::to_string(out));
        serial::SerialStatus = line.open_status;
        // A nonzero open_status simulates a failed open: the status is reported and the caller's
        // pointer stays as it was.
        if (line.open_status == 0) p = &port;
    };
    ops.ClosePort = [](ComPort*& p) {
        line.calls.push_back("close");
        p = nullptr;
        serial::SerialStatus = 0;
    };
    ops.SetLineFormat = [](ComPort*, std::int32_t baud, std::uint8_t parity, std::uint8_t data,
                           std::uint8_t stop) {
        line.calls.push_back("format " + std::to_string(baud) + " " + std::to_string(parity) + " " +
                             std::to_string(data) + " " + std::to_string(stop));
    };
    ops.SetModemLines = [](ComPort* p, bool dtr, bool rts) {
        // DTR goes in bit 0 and RTS in bit 1, as in a UART's modem control register; both raised
        // gives 3.
        p->ModemControlByte = static_cast<std::uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
    };
    ops.AssignPortResources = [](std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                                 std::uint8_t vector) {
        line.calls.push_back("assign " + std::to_string(index) + " " + std::to_string(base) + " " +
                             std::to_string(irq) + " " + std::to_string(vector));
    };
    ops.HasInput = [](ComPort*) { return !line.input.empty(); };
    ops.ReadChar = [](ComPort*, std::uint8_t& b) {
        if (line.input.empty()) {
            // An empty queue yields 0xFF instead of blocking, so only HasInput can tell this from
            // a real 0xFF byte.
            b = 0xFF;
            return;
        }
        b = line.input.front();
        line.input.pop_front();
    };
    // Bit 7 is carrier detect: 0xB0 is 0x30 with that bit added, so dropping carrier leaves the
    // other lines raised.
    ops.ModemStatus = [](ComPort*) -> std::uint8_t { return line.carrier ? 0xB0 : 0x30; };
    ops.WriteChar = [](ComPort*, std::uint8_t b) { line.sent.push_back(static_cast<char>(b)); };
    ops.BufferCounts = [](ComPort*, std::uint16_t& in_free, std::uint16_t& out_free,
                          std::uint16_t& in_used, std::uint16_t& out_used) {
        // Constant counts make output look already drained, so code waiting for buffer space or an
        // empty queue can proceed at once.
        in_free = out_free = 1000;
        in_used = out_used = 0;
    };
}

void DoorTest::SetUp() {
    pc::ResetMachine();
    dos::ResetExitChain();
    dos::SetClock(&clock);
    pc::InstallVideo(pc::VideoAdapter::kVga, 25);
    pc::ResetConsole();
    pc::ClearKeyboard();
    terminal::ResetAnsiInterpreter();
    terminal::InitVideo();
    door::ResetDoorState();
    door::ClearHostEnding();
    terminal::LastBackground = 0;
    serial::StartSerialLayer();
    line = FakeLine{};
    port = serial::ComPort{};
    // Installed after StartSerialLayer so that the fake operations are the ones left in the table.
    InstallFakeLine();

    config.SetLengthText(bbs::NodeConfigRecord::kDropPath, bbs.path());
    config.SetLengthText(bbs::NodeConfigRecord::kDataPath, bbs.path());
    config.SetU8(bbs::NodeConfigRecord::kComPortNumber, 2);
    config.SetU8(bbs::NodeConfigRecord::kStatusForeground, 15);
    config.SetU8(bbs::NodeConfigRecord::kStatusBackground, 1);
    config.SetU8(bbs::NodeConfigRecord::kPagedForeground, 14);
    drop.SetLengthText(bbs::DropFileRecord::kUserName, "Ada Lovelace");
    drop.SetLengthText(bbs::DropFileRecord::kCallerInfo, "London");
    drop.SetLengthText(bbs::DropFileRecord::kTerminalType, "ANS");
    drop.SetTimeAllowance(3600);
    drop.SetI32(bbs::DropFileRecord::kBaudRate, 38400);
    // Bytes the door never looks at, which must survive a write-back.
    for (std::size_t i = 1200; i < 1453; ++i) drop.SetU8(i, static_cast<std::uint8_t>(i * 7));
    setenv("SYSTEM", bbs.path().c_str(), 1);
}

void DoorTest::TearDown() {
    door::ResetDoorState();
    dos::ResetExitChain();
    // The clock is a member of the fixture, so it must be detached before the fixture is
    // destroyed.
    dos::SetClock(nullptr);
    pc::ResetMachine();
}

void DoorTest::WriteNodeFiles() {
    const auto& c = config.Bytes();
    // Building the string from an iterator pair keeps zero bytes, which a C-string conversion
    // would cut at.
    bbs.Write("CONFIG.3", std::string(c.begin(), c.end()));
    const auto& d = drop.Bytes();
    bbs.Write("SXDOOR.3", std::string(d.begin(), d.end()));
}

bbs::DropFileRecord DoorTest::DropFileOnDisk() const {
    bbs::DropFileRecord r;
    const std::string bytes = DropFileBytes();
    EXPECT_EQ(bytes.size(), r.Bytes().size());
    // The size check above does not stop the test, so the copy is bounded by the smaller size; a
    // short file leaves the rest of the record at its initial values.
    std::copy_n(bytes.begin(), std::min(bytes.size(), r.Bytes().size()), r.Bytes().begin());
    return r;
}

void DoorTest::BeginVisit() {
    WriteNodeFiles();
    auto& d = door::TheDoor;
    d.NodeNumber = 3;
    d.NodeConfig = config;
    d.DropFile = drop;
    d.Emulation = drop.TerminalType() == "ANS" ? "ANS" : "ASC";
    // A local visit has no port at all, so the fake line is not attached.
    d.Port = drop.LocalMode() ? nullptr : &port;
    d.ScreenBottom = 25;
    const bool shown = drop.StatusLinesShown();
    // With status lines shown, the window starts at row 3, keeping rows 1 and 2 out of the
    // scrolling area; the cursor starts on the same row.
    pc::SetConsoleWindow(1, shown ? 3 : 1, 80, 25);
    d.CursorX = 1;
    d.CursorY = shown ? 3 : 1;
    // One reading serves all three marks, so they agree even when the test clock steps on each
    // read.
    d.StartTicks = d.StatusTicks = d.LastActivityTicks = pc::BiosTicks();
}

// Each cell is two bytes and each row 160, with rows and columns counted from 1: row 3, column 5
// is at 2 * 160 + 4 * 2 = 328. The low byte is the character.
std::string DoorTest::Row(int row, int column, int count) {
    std::string s;
    for (int c = column; c < column + count; ++c) {
        s += static_cast<char>(
            pc::LoadVideoWord(pc::kColourSegment,
                              static_cast<std::uint16_t>((row - 1) * 160 + (c - 1) * 2)) &
            0xFF);
    }
    return s;
}

std::uint8_t DoorTest::Attr(int row, int column) {
    return pc::LoadVideoWord(pc::kColourSegment,
                             static_cast<std::uint16_t>((row - 1) * 160 + (column - 1) * 2)) >>
           8;
}

}  // namespace door_test
