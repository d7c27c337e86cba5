// The sysop's status lines: field formats, placement and colours.
#include "door/status_line.h"

#include "door_fixture.h"

namespace door_test {
namespace {

class StatusLine : public DoorTest {
  protected:
    // The setting goes into the drop record before any test calls BeginVisit.
    void SetUp() override {
        DoorTest::SetUp();
        drop.SetStatusLinesShown(true);
    }
};

// Division by 60 drops the fraction on both sides of zero, so -30 seconds shows 0 and -90 shows
// -1. The field is padded to 17 characters so that a shorter number wipes out a longer one.
TEST_F(StatusLine, TimeFieldShowsWholeMinutesTruncatedTowardZero) {
    struct Case {
        std::int32_t seconds_left;
        const char* field;
    } cases[] = {
        {119, "Left: 1          "}, {59, "Left: 0          "},   {-30, "Left: 0          "},
        {-90, "Left: -1         "}, {3600, "Left: 60         "},
    };
    for (const auto& c : cases) {
        drop.SetTimeAllowance(c.seconds_left);
        BeginVisit();
        EXPECT_EQ(door::StatusTimeField(), c.field) << c.seconds_left;
    }
}

// The letters have different sources: A follows Emulation, while S, C, Q and F follow flags in the
// drop record.
TEST_F(StatusLine, FlagLettersAreUpperCaseWhenTheirConditionHolds) {
    BeginVisit();
    auto& d = door::TheDoor;
    d.DropFile.SetCaptureOn(true);
    EXPECT_EQ(door::StatusFlagsField(), "Flags:[AscQf-]");
    d.Emulation = "ASC";
    d.DropFile.SetCaptureOn(false);
    d.DropFile.SetFlagS(true);
    d.DropFile.SetFlagC(true);
    d.DropFile.SetFlagF(true);
    EXPECT_EQ(door::StatusFlagsField(), "Flags:[aSCqF-]");
}

// A thousand here is 1000, not 1024: 655360 bytes show as 655, not 640. Smaller numbers are
// right-aligned in three places.
TEST_F(StatusLine, FreeMemoryIsInThousandsOfBytes) {
    struct Case {
        std::size_t budget;
        const char* field;
    } cases[] = {{412345, "412kb"}, {999, "  0kb"}, {655360, "655kb"}};
    for (const auto& c : cases) {
        pc::SetHeapBudget(c.budget);
        EXPECT_EQ(door::StatusMemoryField(), c.field) << c.budget;
    }
}

// The 30-character name is cut to 28, the access letters are capitalised and 2047.5 rounds up to
// 2048.
TEST_F(StatusLine, AllPartsPlaceEveryFieldAtItsColumn) {
    drop.SetLengthText(bbs::DropFileRecord::kUserName, "Abcdefghijklmnopqrstuvwxyz1234");
    drop.SetU8(bbs::DropFileRecord::kSecurityLevel, 5);
    drop.SetLengthText(bbs::DropFileRecord::kConfAccess, "ab");
    drop.SetI32(bbs::DropFileRecord::kUploads, 12);
    const double volume = 1536000;
    std::memcpy(&drop.Bytes()[bbs::DropFileRecord::kUploadVolume.offset], &volume, 8);
    drop.SetI32(bbs::DropFileRecord::kDownloads, 3);
    const double down = 2047.5;
    std::memcpy(&drop.Bytes()[bbs::DropFileRecord::kDownloadVolume.offset], &down, 8);
    pc::SetHeapBudget(412345);
    BeginVisit();

    door::ShowStatus(door::StatusPaint);
    door::ShowStatus(door::StatusAll);
    EXPECT_EQ(Row(1),
              "Abcdefghijklmnopqrstuvwxyz12 SecLvl:[5  ] Left: 60          Flags:[Ascqf-] 412kb");
    EXPECT_EQ(Row(2),
              "London                       CnfAxs:[AB ] UL:1536000(12)     DL:2048(3)         ");
    // Columns 29, 42, 60 and 75 are the gaps between fields, so they check the background paint.
    // 0x1F is colour 15 on background 1.
    for (int column : {1, 29, 42, 60, 75, 80}) EXPECT_EQ(Attr(1, column), 0x1F) << column;
    EXPECT_EQ(Attr(2, 80), 0x1F);
}

// The values catch common shortcuts: adding 0.5 and truncating would turn the first into 1, and
// rounding half to even would turn 2.5 into 2. Only 16 columns remain after "DL:", so the two
// largest lose their count, and 1e19 also loses its last digits.
TEST_F(StatusLine, VolumesRoundHalfAwayFromZero) {
    // What the row shows from "DL:" on, up to its last column.
    struct Case {
        double volume;
        const char* shown;
    } cases[] = {
        {0.49999999999999994, "0(3)"},
        {0.5, "1(3)"},
        {2.5, "3(3)"},
        {-2.5, "-3(3)"},
        {-0.4, "-0(3)"},
        {4503599627370497.0, "4503599627370497"},  // past 2^52 every double is whole
        {1e19, "1000000000000000"},                // past what 64 bits hold
    };
    drop.SetI32(bbs::DropFileRecord::kDownloads, 3);
    BeginVisit();
    for (const Case& c : cases) {
        std::memcpy(&drop.Bytes()[bbs::DropFileRecord::kDownloadVolume.offset], &c.volume, 8);
        // The visit already has its own copy of the record, so each new volume must be copied in
        // before redrawing.
        door::TheDoor.DropFile = drop;
        door::ShowStatus(door::StatusAll);
        std::string shown = Row(2).substr(Row(2).find("DL:") + 3);
        shown.erase(shown.find_last_not_of(' ') + 1);
        EXPECT_EQ(shown, c.shown) << c.volume;
    }
}

TEST_F(StatusLine, APagedCallerNameBlinksInThePagedColour) {
    drop.SetSysopPaged(true);
    BeginVisit();
    door::ShowStatus(door::StatusAll);
    // Blink bit 0x80, background 1 and foreground 14 combine to 0x9E. It covers the name's 28
    // columns and stops before column 30.
    EXPECT_EQ(Attr(1, 1), 0x80 | 0x10 | 14);
    EXPECT_EQ(Attr(1, 28), 0x80 | 0x10 | 14);
    EXPECT_EQ(Attr(1, 30), 0x1F);
}

TEST_F(StatusLine, TimePartWithoutACallerNameRedrawsOnlyTheMemory) {
    drop.SetLengthText(bbs::DropFileRecord::kUserName, "");
    BeginVisit();
    door::ShowStatus(door::StatusClear);
    door::ShowStatus(door::StatusTime);
    EXPECT_EQ(Row(1, 43, 17), std::string(17, ' '));
    EXPECT_EQ(Row(1, 76, 5), door::StatusMemoryField().str());
}

TEST_F(StatusLine, ClearLeavesBothRowsBlackOnBlack) {
    BeginVisit();
    door::ShowStatus(door::StatusPaint);
    door::ShowStatus(door::StatusAll);
    door::ShowStatus(door::StatusClear);
    for (int row : {1, 2}) {
        EXPECT_EQ(Row(row), std::string(80, ' '));
        for (int column = 1; column <= 80; ++column) ASSERT_EQ(Attr(row, column), 0);
    }
}

// Two characters fit in columns 79 and 80 and the other two continue on row 3. Foreground 4 on
// background 2 gives 2*16 + 4 = 0x24.
TEST_F(StatusLine, PutStatusTextRunsOnIntoTheNextRowAndTouchesNoCursor) {
    BeginVisit();
    pc::MoveConsoleCursor(5, 7);
    door::PutStatusText(79, 2, "abcd", 4, 2);
    EXPECT_EQ(Row(2, 79, 2), "ab");
    EXPECT_EQ(Row(3, 1, 2), "cd");
    EXPECT_EQ(Attr(3, 2), 0x24);
    EXPECT_EQ(pc::ConsoleCursorX(), 5);
    EXPECT_EQ(pc::ConsoleCursorY(), 7);
}

}  // namespace
}  // namespace door_test
