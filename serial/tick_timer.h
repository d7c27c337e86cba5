// Waits measured in BIOS timer ticks (about 18.2 a second), across the
// midnight wrap of the tick count.
#pragma once

#include <cstdint>

namespace serial {

constexpr std::int32_t kTicksPerDay = 1573040;  // 1800B0h: the count goes back to 0 here

struct TickTimer {
    std::int32_t Start = 0;
    std::int32_t Expiry = 0;
};

// Nothing needs preparing on this machine; kept so that start-up reads as the
// serial layer's three steps.
void InitTickTimers();

// Starts a wait of the given ticks (at most one day).
void StartTimer(TickTimer& timer, std::int32_t ticks);
bool TimerExpired(const TickTimer& timer);
// The ticks until the timer has expired (0 once it has), from the count as
// it stands: for a wait that sleeps until then.
std::int32_t TicksLeft(const TickTimer& timer);

}  // namespace serial
