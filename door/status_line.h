// The sysop's two status lines at the top of the local screen: who the
// caller is, security level and conference access, minutes left, upload and
// download figures, the visit's flags and the free memory. They are written
// straight into the colour text page, outside the door window, so ordinary
// output never scrolls them away; the caller never sees them.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

namespace door {

// The parts ShowStatus draws.
enum StatusPart : std::uint8_t {
    StatusAll = 1,    // every field of both rows
    StatusTime = 3,   // the time left (when there is a caller's name), then free memory
    StatusPaint = 4,  // both rows as spaces in the status colours
    StatusFlags = 5,  // the flags field
    StatusClear = 6,  // both rows black on black
};

// Draws one part from TheDoor as it is now. Does not look at
// StatusLinesShown: callers check it first.
void ShowStatus(StatusPart part);

// Places the text from (column, row), both from 1, into the colour text page
// at B800h, each character with background * 16 + text colour. No clipping
// at column 80 (a longer text runs on into the next row), no retrace wait,
// and the console's cursor and window are neither used nor moved.
void PutStatusText(std::uint8_t column, std::uint8_t row, const dos::Text& text,
                   std::uint8_t text_colour, std::uint8_t background);

// The fields, as they are placed; kept apart for the tests of their formats.
dos::Text StatusTimeField();    // "Left: " and the minutes, 17 characters
dos::Text StatusFlagsField();   // "Flags:[" five letters "-]"
dos::Text StatusMemoryField();  // free kilobytes (of 1000 bytes) and "kb", 5 characters

}  // namespace door
