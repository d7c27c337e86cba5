// The text console over the video page: a window on the screen, a cursor
// (the hardware cursor of page 0) and the current colour attribute. Bytes
// written go to the cursor in the current attribute with BEL, BS, CR and LF
// handled and the window scrolling at its bottom, as the DOS console did.
// Every position taken or given by these operations is counted from 1 and
// is relative to the window, except where it says screen coordinates.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

// The current colour attribute: bits 0-3 text colour (bit 3 intensity),
// bits 4-6 background, bit 7 blink.
extern std::uint8_t TextAttribute;

// Text colour 0..15; keeps the background, clears blink.
void SetForeground(std::uint8_t colour);
// Background 0..7 (only the low three bits count); keeps text colour and blink.
void SetBackground(std::uint8_t colour);
void LowIntensity();
void HighIntensity();

// The window in screen coordinates, from 1.
struct ConsoleWindow {
    int left = 1, top = 1, right = 80, bottom = 25;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// Window the whole screen, attribute 07h, cursor left where the BIOS has it.
// Call after InstallVideo.
void ResetConsole();

ConsoleWindow CurrentConsoleWindow();
// Sets the window (screen coordinates) and puts the cursor at its top left.
// Ignored, returning false, when it does not fit: a first column or row of
// 0, a first beyond the last, or a last beyond the screen.
bool SetConsoleWindow(int left, int top, int right, int bottom);

// Every cell of the window a space in TextAttribute; cursor to 1,1.
void ClearConsoleWindow();
// Spaces in TextAttribute from the cursor to the window's last column.
void ClearToEndOfRow();
// The window's rows up one; its last row spaces in TextAttribute.
void ScrollConsoleUp();

// The cursor in window coordinates. When the hardware cursor has been put
// outside the window, these report it clamped into the window.
int ConsoleCursorX();
int ConsoleCursorY();
// Moves the cursor; does nothing when the place lies outside the window.
void MoveConsoleCursor(int column, int row);

// Writes bytes at the cursor: BEL rings, BS goes one column left (not past
// the window's first column, erasing nothing), CR to the first column, LF one
// row down (scrolling at the last row); any other byte is shown and the
// cursor advances, wrapping to the next row after the last column.
void ConsoleWrite(std::uint8_t byte);
void ConsoleWrite(std::string_view text);
// A line: the text, then CR LF.
void ConsoleWriteLine(std::string_view text);

// A line of a message for the sysop (a refusal, a failure): written as
// ConsoleWriteLine writes it, and also given to the line sink.
void ConsoleWriteSysopLine(std::string_view text);

// Receives the lines written with ConsoleWriteSysopLine, without their line
// ends (the headless terminal copies them to standard error). Nothing else
// the console shows reaches it: what is said and shown in a visit (the
// listing, the chat, the caller's keys) stays on the screen. Null switches
// the copy off.
using ConsoleLineSink = void (*)(std::string_view line);
void SetConsoleLineSink(ConsoleLineSink sink);

// Counts the BEL bytes written; the sysop's terminal rings when it rises.
std::uint64_t ConsoleBells();

}  // namespace pc
