// The PC's text display: video memory for the monochrome (B000h) and colour
// (B800h) text segments, the video BIOS (INT 10h) requests the door uses, the
// emulated display adapter, and the colour adapter's status port 3DAh.
//
// The page shown on the sysop's terminal is page 0 of the segment of the
// current mode: B000h in mode 7, B800h otherwise. Each cell is two bytes,
// character then attribute, 160 bytes a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

constexpr std::uint16_t kMonoSegment = 0xB000;
constexpr std::uint16_t kColourSegment = 0xB800;
constexpr std::size_t kVideoSegmentBytes = 0x8000;  // 32 KiB behind each segment
constexpr int kScreenColumns = 80;
constexpr int kRowBytes = kScreenColumns * 2;
constexpr std::uint16_t kCgaStatusPort = 0x3DA;
constexpr std::uint8_t kStatusRetrace = 0x01;   // any retrace under way
constexpr std::uint8_t kStatusVertical = 0x08;  // vertical retrace

// The display adapters a PC may carry. An EGA is either on a colour or on a
// monochrome monitor, which decides its default mode and what it reports.
enum class VideoAdapter { kMda, kCga, kEgaColour, kEgaMono, kMcga, kVga };

// "mda", "cga", "ega" (colour), "ega-mono" (also "egamono"), "mcga", "vga";
// case-blind. Nothing for any other text.
std::optional<VideoAdapter> ParseVideoAdapter(std::string_view name);

// Installs the adapter: both segments blank (spaces in attribute 07h), the
// adapter's default mode (7 for MDA and a monochrome EGA, 3 otherwise), the
// given number of rows (25, or 43 on an EGA or VGA, or 50 on a VGA; any
// other value gives 25), cursor at the top left as an underline, and the
// status port 3DAh on every colour adapter. Call after pc::ResetMachine,
// which detaches all devices.
void InstallVideo(VideoAdapter adapter, int rows = 25);

// InstallVideo from the settings BRL_VIDEO (default vga) and BRL_ROWS
// (default 25). An unknown BRL_VIDEO falls back to vga.
void InstallVideoFromEnvironment();

// Rows of the text screen (25, 43 or 50).
int ScreenRows();
// The segment the current mode displays: B000h in mode 7, B800h otherwise.
std::uint16_t DisplaySegment();

// ---- Video memory --------------------------------------------------------

// The bytes behind a text segment (kVideoSegmentBytes of them); null for any
// segment but B000h and B800h.
std::uint8_t* VideoMemory(std::uint16_t segment);
// A 16-bit store of a cell (character in the low byte, attribute in the
// high one) at a byte offset of a segment; stores outside the memory are
// lost, as on a PC where nothing answers there.
inline void StoreVideoWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t word);
inline std::uint16_t LoadVideoWord(std::uint16_t segment, std::uint16_t offset);
// Counts every store into video memory; a renderer compares it with the count
// it last drew to know whether anything may have changed.
std::uint64_t VideoGeneration();
// Marks the memory as changed after a direct write through VideoMemory.
void TouchVideo();

// ---- Video BIOS (INT 10h) ------------------------------------------------

// The registers an INT 10h request reads and returns.
struct VideoRegisters {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    std::uint8_t ah() const { return ax >> 8; }
    std::uint8_t al() const { return ax & 0xFF; }
    std::uint8_t bh() const { return bx >> 8; }
    std::uint8_t bl() const { return bx & 0xFF; }
    std::uint8_t ch() const { return cx >> 8; }
    std::uint8_t cl() const { return cx & 0xFF; }
    std::uint8_t dh() const { return dx >> 8; }
    std::uint8_t dl() const { return dx & 0xFF; }
};

// Carries out one request as the installed adapter's BIOS would:
//   AH=00h set mode (AL 3 or 7; blanks the page; other modes are refused)
//   AH=01h set cursor shape (CH start line, bit 5 hides; CL end line)
//   AH=02h set cursor position (BH page, DH row, DL column, from 0)
//   AH=03h read cursor position and shape (BH page -> DH, DL, CH, CL)
//   AH=06h/07h scroll a window up/down (AL lines, 0 clears; BH attribute;
//          CH,CL top left; DH,DL bottom right)
//   AH=0Fh get mode (AL mode, AH columns, BH page)
//   AX=1130h font information (DL rows - 1) on an EGA, MCGA and VGA
//   AH=12h BL=10h EGA information (BH 0 colour/1 mono, BL memory, CX
//          switches) on an EGA and VGA
//   AH=12h BL=32h enable video addressing (AL=12h) on an MCGA and VGA
//   AH=1Ch video state size (AL=1Ch) on a VGA
// Requests an adapter does not know leave the registers as they were.
void VideoBios(VideoRegisters& regs);

// The cursor of page 0 as the BIOS keeps it (row and column from 0).
struct CursorState {
    int row = 0, column = 0;
    std::uint8_t start_line = 6, end_line = 7;
    bool visible() const { return (start_line & 0x20) == 0; }
};
CursorState Cursor();

// ---- Status port 3DAh ------------------------------------------------------

// Reads of 3DAh step through a frame: display time with bit 0 clear,
// horizontal retraces with bit 0 set, and once a frame a vertical retrace
// with bits 0 and 3 set. Counts the reads, for tests of the snow wait.
std::uint64_t StatusPortReads();

// ---- Inline fast paths -----------------------------------------------------

namespace detail {

// The two text segments. A segment that has only been blanked since the
// adapter was installed is filled in when first touched, so a door that
// never shows the other one keeps no memory for it.
struct VideoSegments {
    std::uint8_t* memory[2] = {};
    bool blank[2] = {};
    std::uint64_t generation = 0;
};
extern VideoSegments g_video;
std::uint8_t* FillBlankSegment(int which);

inline std::uint8_t* SegmentMemory(std::uint16_t segment) {
    const int which = segment == kMonoSegment ? 0 : segment == kColourSegment ? 1 : -1;
    if (which < 0) return nullptr;
    return g_video.blank[which] ? FillBlankSegment(which) : g_video.memory[which];
}

}  // namespace detail

inline void StoreVideoWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t word) {
    std::uint8_t* memory = detail::SegmentMemory(segment);
    if (memory == nullptr || offset >= kVideoSegmentBytes) return;
    memory[offset] = word & 0xFF;
    if (offset + 1u < kVideoSegmentBytes) memory[offset + 1] = word >> 8;
    ++detail::g_video.generation;
}

inline std::uint16_t LoadVideoWord(std::uint16_t segment, std::uint16_t offset) {
    const std::uint8_t* memory = detail::SegmentMemory(segment);
    if (memory == nullptr || offset + 1u >= kVideoSegmentBytes) return 0xFFFF;
    return static_cast<std::uint16_t>(memory[offset] | memory[offset + 1] << 8);
}

}  // namespace pc
