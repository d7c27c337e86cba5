#include "terminal/remote_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/pc/video_console.h"
#include "serial/port_ops.h"
#include "tests/terminal/caller_fixture.h"

namespace caller_test {
namespace {

using terminal::EchoBoth;
using terminal::EchoBothLine;
using terminal::EraseChars;
using terminal::SendToCaller;

// A capture file in a directory of its own, open while the test runs.
class CaptureTest : public CallerTest {
  protected:
    void SetUp() override {
        CallerTest::SetUp();
        char pattern[] = "/tmp/brl-capture-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        name_ = dir_ + "/SXCAP1.CAP";
    }
    void TearDown() override {
        if (door::TheDoor.CaptureFile.IsOpen()) {
            EXPECT_EQ(door::TheDoor.CaptureFile.Close(), 0);
        }
        std::remove(name_.c_str());
        rmdir(dir_.c_str());
        CallerTest::TearDown();
    }
    void StartCapture() {
        ASSERT_EQ(door::TheDoor.CaptureFile.Create(name_), 0);
        door::TheDoor.DropFile.SetCaptureOn(true);
    }
    std::string Captured() {
        EXPECT_EQ(door::TheDoor.CaptureFile.Flush(), 0);
        std::ifstream in(name_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string dir_, name_;
};

TEST_F(CaptureTest, CallerGetsWidenedBackspacesCaptureKeepsTheText) {
    struct {
        const char* name;
        std::string text;
        bool local_mode;
        std::string sent;
    } cases[] = {
        {"one BS", "a\bb", false, "a\b \bb"},
        {"bytes unchanged", "\r\n\x1b\xff\x01", false, "\r\n\x1b\xff\x01"},
        {"local mode sends nothing", "x\by", true, ""},
        {"empty text", "", false, ""},
    };
    StartCapture();
    std::string captured;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        door::TheDoor.DropFile.SetFlag(bbs::DropFileRecord::kLocalMode, c.local_mode);
        Restart();
        SendToCaller(dos::Text(c.text));
        captured += c.text;
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(Captured(), captured);
    }
}

TEST_F(CaptureTest, NothingIsCapturedWhileCaptureIsOff) {
    StartCapture();
    door::TheDoor.DropFile.SetCaptureOn(false);
    SendToCaller("unseen");
    EXPECT_EQ(Sent(), "unseen");
    EXPECT_EQ(Captured(), "");
}

TEST_F(CallerTest, FullOutputBufferIsWaitedOutWithoutLosingBytes) {
    // A ring of 4 bytes fills on every text; a BS that finds one byte free
    // must still get all three of its bytes out.
    SlowLine(4);
    SendToCaller("abc\bde\b\bfghij\b");
    serial::WaitOutputDrained(&port_, 100);
    EXPECT_EQ(QueuedBytes(), 0u);
    EXPECT_EQ(FullestRing(), 4);
    EXPECT_EQ(RefusedBytes(), 0u);
    EXPECT_EQ(Sent(), "abc\b \bde\b \b\b \bfghij\b \b");
}

TEST_F(CallerTest, EraseCharsErasesOnBothSides) {
    struct {
        int n;
        std::string row;
        int column;
    } cases[] = {{2, "a    ", 2}, {0, "abc  ", 4}, {3, "     ", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        pc::ClearConsoleWindow();
        Restart();
        pc::ConsoleWrite("abc");
        door::TheDoor.CursorY = 17;
        EraseChars(static_cast<std::uint8_t>(c.n));
        EXPECT_EQ(Sent(), Erasures(c.n));
        EXPECT_EQ(ScreenText(1, 1, 5), c.row);
        EXPECT_EQ(pc::ConsoleCursorX(), c.column);
        EXPECT_EQ(door::TheDoor.CursorX, c.column);
        EXPECT_EQ(door::TheDoor.CursorY, 17) << "the row is not taken over";
    }
}

TEST_F(CallerTest, EchoBothRunsTheAnsiInterpreterAndTracksTheConsole) {
    ShowStatusLines(true);  // window rows 3..25: console row 1 is screen row 3
    EchoBoth("abc");
    EchoBoth("\b \b");
    EXPECT_EQ(Sent(), "abc\b \b \b \b");
    EXPECT_EQ(ScreenText(3, 1, 3), "ab ");
    EXPECT_EQ(door::TheDoor.CursorX, 3);
    EXPECT_EQ(door::TheDoor.CursorY, 3);

    Restart();
    EchoBoth("\x1b[5;10H");
    EXPECT_EQ(Sent(), "\x1b[5;10H");
    EXPECT_EQ(door::TheDoor.CursorX, 10);
    EXPECT_EQ(door::TheDoor.CursorY, 7);

    Restart();
    EchoBothLine("hi");
    EXPECT_EQ(Sent(), "hi\r\n");
    EXPECT_EQ(ScreenText(7, 10, 11), "hi");
    EXPECT_EQ(door::TheDoor.CursorX, 1);
    EXPECT_EQ(door::TheDoor.CursorY, 8);
}

}  // namespace
}  // namespace caller_test
