/*
 * Walks a coded text piece by piece and carries each piece out for the caller and on the local
 * screen. CodedTextReader splits the text, and ShowCoded acts on each piece in turn.
 * LastBackground outlives each call, so a colour code's output depends on the codes before it,
 * even those of an earlier text.
 */
#include "terminal/colour_codes.h"

#include <string_view>

#include "terminal/ansi_colours.h"
#include "terminal/coded_text.h"
#include "terminal/local_screen.h"
#include "terminal/remote_output.h"
#include "terminal/visit.h"

namespace terminal {

char LastBackground = '\0';
std::uint8_t VisibleCount = 0;

namespace {

constexpr char kEsc = '\x1b';

void SendSequence(std::string_view body) {
    dos::Text seq(1, kEsc);
    seq += body;
    SendToCaller(seq);
}

// The background must go first, as its sequence resets the foreground. After "@X1F" LastBackground
// is a space, so "@X17" sends background 1 again, ending bold; a following "@X12" sends only its
// foreground.
void ApplyColourCode(char background, char foreground) {
    const ColourChange change = ColourCodeChange(background, foreground, LastBackground);
    if (change.background >= 0) {
        SendToCaller(kBackgroundSequence[change.background]);
        SetBackground(static_cast<std::uint8_t>(change.background));
    }
    if (change.foreground >= 0) {
        SetForeground(static_cast<std::uint8_t>(change.foreground));
        SendToCaller(kForegroundSequence[change.foreground]);
    }
}

}  // namespace

void ShowCoded(const dos::Text& coded) {
    // A copy: a nested call from a pause may show other texts before this
    // one is done, and the caller's text must not change under the walk.
    const dos::Text text = coded;
    Visit& visit = CurrentVisit();

    HideCursor();
    VisibleCount = 0;
    // The reader holds only a view, so text must outlive the loop.
    CodedTextReader reader(text.view());
    CodedPiece piece;
    while (reader.Next(piece)) {
        switch (piece.kind) {
            case CodedPiece::Kind::kColour:
                if (visit.Emulation == "ANS") ApplyColourCode(piece.background, piece.foreground);
                break;
            case CodedPiece::Kind::kWord:
                if (piece.Clears()) {
                    ClearWindow();
                    SendSequence("[2J");
                } else {
                    ShowPlain(piece.word);
                    // Counts the word as shown: "@name:a20@" adds 6, for "@NAME@".
                    VisibleCount = static_cast<std::uint8_t>(VisibleCount + piece.word.size());
                }
                break;
            case CodedPiece::Kind::kPause:
                ShowCursor();
                visit.Pause();
                HideCursor();
                break;
            case CodedPiece::Kind::kCharacter:
                ShowPlainChar(piece.character);
                ++VisibleCount;
                break;
        }
    }
    // Placing characters in video memory leaves the hardware cursor behind, so it catches up here.
    PlaceCursor(visit.CursorX, visit.CursorY);
    ShowCursor();
}

void ShowCodedLine(const dos::Text& text) {
    dos::Text line = text;
    // CR and LF count as characters too: "AB" leaves VisibleCount at 4.
    line += "\r\n";
    ShowCoded(line);
}

}  // namespace terminal
