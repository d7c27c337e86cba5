// The direct video writer: colour-coded door output goes straight into the
// text page's memory, one 16-bit store per cell, waiting for the display's
// retrace only on a CGA, where a write during the display period makes snow.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"
#include "platform/pc/video.h"

namespace terminal {

enum : std::uint8_t {
    kAdapterMda = 0,
    kAdapterCga = 1,
    kAdapterEga = 2,
    kAdapterMcga = 3,
    kAdapterVga = 4,
};

// Chosen once by InitVideo.
extern std::uint16_t VideoSegment;   // B000h in mode 7, else B800h
extern bool SnowCheck;               // the adapter is a CGA
extern std::uint8_t DisplayAdapter;  // kAdapterMda .. kAdapterVga

// Asks the video BIOS for the mode and the adapter and sets the three above.
void InitVideo();

// Writes the characters of text with one attribute into consecutive cells
// from (row, column), both from 1; a text running past column 80 goes on in
// the next row. Does not move the cursor; rows and columns are not checked.
void PutScreenText(const dos::Text& text, std::uint8_t row, std::uint8_t column,
                   std::uint8_t attribute);
namespace detail {
// On a CGA a store during the display period shows as snow: store during a
// vertical retrace, or wait for the start of the next horizontal one. Kept
// out of the store paths, which run on every other adapter without it.
[[gnu::noinline]] void WaitForRetrace();
}  // namespace detail

// PutScreenText of a single character. Inline: coded text places each of its
// characters with it.
inline void PutScreenChar(char c, std::uint8_t row, std::uint8_t column, std::uint8_t attribute) {
    const unsigned offset = (row - 1u) * pc::kRowBytes + (column - 1u) * 2u;
    if (SnowCheck) detail::WaitForRetrace();
    pc::StoreVideoWord(VideoSegment, static_cast<std::uint16_t>(offset),
                       static_cast<std::uint16_t>(attribute << 8 | static_cast<std::uint8_t>(c)));
}

}  // namespace terminal
