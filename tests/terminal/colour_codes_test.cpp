/*
 * Feeds texts with @ codes to ShowCoded and ShowCodedLine and compares the exact bytes the caller
 * receives with the visible count, the remembered background and the local video memory. The table
 * covers the parsing rules for an ANSI caller, and the single tests after it cover plain mode, the
 * cursor, clearing, the pause prompt and the length limit. LastBackground and pc::TextAttribute
 * are globals that carry over from one call to the next, so the fixture or the test sets them to a
 * known value first.
 */
#include "terminal/colour_codes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "door/pause_prompt.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "tests/terminal/caller_fixture.h"

namespace caller_test {
namespace {

using terminal::LastBackground;
using terminal::ShowCoded;
using terminal::ShowCodedLine;
using terminal::VisibleCount;

struct CodedCase {
    const char* name;
    std::vector<std::string> texts;  // shown one after the other
    std::string sent;                // what the caller receives, in all
    int visible;                     // VisibleCount after the last text
    // The digit of the background last sent, a space once a bright foreground has made it unknown,
    // or NUL if no colour code has changed it since SetUp.
    char last_background;
};

// A failing case (and its test's name in CTest) shows the texts it fed,
// with their control bytes escaped.
void PrintTo(const CodedCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.texts);
}

// SetUp has already chosen ANSI mode, so each case starts with no background remembered.
class ShowCodedAnsi : public CallerTest, public ::testing::WithParamInterface<CodedCase> {};

// The texts share one visit without a reset between them, which lets a case show what one call
// leaves behind for the next.
TEST_P(ShowCodedAnsi, SendsSequencesInTextOrderAndCountsVisible) {
    const CodedCase& c = GetParam();
    for (const auto& text : c.texts) ShowCoded(dos::Text(text));
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(VisibleCount, c.visible);
    EXPECT_EQ(LastBackground, c.last_background);
}

// A background is sent only when it differs from the remembered one, and foregrounds 8 to F make
// it forgotten. In the third case @X31 sends 0;34;46 and 34, @X89 sends only 1;34 because 8 is no
// background, and the next @X31 must send its background again. @X38 then skips the background but
// forgets it through its 8, so the last @X31 sends both once more. Words after @ are upper-cased,
// and a colon drops the rest up to the closing @, so @name:a20@! becomes @NAME@! with 7 visible
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShowCodedAnsi,
    ::testing::Values(
        CodedCase{"RepeatedBackgroundNotResent", {"@X07@X02"}, "\x1b[0m\x1b[37m\x1b[32m", 0, '0'},
        CodedCase{"BrightForegroundForgetsBackground",
                  {"@X0A", "@X07"},
                  "\x1b[0m\x1b[1;32m\x1b[0m\x1b[37m",
                  0,
                  '0'},
        CodedCase{"EightAndNineForgetBackgroundToo",
                  {"@X31", "@X89", "@X31", "@X38", "@X31"},
                  "\x1b[0;34;46m\x1b[34m\x1b[1;34m\x1b[0;34;46m\x1b[34m\x1b[1;30m"
                  "\x1b[0;34;46m\x1b[34m",
                  0,
                  '3'},
        CodedCase{"LowerCaseX", {"@x1E"}, "\x1b[0;34;44m\x1b[1;33m", 0, ' '},
        CodedCase{"LowerCaseDigitIsNoForeground", {"@X1eHi"}, "\x1b[0;34;44mHi", 2, '1'},
        CodedCase{"EightIsNoBackground", {"@X8F"}, "\x1b[1;37m", 0, ' '},
        CodedCase{"WhiteKeepsTheBackground", {"@X1F"}, "\x1b[0;34;44m\x1b[1;37m", 0, ' '},
        CodedCase{"BackgroundBeforeForegroundBeforeText",
                  {"@X1EHi"},
                  "\x1b[0;34;44m\x1b[1;33mHi",
                  2,
                  ' '},
        CodedCase{"CodeCutByTheEnd", {"ab@X"}, "ab", 2, '\0'},
        CodedCase{"BackgroundCutByTheEnd", {"@X3"}, "\x1b[0;34;46m", 0, '3'},
        CodedCase{"WordsUpperCasedWithTheirSpace", {"see @home now"}, "see @HOME now", 13, '\0'},
        CodedCase{"DoubleAt", {"@@"}, "@@", 2, '\0'},
        CodedCase{"AtAtTheEnd", {"a@"}, "a@", 2, '\0'},
        CodedCase{"ClsEndedBySpaceIsText", {"@CLS x"}, "@CLS x", 6, '\0'},
        CodedCase{"ColonRuleMakesCls", {"@cls:b5@"}, "\x1b[2J", 0, '\0'},
        CodedCase{"ColonRuleOnOtherWords", {"@name:a20@!"}, "@NAME@!", 7, '\0'},
        CodedCase{"ControlCharactersShownAndCounted", {"a\r\n\b"}, "a\r\n\b \b", 4, '\0'}),
    [](const auto& info) { return std::string(info.param.name); });

// The code is swallowed, not shown as text: only the five letters count, and the attribute stays
// 07h.
TEST_F(CallerTest, PlainModeDropsColoursOnBothSides) {
    Ansi(false);
    pc::TextAttribute = 0x07;
    ShowCoded("@X0EHello");
    EXPECT_EQ(Sent(), "Hello");
    EXPECT_EQ(VisibleCount, 5);
    EXPECT_EQ(LastBackground, '\0');
    EXPECT_EQ(ScreenText(1, 1, 5), "Hello");
    EXPECT_EQ(ScreenAttribute(1, 1), 0x07);
}

// Three visible characters from column 10 leave the door's cursor at 13. The door counts from 1
// and the PC cursor from 0, hence column 12 and row 3.
TEST_F(CallerTest, ColoursReachTheLocalScreenAndTheCursorFollows) {
    pc::TextAttribute = 0x07;
    door::TheDoor.CursorX = 10;
    door::TheDoor.CursorY = 4;
    ShowCoded("@X1EHi@X0Ay");
    EXPECT_EQ(ScreenText(4, 10, 12), "Hiy");
    EXPECT_EQ(ScreenAttribute(10, 4), 0x1E);
    EXPECT_EQ(ScreenAttribute(12, 4), 0x0A);
    EXPECT_EQ(door::TheDoor.CursorX, 13);
    pc::CursorState cursor = pc::Cursor();
    EXPECT_EQ(cursor.column, 12);
    EXPECT_EQ(cursor.row, 3);
    EXPECT_TRUE(cursor.visible());
}

// With the status lines shown the window starts at row 3, so rows 1 and 2 survive and the cursor
// goes home to row 3. The clear sequence is sent even to a plain caller.
TEST_F(CallerTest, ClsClearsBothSidesInEitherMode) {
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi ? "ANSI" : "plain");
        Ansi(ansi);
        ShowStatusLines(true);
        Restart();
        for (int row = 1; row <= 25; ++row) FillRow(row, "junk");
        door::TheDoor.CursorX = 7;
        door::TheDoor.CursorY = 9;
        ShowCoded("@CLS@");
        EXPECT_EQ(Sent(), "\x1b[2J");
        EXPECT_EQ(ScreenText(1, 1, 4), "junk") << "the status rows stay";
        EXPECT_EQ(ScreenText(3, 1, 4), "    ");
        EXPECT_EQ(ScreenText(25, 1, 4), "    ");
        EXPECT_EQ(door::TheDoor.CursorX, 1);
        EXPECT_EQ(door::TheDoor.CursorY, 3);
    }
}

// The pause erases its prompt by this count, so a change of wording changes the number of erasures
// too.
TEST_F(CallerTest, PromptCountsTwentySevenVisible) {
    ShowCoded(door::kPausePrompt);
    EXPECT_EQ(VisibleCount, 27);
    EXPECT_EQ(ScreenText(1, 1, 27), "(Pause)...Space to Resume: ");
}

// A line holds at most 255 characters with its ending: 253 leaves room for CR and LF, 254 for CR
// alone, 255 for neither.
TEST_F(CallerTest, CodedLineAppendsWhatFitsOfCrLf) {
    struct {
        std::size_t length;
        std::string tail;
    } cases[] = {{0, "\r\n"}, {253, "x\r\n"}, {254, "x\r"}, {255, "xx"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Restart();
        ShowCodedLine(dos::Text(c.length, 'x'));
        // Stops here if too little was sent, since the subtraction below would wrap around.
        ASSERT_GE(Sent().size(), c.tail.size());
        EXPECT_EQ(Sent().substr(Sent().size() - c.tail.size()), c.tail);
        EXPECT_EQ(Sent().size(), std::min<std::size_t>(c.length + 2, 255));
    }
}

}  // namespace
}  // namespace caller_test
