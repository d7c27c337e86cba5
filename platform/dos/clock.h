// The date and time of day as DOS gives them, taken from the host's local
// time. The clock is injectable so that tests can run at any date and time.
#pragma once

#include <cstdint>

namespace dos {

struct DateTime {
    int year = 1980;     // full year, for example 2026
    int month = 1;       // 1..12
    int day = 1;         // 1..31
    int hour = 0;        // 0..23
    int minute = 0;      // 0..59
    int second = 0;      // 0..59
    int hundredths = 0;  // 0..99
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual DateTime Now() = 0;
    // Whether the time moves on by itself; a wait for a later time sleeps
    // only on a clock that does.
    virtual bool Runs() const { return false; }
};

// The host's local time (clock_gettime and localtime_r).
class HostClock : public Clock {
  public:
    DateTime Now() override;
    bool Runs() const override { return true; }
};

// A clock that stands still until moved; for tests.
class ManualClock : public Clock {
  public:
    explicit ManualClock(DateTime t = {}) : now_(t) {}
    DateTime Now() override { return now_; }
    void Set(const DateTime& t) { now_ = t; }
    // Moves the clock on by the given hundredths of a second, rolling the
    // date over with the real calendar.
    void Advance(std::int64_t hundredths);

  private:
    DateTime now_;
};

// The clock every module reads. Defaults to the host clock; SetClock replaces
// it (the clock must outlive its use) and SetClock(nullptr) puts the host
// clock back.
Clock& CurrentClock();
void SetClock(Clock* clock);

// Shorthands on the current clock.
DateTime Now();

// Seconds since local midnight, with hundredths, from a time of day.
double SecondsSinceMidnight(const DateTime& t);

}  // namespace dos
