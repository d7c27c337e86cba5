#include "serial/tick_timer.h"

#include "platform/pc/machine.h"

namespace serial {

namespace {
// One read of the whole 32-bit count, so a carry between its halves is never
// seen half-done.
std::int32_t CurrentTicks() {
    return static_cast<std::int32_t>(pc::BiosTicks());
}
}  // namespace

void InitTickTimers() {}

void StartTimer(TickTimer& timer, std::int32_t ticks) {
    if (ticks > kTicksPerDay) ticks = kTicksPerDay;
    timer.Start = CurrentTicks();
    timer.Expiry = timer.Start + ticks;
}

bool TimerExpired(const TickTimer& timer) {
    std::int32_t now = CurrentTicks();
    if (now > timer.Expiry) return true;
    // The count went back to 0 at midnight since the start.
    if (now < timer.Start) return now + kTicksPerDay > timer.Expiry;
    return false;
}

std::int32_t TicksLeft(const TickTimer& timer) {
    std::int32_t now = static_cast<std::int32_t>(pc::BiosTicksNow());
    if (now < timer.Start) now += kTicksPerDay;
    return now > timer.Expiry ? 0 : timer.Expiry + 1 - now;
}

}  // namespace serial
