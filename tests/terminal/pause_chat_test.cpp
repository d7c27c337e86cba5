#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/heartbeat.h"
#include "door/pause_prompt.h"
#include "door/sysop_chat.h"
#include "platform/dos/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "terminal/colour_codes.h"
#include "tests/terminal/caller_fixture.h"

namespace caller_test {
namespace {

using terminal::ShowCoded;

// The prompt as an ANSI caller receives it on a fresh line (no background
// sent before), and the chat's texts.
const std::string kPromptAnsi =
    "\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to Resume\x1b[33m:\x1b[37m ";
const std::string kChatOpening = "\r\n\nThis is Sysop, How can I help you?\r\n";
const std::string kEndByExitAnsi = "\r\n\n\x1b[37mEnding Chat.\r\n";
const std::string kEndBySysop = "\r\n\nEnding Chat.\r\n";
const std::string kSysopColour = "\x1b[32m", kCallerColour = "\x1b[35m";

TEST_F(CallerTest, PauseEndsOnSpaceOrEnterFromEitherSide) {
    const Key enders[] = {Caller(' '), Caller('\r'), LocalChar(' '),
                          Local(pc::KeyWord(0x1C, 0x0D))};
    for (const Key& key : enders) {
        SCOPED_TRACE(testing::Message() << (key.local ? "sysop " : "caller ") << key.word);
        terminal::LastBackground = '\0';
        door::TheDoor.CursorX = 1;
        door::TheDoor.CursorY = 5;
        Restart();
        Then(key);
        ShowCoded(
            "A\x01"
            "B");
        EXPECT_FALSE(ScriptRanOut());
        EXPECT_EQ(Sent(), "A" + kPromptAnsi + Erasures(27) + "B");
        EXPECT_EQ(Erasures(27).size(), 189u);
        EXPECT_EQ(ScreenText(5, 1, 29), "AB" + std::string(27, ' '));
        EXPECT_EQ(door::TheDoor.CursorX, 3);
    }
}

TEST_F(CallerTest, PauseIgnoresEveryOtherKey) {
    CallerTypes("x\x1b[A\x1bOA\t");
    Then(LocalChar('q'));
    Then(LocalExtended(kScanUp));
    Then(Local(pc::KeyWord(0x01, 0x1B)));
    door::PauseForKey();
    EXPECT_TRUE(ScriptRanOut()) << "ended before the fallback Space";
    EXPECT_EQ(Sent(), kPromptAnsi + Erasures(27)) << "nothing is echoed";
}

TEST_F(CallerTest, PauseEndsAfterAMacro) {
    door::TheDoor.NodeConfig.SetLengthText(bbs::NodeConfigRecord::kSysopMacros,
                                           bbs::NodeConfigRecord::kMacroWidth, "@X0EHi!");
    Then(LocalExtended(kScanShiftF1));
    door::PauseForKey();
    EXPECT_FALSE(ScriptRanOut());
    // The macro was the last coded text: its three characters are erased.
    EXPECT_EQ(Sent(), kPromptAnsi + "\x1b[1;33mHi!" + Erasures(3));
}

TEST_F(CallerTest, MacroWithAPauseWaitsInANestedPause) {
    // The macro's own pause takes the caller's Space; the macro then goes on
    // counting from the nested prompt's 27, and the outer pause, ended by the
    // macro key, erases that count.
    door::TheDoor.NodeConfig.SetLengthText(bbs::NodeConfigRecord::kSysopMacros,
                                           bbs::NodeConfigRecord::kMacroWidth, "Hi\x01!");
    Then(LocalExtended(kScanShiftF1));
    Then(Caller(' '));
    door::PauseForKey();
    EXPECT_FALSE(ScriptRanOut());
    const std::string nested_prompt = kPromptAnsi.substr(std::string("\x1b[0m").size());
    EXPECT_EQ(Sent(), kPromptAnsi + "Hi" + nested_prompt + Erasures(27) + "!" + Erasures(28));
}

TEST_F(CallerTest, PauseEndsOnceAChatIsOver) {
    Then(LocalExtended(kScanF1));
    CallerTypes("exit\r");
    door::PauseForKey();
    EXPECT_FALSE(ScriptRanOut());
    EXPECT_FALSE(door::TheDoor.ChatActive);
    const std::string chat = kChatOpening + kSysopColour + kCallerColour + "exit\r\n";
    // The end of the chat was the last coded text: 17 characters.
    EXPECT_EQ(Sent(), kPromptAnsi + chat + kEndByExitAnsi + Erasures(17));
}

// A chat started directly, as the key dispatcher does after switching it on.
class ChatTest : public CallerTest {
  protected:
    void SetUp() override {
        CallerTest::SetUp();
        terminal::LastBackground = '0';  // as after any earlier coded text
        door::TheDoor.DropFile.SetSysopPaged(true);
    }
    void Chat() {
        door::TheDoor.ChatActive = true;
        door::SysopChat();
        EXPECT_FALSE(door::TheDoor.ChatActive);
    }
    // What the caller received between the opening (and the sysop's colour
    // that follows it in ANSI mode) and the end.
    std::string Body(const std::string& end) {
        std::string start = kChatOpening;
        if (door::TheDoor.Emulation == "ANS") start += kSysopColour;
        const std::string& all = Sent();
        if (all.compare(0, start.size(), start) != 0 || all.size() < start.size() + end.size() ||
            all.compare(all.size() - end.size(), end.size(), end) != 0) {
            ADD_FAILURE() << "unexpected frame: " << testing::PrintToString(all);
            return {};
        }
        return all.substr(start.size(), all.size() - start.size() - end.size());
    }
    // The end a script that runs out gets: the sysop's ESC, after which the
    // sysop counts as the side that typed last.
    std::string EndBySysop() { return kEndBySysop + kSysopColour; }
};

TEST_F(ChatTest, ExitOnALineOfItsOwnEndsItFromEitherSide) {
    struct {
        const char* name;
        bool local;
        std::string line;
        bool ends;
    } cases[] = {
        {"caller", false, "exit", true},       {"sysop", true, "EXIT", true},
        {"mixed case", false, "eXiT", true},   {"space before", false, " exit", false},
        {"space after", true, "EXIT ", false}, {"longer", false, "exits", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        if (c.local) {
            SysopTypes(c.line + "\r");
        } else {
            CallerTypes(c.line + "\r");
        }
        Chat();
        EXPECT_EQ(ScriptRanOut(), !c.ends);
        std::string typed = (c.local ? "" : kCallerColour) + c.line + "\r\n";
        if (c.ends) {
            EXPECT_EQ(Body(kEndByExitAnsi), typed);
        } else {
            EXPECT_EQ(Body(c.local ? kEndBySysop : EndBySysop()), typed);
        }
        EXPECT_TRUE(door::TheDoor.DropFile.ChatHeld());
        EXPECT_FALSE(door::TheDoor.DropFile.SysopPaged());
    }
}

TEST_F(ChatTest, TabGoesToTheNextMultipleOfEightBelowColumn79) {
    struct {
        std::size_t length;
        std::size_t spaces;
    } cases[] = {{0, 8}, {7, 1}, {8, 8}, {78, 2}, {79, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Restart();
        CallerTypes(std::string(c.length, 'a') + "\t\r");
        Chat();
        EXPECT_EQ(Body(EndBySysop()),
                  kCallerColour + std::string(c.length, 'a') + std::string(c.spaces, ' ') + "\r\n");
    }
}

TEST_F(ChatTest, BackspaceAndCtrlXEditTheLine) {
    // BS on the empty line still erases one character; BS and DEL (a telnet
    // client's Backspace) drop "y" and "x" so the line reads "exit"; Ctrl-X
    // erases all three of "abc" and empties it.
    CallerTypes(
        "\babc\x18"
        "exitxy\b\x7f\r");
    Chat();
    EXPECT_FALSE(ScriptRanOut());
    EXPECT_EQ(Body(kEndByExitAnsi),
              kCallerColour + Erasures(1) + "abc" + Erasures(3) + "exitxy" + Erasures(2) + "\r\n");
}

TEST_F(ChatTest, WrapMovesTheLastWordToANewLine) {
    const std::string word(74, 'x');
    CallerTypes("hello " + word + "\r");
    Chat();
    // The 80th key: the 73 characters of the word shown so far and the space
    // before it are erased, then the word goes on the next line.
    EXPECT_EQ(Body(EndBySysop()),
              kCallerColour + "hello " + word.substr(1) + Erasures(74) + "\r\n" + word + "\r\n");
    EXPECT_EQ(ScreenText(3), "hello" + std::string(75, ' '));
    EXPECT_EQ(ScreenText(4, 1, 75), word + " ");
}

TEST_F(ChatTest, LineWithoutSpacesIsEmptiedSilentlyAtColumn80) {
    // No space to wrap at, or the 80th key is itself a space: the line is
    // emptied without a word moved, the key is echoed as it is, and Ctrl-X
    // afterwards has nothing to erase.
    const std::string cases[] = {std::string(80, 'x'), "hello " + std::string(73, 'x') + " "};
    for (const std::string& typed : cases) {
        SCOPED_TRACE(typed);
        Restart();
        CallerTypes(typed +
                    "\x18"
                    "exit\r");
        Chat();
        EXPECT_FALSE(ScriptRanOut());
        EXPECT_EQ(Body(kEndByExitAnsi), kCallerColour + typed + "exit\r\n");
    }
}

TEST_F(ChatTest, WrapAfterATabToColumn80KeepsTheKey) {
    CallerTypes(std::string(72, 'a') +
                "\tb\x18"
                "exit\r");
    Chat();
    // The tab's last space is erased and "b" starts the next line; Ctrl-X
    // then erases just "b".
    EXPECT_EQ(Body(kEndByExitAnsi), kCallerColour + std::string(72, 'a') + std::string(8, ' ') +
                                        Erasures(1) + "\r\nb" + Erasures(1) + "exit\r\n");
}

TEST_F(ChatTest, ColourFollowsTheSideThatTypes) {
    struct {
        const char* name;
        std::vector<Key> keys;
        std::string ansi_body, plain_body;  // up to the sysop's closing "\rEXIT\r"
    } cases[] = {
        {"typing sides",
         {LocalChar('a'), Caller('b'), Caller('c'), LocalChar('d')},
         "a" + kCallerColour + "bc" + kSysopColour + "d",
         "abcd"},
        // A function key shows nothing but is still the sysop's key: the
        // colour switches on that poll, and back for the caller's next key.
        {"sysop's function key",
         {Caller('a'), LocalExtended(door::scan::kPgUp), Caller('b')},
         kCallerColour + "a" + kSysopColour + kCallerColour + "b" + kSysopColour,
         "ab"},
    };
    for (const auto& c : cases) {
        for (bool ansi : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ansi ? ", ANSI" : ", plain"));
            Ansi(ansi);
            Restart();
            for (const Key& key : c.keys) Then(key);
            SysopTypes("\rEXIT\r");
            Chat();
            if (ansi) {
                EXPECT_EQ(Body(kEndByExitAnsi), c.ansi_body + "\r\nEXIT\r\n");
            } else {
                EXPECT_EQ(Body(kEndBySysop), c.plain_body + "\r\nEXIT\r\n")
                    << "EXIT's end has no colour";
            }
        }
    }
}

TEST_F(ChatTest, ChatKeepsTheIdleLimitFromRunningOut) {
    // The last key was more than 300 seconds ago and the first poll of the
    // chat brings only a function key, which is no activity: the chat's own
    // refresh before every key is what keeps the door from ending.
    dos::ManualClock clock(dos::DateTime{2026, 6, 1, 12, 0, 0, 0});
    dos::SetClock(&clock);
    auto& door = door::TheDoor;
    door.StartTicks = door.StatusTicks = pc::BiosTicks();
    door.LastActivityTicks = door.StartTicks - 301 * 182 / 10;
    Then(LocalExtended(door::scan::kPgUp));
    CallerTypes("exit\r");
    EXPECT_EXIT(
        {
            Chat();
            std::exit(42);
        },
        testing::ExitedWithCode(42), "");
    dos::SetClock(nullptr);
}

TEST_F(ChatTest, StartRedrawsTheStatusLines) {
    ShowStatusLines(true);
    SysopTypes("EXIT\r");
    Chat();
    EXPECT_EQ(ScreenText(1, 1, 10), "Ann Caller");
}

}  // namespace
}  // namespace caller_test
