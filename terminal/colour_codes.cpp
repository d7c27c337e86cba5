#include "terminal/colour_codes.h"

#include <string_view>

#include "terminal/ansi_colours.h"
#include "terminal/local_screen.h"
#include "terminal/remote_output.h"
#include "terminal/visit.h"

namespace terminal {

char LastBackground = '\0';
std::uint8_t VisibleCount = 0;

namespace {

constexpr char kEsc = '\x1b';

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void SendSequence(std::string_view body) {
    dos::Text seq(1, kEsc);
    seq += body;
    SendToCaller(seq);
}

// A colour code's two digits; a digit past the end of the text is 0 and does
// nothing.
void ApplyColourCode(char background, char foreground) {
    if (background != LastBackground && background >= '0' && background <= '7') {
        LastBackground = background;
        SendToCaller(kBackgroundSequence[background - '0']);
        SetBackground(static_cast<std::uint8_t>(background - '0'));
    }
    int f = ForegroundValue(foreground);
    if (f < 0) return;
    if (LeavesBoldOn(f)) LastBackground = ' ';
    SetForeground(static_cast<std::uint8_t>(f));
    SendToCaller(kForegroundSequence[f]);
}

// Collects the word code that starts with the "@" at position start: the "@",
// then every following character upper-cased up to and including the first
// "@" or space, or to the end of the text. Returns the position after it.
std::size_t CollectWord(const dos::Text& text, std::size_t start, dos::Text& word) {
    word = "@";
    std::size_t j = start;
    while (j + 1 < text.size()) {
        ++j;
        char c = text[j];
        word += Upper(c);
        if (c == '@' || c == ' ') break;
    }
    // A length or alignment suffix (":A20", ":B5") is dropped with all that
    // follows the first colon: "@NAME:A20@" is "@NAME@".
    std::string_view w = word.view();
    if (w.find(":A") != std::string_view::npos || w.find(":B") != std::string_view::npos) {
        word.Truncate(w.find(':'));
        word += '@';
    }
    return j + 1;
}

}  // namespace

void ShowCoded(const dos::Text& coded) {
    // A copy: a nested call from a pause may show other texts before this
    // one is done, and the caller's text must not change under the walk.
    const dos::Text text = coded;
    const std::size_t length = text.size();
    Visit& visit = CurrentVisit();

    HideCursor();
    VisibleCount = 0;
    std::size_t i = 0;
    while (i < length) {
        char c = text[i];
        if (c == '@' && i + 1 < length && Upper(text[i + 1]) == 'X') {
            if (visit.Emulation == "ANS") {
                char background = i + 2 < length ? text[i + 2] : '\0';
                char foreground = i + 3 < length ? text[i + 3] : '\0';
                ApplyColourCode(background, foreground);
            }
            i += 4;
        } else if (c == '@' && i + 1 < length) {
            dos::Text word;
            i = CollectWord(text, i, word);
            if (word == "@CLS@") {
                ClearWindow();
                SendSequence("[2J");
            } else {
                ShowPlain(word);
                VisibleCount = static_cast<std::uint8_t>(VisibleCount + word.size());
            }
        } else if (c == kPauseCharacter) {
            ShowCursor();
            visit.Pause();
            HideCursor();
            ++i;
        } else {
            ShowPlainChar(c);
            ++VisibleCount;
            ++i;
        }
    }
    PlaceCursor(visit.CursorX, visit.CursorY);
    ShowCursor();
}

void ShowCodedLine(const dos::Text& text) {
    dos::Text line = text;
    line += "\r\n";
    ShowCoded(line);
}

}  // namespace terminal
