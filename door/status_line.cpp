/*
 * Draws the sysop's two status rows by writing character and attribute pairs into the colour text
 * page, so they can change while the door window starts at row 3. ShowStatus picks the fields,
 * small builders turn TheDoor's state into text, and Place or PlaceRows pass it on with the
 * configured colours to PutStatusText, which does the writing. Fields overwrite only their own
 * cells, so the rows are painted with StatusPaint before StatusAll fills them.
 */
#include "door/status_line.h"

#include <cmath>
#include <cstdio>

#include "door/door_state.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "terminal/text_utils.h"

namespace door {
namespace {

using terminal::IntToText;
using terminal::LeftJustify;
using terminal::RightJustify;
using terminal::UpperText;

constexpr std::uint8_t kRowWidth = 80;
constexpr std::uint8_t kBlinkBit = 0x80;

struct StatusColours {
    std::uint8_t text, background;
};

StatusColours Colours() {
    const auto& config = TheDoor.NodeConfig;
    return {config.StatusForeground(), config.StatusBackground()};
}

// v rounded half away from zero, as std::round does it, without the maths
// library (which the door would load for this one call). Below 2^52 a double
// splits exactly into its whole part and the rest; above, it is whole.
double RoundHalfAwayFromZero(double v) {
    constexpr double kWholeFrom = 4503599627370496.0;  // 2^52
    // The negated test also catches NaN, which fails both comparisons and must not reach the
    // integer cast.
    if (!(v > -kWholeFrom && v < kWholeFrom)) return v;
    // The cast cuts toward zero, so -2.5 gives whole -2 and rest -0.5, and ends as -3.
    double whole = static_cast<double>(static_cast<std::int64_t>(v));
    const double rest = v - whole;
    if (rest >= 0.5)
        whole += 1;
    else if (rest <= -0.5)
        whole -= 1;
    // Keeps the sign of zero as std::round does: -0.3 gives -0.0.
    if (whole == 0) return std::signbit(v) ? -0.0 : 0.0;
    return whole;
}

// A volume as a whole number without decimal point, rounded half away from
// zero as the BBS shows it.
dos::Text VolumeText(double volume) {
    if (!std::isfinite(volume)) return "0";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", RoundHalfAwayFromZero(volume));
    return dos::Text(buffer);
}

dos::Text TransferField(const char* label, double volume, std::int32_t count) {
    dos::Text figures = VolumeText(volume);
    figures += "(";
    figures += IntToText(count);
    figures += ")";
    // Label and figures take 3 + 16 = 19 columns: UL: at 43 ends at 61, just before DL: at 62,
    // which ends at 80.
    return dos::Text(label) + LeftJustify(figures, 16).view();
}

void Place(std::uint8_t column, std::uint8_t row, const dos::Text& text) {
    const auto c = Colours();
    PutStatusText(column, row, text, c.text, c.background);
}

void PlaceRows(std::uint8_t text, std::uint8_t background) {
    const dos::Text blank(kRowWidth, ' ');
    PutStatusText(1, 1, blank, text, background);
    PutStatusText(1, 2, blank, text, background);
}

}  // namespace

dos::Text StatusTimeField() {
    // The division drops the seconds: 119 seconds left show as 1.
    return dos::Text("Left: ") + LeftJustify(IntToText(SecondsLeft() / 60), 11).view();
}

dos::Text StatusFlagsField() {
    const auto& drop = TheDoor.DropFile;
    // Adding 32 turns an ASCII capital into its small letter, so a flag that is off shows as 's'
    // instead of 'S'.
    auto letter = [](bool on, char upper) { return on ? upper : static_cast<char>(upper + 32); };
    dos::Text field("Flags:[");
    field += letter(TheDoor.Emulation == "ANS", 'A');
    field += letter(drop.FlagS(), 'S');
    field += letter(drop.FlagC(), 'C');
    field += letter(drop.CaptureOn(), 'Q');
    field += letter(drop.FlagF(), 'F');
    field += "-]";
    return field;
}

dos::Text StatusMemoryField() {
    // A kilobyte is 1000 bytes here, so 640000 free bytes show as 640kb, which just fills the five
    // columns from 76 to 80.
    const auto kilobytes = static_cast<std::int32_t>(pc::HeapFreeBytes() / 1000);
    return RightJustify(IntToText(kilobytes) + "kb", 5);
}

void PutStatusText(std::uint8_t column, std::uint8_t row, const dos::Text& text,
                   std::uint8_t text_colour, std::uint8_t background) {
    if (text.empty()) return;
    std::uint8_t* page = pc::VideoMemory(pc::kColourSegment);
    if (page == nullptr) return;
    // Background goes in the high four bits, text colour in the low four: background 1 with text
    // 15 gives 31.
    const auto attribute = static_cast<std::uint8_t>(background * 16 + text_colour);
    // Column and row count from 1, at two bytes a cell and 160 a row: column 43 of row 2 starts at
    // 160 + 84 = 244. The loop stops only at the segment's end, so text too long for its row runs
    // on into the next.
    std::size_t offset = (static_cast<std::size_t>(row) - 1) * 160 + (column - 1) * 2;
    for (std::size_t i = 0; i < text.size() && offset + 1 < pc::kVideoSegmentBytes; ++i) {
        page[offset] = text.at(i);
        page[offset + 1] = attribute;
        offset += 2;
    }
    pc::TouchVideo();
}

void ShowStatus(StatusPart part) {
    const auto& drop = TheDoor.DropFile;
    const auto colours = Colours();
    if (part == StatusAll) {
        const dos::Text name = LeftJustify(drop.UserName(), 28);
        if (drop.SysopPaged()) {
            // The blink bit travels inside the text colour and lands in bit 7 of the attribute, so
            // a caller who paged the sysop has a blinking name.
            const auto paged = static_cast<std::uint8_t>(
                (TheDoor.NodeConfig.PagedForeground() + kBlinkBit) & 0xFF);
            PutStatusText(1, 1, name, paged, colours.background);
        } else {
            Place(1, 1, name);
        }
        Place(1, 2, LeftJustify(drop.CallerInfo(), 28));
    }
    // Without a user name a StatusTime refresh leaves the minutes alone, though the memory field
    // below is still redrawn.
    if (part == StatusAll || (part == StatusTime && !drop.UserName().empty())) {
        Place(43, 1, StatusTimeField());
    }
    if (part == StatusAll || part == StatusFlags) Place(61, 1, StatusFlagsField());
    // Colour 0 on 0 leaves black blanks on both rows, whatever the configured colours are.
    if (part == StatusClear) PlaceRows(0, 0);
    if (part == StatusPaint) PlaceRows(colours.text, colours.background);
    if (part == StatusAll) {
        Place(30, 1,
              dos::Text("SecLvl:[") + LeftJustify(IntToText(drop.SecurityLevel()), 3).view() + "]");
        Place(43, 2, TransferField("UL:", drop.UploadVolume(), drop.Uploads()));
        Place(62, 2, TransferField("DL:", drop.DownloadVolume(), drop.Downloads()));
        Place(30, 2,
              dos::Text("CnfAxs:[") + LeftJustify(UpperText(drop.ConfAccess()), 3).view() + "]");
    }
    if (part == StatusAll || part == StatusTime) Place(76, 1, StatusMemoryField());
}

}  // namespace door
