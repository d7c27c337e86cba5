// The key dispatcher: the order of its steps, the caller's and the sysop's
// keys, the time allowance with its warning, the idle limit and the endings.
#include "door/heartbeat.h"

#include "door/status_line.h"
#include "door/write_back.h"
#include "door_fixture.h"
#include "terminal/text_utils.h"

namespace door_test {
namespace {

using door::GetKey;
using door::TheDoor;
namespace scan = door::scan;

// Tests set the drop record and config first, call BeginVisit, then queue keys, move the test
// clock and poll GetKey. Endings run inside EXPECT_EXIT, whose statement executes in a child
// process: the parent's door state, keyboard queue and line stay as they were, so an ending is
// judged by its exit status and by the drop file left on disk.
class KeyDispatcher : public DoorTest {
  protected:
    static int Count(const std::string& haystack, const std::string& needle) {
        int n = 0;
        // The search resumes one character after the last hit, so overlapping matches would count
        // too: "aa" is found twice in "aaa".
        for (auto at = haystack.find(needle); at != std::string::npos;
             at = haystack.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }
};

// PgDn takes 300 seconds off, so 125 becomes -175, and the same poll must notice that no time is
// left. The range down to -176 allows for one second passing before the write-back.
TEST_F(KeyDispatcher, PgDnWithTooLittleTimeEndsTheVisitInTheSamePoll) {
    drop.SetTimeAllowance(125);
    BeginVisit();
    SysopScan(scan::kPgDn);
    EXPECT_EXIT(door::RunVisit(GetKey), testing::ExitedWithCode(0), "");
    const auto written = DropFileOnDisk();
    EXPECT_GE(written.TimeAllowance(), -176);
    EXPECT_LE(written.TimeAllowance(), -175);
    EXPECT_FALSE(written.CarrierLost());
}

// The warning is tied to TimeWarned: it is sent once, and the flag is cleared when a poll finds
// enough time again, which arms the next warning. With 100 seconds at the start, the first poll
// already warns.
TEST_F(KeyDispatcher, TheWarningComesOnceAndAgainAfterTimeWasAdded) {
    drop.SetTimeAllowance(100);
    BeginVisit();
    const std::string warning = "Warning only 2 minutes left!!!";
    EXPECT_EQ(GetKey(), 0);
    EXPECT_TRUE(TheDoor.TimeWarned);
    EXPECT_EQ(GetKey(), 0);
    EXPECT_EQ(Count(Line().sent, warning), 1);
    EXPECT_EQ(Line().sent.substr(0, 2), "\r\n");

    SysopScan(scan::kPgUp);  // 400 seconds left
    GetKey();
    EXPECT_FALSE(TheDoor.TimeWarned);
    EXPECT_EQ(Count(Line().sent, warning), 1);

    // 400 - 279 leaves 121 seconds, just above the two-minute mark; the 2 seconds added below
    // leave 119 and bring the second warning. The caller's key at 121 also restarts the idle
    // limit.
    clock.AdvanceSeconds(279);  // 121 left: not yet
    Caller("x");
    EXPECT_EQ(GetKey(), 'x');
    EXPECT_EQ(Count(Line().sent, warning), 1);
    clock.AdvanceSeconds(2);
    GetKey();
    EXPECT_EQ(Count(Line().sent, warning), 2);
}

// The idle limit is 300 seconds. Each key is pressed 200 seconds into the visit, so an ending
// after 100 more shows that the count still runs from the start; had the key counted, only 100
// idle seconds would have passed.
TEST_F(KeyDispatcher, FunctionKeysDoNotCountAsActivity) {
    struct Case {
        const char* name;
        std::uint16_t word;
    } cases[] = {
        {"F10", pc::KeyWord(scan::kF10, 0)},    {"PgUp", pc::KeyWord(scan::kPgUp, 0)},
        {"Alt-S", pc::KeyWord(scan::kAltS, 0)}, {"cursor up", pc::KeyWord(scan::kUp, 0)},
        {"unknown", pc::KeyWord(0x3C, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BeginVisit();
        clock.AdvanceSeconds(200);
        Sysop(c.word);
        EXPECT_EQ(GetKey(), 0);
        clock.AdvanceSeconds(100);
        EXPECT_EXIT(door::RunVisit(GetKey), testing::ExitedWithCode(0), "");
        // The visit ended only in the child process, so the parent must reset its own door state
        // and keyboard before the next case.
        door::ResetDoorState();
        pc::ClearKeyboard();
    }
}

// The second key comes 400 seconds into the visit, past the 300-second limit, so it is only
// reached because the sysop's key at 200 restarted the count. After the caller's key, 299 idle
// seconds pass and the 300th ends the visit.
TEST_F(KeyDispatcher, PlainKeysOfEitherSideRestartTheIdleLimit) {
    BeginVisit();
    clock.AdvanceSeconds(200);
    Sysop(pc::KeyWord(0x1E, 'a'));
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_TRUE(TheDoor.KeyFromLocal);
    clock.AdvanceSeconds(200);
    Caller("b");
    EXPECT_EQ(GetKey(), 'b');
    EXPECT_FALSE(TheDoor.KeyFromLocal);
    clock.AdvanceSeconds(299);
    EXPECT_EQ(GetKey(), 0);
    clock.AdvanceSeconds(1);
    EXPECT_EXIT(door::RunVisit(GetKey), testing::ExitedWithCode(0), "");
}

// ESC is returned as the key itself, while the two characters after it are taken in the same poll
// and only decide which flag is raised. Sequences that are not recognised are swallowed the same
// way.
TEST_F(KeyDispatcher, CallerSequencesAfterEscSetTheCursorFlags) {
    struct Case {
        const char* bytes;
        bool door::DoorState::*flag;
    } cases[] = {
        {"\x1b[A", &door::DoorState::KeyUp},
        {"\x1b[B", &door::DoorState::KeyDown},
        {"\x1b[D", &door::DoorState::KeyLeft},
        {"\x1b[C", &door::DoorState::KeyRight},
        {"\x1b[H", &door::DoorState::KeyHome},
        {"\x1b[K", &door::DoorState::KeyEnd},
        {"\x1bOA", nullptr},
        {"\x1b[Z", nullptr},
    };
    BeginVisit();
    for (const auto& c : cases) {
        // The trace skips the ESC byte so that a failure message stays printable.
        SCOPED_TRACE(c.bytes + 1);
        Caller(c.bytes);
        Caller("q");
        EXPECT_EQ(GetKey(), 0x1B);
        for (auto f :
             {&door::DoorState::KeyUp, &door::DoorState::KeyDown, &door::DoorState::KeyLeft,
              &door::DoorState::KeyRight, &door::DoorState::KeyHome, &door::DoorState::KeyEnd}) {
            // A case with a null flag equals none of the six, so it requires all of them to be
            // false.
            EXPECT_EQ(TheDoor.*f, f == c.flag);
        }
        // Both characters were used up; the next poll gets what followed.
        EXPECT_EQ(GetKey(), 'q');
        // The flag lasts for a single poll; a caller of GetKey has to read it before polling
        // again.
        EXPECT_FALSE(TheDoor.KeyUp);
    }
}

// Only one of the two characters after ESC arrives. The stepping clock lets the wait run out
// without real time passing, at roughly 20 clock reads to the second, and an "A" that comes later
// is a plain key, not the rest of a cursor sequence.
TEST_F(KeyDispatcher, AnEscWithoutItsSequenceIsGivenUpAfterAboutASecond) {
    BeginVisit();
    clock.SetStep(5);  // every read of the clock moves it on 50 ms
    Caller("\x1b[");
    EXPECT_EQ(GetKey(), 0x1B);
    EXPECT_FALSE(TheDoor.KeyUp);
    Caller("A");
    EXPECT_EQ(GetKey(), 'A');
}

TEST_F(KeyDispatcher, CarrierLostDuringAnEscWaitEndsTheVisit) {
    BeginVisit();
    clock.SetStep(1);
    Caller("\x1b");
    Line().carrier = false;
    EXPECT_EXIT(door::RunVisit(GetKey), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(DropFileOnDisk().CarrierLost());
}

// The ten seconds make a restarted idle count visible, since LastActivityTicks would then differ.
// The byte still has to be taken off the line, or it would block the keys behind it.
TEST_F(KeyDispatcher, ANulFromTheCallerIsNoKeyAndNoActivity) {
    BeginVisit();
    const std::uint32_t before = TheDoor.LastActivityTicks;
    clock.AdvanceSeconds(10);
    // The explicit length is needed because a view built from the literal alone would stop at the
    // NUL and be empty.
    Caller(std::string_view("\0", 1));
    EXPECT_EQ(GetKey(), 0);
    EXPECT_EQ(TheDoor.LastActivityTicks, before);
    EXPECT_TRUE(Line().input.empty());
}

TEST_F(KeyDispatcher, LocalCursorKeysReturnZeroWithTheirFlagForOnePoll) {
    struct Case {
        std::uint8_t scan;
        bool door::DoorState::*flag;
    } cases[] = {
        {scan::kUp, &door::DoorState::KeyUp},     {scan::kDown, &door::DoorState::KeyDown},
        {scan::kLeft, &door::DoorState::KeyLeft}, {scan::kRight, &door::DoorState::KeyRight},
        {scan::kHome, &door::DoorState::KeyHome}, {scan::kEnd, &door::DoorState::KeyEnd},
    };
    BeginVisit();
    for (const auto& c : cases) {
        SysopScan(c.scan);
        EXPECT_EQ(GetKey(), 0);
        EXPECT_TRUE(TheDoor.*c.flag) << int(c.scan);
        EXPECT_EQ(GetKey(), 0);
        EXPECT_FALSE(TheDoor.*c.flag) << int(c.scan);
    }
}

// The second poll returns 0, so the caller's "c" is not kept for later: a poll that finds keys on
// both sides uses up both and returns the sysop's.
TEST_F(KeyDispatcher, TheSysopsKeyWinsOverTheCallersInOnePoll) {
    BeginVisit();
    Caller("c");
    Sysop(pc::KeyWord(0x1F, 's'));
    EXPECT_EQ(GetKey(), 's');
    EXPECT_EQ(GetKey(), 0);
}

TEST_F(KeyDispatcher, CarrierLossEndsTheVisitWithTheFlagAndTheTimeLeft) {
    drop.SetTimeAllowance(1000);
    BeginVisit();
    clock.AdvanceSeconds(100);
    Line().carrier = false;
    EXPECT_EXIT(door::RunVisit(GetKey), testing::ExitedWithCode(0), "");
    const auto written = DropFileOnDisk();
    EXPECT_TRUE(written.CarrierLost());
    EXPECT_EQ(written.TimeAllowance(), 900);
}

// The line has no carrier and a byte waiting, yet the visit goes on and the byte stays unread, so
// neither was consulted.
TEST_F(KeyDispatcher, LocalModeNeverAsksTheLine) {
    drop.SetFlag(bbs::DropFileRecord::kLocalMode, true);
    BeginVisit();
    Line().carrier = false;
    Caller("x");
    EXPECT_EQ(GetKey(), 0);
    EXPECT_EQ(Line().input.size(), 1u);
}

TEST_F(KeyDispatcher, TheSysopsEndKeysWriteTheDropFileBackAndLetThePortGo) {
    for (std::uint8_t key : {scan::kAltH, scan::kAltX}) {
        SCOPED_TRACE(int(key));
        BeginVisit();
        SysopScan(key);
        EXPECT_EXIT(door::RunVisit(GetKey), testing::ExitedWithCode(0), "");
        EXPECT_FALSE(DropFileOnDisk().CarrierLost());
        // The child took the key from its own copy of the queue; in the parent it is still waiting
        // and would be seen by the next case.
        pc::ClearKeyboard();
    }
}

TEST_F(KeyDispatcher, ARequestFromTheHostEndsTheVisitOnTheNextPoll) {
    struct Case {
        door::HostEnding ending;
        bool carrier_lost;
    } cases[] = {{door::HostEnding::kSysopEnd, false}, {door::HostEnding::kHangUp, true}};
    for (const auto& c : cases) {
        BeginVisit();
        door::RequestHostEnding(c.ending);
        EXPECT_EXIT(door::RunVisit(GetKey), testing::ExitedWithCode(0), "");
        EXPECT_EQ(DropFileOnDisk().CarrierLost(), c.carrier_lost);
        // The request was made in the parent, so it outlives the child's ending and must be
        // withdrawn before the next visit.
        door::ClearHostEnding();
    }
}

// The steps build on each other: each expected field carries the toggles before it. "A" starts in
// upper case because the caller has ANSI, so the first Alt-A turns it off and the second brings
// back "ANS" in both Emulation and the drop record.
TEST_F(KeyDispatcher, FlagKeysToggleAndRedrawTheFlagsField) {
    drop.SetStatusLinesShown(true);
    BeginVisit();
    struct Case {
        std::uint8_t key;
        const char* field;
    } steps[] = {
        {scan::kAltA, "Flags:[ascqf-]"}, {scan::kAltS, "Flags:[aScqf-]"},
        {scan::kAltC, "Flags:[aSCqf-]"}, {scan::kAltF, "Flags:[aSCqF-]"},
        {scan::kAltA, "Flags:[ASCqF-]"}, {scan::kAltS, "Flags:[AsCqF-]"},
    };
    for (const auto& s : steps) {
        SysopScan(s.key);
        EXPECT_EQ(GetKey(), 0);
        EXPECT_EQ(Row(1, 61, 14), s.field);
    }
    EXPECT_EQ(TheDoor.Emulation, "ANS");
    EXPECT_EQ(TheDoor.DropFile.TerminalType(), "ANS");
}

TEST_F(KeyDispatcher, AltAMakesAPlainCallerAnsi) {
    drop.SetLengthText(bbs::DropFileRecord::kTerminalType, "TTY");
    BeginVisit();
    EXPECT_EQ(TheDoor.Emulation, "ASC");
    SysopScan(scan::kAltA);
    GetKey();
    EXPECT_EQ(TheDoor.Emulation, "ANS");
}

// Opening must append, never truncate: text from before the visit and from the first capture both
// survive. Closing the file is what puts the written text on disk for the reads here.
TEST_F(KeyDispatcher, AltQOpensClosesAndAppendsToTheCaptureFile) {
    BeginVisit();
    bbs.Write("SXCAP3.CAP", "before;");
    SysopScan(scan::kAltQ);
    GetKey();
    EXPECT_TRUE(TheDoor.DropFile.CaptureOn());
    EXPECT_TRUE(TheDoor.CaptureFile.IsOpen());
    ASSERT_EQ(TheDoor.CaptureFile.Write("one;"), 0);
    SysopScan(scan::kAltQ);
    GetKey();
    EXPECT_FALSE(TheDoor.DropFile.CaptureOn());
    EXPECT_FALSE(TheDoor.CaptureFile.IsOpen());
    EXPECT_EQ(bbs.Read("SXCAP3.CAP"), "before;one;");
    SysopScan(scan::kAltQ);
    GetKey();
    ASSERT_EQ(TheDoor.CaptureFile.Write("two;"), 0);
    SysopScan(scan::kAltQ);
    GetKey();
    EXPECT_EQ(bbs.Read("SXCAP3.CAP"), "before;one;two;");
}

TEST_F(KeyDispatcher, AltQCreatesAMissingCaptureFile) {
    BeginVisit();
    SysopScan(scan::kAltQ);
    GetKey();
    EXPECT_TRUE(std::filesystem::exists(bbs / "SXCAP3.CAP"));
}

// Shift-F1 to Shift-F10 select macros 1 to 10 and Ctrl-F1 to Ctrl-F10 select 11 to 20; the cases
// check both ends of each range. Macros are stored kMacroStride apart counting from 1, so macro 11
// lies ten strides in.
TEST_F(KeyDispatcher, MacroKeysShowTheirTextAndMarkASysopKey) {
    struct Case {
        std::uint8_t key;
        int macro;
    } cases[] = {
        {scan::kShiftF1, 1}, {scan::kShiftF10, 10}, {scan::kCtrlF1, 11}, {scan::kCtrlF10, 20}};
    for (const auto& c : cases) {
        config.SetLengthText(bbs::NodeConfigRecord::kSysopMacros +
                                 bbs::NodeConfigRecord::kMacroStride * (c.macro - 1),
                             65, "macro " + std::to_string(c.macro) + ";");
    }
    BeginVisit();
    for (const auto& c : cases) {
        Line().sent.clear();
        SysopScan(c.key);
        EXPECT_EQ(GetKey(), 0);
        EXPECT_TRUE(TheDoor.SysopKeyUsed);
        EXPECT_EQ(Line().sent, "macro " + std::to_string(c.macro) + ";");
        GetKey();
        EXPECT_FALSE(TheDoor.SysopKeyUsed);
    }
}

// Each press moves the allowance by 300 seconds: 1200 + 300 = 1500 shows 25 minutes, and two
// presses down give 900, shown as 15. One poll takes one sysop key, hence the two polls.
TEST_F(KeyDispatcher, PgUpAndPgDnMoveTheAllowanceAndTheStatusTime) {
    drop.SetStatusLinesShown(true);
    drop.SetTimeAllowance(1200);
    BeginVisit();
    SysopScan(scan::kPgUp);
    GetKey();
    EXPECT_EQ(TheDoor.DropFile.TimeAllowance(), 1500);
    EXPECT_EQ(Row(1, 43, 8), "Left: 25");
    SysopScan(scan::kPgDn);
    SysopScan(scan::kPgDn);
    GetKey();
    GetKey();
    EXPECT_EQ(TheDoor.DropFile.TimeAllowance(), 900);
    EXPECT_EQ(Row(1, 43, 8), "Left: 15");
}

// Console coordinates are relative to the window, so the row number must change when the window's
// top moves if the cursor is to stay put: row 5 under top 3 is screen row 7, which is row 7 under
// top 1. Hiding sets the bottom to 25 even on this 50-row screen, and showing returns it to
// ScreenBottom.
TEST_F(KeyDispatcher, F10HidesAndShowsTheStatusLinesKeepingTheCursorOnScreen) {
    drop.SetStatusLinesShown(true);
    BeginVisit();
    pc::InstallVideo(pc::VideoAdapter::kVga, 50);
    TheDoor.ScreenBottom = 50;
    pc::SetConsoleWindow(1, 3, 80, 50);
    door::ShowStatus(door::StatusPaint);
    door::ShowStatus(door::StatusAll);
    pc::MoveConsoleCursor(10, 5);  // screen row 7

    SysopScan(scan::kF10);
    GetKey();
    EXPECT_FALSE(TheDoor.DropFile.StatusLinesShown());
    const auto hidden = pc::CurrentConsoleWindow();
    EXPECT_EQ(hidden.top, 1);
    EXPECT_EQ(hidden.bottom, 25);
    EXPECT_EQ(pc::ConsoleCursorX(), 10);
    EXPECT_EQ(pc::ConsoleCursorY(), 7);
    EXPECT_EQ(Row(1), std::string(80, ' '));
    EXPECT_EQ(Attr(1, 1), 0);

    SysopScan(scan::kF10);
    GetKey();
    EXPECT_TRUE(TheDoor.DropFile.StatusLinesShown());
    const auto shown = pc::CurrentConsoleWindow();
    EXPECT_EQ(shown.top, 3);
    EXPECT_EQ(shown.bottom, 50);
    EXPECT_EQ(pc::ConsoleCursorY(), 5);
    EXPECT_EQ(Row(1, 1, 12), "Ada Lovelace");
}

// After 61 seconds 539 are left, which would show 8 minutes, but the old 10 stays while
// StatusTicks is under a second old. Two seconds after that refresh the field is redrawn from 537
// seconds, again 8.
TEST_F(KeyDispatcher, TheStatusTimeIsRefreshedAtMostOnceASecond) {
    drop.SetStatusLinesShown(true);
    drop.SetTimeAllowance(600);
    BeginVisit();
    door::ShowStatus(door::StatusAll);
    clock.AdvanceSeconds(61);
    door::TheDoor.StatusTicks = pc::BiosTicks();  // refreshed just now
    GetKey();
    EXPECT_EQ(Row(1, 43, 8), "Left: 10");
    clock.AdvanceSeconds(0.5);
    GetKey();
    EXPECT_EQ(Row(1, 43, 8), "Left: 10");
    clock.AdvanceSeconds(1.5);
    GetKey();
    EXPECT_EQ(Row(1, 43, 8), "Left: 8 ");
}

}  // namespace
}  // namespace door_test

namespace door_test {
namespace {

class ChatKeys : public DoorTest {};

// One outer GetKey call runs the whole chat, which polls the queued keys itself. The sysop's ESC
// must therefore be queued beforehand, or the chat would have nothing to end it. The outer poll
// returns 0 and reports the chat through SysopKeyUsed.
TEST_F(ChatKeys, F1RunsAChatThatEscEndsAndTheOuterPollSeesASysopKey) {
    BeginVisit();
    SysopScan(door::scan::kF1);
    Sysop(pc::KeyWord(0x23, 'h'));
    Caller("i");
    Sysop(pc::KeyWord(0x01, 0x1B));  // ESC from the sysop ends the chat
    EXPECT_EQ(door::GetKey(), 0);
    EXPECT_TRUE(door::TheDoor.SysopKeyUsed);
    EXPECT_FALSE(door::TheDoor.ChatActive);
    EXPECT_TRUE(door::TheDoor.DropFile.ChatHeld());
    const std::string& sent = Line().sent;
    const auto opening = sent.find("This is Sysop, How can I help you?");
    const auto ending = sent.find("\r\n\nEnding Chat.\r\n");
    ASSERT_NE(opening, std::string::npos);
    ASSERT_NE(ending, std::string::npos);
    EXPECT_NE(sent.find('h', opening), std::string::npos);
    EXPECT_LT(opening, ending);
}

}  // namespace
}  // namespace door_test
