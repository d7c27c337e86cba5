// The door's start-up: arguments, SYSTEM, the node files, the port, the
// window and the status lines, and every way it refuses to go on.
#include "door/start_up.h"

#include <cstdio>

#include "door/status_line.h"
#include "door/write_back.h"
#include "door_fixture.h"

namespace door_test {
namespace {

using door::TheDoor;

class StartUp : public DoorTest {
  protected:
    // Puts a program name in front as argv[0], so the cases list only the arguments a user would
    // type.
    void Start(std::vector<const char*> args) {
        args.insert(args.begin(), "brldoor");
        door::StartDoor(static_cast<int>(args.size()), args.data());
    }
};

// In the child of a death test: the first rows of the screen go to
// standard error when the program ends, for the parent to match.
void ShowScreenAtExit() {
    // Works as an exit handler because the refusals end the program inside StartDoor, so nothing
    // after that call would run. It reads video memory directly: a cell takes two bytes with the
    // character in the low one, and a row takes 160, so row 2, column 3 is at offset 160 + 4 =
    // 164. Trailing blanks are cut, which makes an empty row print as "[]".
    dos::AddExitHandler([] {
        for (int row = 1; row <= 4; ++row) {
            std::string s;
            for (int c = 1; c <= 80; ++c) {
                s += static_cast<char>(
                    pc::LoadVideoWord(pc::kColourSegment,
                                      static_cast<std::uint16_t>((row - 1) * 160 + (c - 1) * 2)) &
                    0xFF);
            }
            while (!s.empty() && s.back() == ' ') s.pop_back();
            std::fprintf(stderr, "row%d[%s]\n", row, s.c_str());
        }
    });
}

// A null system keeps the fixture's SYSTEM, while "" gives an empty one. The file name in the
// CONFIG case is shown in capitals, and its pattern matches two backslashes before CONFIG.7, as
// each one on the screen needs two in the regular expression.
TEST_F(StartUp, RefusalsShowTheirScreenAndEndWithStatusZero) {
    WriteNodeFiles();
    struct Case {
        const char* name;
        std::vector<const char*> args;
        const char* system;
        const char* third_row;
    } cases[] = {
        {"no argument", {}, nullptr, "row3\\[Usage: BRLDOOR <Node>\\]"},
        {"zero", {"0"}, nullptr, "row3\\[\xFE Invalid Node Number!\\]"},
        {"too large", {"256"}, nullptr, "Invalid Node Number"},
        {"negative", {"-1"}, nullptr, "Invalid Node Number"},
        {"not a number", {"7x"}, nullptr, "Invalid Node Number"},
        {"no SYSTEM", {"3"}, "", "row3\\[\xFE You Must have enviroment SYSTEM"},
        {"no CONFIG",
         {"7"},
         "/nowhere/bbs",
         "row3\\[\xFE File Not Found: /NOWHERE/BBS\\\\\\\\CONFIG.7\\]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.system) setenv("SYSTEM", c.system, 1);
        EXPECT_EXIT(
            {
                ShowScreenAtExit();
                Start(c.args);
            },
            testing::ExitedWithCode(0),
            std::string("row1\\[Brightlist Uploads. Ami: Quill, S/x: MeLoKu\\]\nrow2\\[\\]\n.*") +
                c.third_row);
        // The variable was changed in the parent, so it has to be put back for the next case and
        // the tests after it.
        setenv("SYSTEM", bbs.path().c_str(), 1);
    }
}

TEST_F(StartUp, TheSystemPathHintHasItsSecondLine) {
    setenv("SYSTEM", "", 1);
    EXPECT_EXIT(
        {
            ShowScreenAtExit();
            Start({"3"});
        },
        testing::ExitedWithCode(0), "row4\\[\xFE Example: SET SYSTEM=C:\\\\BBS\\\\\\]");
}

TEST_F(StartUp, AMissingDropFileNamesItInCapitals) {
    config.SetLengthText(bbs::NodeConfigRecord::kDropPath, bbs / "drop");
    WriteNodeFiles();
    std::string upper = bbs / "DROP";
    // The whole path is shown in capitals, the directory included. The cast matters because
    // toupper is undefined for negative char values.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EXIT(
        {
            ShowScreenAtExit();
            Start({"3"});
        },
        testing::ExitedWithCode(0), "File Not Found: " + upper + "\\\\SXDOOR.3\\]");
}

// Unlike the other refusals, this one neither clears the screen nor prints the title: the sysop's
// earlier line stays on row 1 and the message follows on row 2.
TEST_F(StartUp, APortThatWillNotOpenIsOneLineBelowTheScreen) {
    WriteNodeFiles();
    Line().open_status = 8906;
    EXPECT_EXIT(
        {
            pc::ConsoleWriteLine("sysop's screen");
            ShowScreenAtExit();
            Start({"3"});
        },
        testing::ExitedWithCode(0),
        "row1\\[sysop's screen\\]\nrow2\\[\xFE Failed to open port: 8906\\]");
}

// Five bytes are fewer than the drop record needs. The failed read ends the program with status
// 100, not with the 0 of the deliberate refusals.
TEST_F(StartUp, AShortNodeFileIsAReadPastTheEnd) {
    WriteNodeFiles();
    bbs.Write("SXDOOR.3", "short");
    EXPECT_EXIT(Start({"3"}), testing::ExitedWithCode(100), "");
}

// Leading zeros and spaces are accepted, and "$" marks hexadecimal, so "$0A" is node 10. The files
// are named by the decimal number, which is why copies are made for 10 and 255.
TEST_F(StartUp, TheNodeNumberIsReadInEveryForm) {
    struct Case {
        const char* arg;
        int node;
    } cases[] = {{"3", 3}, {"003", 3}, {"  3", 3}, {"$03", 3}, {"255", 255}, {"$0A", 10}};
    WriteNodeFiles();
    bbs.Write("CONFIG.255", bbs.Read("CONFIG.3"));
    bbs.Write("SXDOOR.255", bbs.Read("SXDOOR.3"));
    bbs.Write("CONFIG.10", bbs.Read("CONFIG.3"));
    bbs.Write("SXDOOR.10", bbs.Read("SXDOOR.3"));
    for (const auto& c : cases) {
        door::ResetDoorState();
        Line().calls.clear();
        Start({c.arg});
        EXPECT_EQ(TheDoor.NodeNumber, c.node) << c.arg;
    }
}

// The path holds at most 80 characters: at 79 the backslash brings it to 80, at 80 it is left out.
TEST_F(StartUp, TheSystemPathEndsInABackslashOnlyWhenThereIsRoomForIt) {
    WriteNodeFiles();
    // The BBS directory, spelt out to exactly the length of each case.
    for (std::size_t length : {79u, 80u}) {
        std::string system = bbs.path();
        // Each "/." adds two characters without changing the directory, and one "/" makes up an
        // odd remainder. A path of 20 grows to 78 and then 79 for the first length, and straight
        // to 80 for the second.
        ASSERT_LT(system.size(), 77u);
        while (system.size() < length - 1) system += "/.";
        if (system.size() < length) system += "/";
        setenv("SYSTEM", system.c_str(), 1);
        door::ResetDoorState();
        Start({"3"});
        EXPECT_EQ(TheDoor.SystemPath, length == 80 ? system : system + "\\") << length;
    }
}

// The base text is hexadecimal: $2E8 is 2*256 + 14*16 + 8 = 744. The vector text "x" is no number
// and is passed on as 0. The order of calls matters: assign, a first open that is closed again,
// the open that stays, and the line format last.
TEST_F(StartUp, ThePortIsOpenedTwiceAndLeftWithItsLinesRaised) {
    config.SetLengthText(bbs::NodeConfigRecord::kPortBaseText, "$2E8");
    config.SetU8(bbs::NodeConfigRecord::kPortIrq, 5);
    config.SetLengthText(bbs::NodeConfigRecord::kPortVectorText, "x");
    WriteNodeFiles();
    Start({"3"});
    EXPECT_EQ(Line().calls,
              (std::vector<std::string>{"assign 1 744 5 0", "open 1 2148 4096", "close",
                                        "open 1 1000 1000", "format 38400 0 8 1"}));
    ASSERT_NE(TheDoor.Port, nullptr);
    // The two low bits of a PC serial port's modem control register are DTR and RTS; both must be
    // up.
    EXPECT_EQ(TheDoor.Port->ModemControlByte & 3, 3);
    EXPECT_EQ(TheDoor.Port->Options & 0x30, 0);
    EXPECT_EQ(TheDoor.OpenResult, 0);
    // Output waits go on until the host asks the visit to end; then the
    // wait ends the visit.
    ASSERT_NE(TheDoor.Port->AbortTest, nullptr);
    EXPECT_FALSE(TheDoor.Port->AbortTest());
    door::RequestHostEnding(door::HostEnding::kSysopEnd);
    EXPECT_EXIT(door::RunVisit(TheDoor.Port->AbortTest), testing::ExitedWithCode(0), "");
}

// Port stays null for the whole local visit, so code that uses it has to allow for that.
TEST_F(StartUp, LocalModeCallsNoSerialOperation) {
    drop.SetFlag(bbs::DropFileRecord::kLocalMode, true);
    WriteNodeFiles();
    Start({"3"});
    EXPECT_TRUE(Line().calls.empty());
    EXPECT_EQ(TheDoor.Port, nullptr);
}

// The comparison is case-sensitive: "ans" counts as plain, just like an empty type.
TEST_F(StartUp, EmulationIsAnsiOnlyForExactlyAns) {
    for (const char* type : {"ANS", "ans", "ASC", ""}) {
        drop.SetLengthText(bbs::DropFileRecord::kTerminalType, type);
        WriteNodeFiles();
        door::ResetDoorState();
        Start({"3"});
        EXPECT_EQ(TheDoor.Emulation, std::string(type) == "ANS" ? "ANS" : "ASC") << type;
    }
}

TEST_F(StartUp, StatusLinesTakeTheTopRowsAndTheCursorKeepsItsPlace) {
    drop.SetStatusLinesShown(true);
    WriteNodeFiles();
    pc::MoveConsoleCursor(7, 10);
    Start({"3"});
    const auto w = pc::CurrentConsoleWindow();
    EXPECT_EQ(w.top, 3);
    EXPECT_EQ(w.bottom, 25);
    EXPECT_EQ(TheDoor.ScreenBottom, 25);
    EXPECT_EQ(pc::ConsoleCursorX(), 7);
    EXPECT_EQ(pc::ConsoleCursorY(), 8);  // screen row 10
    EXPECT_EQ(Row(1, 1, 12), "Ada Lovelace");
    EXPECT_EQ(Row(1, 61, 14), "Flags:[Ascqf-]");
}

// Row 2 lies above the new window, so the cursor goes to the window's first cell. The console
// reports that as row 1, whereas CursorY counts from the top of the screen and holds 3.
TEST_F(StartUp, ACursorOnTheStatusRowsLeavesTheDoorsOutputBelowThem) {
    drop.SetStatusLinesShown(true);
    WriteNodeFiles();
    pc::MoveConsoleCursor(7, 2);
    Start({"3"});
    EXPECT_EQ(pc::ConsoleCursorX(), 1);
    EXPECT_EQ(pc::ConsoleCursorY(), 1);
    EXPECT_EQ(TheDoor.CursorX, 1);
    EXPECT_EQ(TheDoor.CursorY, 3);
}

TEST_F(StartUp, WithoutStatusLinesTheCursorGoesToTheStartOfItsRow) {
    // On row 1 there is no row above to step back to: the line end alone
    // leaves the cursor at the start of row 2.
    struct Case {
        int row, row_after;
    } cases[] = {{10, 10}, {25, 25}, {1, 2}};
    WriteNodeFiles();
    // The cursor goes up one row and a line end brings it back down to column 1: 10 to 9 to 10,
    // and 25 to 24 to 25 without scrolling the screen. The window is reset first so that the
    // starting row is a screen row.
    for (const auto& c : cases) {
        door::ResetDoorState();
        pc::SetConsoleWindow(1, 1, 80, 25);
        pc::MoveConsoleCursor(7, c.row);
        Start({"3"});
        EXPECT_EQ(pc::CurrentConsoleWindow().top, 1);
        EXPECT_EQ(pc::ConsoleCursorX(), 1) << c.row;
        EXPECT_EQ(pc::ConsoleCursorY(), c.row_after) << c.row;
    }
}

TEST_F(StartUp, ACaptureTheBbsStartedGoesOnAtTheEndOfItsFile) {
    drop.SetCaptureOn(true);
    WriteNodeFiles();
    bbs.Write("SXCAP3.CAP", "earlier");
    Start({"3"});
    ASSERT_TRUE(TheDoor.CaptureFile.IsOpen());
    ASSERT_EQ(TheDoor.CaptureFile.Write(" later"), 0);
    // The file is still open here, so the text has to be flushed before it can be read back from
    // disk.
    ASSERT_EQ(TheDoor.CaptureFile.Flush(), 0);
    EXPECT_EQ(bbs.Read("SXCAP3.CAP"), "earlier later");
}

}  // namespace
}  // namespace door_test
