/*
 * Converts the host's time into DOS date and time fields and lets one replaceable pointer decide
 * which clock the free Now reads. While that pointer is null, CurrentClock falls back to a host
 * clock built on first use. SetClock stores only the pointer, so ownership stays with the caller.
 */
#include "platform/dos/clock.h"

#include <ctime>

namespace dos {
namespace {

Clock* g_clock = nullptr;

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

DateTime HostClock::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    DateTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    // A leap second can arrive as 60; it is folded into 59 to keep the field in range.
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return t;
}

void ManualClock::Advance(std::int64_t hundredths) {
    DateTime& t = now_;
    // Each unit carries its excess into the next: 23:59:59.50 plus 75 hundredths makes h 125, so
    // 25 hundredths stay and one second ripples up to hour 24, stored as 0 with one day left for
    // the loop.
    std::int64_t h = t.hundredths + hundredths;
    std::int64_t secs = h / 100;
    t.hundredths = static_cast<int>(h % 100);
    std::int64_t s = t.second + secs;
    t.second = static_cast<int>(s % 60);
    std::int64_t m = t.minute + s / 60;
    t.minute = static_cast<int>(m % 60);
    std::int64_t hr = t.hour + m / 60;
    t.hour = static_cast<int>(hr % 24);
    std::int64_t days = hr / 24;
    while (days-- > 0) {
        if (++t.day > DaysInMonth(t.year, t.month)) {
            t.day = 1;
            if (++t.month > 12) {
                t.month = 1;
                ++t.year;
            }
        }
    }
}

Clock& CurrentClock() {
    static HostClock host;
    return g_clock ? *g_clock : host;
}

void SetClock(Clock* clock) {
    g_clock = clock;
}

DateTime Now() {
    return CurrentClock().Now();
}

double SecondsSinceMidnight(const DateTime& t) {
    return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0;
}

}  // namespace dos
