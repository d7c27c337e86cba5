// The sysop's local screen: the door's window on the text console, the
// current colour attribute, the tracked output position (the visit's CursorX
// and CursorY, in screen coordinates) and the hardware cursor.
//
// Colour-coded output is placed straight into video memory with PlaceText at
// the tracked position; raw echo (chat, line editing) goes through AnsiFeed,
// which interprets the caller's ANSI sequences on the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/text.h"
#include "platform/pc/video_console.h"
#include "terminal/video_writer.h"
#include "terminal/visit.h"

namespace terminal {

// The console's colour attribute and its operations.
using pc::HighIntensity;
using pc::LowIntensity;
using pc::SetBackground;
using pc::SetForeground;
using pc::TextAttribute;

// The console window the door writes in: columns 1 to 80, rows 3 (while the
// status lines are shown) or 1 to the visit's ScreenBottom.
using Window = pc::ConsoleWindow;
Window DoorWindow();
// Sets the door's window (screen coordinates); ignored, returning false,
// when it does not fit on the screen. The console cursor goes to its top left.
bool SetWindow(int left, int top, int right, int bottom);

// The console's cursor and line operations, in window coordinates.
using pc::ClearToEndOfRow;
using pc::ConsoleCursorX;
using pc::ConsoleCursorY;
using pc::ConsoleWrite;
using pc::ConsoleWriteLine;
using pc::ConsoleWriteSysopLine;
using pc::MoveConsoleCursor;

// Clears the door window in TextAttribute, the console cursor to its top
// left, and the tracked position to column 1 of the window's first row (3
// while the status lines are shown, else 1).
void ClearWindow();

// Places the bytes of text at the tracked position straight into video
// memory in TextAttribute: CR goes to column 1 of the next row, LF places
// nothing, BS steps back and blanks (at column 1 it blanks column 1 and
// stays), any other byte shows its glyph. Past column 80 the position wraps;
// below ScreenBottom the window scrolls one line. The console cursor is not
// moved.
void PlaceText(std::string_view bytes);  // a dos::Text converts
// PlaceText of the one byte. Inline: coded text places each of its plain
// characters with it.
inline void PlaceChar(char ch) {
    Visit& d = CurrentVisit();
    auto byte = static_cast<std::uint8_t>(ch);
    if (byte == '\r') {
        ++d.CursorY;
        d.CursorX = 1;
    } else if (byte == '\b') {
        // At column 1 there is no column to step back to: blank column 1.
        if (d.CursorX > 1) --d.CursorX;
        PutScreenChar(' ', d.CursorY, d.CursorX, TextAttribute);
    } else if (byte != '\n') {
        PutScreenChar(ch, d.CursorY, d.CursorX, TextAttribute);
        ++d.CursorX;
    }
    if (d.CursorX > 80) {
        d.CursorX = 1;
        ++d.CursorY;
    }
    if (d.CursorY > d.ScreenBottom) {
        pc::ScrollConsoleUp();
        d.CursorY = d.ScreenBottom;
        d.CursorX = 1;
    }
}

// Feeds one byte to the console through the ANSI interpreter: ESC [ ... with
// H f A B C D J K m s u is carried out on the console, FF clears the window,
// other bytes are written. A sequence may be split over any number of calls.
void AnsiFeed(std::uint8_t byte);
void AnsiFeed(std::string_view bytes);

// The interpreter's state, for tests and for a fresh visit.
enum class AnsiState : std::uint8_t { kNormal, kAfterEsc, kInSequence };
struct AnsiInterpreter {
    AnsiState state = AnsiState::kNormal;
    std::string params;                   // at most kMaxAnsiParams characters
    int saved_column = 0, saved_row = 0;  // window coordinates; 0 until saved
};
constexpr std::size_t kMaxAnsiParams = 10;
const AnsiInterpreter& AnsiInterpreterState();
void ResetAnsiInterpreter();

// The hardware cursor: hidden (shape 20h,0), an underline (lines 6-7), or
// moved to an absolute column and row of page 0, from 1. The console cursor
// is the hardware cursor, so PlaceCursor moves it too.
void HideCursor();
void ShowCursor();
void PlaceCursor(std::uint8_t column, std::uint8_t row);

}  // namespace terminal
