// Coloured text on both sides: a colour-coded text, read as coded_text.h
// says (colour codes, word codes, the pause byte), shown to the caller and on
// the local screen. Colour codes become ANSI sequences for an ANSI caller and
// attribute changes on the local screen; for a plain-text caller they vanish
// on both sides. The door's coloured texts and the bulletin utility's output
// use the language alike.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"
#include "terminal/coded_text.h"

namespace terminal {

// The background digit of the last background sequence sent to the caller.
// Starts as 00h, which equals no digit; the bright foreground digits 8-F set
// it to a space. Lives for the whole run.
extern char LastBackground;

// Characters shown by the latest ShowCoded call (8 bits, wraps). Set to 0 at
// the start of every call; only meaningful right after one returns.
extern std::uint8_t VisibleCount;

// Shows a coded text on both sides. A pause byte waits through the visit
// (Visit::Pause), which may show other coded texts meanwhile.
void ShowCoded(const dos::Text& text);

// ShowCoded of the text with CR LF appended (as much of it as fits in 255).
void ShowCodedLine(const dos::Text& text);

}  // namespace terminal
