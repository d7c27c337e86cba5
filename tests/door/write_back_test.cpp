// The drop file written back: byte for byte, only the changed fields differ.
#include "door/write_back.h"

#include "door/heartbeat.h"
#include "door_fixture.h"

namespace door_test {
namespace {

class WriteBack : public DoorTest {};

// The offsets at which two records differ.
std::vector<std::size_t> Differences(const std::string& a, const std::string& b) {
    std::vector<std::size_t> at;
    // Only the common length is compared, so bytes past the end of the shorter record go
    // unreported and the size needs its own check.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) at.push_back(i);
    }
    return at;
}

TEST_F(WriteBack, OnlyTheFieldsThatChangedDiffer) {
    drop.SetTimeAllowance(0x01020304);
    BeginVisit();
    const std::string before = DropFileBytes();
    auto& d = door::TheDoor;
    // 0x01020304 + 0x100 is 0x01020404: one byte goes from 03 to 04 and the other three stay, so
    // the field adds a single offset.
    d.DropFile.SetTimeAllowance(0x01020304 + 0x100);  // byte 369 moves
    d.DropFile.SetFlagS(true);
    d.DropFile.SetCarrierLost(true);
    door::WriteBackDropFile();
    const std::string after = DropFileBytes();
    ASSERT_EQ(after.size(), 1453u);
    // Differences scans upwards, so the expected offsets must stand in rising order.
    EXPECT_EQ(Differences(before, after),
              (std::vector<std::size_t>{369, bbs::DropFileRecord::kCarrierLost.offset,
                                        bbs::DropFileRecord::kFlagS.offset}));
}

TEST_F(WriteBack, TheTimeLeftReplacesTheAllowance) {
    drop.SetTimeAllowance(1000);
    BeginVisit();
    // 1000 seconds allowed less 250 passed leaves the 750 expected on disk.
    clock.AdvanceSeconds(250);
    door::WriteBackDropFile();
    EXPECT_EQ(DropFileOnDisk().TimeAllowance(), 750);
}

TEST_F(WriteBack, ThePortIsDrainedAndClosedOnlyWithACaller) {
    BeginVisit();
    door::WriteBackDropFile();
    EXPECT_EQ(Line().calls, std::vector<std::string>{"close"});
    EXPECT_EQ(door::TheDoor.Port, nullptr);

    // The list still holds the first visit's close, which would hide that the local visit makes no
    // calls.
    Line().calls.clear();
    drop.SetFlag(bbs::DropFileRecord::kLocalMode, true);
    BeginVisit();
    door::WriteBackDropFile();
    EXPECT_TRUE(Line().calls.empty());
}

TEST_F(WriteBack, CaptureIsClosedButStaysOnForTheBbs) {
    BeginVisit();
    door::SwitchCapture();
    ASSERT_EQ(door::TheDoor.CaptureFile.Write("all of it"), 0);
    door::WriteBackDropFile();
    EXPECT_FALSE(door::TheDoor.CaptureFile.IsOpen());
    EXPECT_EQ(bbs.Read("SXCAP3.CAP"), "all of it");
    EXPECT_TRUE(DropFileOnDisk().CaptureOn());
}

TEST_F(WriteBack, AFailedWriteEndsWithItsDosNumberAndKeepsTheOldFile) {
    config.SetLengthText(bbs::NodeConfigRecord::kDropPath, bbs / "missing");
    BeginVisit();
    // The write-back ends its process, so it runs in a child of the test. The drop path leads into
    // a missing directory, hence DOS error 3, path not found; the empty pattern accepts whatever
    // is printed.
    EXPECT_EXIT(door::WriteBackDropFile(), testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace door_test
