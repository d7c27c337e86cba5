/*
 * Finds the display through the video BIOS, then stores character cells straight into its memory.
 * InitVideo sets the three globals that the cell writers depend on; until it runs they describe a
 * colour VGA without snow checking.
 */
#include "terminal/video_writer.h"

#include "platform/pc/machine.h"
#include "platform/pc/video.h"

namespace terminal {

std::uint16_t VideoSegment = pc::kColourSegment;
bool SnowCheck = false;
std::uint8_t DisplayAdapter = kAdapterVga;

namespace {

std::uint8_t CurrentMode() {
    pc::VideoRegisters r;
    r.ax = 0x0F00;
    pc::VideoBios(r);
    return r.al();
}

// Asks for the newest adapter first, because a VGA also answers the older calls. AL returns the
// function number only where the BIOS knows the call.
std::uint8_t DetectAdapter(std::uint8_t mode) {
    pc::VideoRegisters r;
    r.ax = 0x1C00;
    r.cx = 0xFFFF;
    pc::VideoBios(r);
    if (r.al() == 0x1C) return kAdapterVga;

    r = {};
    r.ax = 0x1200;
    r.bx = 0x0032;
    pc::VideoBios(r);
    if (r.al() == 0x12) return kAdapterMcga;

    r = {};
    r.ax = 0x1200;
    r.bx = 0xFF10;
    r.cx = 0xFFFF;
    pc::VideoBios(r);
    bool mono_mode = mode == 7;
    // CX still FFFFh means nobody answered. BH is 1 for mono and 0 for colour; if it disagrees
    // with the mode, the EGA is not the active display.
    if (r.cx != 0xFFFF && r.bh() <= 1 && (r.bh() == 1) == mono_mode) return kAdapterEga;

    return mono_mode ? kAdapterMda : kAdapterCga;
}

}  // namespace

void detail::WaitForRetrace() {
    if (pc::In(pc::kCgaStatusPort) & pc::kStatusVertical) return;
    // Lets a retrace already under way end, so that the store gets the whole of the next one.
    while (pc::In(pc::kCgaStatusPort) & pc::kStatusRetrace) {
    }
    while (!(pc::In(pc::kCgaStatusPort) & pc::kStatusRetrace)) {
    }
}

void InitVideo() {
    std::uint8_t mode = CurrentMode();
    VideoSegment = mode == 7 ? pc::kMonoSegment : pc::kColourSegment;
    DisplayAdapter = DetectAdapter(mode);
    SnowCheck = DisplayAdapter == kAdapterCga;
}

void PutScreenText(const dos::Text& text, std::uint8_t row, std::uint8_t column,
                   std::uint8_t attribute) {
    // A cell takes two bytes, so row 2, column 3 lies at kRowBytes + 4.
    unsigned offset = (row - 1u) * pc::kRowBytes + (column - 1u) * 2u;
    for (std::size_t i = 0; i < text.size(); ++i, offset += 2) {
        if (SnowCheck) detail::WaitForRetrace();
        pc::StoreVideoWord(VideoSegment, static_cast<std::uint16_t>(offset),
                           static_cast<std::uint16_t>(attribute << 8 | text.at(i)));
    }
}

}  // namespace terminal
