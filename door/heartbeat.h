// The door's heartbeat. Whoever waits for a key polls GetKey, and every poll
// also watches the caller's carrier, carries out the sysop's function keys
// (chat, macros, time, emulation, flags, capture, status lines, ending the
// visit) and enforces the time allowance and the idle limit. Every ending of a
// visit other than the normal end of the door flow starts here.
//
// GetKey is re-entered, by design; this is the one place that says how. Coded
// text (terminal::ShowCoded) that meets the pause byte waits through the
// visit, i.e. in PauseForKey, which polls GetKey. A poll may run the sysop's
// keys: a macro shows coded text, which may pause and poll again; F1 runs the
// whole chat (SysopChat) inside the poll, and the chat polls GetKey for every
// key, where Esc or F1 ends it. So the calls can stand, outermost first:
// listing > pause > poll > chat > poll, or listing > pause > poll > macro >
// pause > poll. What keeps this sound: ShowCoded walks a copy of its text and
// leaves VisibleCount to the last text shown; a key is read by one poll only,
// the innermost wait's, and a poll that ran a sysop's function key returns 0;
// SysopKeyUsed, set once the macro or the chat is over, ends the pause that
// was waiting around it.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

namespace door {

// The limits of a visit, in seconds.
constexpr std::int32_t kWarningSeconds = 120;  // the two-minute warning
constexpr std::int32_t kIdleLimitSeconds = 300;
constexpr std::int16_t kTimeKeySeconds = 300;  // added or taken by PgUp and PgDn

// How long the rest of a caller's cursor sequence may take after its ESC,
// in BIOS ticks (about one second). What has not come by then counts as no
// sequence.
constexpr std::uint32_t kEscapeWaitTicks = 18;

// The time warning, shown to both sides with the colour-code output.
inline constexpr char kTimeWarning[] = "\r\nWarning only 2 minutes left!!!\r\n\n";

// Keyboard scan codes of the sysop's keys (the second byte of an extended key).
namespace scan {
constexpr std::uint8_t kF1 = 0x3B;
constexpr std::uint8_t kF10 = 0x44;
constexpr std::uint8_t kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D;
constexpr std::uint8_t kHome = 0x47, kEnd = 0x4F;
constexpr std::uint8_t kPgUp = 0x49, kPgDn = 0x51;
constexpr std::uint8_t kShiftF1 = 0x54, kShiftF10 = 0x5D;
constexpr std::uint8_t kCtrlF1 = 0x5E, kCtrlF10 = 0x67;
constexpr std::uint8_t kAltA = 0x1E, kAltS = 0x1F, kAltF = 0x21, kAltC = 0x2E;
constexpr std::uint8_t kAltQ = 0x10, kAltH = 0x23, kAltX = 0x2D;
}  // namespace scan

// One poll. Returns 0 when no key came, else the caller's character or the
// sysop's key. A cursor key is reported in TheDoor's cursor-key flags: from
// the caller's ANSI sequence the result is ESC with the flag set, from the
// local keyboard 0 with the flag set. May instead end the visit (carrier
// lost, the sysop's Alt-H or Alt-X, time used up, idle limit): it unwinds to
// RunVisit, which writes the drop file back and ends the program
// (write_back.h).
std::uint8_t GetKey();

// Carries out an ending the host asked for (host_endings.h), if any: a
// hang-up as carrier loss, a request to stop as the sysop's Alt-X. Returns
// only when none was asked for. Polled by GetKey, and by the waits for the
// caller's output, so that a caller who stopped reading cannot hold the door.
void CarryOutHostEnding();

// While the caller takes no output, no poll runs: the waits for the output
// end the visit here when the time allowance is used up or the idle limit
// has passed, as a poll would, with nothing more sent. Returns otherwise.
void EndVisitAtLimitsWhileStalled();

// Adds delta seconds to the caller's TimeAllowance and, while the status
// lines are shown, redraws their time field.
void AdjustTimeAllowance(std::int16_t delta);

// Sets the door window to columns 1-80 and rows 3 (status lines shown) or 1
// to ScreenBottom, and puts the console cursor at the column and row it had
// in the old window, counted in the new one.
void SetDoorWindow();

// The sysop's Alt-Q: switches capture on (opening SXCAP<node>.CAP at its
// end, or creating it) or off (closing it).
void SwitchCapture();

// Opens SXCAP<node>.CAP in the data directory as the capture file: at its
// end when it exists, else created. Closing it is the other half. A failure
// ends the program by the failure report.
void OpenCaptureFile();
// The capture file's DOS name: SXCAP<node>.CAP in the node's data directory.
dos::Text CaptureFileName();
void CloseCaptureFile();

// The sysop's F10: hides or shows the status lines, keeping the text below
// them and the cursor where they are on the screen.
void SwitchStatusLines();

}  // namespace door
