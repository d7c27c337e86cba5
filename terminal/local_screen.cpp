/*
 * Interprets a byte stream with ANSI sequences on the local console and keeps the visit's cursor
 * record in step when the window is cleared. AnsiFeed passes plain bytes to the console and
 * gathers the digits of a sequence until its final byte, when RunSequence moves the cursor,
 * clears, or changes TextAttribute. The interpreter state is one shared object that lasts between
 * calls, so a sequence may arrive in pieces. The cursor functions at the end bypass it and go
 * straight to the video BIOS.
 */
#include "terminal/local_screen.h"

#include <algorithm>

#include "platform/pc/video.h"
#include "terminal/video_writer.h"
#include "terminal/visit.h"

namespace terminal {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kFormFeed = 0x0C;
constexpr int kAnsiRows = 25;
constexpr int kAnsiColumns = 80;
// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// as PC colour numbers.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

AnsiInterpreter& Interpreter() {
    static AnsiInterpreter interpreter;
    return interpreter;
}

// Takes the next parameter from the front of the list: the characters up to
// the first ";" as a 16-bit decimal number (empty reads 0), removed with it.
std::uint16_t NextParameter(std::string& params) {
    std::size_t end = params.find(';');
    std::uint16_t value = 0;
    // Text without a semicolon makes end the largest size, so min stops at the end of the text.
    // Values wrap at 16 bits.
    for (std::size_t i = 0; i < std::min(end, params.size()); ++i)
        value = static_cast<std::uint16_t>(value * 10 + (params[i] - '0'));
    // The semicolon goes too: "2;5" returns 2 and leaves "5", and the next call leaves nothing.
    // Callers loop until the list is empty.
    params.erase(0, end == std::string::npos ? params.size() : end + 1);
    return value;
}

std::uint8_t CountParameter(std::string& params) {
    // A missing count or an explicit 0 means one step. Only the low byte is used, so 256 also
    // gives 1.
    std::uint8_t n = NextParameter(params) & 0xFF;
    return n == 0 ? 1 : n;
}

void ApplyAttribute(std::uint8_t value) {
    std::uint8_t& a = TextAttribute;
    if (value == 0) {
        LowIntensity();
        SetForeground(7);
        SetBackground(0);
    } else if (value == 1) {
        HighIntensity();
    } else if (value == 5) {
        a |= 0x80;
    } else if (value == 7) {
        LowIntensity();
        // Swaps the two colours and keeps bits 7 and 3, blink and intensity. An attribute of 0x17
        // has foreground 7 and background 1 and becomes 0x71.
        std::uint8_t fg = a & 0x07, bg = (a >> 4) & 0x07;
        a = static_cast<std::uint8_t>((a & 0x88) | fg << 4 | bg);
    } else if (value >= 30 && value <= 37) {
        // Only the three colour bits change, so intensity, blink and background survive: 0x1F with
        // value 31 becomes 0x1C.
        a = static_cast<std::uint8_t>((a & 0xF8) | kAnsiToPc[value - 30]);
    } else if (value >= 40 && value <= 47) {
        SetBackground(kAnsiToPc[value - 40]);
    }
}

void RunSequence(std::uint8_t final_byte, std::string& params) {
    AnsiInterpreter& in = Interpreter();
    int x = ConsoleCursorX(), y = ConsoleCursorY();
    switch (final_byte) {
        case 'H':
        case 'f': {
            // The row comes first in the sequence, but the console call takes the column first.
            // Missing parameters read 0 and are clamped to 1, so a bare sequence goes to the top
            // left.
            int row = NextParameter(params) & 0xFF;
            int column = NextParameter(params) & 0xFF;
            row = std::clamp(row, 1, kAnsiRows);
            column = std::clamp(column, 1, kAnsiColumns);
            MoveConsoleCursor(column, row);
            break;
        }
        case 'A':
            MoveConsoleCursor(x, std::max(1, y - CountParameter(params)));
            break;
        case 'B':
            MoveConsoleCursor(x, std::min(kAnsiRows, y + CountParameter(params)));
            break;
        case 'C':
            MoveConsoleCursor(std::min(kAnsiColumns, x + CountParameter(params)), y);
            break;
        case 'D':
            MoveConsoleCursor(std::max(1, x - CountParameter(params)), y);
            break;
        case 'J':
            while (!params.empty())
                if (NextParameter(params) == 2) ClearWindow();
            break;
        case 'K':
            ClearToEndOfRow();
            break;
        case 'm':
            // The sequence is still swallowed, but the attribute stays as it was.
            if (CurrentVisit().NoLocalColour()) break;
            while (!params.empty()) ApplyAttribute(NextParameter(params) & 0xFF);
            break;
        case 's':
            in.saved_column = x;
            in.saved_row = y;
            break;
        case 'u':
            MoveConsoleCursor(in.saved_column, in.saved_row);
            break;
        default:
            break;
    }
}

}  // namespace

Window DoorWindow() {
    return pc::CurrentConsoleWindow();
}

bool SetWindow(int left, int top, int right, int bottom) {
    return pc::SetConsoleWindow(left, top, right, bottom);
}

void ClearWindow() {
    pc::ClearConsoleWindow();
    Visit& visit = CurrentVisit();
    // The recorded position must follow the clear. With the status lines shown, text starts at row
    // 3, below them.
    visit.CursorX = 1;
    visit.CursorY = visit.StatusLinesShown() ? 3 : 1;
}

void PlaceText(std::string_view bytes) {
    for (char ch : bytes) PlaceChar(ch);
}

void AnsiFeed(std::uint8_t byte) {
    AnsiInterpreter& in = Interpreter();
    switch (in.state) {
        case AnsiState::kNormal:
            if (byte == kEsc)
                in.state = AnsiState::kAfterEsc;
            else if (byte == kFormFeed)
                ClearWindow();
            else
                ConsoleWrite(byte);
            return;
        case AnsiState::kAfterEsc:
            if (byte == '[') {
                in.state = AnsiState::kInSequence;
                in.params.clear();
            } else {
                // Any byte other than "[" ends the attempt, and both it and the escape are dropped
                // without being shown.
                in.state = AnsiState::kNormal;
            }
            return;
        case AnsiState::kInSequence:
            if ((byte >= '0' && byte <= '9') || byte == ';') {
                // Parameters beyond the limit are discarded, but the sequence still runs to its
                // final byte, so its tail does not appear as text.
                if (in.params.size() < kMaxAnsiParams) in.params += static_cast<char>(byte);
                return;
            }
            {
                // RunSequence consumes its list, so it gets a copy, and the interpreter is back in
                // its normal state before the sequence acts.
                std::string params = in.params;
                in.params.clear();
                in.state = AnsiState::kNormal;
                RunSequence(byte, params);
            }
            return;
    }
}

void AnsiFeed(std::string_view bytes) {
    for (char ch : bytes) AnsiFeed(static_cast<std::uint8_t>(ch));
}

const AnsiInterpreter& AnsiInterpreterState() {
    return Interpreter();
}

void ResetAnsiInterpreter() {
    // Drops a half-read sequence and also the saved cursor position.
    Interpreter() = AnsiInterpreter{};
}

void HideCursor() {
    pc::VideoRegisters r;
    r.ax = 0x0100;
    r.cx = 0x2000;
    pc::VideoBios(r);
}

void ShowCursor() {
    pc::VideoRegisters r;
    r.ax = 0x0100;
    r.cx = 0x0607;
    pc::VideoBios(r);
}

void PlaceCursor(std::uint8_t column, std::uint8_t row) {
    pc::VideoRegisters r;
    r.ax = 0x0200;
    r.bx = 0;
    // The BIOS counts from 0, with the row in the high byte: column 1, row 3 gives 0x0200.
    r.dx = static_cast<std::uint16_t>((row - 1) << 8 | ((column - 1) & 0xFF));
    pc::VideoBios(r);
}

}  // namespace terminal
