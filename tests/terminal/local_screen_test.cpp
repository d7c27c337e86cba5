#include "screen_fixture.h"

namespace {

using door::TheDoor;
using terminal::AnsiFeed;
using terminal::PlaceText;

class PlaceTextTest : public ScreenTest {
  protected:
    void At(int column, int row) {
        TheDoor.CursorX = static_cast<std::uint8_t>(column);
        TheDoor.CursorY = static_cast<std::uint8_t>(row);
    }
    std::pair<int, int> Tracked() const { return {TheDoor.CursorX, TheDoor.CursorY}; }
};

TEST_F(PlaceTextTest, EightyOneCharactersWrapToTheNextRow) {
    StatusLines(true);
    At(1, 5);
    pc::TextAttribute = 0x1C;
    PlaceText(std::string(80, 'a') + "b");
    EXPECT_EQ(Row(5), std::string(80, 'a'));
    EXPECT_EQ(Char(6, 1), 'b');
    EXPECT_EQ(Attr(6, 1), 0x1C);
    EXPECT_EQ(Tracked(), std::make_pair(2, 6));
    // The console cursor is not moved by placed text.
    EXPECT_EQ(ScreenCursor(), std::make_pair(1, 3));
}

TEST_F(PlaceTextTest, PassingTheBottomScrollsTheWindowExactlyOnce) {
    StatusLines(true);
    terminal::PutScreenText("status", 1, 1, 0x70);
    struct {
        const char* name;
        int column;
        std::string text;
    } cases[] = {
        {"cr_on_bottom_row", 10, "x\r"},
        {"character_in_column_80", 80, "x"},
        {"cr_lf_on_bottom_row", 10, "x\r\n"},
    };
    for (const auto& c : cases) {
        pc::ClearConsoleWindow();
        terminal::PutScreenText("above", 24, 1, 0x07);
        At(c.column, 25);
        PlaceText(c.text);
        EXPECT_EQ(Row(23, 1, 5), "above") << c.name;
        EXPECT_EQ(Char(24, c.column), 'x') << c.name;
        EXPECT_EQ(Row(25, 1, 80), std::string(80, ' ')) << c.name;
        EXPECT_EQ(Tracked(), std::make_pair(1, 25)) << c.name;
        PlaceText("y");
        EXPECT_EQ(Char(25, 1), 'y') << c.name;
        EXPECT_EQ(Row(1, 1, 6), "status") << c.name;
    }
}

TEST_F(PlaceTextTest, LineFeedAloneMovesNothing) {
    struct {
        std::string text;
        int rows;
    } cases[] = {{"\r\n", 1}, {"\r", 1}, {"\n\n", 0}, {"\r\n\r\n", 2}, {"ab\n", 0}};
    for (const auto& c : cases) {
        At(5, 10);
        PlaceText(c.text);
        EXPECT_EQ(TheDoor.CursorY, 10 + c.rows);
    }
}

TEST_F(PlaceTextTest, BackspaceStepsBackAndBlanks) {
    At(1, 4);
    PlaceText("abc\b");
    EXPECT_EQ(Row(4, 1, 3), "ab ");
    EXPECT_EQ(Tracked(), std::make_pair(3, 4));
    At(1, 5);
    terminal::PutScreenText("q", 5, 1, 0x07);
    PlaceText("\b");  // column 1: blanks it and stays
    EXPECT_EQ(Char(5, 1), ' ');
    EXPECT_EQ(Tracked(), std::make_pair(1, 5));
    EXPECT_EQ(Char(4, 80), ' ');                // nothing went to the row above
    PlaceText(std::string("\x01\x1b\x07", 3));  // control bytes are glyphs here
    EXPECT_EQ(Row(5, 1, 3), std::string("\x01\x1b\x07", 3));
}

TEST_F(ScreenTest, ClearWindowHomesTheTrackedPosition) {
    for (bool shown : {false, true}) {
        StatusLines(shown);
        terminal::PutScreenText("status", 1, 1, 0x70);
        TheDoor.CursorX = 40;
        TheDoor.CursorY = 20;
        terminal::ClearWindow();
        EXPECT_EQ(TheDoor.CursorX, 1);
        EXPECT_EQ(TheDoor.CursorY, shown ? 3 : 1);
        EXPECT_EQ(Row(1, 1, 6), shown ? "status" : "      ");
    }
}

TEST_F(ScreenTest, HardwareCursorShapesAndPlace) {
    terminal::HideCursor();
    EXPECT_EQ(pc::Cursor().start_line, 0x20);
    EXPECT_EQ(pc::Cursor().end_line, 0);
    EXPECT_FALSE(pc::Cursor().visible());
    terminal::ShowCursor();
    EXPECT_EQ(pc::Cursor().start_line, 6);
    EXPECT_EQ(pc::Cursor().end_line, 7);
    StatusLines(true);
    terminal::PlaceCursor(80, 25);
    EXPECT_EQ(ScreenCursor(), std::make_pair(80, 25));
    EXPECT_EQ(terminal::ConsoleCursorY(), 23);
}

// ---- ANSI interpreter ------------------------------------------------------

struct AnsiCase {
    const char* name;
    bool status_lines;
    std::string bytes;
    int column, row;         // console cursor afterwards (window coordinates)
    std::uint8_t attribute;  // TextAttribute afterwards, from 07h
};

void PrintTo(const AnsiCase& c, std::ostream* os) {
    *os << c.name;
}

class AnsiFeedTest : public ScreenTest, public ::testing::WithParamInterface<AnsiCase> {};

TEST_P(AnsiFeedTest, MovesTheConsoleCursorAndSetsColours) {
    const AnsiCase& c = GetParam();
    StatusLines(c.status_lines);
    pc::MoveConsoleCursor(10, 10);
    AnsiFeed(c.bytes);
    EXPECT_EQ(terminal::ConsoleCursorX(), c.column);
    EXPECT_EQ(terminal::ConsoleCursorY(), c.row);
    EXPECT_EQ(pc::TextAttribute, c.attribute);
    EXPECT_EQ(terminal::AnsiInterpreterState().state, terminal::AnsiState::kNormal);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, AnsiFeedTest,
    ::testing::Values(AnsiCase{"H_moves", false, "\x1b[5;10H", 10, 5, 0x07},
                      AnsiCase{"f_moves", false, "\x1b[5;10f", 10, 5, 0x07},
                      AnsiCase{"H_alone_goes_home", false, "\x1b[H", 1, 1, 0x07},
                      AnsiCase{"H_clamps_to_25_80", false, "\x1b[30;90H", 80, 25, 0x07},
                      AnsiCase{"H_outside_small_window_ignored", true, "\x1b[30;90H", 10, 10, 0x07},
                      AnsiCase{"H_in_small_window", true, "\x1b[23;1H", 1, 23, 0x07},
                      AnsiCase{"A_up", false, "\x1b[3A", 10, 7, 0x07},
                      AnsiCase{"A_zero_is_one", false, "\x1b[0A", 10, 9, 0x07},
                      AnsiCase{"A_stops_at_row_1", false, "\x1b[99A", 10, 1, 0x07},
                      AnsiCase{"B_down", false, "\x1b[B", 10, 11, 0x07},
                      AnsiCase{"B_stops_at_row_25", false, "\x1b[99B", 10, 25, 0x07},
                      AnsiCase{"B_to_25_outside_small_window", true, "\x1b[99B", 10, 10, 0x07},
                      AnsiCase{"C_right", false, "\x1b[5C", 15, 10, 0x07},
                      AnsiCase{"C_stops_at_80", false, "\x1b[200C", 80, 10, 0x07},
                      AnsiCase{"C_low_8_bits", false, "\x1b[300C", 54, 10, 0x07},
                      AnsiCase{"D_left", false, "\x1b[4D", 6, 10, 0x07},
                      AnsiCase{"D_stops_at_1", false, "\x1b[20D", 1, 10, 0x07},
                      AnsiCase{"m_empty_changes_nothing", false, "\x1b[1m\x1b[m", 10, 10, 0x0F},
                      AnsiCase{"m_0_resets", false, "\x1b[1;5;44m\x1b[0m", 10, 10, 0x07},
                      AnsiCase{"m_bright_red_on_blue", false, "\x1b[1;31;44m", 10, 10, 0x1C},
                      AnsiCase{"m_blink", false, "\x1b[5m", 10, 10, 0x87},
                      AnsiCase{"m_reverse", false, "\x1b[1;5;32;41m\x1b[7m", 10, 10, 0xA4},
                      AnsiCase{"m_foreground_keeps_intensity", false, "\x1b[1;34m\x1b[36m", 10, 10,
                               0x0B},
                      AnsiCase{"m_ignores_unknown", false, "\x1b[4;22;39;38m", 10, 10, 0x07},
                      AnsiCase{"m_low_8_bits", false, "\x1b[257m", 10, 10, 0x0F},
                      AnsiCase{"s_then_u", false, "\x1b[s\x1b[1;1H\x1b[u", 10, 10, 0x07},
                      AnsiCase{"u_before_s_stays", false, "\x1b[u", 10, 10, 0x07},
                      AnsiCase{"esc_other_swallows_both", false, "\x1bXy", 11, 10, 0x07},
                      AnsiCase{"unknown_final_ends_sequence", false, "\x1b[5zq", 11, 10, 0x07},
                      // The first 10 parameter characters are kept: "1;1;1;1;31" of a longer list.
                      AnsiCase{"long_parameter_list", false, "\x1b[1;1;1;1;31;44m", 10, 10, 0x0C},
                      AnsiCase{"long_position", false, "\x1b[0000000005;7H", 1, 5, 0x07},
                      // The 11th character, "4", is dropped: 31 stays red.
                      AnsiCase{"eleventh_dropped", false, "\x1b[1;1;1;1;314m", 10, 10, 0x0C}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, AnsiSequencesMaySplitAcrossCalls) {
    std::string seq = "\x1b[1;31;44mZ";
    for (char ch : seq) AnsiFeed(static_cast<std::uint8_t>(ch));
    EXPECT_EQ(Cell(1, 1), 0x1C5A);
    AnsiFeed("\x1b[");
    EXPECT_EQ(terminal::AnsiInterpreterState().state, terminal::AnsiState::kInSequence);
    AnsiFeed("2");
    AnsiFeed(";3");
    AnsiFeed("H");
    EXPECT_EQ(ScreenCursor(), std::make_pair(3, 2));
}

TEST_F(ScreenTest, AnsiColourIsIgnoredWithNoLocalColour) {
    TheDoor.NodeConfig.SetFlag(bbs::NodeConfigRecord::kNoLocalColour, true);
    pc::TextAttribute = 0x1E;
    AnsiFeed("\x1b[0m\x1b[1;31;44m\x1b[7mA");
    EXPECT_EQ(pc::TextAttribute, 0x1E);
    EXPECT_EQ(Cell(1, 1), 0x1E41);
}

TEST_F(ScreenTest, AnsiClearsAndEraseToEndOfRow) {
    struct {
        std::string bytes;
        bool clears;
    } cases[] = {{"\x1b[J", false},   {"\x1b[1J", false},   {"\x1b[2J", true},
                 {"\x1b[0;2J", true}, {"\x1b[258J", false}, {"\x0c", true}};
    StatusLines(true);
    for (const auto& c : cases) {
        terminal::PutScreenText("keep", 1, 1, 0x70);
        terminal::PutScreenText("text", 10, 1, 0x07);
        pc::MoveConsoleCursor(5, 5);
        TheDoor.CursorY = 20;
        AnsiFeed(c.bytes);
        EXPECT_EQ(Row(10, 1, 4), c.clears ? "    " : "text") << c.bytes.substr(1);
        EXPECT_EQ(TheDoor.CursorY, c.clears ? 3 : 20);
        EXPECT_EQ(Row(1, 1, 4), "keep");
    }
    terminal::PutScreenText("0123456789", 5, 1, 0x07);
    pc::MoveConsoleCursor(4, 3);  // screen row 5
    AnsiFeed("\x1b[K");
    EXPECT_EQ(Row(5, 1, 10), "012       ");
}

TEST_F(ScreenTest, AnsiPlainBytesGoToTheConsole) {
    AnsiFeed("ab\r\ncd\bX");
    EXPECT_EQ(Row(1, 1, 2), "ab");
    EXPECT_EQ(Row(2, 1, 2), "cX");
    EXPECT_EQ(ScreenCursor(), std::make_pair(3, 2));
}

}  // namespace
