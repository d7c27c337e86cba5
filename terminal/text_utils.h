// Small text and number operations of the door kit: fixed-width fields for the
// status lines, upper-casing, number conversion, a file test and a flag switch.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

namespace terminal {

// Widths above this count as this.
constexpr std::uint8_t kMaxJustifyWidth = 50;

// Spaces in front up to the width; a longer text is cut to its first width
// characters.
dos::Text RightJustify(const dos::Text& text, std::uint8_t width);
// Spaces behind up to the width; a longer text is cut likewise.
dos::Text LeftJustify(const dos::Text& text, std::uint8_t width);
// "a".."z" become "A".."Z"; every other byte stays.
dos::Text UpperText(const dos::Text& text);
// True when a file of exactly that (DOS) name exists, in its own directory or
// the current one; no search path. Directories do not count.
bool FileExists(const dos::Text& name);
// Decimal, "-" in front of a negative number, no padding.
dos::Text IntToText(std::int32_t value);
// Leading spaces skipped, then an optional sign, then decimal digits or "$"
// and hexadecimal digits, running to the end of the text. Anything else, an
// empty text or a value outside 32 bits gives 0.
std::int32_t TextToInt(const dos::Text& text);
// 0 becomes 1, anything else 0.
void ToggleFlag(std::uint8_t& flag);
void ToggleFlag(bool& flag);

}  // namespace terminal
