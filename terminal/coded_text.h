// The reading of a colour-coded text, piece by piece: the one place that says
// what "@X", a word code and the pause byte are. The door's ShowCoded, brltool's
// viewer of coded files and the colour-code fuzz harness all walk a text with
// it, so that they agree on every byte. Header only, like ansi_colours.h: a
// tool may use it without linking the door's terminal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace terminal {

constexpr char kPauseCharacter = '\x01';

// One piece of a coded text.
struct CodedPiece {
    enum class Kind {
        kCharacter,  // a character shown as it is
        kColour,     // "@X" or "@x" and two digits
        kWord,       // "@" and a word; only "@CLS@" does something (Clears)
        kPause,      // the pause byte: wait for Space or Enter
    };
    Kind kind = Kind::kCharacter;
    // kCharacter: the character.
    char character = '\0';
    // kColour: the background and foreground digits as written; a digit past
    // the end of the text is '\0', which sets nothing.
    char background = '\0';
    char foreground = '\0';
    // kWord: the word as it is shown: the "@", then every following character
    // upper-cased up to and including the first "@" or space (or to the end
    // of the text), with a length or alignment suffix (":A20", ":B5") dropped
    // with all that follows the first colon, so "@name:a20@" is "@NAME@".
    std::string word;

    bool Clears() const { return kind == Kind::kWord && word == "@CLS@"; }
};

class CodedTextReader {
  public:
    explicit CodedTextReader(std::string_view text) : text_(text) {}

    // Reads the next piece into piece; false at the end of the text.
    bool Next(CodedPiece& piece) {
        const std::size_t length = text_.size();
        if (pos_ >= length) return false;
        const char c = text_[pos_];
        if (c == '@' && pos_ + 1 < length && Upper(text_[pos_ + 1]) == 'X') {
            piece.kind = CodedPiece::Kind::kColour;
            piece.background = pos_ + 2 < length ? text_[pos_ + 2] : '\0';
            piece.foreground = pos_ + 3 < length ? text_[pos_ + 3] : '\0';
            pos_ = std::min(pos_ + 4, length);
        } else if (c == '@' && pos_ + 1 < length) {
            piece.kind = CodedPiece::Kind::kWord;
            ReadWord(piece.word);
        } else if (c == kPauseCharacter) {
            piece.kind = CodedPiece::Kind::kPause;
            ++pos_;
        } else {
            piece.kind = CodedPiece::Kind::kCharacter;
            piece.character = c;
            ++pos_;
        }
        return true;
    }

    // The bytes of the text read so far.
    std::size_t Position() const { return pos_; }

  private:
    static char Upper(char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }

    void ReadWord(std::string& word) {
        word.assign(1, '@');
        while (++pos_ < text_.size()) {
            const char c = text_[pos_];
            word += Upper(c);
            if (c == '@' || c == ' ') {
                ++pos_;
                break;
            }
        }
        if (word.find(":A") != std::string::npos || word.find(":B") != std::string::npos) {
            word.resize(word.find(':'));
            word += '@';
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace terminal
