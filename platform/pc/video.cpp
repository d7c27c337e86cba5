/*
 * Emulates a PC text-mode adapter in the program's own memory. InstallVideo fixes the adapter, the
 * mode and the row count, and from then on VideoBios carries out INT 10h requests on the mode, the
 * cursors and the cells of the segment that the mode selects. The cells live in detail::g_video,
 * where a blanked segment is just a flag until SegmentMemory is next asked for it. Changes to
 * cells or cursors raise one generation count, so a renderer has a single number to watch.
 */
#include "platform/pc/video.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/event_log.h"
#include "platform/pc/machine.h"

namespace pc {
namespace {

constexpr int kPages = 8;
constexpr std::uint16_t kBlankCell = 0x0720;
// A frame of the status port, in reads: the first reads of a frame are the
// vertical retrace, then every fourth read falls in a horizontal retrace.
constexpr std::uint64_t kReadsPerFrame = 24;
// Of the 24 reads, phases 0 to 2 are vertical retrace, phases 3, 7, 11, 15, 19 and 23 are
// horizontal retrace, and the other 15 are display time.
constexpr std::uint64_t kVerticalReads = 3;

class StatusPort : public IoDevice {
  public:
    std::uint8_t IoRead(std::uint16_t) override {
        // Time moves by reads alone and not by a clock, so a loop polling for the start or end of
        // a retrace finishes after a bounded number of reads.
        std::uint64_t phase = reads_++ % kReadsPerFrame;
        if (phase < kVerticalReads) return kStatusRetrace | kStatusVertical;
        return (phase % 4 == 3) ? kStatusRetrace : 0;
    }
    void IoWrite(std::uint16_t, std::uint8_t) override {}
    std::uint64_t reads() const { return reads_; }

  private:
    // InstallVideo does not reset this, so a caller measuring a wait has to compare two readings.
    std::uint64_t reads_ = 0;
};

struct Video {
    VideoAdapter adapter = VideoAdapter::kVga;
    std::uint8_t mode = 3;
    int rows = 25;
    // BIOS requests can address any of the eight pages, but Cursor() reports page 0 alone.
    std::array<CursorState, kPages> cursors{};
    StatusPort status;
};

Video g_the_video;

inline Video& TheVideo() {
    return g_the_video;
}

bool IsColourAdapter(VideoAdapter a) {
    return a != VideoAdapter::kMda && a != VideoAdapter::kEgaMono;
}

bool HasEgaBios(VideoAdapter a) {
    return a == VideoAdapter::kEgaColour || a == VideoAdapter::kEgaMono || a == VideoAdapter::kVga;
}

// Doubles as the test for support: InstallVideoFromEnvironment accepts a count only if it comes
// back unchanged. Asking for 50 on an EGA gives 25, so that setting is refused.
int RowsFor(VideoAdapter a, int rows) {
    bool ega = a == VideoAdapter::kEgaColour || a == VideoAdapter::kEgaMono;
    if (rows == 43 && (ega || a == VideoAdapter::kVga)) return 43;
    if (rows == 50 && a == VideoAdapter::kVga) return 50;
    return 25;
}

// Marks a whole segment as blank (spaces in attribute 07h) without touching
// its memory yet.
void BlankSegmentLater(std::uint16_t segment) {
    const int which = segment == kMonoSegment ? 0 : 1;
    // The flag alone discards the old contents: the next SegmentMemory call sees it and overwrites
    // the whole segment before handing out the pointer.
    detail::g_video.blank[which] = true;
    ++detail::g_video.generation;
}

void FillCells(std::uint16_t segment, int first_cell, int count, std::uint16_t word) {
    for (int i = 0; i < count; ++i)
        StoreVideoWord(segment, static_cast<std::uint16_t>((first_cell + i) * 2), word);
}

void BlankPage() {
    Video& v = TheVideo();
    FillCells(DisplaySegment(), 0, kScreenColumns * v.rows, kBlankCell);
}

// Fills bytes of cells (an even count) with the blank cell, character then
// attribute: four cells a store, then the rest one by one.
void BlankCells(std::uint8_t* to, std::size_t bytes, const std::uint8_t (&blank)[2]) {
    const std::uint8_t four[8] = {blank[0], blank[1], blank[0], blank[1],
                                  blank[0], blank[1], blank[0], blank[1]};
    // A run of 10 bytes takes one copy of 8 and then one single cell.
    std::size_t b = 0;
    for (; b + sizeof four <= bytes; b += sizeof four) std::memcpy(to + b, four, sizeof four);
    for (; b < bytes; b += 2) {
        to[b] = blank[0];
        to[b + 1] = blank[1];
    }
}

// AH=06h and 07h: scrolls the rectangle up (or down) by lines, 0 clearing it.
void ScrollWindow(const VideoRegisters& r, bool up) {
    Video& v = TheVideo();
    int top = r.ch(), left = r.cl();
    // Only the lower right corner is clipped to the screen. A window that starts beyond the edge,
    // such as top 30 on 25 rows, ends with top greater than bottom and is dropped by the test
    // below.
    int bottom = std::min<int>(r.dh(), v.rows - 1),
        right = std::min<int>(r.dl(), kScreenColumns - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    int lines = r.al();
    // Scrolling by more than the height keeps no row, so it equals clearing. From here on lines is
    // between 1 and height.
    if (lines == 0 || lines > height) lines = height;
    // Going through SegmentMemory fills in a pending blank first; otherwise the move could bring
    // back cells from before the blanking.
    std::uint8_t* memory = detail::SegmentMemory(DisplaySegment());
    const std::uint8_t blank[2] = {' ', r.bh()};
    const std::size_t bytes = static_cast<std::size_t>(right - left + 1) * 2;
    // Rows of the screen's full width lie back to back: the rows that stay
    // in the window move in one go, and the rows they leave are blanked in
    // one go.
    if (bytes == kRowBytes) {
        // For rows 5 to 14 and 3 lines, scrolling up moves 7 rows from row 8 to row 5 and blanks
        // 12 to 14; scrolling down moves 7 rows from row 5 to row 8 and blanks 5 to 7. Source and
        // target can overlap, hence memmove.
        if (lines < height) {
            const int to_row = up ? top : top + lines;
            const int from_row = up ? top + lines : top;
            std::memmove(memory + to_row * kRowBytes, memory + from_row * kRowBytes,
                         static_cast<std::size_t>(height - lines) * kRowBytes);
        }
        const int first_blank = up ? bottom - lines + 1 : top;
        BlankCells(memory + first_blank * kRowBytes, static_cast<std::size_t>(lines) * kRowBytes,
                   blank);
        ++detail::g_video.generation;
        return;
    }
    // Otherwise whole rows of the window at a time.
    for (int i = 0; i < height; ++i) {
        // Scrolling up walks from the top and scrolling down from the bottom, so each source row
        // is read before it is overwritten. The opposite order would spread the blank rows over
        // the whole window.
        int row = up ? top + i : bottom - i;
        int from = up ? row + lines : row - lines;
        bool inside = up ? from <= bottom : from >= top;
        std::uint8_t* to = memory + row * kRowBytes + left * 2;
        if (inside)
            std::memmove(to, memory + from * kRowBytes + left * 2, bytes);
        else
            BlankCells(to, bytes, blank);
    }
    ++detail::g_video.generation;
}

}  // namespace

std::optional<VideoAdapter> ParseVideoAdapter(std::string_view name) {
    std::string lower;
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "mda") return VideoAdapter::kMda;
    if (lower == "cga") return VideoAdapter::kCga;
    if (lower == "ega") return VideoAdapter::kEgaColour;
    if (lower == "ega-mono" || lower == "egamono") return VideoAdapter::kEgaMono;
    if (lower == "mcga") return VideoAdapter::kMcga;
    if (lower == "vga") return VideoAdapter::kVga;
    return std::nullopt;
}

void InstallVideo(VideoAdapter adapter, int rows) {
    Video& v = TheVideo();
    // Detached before the adapter changes, so that a second install does not attach the port twice
    // and a switch to a monochrome adapter leaves no status port behind.
    DetachIo(&v.status);
    v.adapter = adapter;
    v.mode = IsColourAdapter(adapter) ? 3 : 7;
    v.rows = RowsFor(adapter, rows);
    v.cursors.fill(CursorState{});
    for (std::uint16_t segment : {kMonoSegment, kColourSegment}) BlankSegmentLater(segment);
    if (IsColourAdapter(adapter)) AttachIo(kCgaStatusPort, 1, &v.status);
}

void InstallVideoFromEnvironment() {
    VideoAdapter adapter = VideoAdapter::kVga;
    const char* name = std::getenv("BRL_VIDEO");
    if (name != nullptr && *name != '\0') {
        if (auto parsed = ParseVideoAdapter(name)) {
            adapter = *parsed;
        } else {
            dos::RefuseSetting("BRL_VIDEO", name, "vga, mcga, ega, ega-mono, cga or mda", "vga");
        }
    }
    // The rows an adapter can show; anything else is refused, so that a
    // sysop never wonders why the screen kept 25 rows.
    int rows = 25;
    const char* text = std::getenv("BRL_ROWS");
    if (text != nullptr && *text != '\0') {
        const std::string_view value(text);
        // The whole text must match: 043 or a trailing space gives 0, which is refused and leaves
        // rows at 25.
        const int asked = value == "25" ? 25 : value == "43" ? 43 : value == "50" ? 50 : 0;
        if (asked != 0 && RowsFor(adapter, asked) == asked) {
            rows = asked;
        } else {
            dos::RefuseSetting("BRL_ROWS", value,
                               "25, 43 (EGA and VGA) or 50 (VGA) for the adapter in use", "25");
        }
    }
    InstallVideo(adapter, rows);
}

int ScreenRows() {
    return TheVideo().rows;
}

std::uint16_t DisplaySegment() {
    // The mode decides, not the adapter, so the answer can change with any AH=00h request.
    return TheVideo().mode == 7 ? kMonoSegment : kColourSegment;
}

namespace detail {

namespace {
std::uint8_t g_mono[kVideoSegmentBytes];
std::uint8_t g_colour[kVideoSegmentBytes];
}  // namespace

VideoSegments g_video{{g_mono, g_colour}, {false, false}, 0};

std::uint8_t* FillBlankSegment(int which) {
    // The generation count stays as it is: the blanking was counted when the flag was set, and
    // filling the bytes in changes nothing visible.
    g_video.blank[which] = false;
    std::uint8_t* memory = g_video.memory[which];
    for (std::size_t b = 0; b < kVideoSegmentBytes; b += 2) {
        // Character 20h first, then attribute 07h, written bytewise so that the host's byte order
        // does not matter.
        memory[b] = kBlankCell & 0xFF;
        memory[b + 1] = kBlankCell >> 8;
    }
    return memory;
}

}  // namespace detail

std::uint8_t* VideoMemory(std::uint16_t segment) {
    // Fetch the pointer again after InstallVideo. The next SegmentMemory call refills the segment,
    // and bytes written through an older pointer before that are lost.
    return detail::SegmentMemory(segment);
}

std::uint64_t VideoGeneration() {
    return detail::g_video.generation;
}

void TouchVideo() {
    ++detail::g_video.generation;
}

void VideoBios(VideoRegisters& r) {
    Video& v = TheVideo();
    auto set_al = [&r](std::uint8_t al) {
        r.ax = static_cast<std::uint16_t>((r.ax & 0xFF00) | al);
    };
    switch (r.ah()) {
        case 0x00: {
            // Bit 7 of AL asks to keep the screen contents: 83h selects mode 3 without blanking.
            std::uint8_t mode = r.al() & 0x7F;
            if (mode != 2 && mode != 3 && mode != 7) return;
            // Must come before BlankPage, which finds its segment from the mode.
            v.mode = mode;
            v.cursors.fill(CursorState{});
            if ((r.al() & 0x80) == 0) BlankPage();
            TouchVideo();
            return;
        }
        case 0x01:
            // One shape for every page, as on the PC.
            for (auto& c : v.cursors) {
                c.start_line = r.ch();
                c.end_line = r.cl();
            }
            TouchVideo();
            return;
        case 0x02: {
            // The remainder keeps the index inside the array: BH 9 means page 1.
            CursorState& c = v.cursors[r.bh() % kPages];
            // Stored without a range check, so a program can park the cursor off the screen. Code
            // that turns the position into a cell address has to clamp it first, as the console
            // does.
            c.row = r.dh();
            c.column = r.dl();
            TouchVideo();
            return;
        }
        case 0x03: {
            const CursorState& c = v.cursors[r.bh() % kPages];
            // Row 4, column 10 comes back as 040Ah.
            r.dx = static_cast<std::uint16_t>(c.row << 8 | c.column);
            r.cx = static_cast<std::uint16_t>(c.start_line << 8 | c.end_line);
            return;
        }
        case 0x06:
        case 0x07:
            ScrollWindow(r, r.ah() == 0x06);
            return;
        case 0x0F:
            r.ax = static_cast<std::uint16_t>(kScreenColumns << 8 | v.mode);
            // BH reports page 0 as the active page, since no request here switches pages; BL is
            // kept.
            r.bx &= 0x00FF;
            return;
        case 0x11:
            if (r.al() == 0x30 && v.adapter != VideoAdapter::kCga &&
                v.adapter != VideoAdapter::kMda)
                r.dx = static_cast<std::uint16_t>((r.dx & 0xFF00) | (v.rows - 1));
            return;
        case 0x12:
            if (r.bl() == 0x10 && HasEgaBios(v.adapter)) {
                bool mono = v.adapter == VideoAdapter::kEgaMono;
                r.bx = static_cast<std::uint16_t>((mono ? 1 : 0) << 8 | 0x03);  // 256 KiB
                r.cx = mono ? 0x000B : 0x0009;  // feature bits 0, switches
            } else if (r.bl() == 0x32 &&
                       (v.adapter == VideoAdapter::kMcga || v.adapter == VideoAdapter::kVga)) {
                // AL repeating the function number tells the caller that the request is supported;
                // on other adapters AL stays as the caller set it.
                set_al(0x12);
            }
            return;
        case 0x1C:
            if (v.adapter == VideoAdapter::kVga) set_al(0x1C);
            return;
        default:
            return;
    }
}

CursorState Cursor() {
    return TheVideo().cursors[0];
}

std::uint64_t StatusPortReads() {
    return TheVideo().status.reads();
}

}  // namespace pc
