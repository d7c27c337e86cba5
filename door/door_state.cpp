#include "door/door_state.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "door/door_flow.h"
#include "door/pause_prompt.h"
#include "platform/pc/machine.h"

namespace door {

DoorState TheDoor;

namespace {
// The output works for this visit from the start, before any test or
// program code runs.
[[maybe_unused]] const bool kVisitAttached = (terminal::AttachVisit(TheDoor), true);
}  // namespace

void DoorState::Pause() {
    BeforeWaitingForTheCaller();
    PauseForKey();
}

void ResetDoorState() {
    // The capture file is flushed at every write, so its close loses nothing
    // of the visit thrown away here.
    if (TheDoor.CaptureFile.IsOpen()) (void)TheDoor.CaptureFile.Close();
    std::destroy_at(&TheDoor);
    std::construct_at(&TheDoor);
}

std::int32_t ElapsedSeconds(std::uint32_t mark) {
    return SecondsBetween(mark, pc::BiosTicks());
}

std::int32_t SecondsBetween(std::uint32_t mark, std::uint32_t now) {
    std::int64_t d = static_cast<std::int32_t>(now - mark);
    // The counter went back to 0 at midnight since the mark.
    if (d < 0) d += pc::kTicksPerDay;
    constexpr std::int64_t kSecondsPerYear = 365LL * 24 * 60 * 60;
    return static_cast<std::int32_t>((d * 10 / kTicksPerTenSeconds) % kSecondsPerYear);
}

std::uint32_t TicksUntilSeconds(std::uint32_t mark, std::uint32_t now, std::int64_t seconds) {
    std::int64_t d = static_cast<std::int32_t>(now - mark);
    if (d < 0) d += pc::kTicksPerDay;
    // The first count of ticks that makes that many whole seconds.
    const std::int64_t at = (seconds * kTicksPerTenSeconds + 9) / 10;
    if (at <= d) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(at - d, pc::kTicksPerDay));
}

std::int32_t SecondsLeft() {
    return SecondsLeftAt(pc::BiosTicks());
}

std::int32_t SecondsLeftAt(std::uint32_t now) {
    const std::int64_t left =
        std::int64_t{TheDoor.DropFile.TimeAllowance()} - SecondsBetween(TheDoor.StartTicks, now);
    return ClampToSeconds(left);
}

std::int32_t ClampToSeconds(std::int64_t seconds) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

}  // namespace door
