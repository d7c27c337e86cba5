// A freshly powered-on PC with a VGA text screen, an empty keyboard buffer and
// a new visit record, for the local screen's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "terminal/local_screen.h"
#include "terminal/video_writer.h"

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override { PowerOn(pc::VideoAdapter::kVga); }

    void PowerOn(pc::VideoAdapter adapter, int rows = 25) {
        pc::ResetMachine();
        pc::InstallVideo(adapter, rows);
        pc::ResetConsole();
        pc::ClearKeyboard();
        door::TheDoor.NodeConfig = bbs::NodeConfigRecord{};
        door::TheDoor.DropFile = bbs::DropFileRecord{};
        door::TheDoor.CursorX = door::TheDoor.CursorY = 1;
        door::TheDoor.ScreenBottom = static_cast<std::uint8_t>(pc::ScreenRows());
        terminal::ResetAnsiInterpreter();
        terminal::InitVideo();
    }

    // The window as the door sets it with or without the status lines.
    void StatusLines(bool shown) {
        door::TheDoor.DropFile.SetStatusLinesShown(shown);
        ASSERT_TRUE(pc::SetConsoleWindow(1, shown ? 3 : 1, 80, door::TheDoor.ScreenBottom));
    }

    static std::uint16_t Cell(int row, int column) {
        return pc::LoadVideoWord(pc::DisplaySegment(),
                                 static_cast<std::uint16_t>((row - 1) * 160 + (column - 1) * 2));
    }
    static char Char(int row, int column) { return static_cast<char>(Cell(row, column) & 0xFF); }
    static std::uint8_t Attr(int row, int column) { return Cell(row, column) >> 8; }
    // The characters of a screen row from a column on.
    static std::string Row(int row, int column = 1, int count = 80) {
        std::string s;
        for (int c = column; c < column + count; ++c) s += Char(row, c);
        return s;
    }
    // The hardware cursor in screen coordinates, from 1.
    static std::pair<int, int> ScreenCursor() {
        pc::CursorState c = pc::Cursor();
        return {c.column + 1, c.row + 1};
    }
};
