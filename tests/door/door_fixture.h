// A visit on a freshly powered-on PC: a VGA text screen, an empty keyboard,
// a clock the test moves, a BBS in a temporary directory (CONFIG.3 and
// SXDOOR.3 on disk), and a caller's line behind the port-operation table
// that the test fills and reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "../dos/temp_dir.h"
#include "bbs/node_files.h"
#include "door/door_state.h"
#include "door/host_endings.h"
#include "platform/dos/clock.h"
#include "platform/dos/exit_chain.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "terminal/colour_codes.h"
#include "terminal/local_screen.h"
#include "terminal/video_writer.h"

namespace door_test {

// A clock that moves on by a fixed step each time it is read (0: stands
// still), so that bounded waits end without the test sleeping.
class TestClock : public dos::Clock {
  public:
    dos::DateTime Now() override {
        dos::DateTime t = clock_.Now();
        clock_.Advance(step_);
        return t;
    }
    void AdvanceSeconds(double s) { clock_.Advance(static_cast<std::int64_t>(s * 100)); }
    void Set(const dos::DateTime& t) { clock_.Set(t); }
    void SetStep(std::int64_t hundredths) { step_ = hundredths; }

  private:
    dos::ManualClock clock_{dos::DateTime{2026, 6, 1, 12, 0, 0, 0}};
    std::int64_t step_ = 0;
};

// The caller's end of the line, as the port-operation table shows it.
struct FakeLine {
    std::deque<std::uint8_t> input;
    bool carrier = true;
    std::string sent;
    std::vector<std::string> calls;  // open, close and line-format calls, in order
    std::uint16_t open_status = 0;
};

FakeLine& Line();
serial::ComPort& FakePort();
// Replaces the port operations with the fake line's.
void InstallFakeLine();

class DoorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The node files as the BBS would leave them; the test changes the
    // records before calling WriteNodeFiles.
    bbs::NodeConfigRecord config;
    bbs::DropFileRecord drop;
    void WriteNodeFiles();
    std::string DropFileBytes() const { return bbs.Read("SXDOOR.3"); }
    bbs::DropFileRecord DropFileOnDisk() const;

    // TheDoor as the start-up leaves it for the records above, caller on
    // the fake line, status lines as the drop file says, allowance counting
    // from now.
    void BeginVisit();

    // Keys of the sysop (BIOS key words) and of the caller.
    static void Sysop(std::uint16_t word) { pc::PushKey(word); }
    static void SysopScan(std::uint8_t scan) { pc::PushKey(pc::KeyWord(scan, 0)); }
    static void Caller(std::string_view bytes) {
        for (char c : bytes) Line().input.push_back(static_cast<std::uint8_t>(c));
    }

    // Screen contents.
    static std::string Row(int row, int column = 1, int count = 80);
    static std::uint8_t Attr(int row, int column);

    testutil::TempDir bbs;
    TestClock clock;
};

}  // namespace door_test
