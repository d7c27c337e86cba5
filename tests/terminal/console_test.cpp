#include <vector>

#include "screen_fixture.h"

namespace {

TEST_F(ScreenTest, WindowIsSetOnlyWhenItFits) {
    struct {
        int left, top, right, bottom;
        bool fits;
    } cases[] = {
        {1, 3, 80, 25, true},  {1, 1, 80, 25, true},  {10, 5, 10, 5, true},
        {0, 1, 80, 25, false}, {1, 0, 80, 25, false}, {1, 1, 81, 25, false},
        {1, 1, 80, 26, false}, {5, 1, 4, 25, false},  {1, 6, 80, 5, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(pc::SetConsoleWindow(2, 2, 79, 24));
        EXPECT_EQ(pc::SetConsoleWindow(c.left, c.top, c.right, c.bottom), c.fits)
            << c.left << "," << c.top;
        pc::ConsoleWindow w = pc::CurrentConsoleWindow();
        if (c.fits) {
            EXPECT_EQ(w.top, c.top);
            EXPECT_EQ(ScreenCursor(), std::make_pair(c.left, c.top));
        } else {
            EXPECT_EQ(w.top, 2);
            EXPECT_EQ(ScreenCursor(), std::make_pair(2, 2));
        }
    }
    PowerOn(pc::VideoAdapter::kVga, 50);
    EXPECT_TRUE(pc::SetConsoleWindow(1, 3, 80, 50));
}

TEST_F(ScreenTest, ConsoleControlBytes) {
    ASSERT_TRUE(pc::SetConsoleWindow(1, 3, 80, 25));
    pc::ConsoleWrite("ab\bc");  // BS moves back without erasing
    EXPECT_EQ(Row(3, 1, 3), "ac ");
    pc::ConsoleWrite("\r\b");  // CR to column 1; BS there stays
    EXPECT_EQ(pc::ConsoleCursorX(), 1);
    pc::ConsoleWrite("\n\n");  // LF keeps the column
    pc::ConsoleWrite("x\n");
    EXPECT_EQ(Char(5, 1), 'x');
    EXPECT_EQ(pc::ConsoleCursorX(), 2);
    EXPECT_EQ(pc::ConsoleCursorY(), 4);
    std::uint64_t bells = pc::ConsoleBells();
    pc::ConsoleWrite('\a');
    EXPECT_EQ(pc::ConsoleBells(), bells + 1);
    EXPECT_EQ(Char(6, 2), ' ');
}

TEST_F(ScreenTest, ConsoleScrollsOnlyTheWindow) {
    terminal::PutScreenText("status", 1, 1, 0x70);
    ASSERT_TRUE(pc::SetConsoleWindow(1, 3, 80, 25));
    pc::TextAttribute = 0x1F;
    pc::ConsoleWriteLine("first");
    pc::MoveConsoleCursor(1, 23);
    pc::ConsoleWrite("bottom\r\n");  // LF on the last row scrolls
    EXPECT_EQ(Row(1, 1, 6), "status");
    EXPECT_EQ(Row(3, 1, 5), "     ");
    EXPECT_EQ(Row(24, 1, 6), "bottom");
    EXPECT_EQ(Attr(25, 1), 0x1F);
    EXPECT_EQ(pc::ConsoleCursorY(), 23);
    // The last column wraps, scrolling at the bottom row.
    pc::ConsoleWrite(std::string(80, '-') + "z");
    EXPECT_EQ(Row(24, 1, 80), std::string(80, '-'));
    EXPECT_EQ(Char(25, 1), 'z');
    EXPECT_EQ(Row(23, 1, 6), "bottom");
}

TEST_F(ScreenTest, ClearsUseTheCurrentAttribute) {
    terminal::PutScreenText(dos::Text(80, '#'), 2, 1, 0x07);
    terminal::PutScreenText(dos::Text(80, '#'), 3, 1, 0x07);
    ASSERT_TRUE(pc::SetConsoleWindow(1, 3, 80, 25));
    pc::TextAttribute = 0x4E;
    pc::MoveConsoleCursor(75, 1);
    pc::ClearToEndOfRow();
    EXPECT_EQ(Row(3, 70, 11), "#####      ");
    EXPECT_EQ(Attr(3, 80), 0x4E);
    pc::MoveConsoleCursor(10, 10);
    pc::ClearConsoleWindow();
    EXPECT_EQ(Row(2), std::string(80, '#'));
    EXPECT_EQ(Cell(3, 1), 0x4E20);
    EXPECT_EQ(Cell(25, 80), 0x4E20);
    EXPECT_EQ(ScreenCursor(), std::make_pair(1, 3));
    pc::MoveConsoleCursor(1, 24);  // outside the 23-row window: ignored
    EXPECT_EQ(ScreenCursor(), std::make_pair(1, 3));
}

TEST_F(ScreenTest, AttributeOperations) {
    struct {
        std::uint8_t start;
        void (*op)();
        std::uint8_t result;
    } cases[] = {
        {0x9F, [] { pc::SetForeground(2); }, 0x12},  // background kept, blink cleared
        {0x07, [] { pc::SetForeground(14); }, 0x0E},
        {0x8E, [] { pc::SetBackground(4); }, 0xCE},   // text colour and blink kept
        {0x0E, [] { pc::SetBackground(12); }, 0x4E},  // only the low three bits
        {0x1F, [] { pc::LowIntensity(); }, 0x17},
        {0x17, [] { pc::HighIntensity(); }, 0x1F},
    };
    for (const auto& c : cases) {
        pc::TextAttribute = c.start;
        c.op();
        EXPECT_EQ(pc::TextAttribute, c.result) << int(c.start);
    }
}

std::vector<std::string> g_lines;

TEST_F(ScreenTest, OnlyTheSysopsMessagesReachTheSink) {
    g_lines.clear();
    pc::SetConsoleLineSink([](std::string_view line) { g_lines.emplace_back(line); });
    pc::ConsoleWriteSysopLine(" BRL.Cfg not found! ");
    pc::ConsoleWriteLine("what the caller said in the chat");
    pc::ConsoleWrite("a listing line\r\n");
    pc::MoveConsoleCursor(1, 10);
    pc::ConsoleWriteSysopLine("\xFE Failed to open port: 8906");
    pc::SetConsoleLineSink(nullptr);
    EXPECT_EQ(g_lines,
              (std::vector<std::string>{" BRL.Cfg not found! ", "\xFE Failed to open port: 8906"}));
    // Both are on the screen as any console line.
    EXPECT_EQ(pc::ConsoleCursorY(), 11);
}

}  // namespace
