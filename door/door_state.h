// The door's one global record for the visit, and its measure of time.
// Filled by the start-up, read by everything, changed by the key dispatcher,
// the chat and the local screen; it lives until the program ends. The output
// (terminal/) sees it through its terminal::Visit part only: the port, the
// emulation, the tracked position, the capture file and the flags below.
#pragma once

#include <cstdint>

#include "bbs/node_files.h"
#include "platform/dos/text.h"
#include "terminal/visit.h"

namespace door {

struct DoorState : terminal::Visit {
    std::uint8_t NodeNumber = 0;          // 1..255
    dos::Text SystemPath;                 // "SYSTEM", ending in "\", at most 80 characters
    bbs::NodeConfigRecord NodeConfig;     // read once at start-up, never changed
    bbs::DropFileRecord DropFile;         // the caller's data; written back on some endings
    std::uint8_t ComIndex = 0;            // 0 = COM1
    std::uint16_t OpenResult = 0;         // serial status right after the last open
    std::uint32_t StartTicks = 0;         // origin of the time allowance
    std::uint32_t StatusTicks = 0;        // last once-a-second status refresh
    std::uint32_t LastActivityTicks = 0;  // origin of the idle limit
    bool TimeWarned = false;
    bool ChatActive = false;
    bool KeyFromLocal = false;
    bool SysopKeyUsed = false;
    bool KeyUp = false, KeyDown = false, KeyLeft = false, KeyRight = false, KeyHome = false,
         KeyEnd = false;
    // The capture file (CaptureFile, CaptureName) is open exactly while the
    // drop file's CaptureOn is set; opened by the start-up and the capture
    // switch (key dispatcher), closed by the switch and by every ending.

    // The output reads the two flags it asks for every character straight
    // from the drop file's record.
    DoorState() {
        LocalModeByte = &DropFile.Bytes()[bbs::DropFileRecord::kLocalMode.offset];
        CaptureOnByte = &DropFile.Bytes()[bbs::DropFileRecord::kCaptureOn.offset];
    }
    bool LocalMode() const override { return DropFile.LocalMode(); }
    bool CaptureOn() const override { return DropFile.CaptureOn(); }
    bool StatusLinesShown() const override { return DropFile.StatusLinesShown(); }
    bool NoLocalColour() const override { return NodeConfig.NoLocalColour(); }
    // Waits at the pause prompt (pause_prompt.h).
    void Pause() override;
};

// The visit's state.
extern DoorState TheDoor;

// Puts TheDoor back to its state at program start (closing a capture file
// left open). For programs and tests that run more than one visit.
void ResetDoorState();

// ---- Time --------------------------------------------------------------

// BIOS ticks in one second, as the door counts them: whole seconds are a
// tick difference times 10 divided by 182.
constexpr std::int32_t kTicksPerTenSeconds = 182;

// Whole seconds since the tick mark (from pc::BiosTicks). A count that went
// back (the tick counter restarts at midnight) has a day's ticks added, so a
// visit across midnight keeps counting; the result is taken modulo 365 days.
std::int32_t ElapsedSeconds(std::uint32_t mark);
// The same between two tick counts already read.
std::int32_t SecondsBetween(std::uint32_t mark, std::uint32_t now);
// Ticks from now until SecondsBetween(mark, ...) reaches seconds; 0 when it
// has already.
std::uint32_t TicksUntilSeconds(std::uint32_t mark, std::uint32_t now, std::int64_t seconds);

// The caller's seconds left: the drop file's TimeAllowance minus the seconds
// since StartTicks. Zero or negative once the allowance is used up.
std::int32_t SecondsLeft();
// The same at a tick count already read.
std::int32_t SecondsLeftAt(std::uint32_t now);

// A count of seconds held to what the drop file's 32-bit field can take: an
// allowance the BBS wrote at either end of the range stays there instead of
// wrapping round to the other end.
std::int32_t ClampToSeconds(std::int64_t seconds);

}  // namespace door
