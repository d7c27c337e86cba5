#include "door/heartbeat.h"

#include <algorithm>

#include "door/door_state.h"
#include "door/host_endings.h"
#include "door/status_line.h"
#include "door/sysop_chat.h"
#include "door/write_back.h"
#include "platform/dos/failure.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "serial/port_ops.h"
#include "terminal/colour_codes.h"
#include "terminal/local_screen.h"
#include "terminal/text_utils.h"

namespace door {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

bool CallerLine() {
    return !TheDoor.DropFile.LocalMode() && TheDoor.Port != nullptr;
}

// The carrier, and a hang-up the host reported for the caller's line.
void WatchCarrier() {
    if (HostEndingRequested() == HostEnding::kHangUp) CarryOutHostEnding();
    if (CallerLine() && !serial::CarrierPresent(TheDoor.Port)) {
        TheDoor.DropFile.SetCarrierLost(true);
        EndVisit(VisitEnding::kCarrierLost);
    }
}

// One character of a caller's cursor sequence, waited for with the carrier
// watched until the sequence's second has passed. -1 when none came in time.
int SequenceChar(std::uint32_t start) {
    while (!serial::PortOps.HasInput(TheDoor.Port)) {
        WatchCarrier();
        if (pc::BiosTicks() - start > kEscapeWaitTicks) return -1;
    }
    std::uint8_t c = 0;
    serial::PortOps.ReadChar(TheDoor.Port, c);
    return c;
}

void ReadCursorSequence() {
    const std::uint32_t start = pc::BiosTicks();
    const int first = SequenceChar(start);
    if (first < 0) return;
    const int second = SequenceChar(start);
    if (first != '[' || second < 0) return;
    auto& d = TheDoor;
    switch (second) {
        case 'A':
            d.KeyUp = true;
            break;
        case 'B':
            d.KeyDown = true;
            break;
        case 'D':
            d.KeyLeft = true;
            break;
        case 'C':
            d.KeyRight = true;
            break;
        case 'H':
            d.KeyHome = true;
            break;
        case 'K':
            d.KeyEnd = true;
            break;
        default:
            break;
    }
}

void ShowMacro(int k) {
    terminal::ShowCoded(TheDoor.NodeConfig.SysopMacro(k));
    TheDoor.SysopKeyUsed = true;
}

void RedrawFlags() {
    if (TheDoor.DropFile.StatusLinesShown()) ShowStatus(StatusFlags);
}

void RunChatKey() {
    auto& d = TheDoor;
    d.SysopKeyUsed = true;
    terminal::ToggleFlag(d.ChatActive);
    SysopChat();
    d.SysopKeyUsed = true;
}

void SysopFunctionKey(std::uint8_t code) {
    auto& d = TheDoor;
    auto& drop = d.DropFile;
    if (code >= scan::kShiftF1 && code <= scan::kShiftF10) {
        ShowMacro(code - scan::kShiftF1 + 1);
        return;
    }
    if (code >= scan::kCtrlF1 && code <= scan::kCtrlF10) {
        ShowMacro(code - scan::kCtrlF1 + 11);
        return;
    }
    switch (code) {
        case scan::kF1:
            RunChatKey();
            break;
        case scan::kUp:
            d.KeyUp = true;
            break;
        case scan::kDown:
            d.KeyDown = true;
            break;
        case scan::kLeft:
            d.KeyLeft = true;
            break;
        case scan::kRight:
            d.KeyRight = true;
            break;
        case scan::kHome:
            d.KeyHome = true;
            break;
        case scan::kEnd:
            d.KeyEnd = true;
            break;
        case scan::kPgUp:
            AdjustTimeAllowance(kTimeKeySeconds);
            break;
        case scan::kPgDn:
            AdjustTimeAllowance(-kTimeKeySeconds);
            break;
        case scan::kAltA:
            d.Emulation = d.Emulation == "ANS" ? "ASC" : "ANS";
            RedrawFlags();
            break;
        case scan::kAltS:
            drop.SetFlagS(!drop.FlagS());
            RedrawFlags();
            break;
        case scan::kAltF:
            drop.SetFlagF(!drop.FlagF());
            RedrawFlags();
            break;
        case scan::kAltC:
            drop.SetFlagC(!drop.FlagC());
            RedrawFlags();
            break;
        case scan::kAltQ:
            SwitchCapture();
            RedrawFlags();
            break;
        case scan::kAltH:
        case scan::kAltX:
            EndVisit(VisitEnding::kSysopKey);  // ends the program; nothing after it runs
            break;
        case scan::kF10:
            SwitchStatusLines();
            break;
        default:
            break;
    }
}

// The steps of one poll, in the order GetKey takes them.

// A fresh poll: no cursor key and no sysop's key seen yet.
void StartPoll() {
    auto& d = TheDoor;
    d.KeyUp = d.KeyDown = d.KeyLeft = d.KeyRight = d.KeyHome = d.KeyEnd = false;
    d.SysopKeyUsed = false;
}

// The caller's character, 0 when none waits; after an ESC, the rest of a
// cursor sequence.
std::uint8_t CallersKey() {
    auto& d = TheDoor;
    std::uint8_t key = 0;
    if (CallerLine() && serial::PortOps.HasInput(d.Port)) {
        serial::PortOps.ReadChar(d.Port, key);
        d.KeyFromLocal = false;
        if (key == kEsc) ReadCursorSequence();
    }
    return key;
}

// The local keyboard; its key wins over the caller's of this poll. Esc ends
// a chat that runs; an extended key is the sysop's function key, carried out
// here, and the poll then has no key.
std::uint8_t LocalKeyOver(std::uint8_t callers_key) {
    auto& d = TheDoor;
    if (!pc::KeyWaiting()) return callers_key;
    std::uint8_t key = pc::ReadKey();
    d.KeyFromLocal = true;
    if (key == kEsc && d.ChatActive) {
        d.SysopKeyUsed = true;
        terminal::ToggleFlag(d.ChatActive);
        SysopChat();
    }
    if (key == 0 && pc::KeyWaiting()) {
        SysopFunctionKey(pc::ReadKey());
        key = 0;
    }
    return key;
}

// Ends the visit when the time allowance is used up; shows the two-minute
// warning once, and again after time was added. Returns the seconds left.
std::int32_t WatchTimeAllowance(std::uint32_t now) {
    auto& d = TheDoor;
    const std::int32_t left = SecondsLeftAt(now);
    if (left <= 0) EndVisit(VisitEnding::kTimeUp);
    if (left <= kWarningSeconds && !d.TimeWarned) {
        d.TimeWarned = true;
        terminal::ShowCoded(kTimeWarning);
    }
    if (left > kWarningSeconds && d.TimeWarned) d.TimeWarned = false;
    return left;
}

void WatchIdleLimit(std::uint32_t now) {
    if (kIdleLimitSeconds - SecondsBetween(TheDoor.LastActivityTicks, now) <= 0)
        EndVisit(VisitEnding::kIdle);
}

// The once-a-second refresh of the status lines' time.
void RefreshStatusTime(std::uint32_t now) {
    auto& d = TheDoor;
    if (SecondsBetween(d.StatusTicks, now) >= 1) {
        if (d.DropFile.StatusLinesShown()) ShowStatus(StatusTime);
        d.StatusTicks = now;
    }
}

// A poll that found nothing: until a byte or a key arrives, nothing a poll
// looks at changes before the status lines' minutes left change, the time
// warning, the end of the allowance or the idle limit, so the door sleeps
// until the first of them (a minute at most). The refresh of every second
// shows the same text in between, so it need not wake the door.
void SleepUntilSomethingChanges(std::uint32_t now, std::int32_t left) {
    const auto& d = TheDoor;
    constexpr std::uint32_t kMinute = kTicksPerTenSeconds * 6;
    std::uint32_t ahead = kMinute;
    auto until = [&](std::uint32_t mark, std::int64_t seconds) {
        const std::uint32_t t = TicksUntilSeconds(mark, now, seconds);
        if (t > 0) ahead = std::min(ahead, t);
    };
    const std::int64_t allowance = d.DropFile.TimeAllowance();
    if (d.DropFile.StatusLinesShown() && left >= 60)
        until(d.StartTicks, allowance - std::int64_t{left} / 60 * 60 + 1);
    if (!d.TimeWarned) until(d.StartTicks, allowance - kWarningSeconds);
    until(d.StartTicks, allowance);
    until(d.LastActivityTicks, kIdleLimitSeconds);
    pc::IdleTicks(ahead);
}

}  // namespace

void CarryOutHostEnding() {
    // The ending's own drain of the output asks again: it must not start a
    // second ending, only give up waiting.
    static bool ending = false;
    const HostEnding asked = HostEndingRequested();
    if (asked == HostEnding::kNone || ending) return;
    ending = true;
    if (asked == HostEnding::kHangUp) TheDoor.DropFile.SetCarrierLost(true);
    EndVisit(asked == HostEnding::kHangUp ? VisitEnding::kCarrierLost : VisitEnding::kStopped);
}

void EndVisitAtLimitsWhileStalled() {
    const std::uint32_t now = pc::BiosTicks();
    if (SecondsLeftAt(now) <= 0) EndStalledVisit(VisitEnding::kTimeUp);
    if (kIdleLimitSeconds - SecondsBetween(TheDoor.LastActivityTicks, now) <= 0)
        EndStalledVisit(VisitEnding::kIdle);
}

dos::Text CaptureFileName() {
    dos::Text name = TheDoor.NodeConfig.DataPath();
    name += "\\SXCAP";
    name += terminal::IntToText(TheDoor.NodeNumber);
    name += ".CAP";
    return name;
}

void OpenCaptureFile() {
    auto& d = TheDoor;
    d.CaptureName = CaptureFileName();
    if (terminal::FileExists(d.CaptureName)) {
        dos::CheckIo(d.CaptureFile.Append(d.CaptureName), dos::Operation::kOpen, d.CaptureName);
    } else {
        dos::CheckIo(d.CaptureFile.Create(d.CaptureName), dos::Operation::kCreate, d.CaptureName);
    }
}

void CloseCaptureFile() {
    auto& d = TheDoor;
    if (d.CaptureFile.IsOpen()) {
        dos::CheckIo(d.CaptureFile.Close(), dos::Operation::kClose, d.CaptureName);
    }
}

void SwitchCapture() {
    auto& drop = TheDoor.DropFile;
    drop.SetCaptureOn(!drop.CaptureOn());
    if (drop.CaptureOn()) {
        OpenCaptureFile();
    } else {
        CloseCaptureFile();
    }
}

void SwitchStatusLines() {
    auto& d = TheDoor;
    const int x = terminal::ConsoleCursorX();
    const int y = terminal::ConsoleCursorY();
    if (d.DropFile.StatusLinesShown()) {
        d.DropFile.SetStatusLinesShown(false);
        terminal::SetWindow(1, 1, 80, 25);
        ShowStatus(StatusClear);
        terminal::MoveConsoleCursor(x, y + 2);
    } else {
        d.DropFile.SetStatusLinesShown(true);
        SetDoorWindow();
        ShowStatus(StatusPaint);
        ShowStatus(StatusAll);
        terminal::MoveConsoleCursor(x, y - 2);
    }
}

void SetDoorWindow() {
    const int x = terminal::ConsoleCursorX();
    const int y = terminal::ConsoleCursorY();
    const int top = TheDoor.DropFile.StatusLinesShown() ? 3 : 1;
    terminal::SetWindow(1, top, 80, TheDoor.ScreenBottom);
    terminal::MoveConsoleCursor(x, y);
}

void AdjustTimeAllowance(std::int16_t delta) {
    auto& drop = TheDoor.DropFile;
    drop.SetTimeAllowance(ClampToSeconds(std::int64_t{drop.TimeAllowance()} + delta));
    if (drop.StatusLinesShown()) ShowStatus(StatusTime);
}

std::uint8_t GetKey() {
    auto& d = TheDoor;
    StartPoll();
    WatchCarrier();
    std::uint8_t key = CallersKey();
    // The host asked to end the visit (SIGTERM, SIGINT): as the sysop's Alt-X.
    CarryOutHostEnding();
    key = LocalKeyOver(key);

    // The tick count is read once for the rest of the poll: every read is a
    // wait window, and an idle door should sleep once per poll, not per check.
    const std::uint32_t now = pc::BiosTicks();
    // A plain key of either side is activity; function keys are not.
    if (key != 0) d.LastActivityTicks = now;
    const std::int32_t left = WatchTimeAllowance(now);
    WatchIdleLimit(now);
    RefreshStatusTime(now);
    if (key == 0 && !d.SysopKeyUsed) SleepUntilSomethingChanges(now, left);
    return key;
}

}  // namespace door
