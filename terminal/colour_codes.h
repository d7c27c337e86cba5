// The in-band colour-code language shared by every coloured text of the door
// and by the bulletin utility's output:
//   "@X" or "@x", a background digit 0-7 and a foreground digit 0-9/A-F;
//   "@" followed by a word, of which only "@CLS@" means something (clear);
//   the byte 01h, which pauses for Space or Enter;
//   everything else, shown as it is.
// Colour codes become ANSI sequences for an ANSI caller and attribute changes
// on the local screen; for a plain-text caller they vanish on both sides.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

namespace terminal {

constexpr char kPauseCharacter = '\x01';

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
