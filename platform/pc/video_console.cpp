/*
 * Writes text into a window of the text screen the way a simple terminal does, with wrapping,
 * scrolling and a few control characters. The console keeps no cursor of its own: the position is
 * read from the BIOS cursor of page 0 and set through VideoBios, so both sides always agree.
 * Window coordinates count from 1 and are converted to the BIOS's zero-based ones at the last
 * step. ResetConsole takes its height from ScreenRows, so it belongs after InstallVideo.
 */
#include "platform/pc/video_console.h"

#include <algorithm>
#include <string>

#include "platform/pc/video.h"

namespace pc {

std::uint8_t TextAttribute = 0x07;

namespace {

struct Console {
    ConsoleWindow window;
    ConsoleLineSink sink = nullptr;
    std::uint64_t bells = 0;
};

Console& TheConsole() {
    static Console console;
    return console;
}

// The hardware cursor in screen coordinates from 1.
void ScreenCursor(int* column, int* row) {
    CursorState c = Cursor();
    *column = c.column + 1;
    *row = c.row + 1;
}

void SetScreenCursor(int column, int row) {
    VideoRegisters r;
    r.ax = 0x0200;
    // Column 80 of row 25 becomes 184Fh. BH stays 0, which selects page 0.
    r.dx = static_cast<std::uint16_t>((row - 1) << 8 | (column - 1));
    VideoBios(r);
}

void ScrollUp(int lines) {
    const ConsoleWindow& w = TheConsole().window;
    VideoRegisters r;
    // The count shares AX with the function number, so it must fit in AL; 0 clears the window.
    r.ax = static_cast<std::uint16_t>(0x0600 | lines);
    // Rows that come free take the current text attribute, not the one of the rows around them.
    r.bx = static_cast<std::uint16_t>(TextAttribute << 8);
    r.cx = static_cast<std::uint16_t>((w.top - 1) << 8 | (w.left - 1));
    r.dx = static_cast<std::uint16_t>((w.bottom - 1) << 8 | (w.right - 1));
    VideoBios(r);
}

void FillRow(int screen_row, int first_column, int last_column) {
    std::uint16_t segment = DisplaySegment();
    std::uint16_t cell = static_cast<std::uint16_t>(TextAttribute << 8 | ' ');
    for (int c = first_column; c <= last_column; ++c)
        StoreVideoWord(
            segment, static_cast<std::uint16_t>((screen_row - 1) * kRowBytes + (c - 1) * 2), cell);
}

void LineFeed(int x) {
    const ConsoleWindow& w = TheConsole().window;
    // Read before any move, because the new position is worked out from it. On the window's last
    // row y stays the same and the text moves up instead.
    int y = ConsoleCursorY();
    if (y < w.height())
        ++y;
    else
        ScrollUp(1);
    SetScreenCursor(w.left + x - 1, w.top + y - 1);
}

}  // namespace

void SetForeground(std::uint8_t colour) {
    // The mask also clears bit 7, the blink bit: 9Fh with colour 7 becomes 17h. SetBackground
    // keeps that bit.
    TextAttribute = static_cast<std::uint8_t>((TextAttribute & 0x70) | (colour & 0x0F));
}

void SetBackground(std::uint8_t colour) {
    TextAttribute = static_cast<std::uint8_t>((TextAttribute & 0x8F) | (colour & 0x07) << 4);
}

void LowIntensity() {
    TextAttribute &= 0xF7;
}

void HighIntensity() {
    TextAttribute |= 0x08;
}

void ResetConsole() {
    Console& c = TheConsole();
    // The cursor, the sink and the bell count are left as they were.
    c.window = ConsoleWindow{1, 1, kScreenColumns, ScreenRows()};
    TextAttribute = 0x07;
}

ConsoleWindow CurrentConsoleWindow() {
    return TheConsole().window;
}

bool SetConsoleWindow(int left, int top, int right, int bottom) {
    // A refused window changes nothing, neither the old window nor the cursor.
    if (left < 1 || top < 1 || left > right || top > bottom || right > kScreenColumns ||
        bottom > ScreenRows())
        return false;
    TheConsole().window = ConsoleWindow{left, top, right, bottom};
    SetScreenCursor(left, top);
    return true;
}

void ClearConsoleWindow() {
    const ConsoleWindow& w = TheConsole().window;
    ScrollUp(0);
    SetScreenCursor(w.left, w.top);
}

void ClearToEndOfRow() {
    const ConsoleWindow& w = TheConsole().window;
    FillRow(w.top + ConsoleCursorY() - 1, w.left + ConsoleCursorX() - 1, w.right);
}

void ScrollConsoleUp() {
    ScrollUp(1);
}

int ConsoleCursorX() {
    const ConsoleWindow& w = TheConsole().window;
    int column, row;
    ScreenCursor(&column, &row);
    // A cursor outside the window, for instance after a direct BIOS request, counts as being at
    // the nearest edge, so writes stay inside the window.
    return std::clamp(column - w.left + 1, 1, w.width());
}

int ConsoleCursorY() {
    const ConsoleWindow& w = TheConsole().window;
    int column, row;
    ScreenCursor(&column, &row);
    return std::clamp(row - w.top + 1, 1, w.height());
}

void MoveConsoleCursor(int column, int row) {
    const ConsoleWindow& w = TheConsole().window;
    if (column < 1 || row < 1 || column > w.width() || row > w.height()) return;
    SetScreenCursor(w.left + column - 1, w.top + row - 1);
}

void ConsoleWrite(std::uint8_t byte) {
    Console& c = TheConsole();
    const ConsoleWindow& w = c.window;
    int x = ConsoleCursorX(), y = ConsoleCursorY();
    switch (byte) {
        case 0x07:
            ++c.bells;
            return;
        case '\b':
            // Moves without erasing the cell, and stops at the window's left edge instead of going
            // back a row.
            if (x > 1) SetScreenCursor(w.left + x - 2, w.top + y - 1);
            return;
        case '\r':
            SetScreenCursor(w.left, w.top + y - 1);
            return;
        case '\n':
            LineFeed(x);
            return;
        default:
            break;
    }
    // With the window's corner at column 5, row 3, position x 2, y 1 is zero-based row 2, column
    // 5, so the offset is 2 * 160 + 5 * 2 = 330.
    StoreVideoWord(DisplaySegment(),
                   static_cast<std::uint16_t>((w.top + y - 2) * kRowBytes + (w.left + x - 2) * 2),
                   static_cast<std::uint16_t>(TextAttribute << 8 | byte));
    // Wrapping happens at once, not at the next character, so filling the bottom right cell
    // already scrolls the window.
    if (x < w.width())
        SetScreenCursor(w.left + x, w.top + y - 1);
    else
        LineFeed(1);
}

void ConsoleWrite(std::string_view text) {
    // The cast keeps characters from 80h up as single byte values where char is signed.
    for (char ch : text) ConsoleWrite(static_cast<std::uint8_t>(ch));
}

void ConsoleWriteLine(std::string_view text) {
    ConsoleWrite(text);
    ConsoleWrite("\r\n");
}

void ConsoleWriteSysopLine(std::string_view text) {
    ConsoleWriteLine(text);
    ConsoleLineSink sink = TheConsole().sink;
    if (sink == nullptr) return;
    // A message of several lines (CR LF inside) is given line by line.
    std::string line;
    for (char ch : text) {
        if (ch == '\n') {
            sink(line);
            line.clear();
        } else if (ch != '\r') {
            line += ch;
        }
    }
    // The rest goes out even when empty, so a text ending in a line feed gives a final empty line,
    // and an empty text gives one empty line.
    sink(line);
}

void SetConsoleLineSink(ConsoleLineSink sink) {
    TheConsole().sink = sink;
}

std::uint64_t ConsoleBells() {
    return TheConsole().bells;
}

}  // namespace pc
