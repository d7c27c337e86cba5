// Coded texts as the BBS's macros, BRL.CFG's colours and the logo give them,
// shown on both sides for an ANSI and a plain caller in local mode (nothing
// goes to a port); a pause goes on at once. Each text is also read piece by
// piece as the door reads it: every piece takes at least one byte, together
// they take the whole text, and the door counts the characters they show.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/screen_support.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "terminal/coded_text.h"
#include "terminal/colour_codes.h"
#include "terminal/local_screen.h"
#include "terminal/video_writer.h"
#include "terminal/visit.h"

namespace {

struct LocalVisit : terminal::Visit {
    bool LocalMode() const override { return true; }
    bool StatusLinesShown() const override { return status_lines; }
    bool status_lines = false;
};

// The characters a coded text shows, counted from its pieces as the door
// counts them (8 bits, wrapping); traps on a piece that reads nothing.
std::uint8_t VisibleOf(std::string_view text) {
    terminal::CodedTextReader reader(text);
    terminal::CodedPiece piece;
    std::uint8_t visible = 0;
    std::size_t read = 0;
    while (reader.Next(piece)) {
        if (reader.Position() <= read) __builtin_trap();
        read = reader.Position();
        if (piece.kind == terminal::CodedPiece::Kind::kCharacter) ++visible;
        if (piece.kind == terminal::CodedPiece::Kind::kWord) {
            if (piece.word.empty() || piece.word[0] != '@') __builtin_trap();
            if (!piece.Clears()) visible = static_cast<std::uint8_t>(visible + piece.word.size());
        }
    }
    if (read != text.size()) __builtin_trap();
    return visible;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::uint8_t setup = in.Byte();
    fuzz::PowerOn(setup & 1 ? pc::VideoAdapter::kVga : pc::VideoAdapter::kCga, setup & 2 ? 50 : 25);
    pc::ClearKeyboard();
    static LocalVisit d;
    terminal::AttachVisit(d);
    d.status_lines = setup & 4;
    d.Emulation = setup & 8 ? "ANS" : "ASC";
    d.CursorX = d.CursorY = 1;
    d.ScreenBottom = static_cast<std::uint8_t>(pc::ScreenRows());
    terminal::LastBackground = 0;
    terminal::ResetAnsiInterpreter();
    terminal::InitVideo();
    pc::SetConsoleWindow(1, setup & 4 ? 3 : 1, 80, d.ScreenBottom);
    while (!in.Empty()) {
        const dos::Text piece(in.Bytes(1 + in.Byte()));
        dos::Text shown = piece;
        if (setup & 16) {
            shown += "\r\n";
            terminal::ShowCodedLine(piece);
        } else {
            terminal::ShowCoded(piece);
        }
        if (terminal::VisibleCount != VisibleOf(shown.view())) __builtin_trap();
        if (d.CursorX < 1 || d.CursorX > 80 || d.CursorY < 1 || d.CursorY > d.ScreenBottom)
            __builtin_trap();
    }
    return 0;
}
