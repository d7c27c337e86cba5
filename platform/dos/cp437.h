// The PC character set, code page 437, against Unicode: one table for every
// place that shows PC text on a Linux terminal or carries it to a caller's
// UTF-8 terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dos {

// The Unicode character of a PC byte, the control range as the PC draws it
// (01h the smiling face ... 1Fh the down triangle, 7Fh the house); 00h, which
// has no glyph, is a space, and FFh is the no-break space.
char32_t Cp437ToUnicode(std::uint8_t byte);

// The UTF-8 form of Cp437ToUnicode (one to three bytes).
std::string_view Cp437Utf8(std::uint8_t byte);

// The byte from 80h to FFh whose character is code_point, or nothing (ASCII
// and the control-range glyphs are not looked at).
std::optional<std::uint8_t> Cp437HighFromUnicode(char32_t code_point);

}  // namespace dos
