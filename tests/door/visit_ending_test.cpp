// Endings decided inside the visit unwind it: what the visit holds is let go
// by its owners before the drop file is written back and the program ends.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "door/heartbeat.h"
#include "door/host_endings.h"
#include "door/start_up.h"
#include "door/write_back.h"
#include "door_fixture.h"
#include "platform/dos/unique_fd.h"
#include "serial/port_ops.h"

namespace door_test {
namespace {

// A temporary file the visit made, removed by its owner.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {
        std::ofstream(path_) << "work in progress";
    }
    ~TemporaryFile() { unlink(path_.c_str()); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

  private:
    std::string path_;
};

// What an end-of-program handler finds, written where the test reads it
// once the door has ended: whether any descriptor of the process is still on
// the held file (a closed one's number may have been given to another file
// meanwhile), and whether the temporary is still there.
std::string held_path, temporary_path, report_path;

bool DescriptorOn(const std::string& path) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        if (std::filesystem::read_symlink(entry.path(), ec) == path) return true;
    }
    return false;
}

void ReportWhatIsStillHeld() {
    std::ofstream report(report_path);
    report << (DescriptorOn(held_path) ? "descriptor open" : "descriptor closed") << ", "
           << (std::filesystem::exists(temporary_path) ? "temporary left" : "temporary removed");
}

class VisitEndingTest : public DoorTest {
  protected:
    // Runs a visit that takes a descriptor and a temporary file, then does
    // what brings its ending about, and expects the door to end as an ending
    // does, with both let go by the time the program ends.
    void ExpectReleasedAtTheEnding(const std::function<void()>& end) {
        held_path = bbs / "UPLOAD.DAT";
        temporary_path = bbs / "LISTING.TMP";
        report_path = bbs / "report";
        const auto visit = [&] {
            // Runs as the program ends, after the write-back.
            dos::AddExitHandler(ReportWhatIsStillHeld);
            const dos::UniqueFd held(open(held_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            const TemporaryFile temporary(temporary_path);
            end();
        };
        EXPECT_EXIT(door::RunVisit(visit), testing::ExitedWithCode(0), "");
        EXPECT_EQ(bbs.Read("report"), "descriptor closed, temporary removed");
    }
};

TEST_F(VisitEndingTest, WhatTheVisitHoldsIsReleasedOnAHangUpAndATimeLimit) {
    struct Case {
        const char* name;
        std::function<void(TestClock&)> bring_about;
        bool carrier_lost;
    } cases[] = {
        {"the carrier drops", [](TestClock&) { Line().carrier = false; }, true},
        {"the terminal hangs up (SIGHUP)",
         [](TestClock&) { door::RequestHostEnding(door::HostEnding::kHangUp); }, true},
        {"the time allowance runs out", [](TestClock& c) { c.AdvanceSeconds(601); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drop.SetTimeAllowance(600);
        BeginVisit();
        ExpectReleasedAtTheEnding([&] {
            c.bring_about(clock);
            for (;;) door::GetKey();
        });
        EXPECT_EQ(DropFileOnDisk().CarrierLost(), c.carrier_lost);
        door::ClearHostEnding();
    }
}

// The same from inside the serial layer: a caller who takes no output holds
// the door in the wait for the line to drain, which ends the visit when its
// time is up.
TEST_F(VisitEndingTest, ATimeLimitInTheWaitForTheCallersOutputUnwindsTheVisitToo) {
    drop.SetTimeAllowance(600);
    BeginVisit();
    door::OpenDoorPort();
    ExpectReleasedAtTheEnding([&] {
        clock.AdvanceSeconds(601);
        FakePort().OutCount = 1;  // never drains
        serial::WaitOutputDrained(door::TheDoor.Port, 100);
    });
    EXPECT_LE(DropFileOnDisk().TimeAllowance(), 0);
}

}  // namespace
}  // namespace door_test
