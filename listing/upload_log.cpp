#include "listing/upload_log.h"

#include <algorithm>

#include "platform/dos/clock.h"
#include "platform/dos/failure.h"

namespace listing {
namespace {

constexpr double kMinutesPerDay = 1440;

// Days from 1 January 1970 to the given date of the proleptic Gregorian
// calendar (month 1..12).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(std::int64_t y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Seconds to the nearest whole minute, a half going to the even neighbour
// (as nearbyint of seconds / 60 would give it, in whole numbers).
int NearestMinute(int seconds) {
    int minutes = seconds / 60;
    const int rest = seconds % 60;  // with the sign of seconds
    if (rest > 30 || (rest == 30 && (minutes & 1)))
        ++minutes;
    else if (rest < -30 || (rest == -30 && (minutes & 1)))
        --minutes;
    return minutes;
}

// The minute count for a full year. Months beyond 12 add no more than a
// whole year, days and times count as they stand, so a damaged record still
// gives a finite count.
double Minutes(std::int64_t full_year, int month, int day, int hour, int minute, int second) {
    double days = static_cast<double>(DaysFromCivil(full_year, 1, 1) - DaysFromCivil(1994, 1, 1));
    for (int k = 1; k < month && k <= 12; ++k) days += DaysInMonth(full_year, k);
    days += day - 1;
    return days * kMinutesPerDay + hour * 60.0 + minute + NearestMinute(second);
}

void Fail(const UploadLog& log, int error, dos::Operation op) {
    dos::FailIo(error, op, log.name);
}

// Record n - step, with n the log's size now: a log that grows during the
// scan moves the scan along with it.
void ReadCurrent(UploadLog& log) {
    const std::int64_t before = log.count;
    int e = log.file.Size(log.count);
    if (e) Fail(log, e, dos::Operation::kSeek);
    // A log cut shorter may have been rewritten: what is held is stale.
    if (log.count < before) log.block_count = 0;
    const std::int64_t k = log.count - log.step;
    if (k < 0) {
        // Past the start: the read fails as a read of that record would.
        e = log.file.Seek(k);
        if (e) Fail(log, e, dos::Operation::kSeek);
        e = log.file.Read(log.current.Bytes().data());
        if (e) Fail(log, e, dos::Operation::kRead);
        return;
    }
    const std::size_t size = bbs::UploadEntry::kSize;
    if (k < log.block_first || k >= log.block_first + log.block_count) {
        const std::int64_t first = std::max<std::int64_t>(0, k - UploadLog::kBlockRecords + 1);
        log.block.resize(static_cast<std::size_t>(UploadLog::kBlockRecords) * size);
        e = log.file.ReadBlock(first, k - first + 1, log.block.data(), log.block_count);
        if (e) Fail(log, e, dos::Operation::kRead);
        log.block_first = first;
        if (k >= first + log.block_count) {
            log.block_count = 0;
            Fail(log, dos::kReadPastEnd, dos::Operation::kRead);
        }
    }
    const auto* at = log.block.data() + static_cast<std::size_t>(k - log.block_first) * size;
    std::copy(at, at + size, log.current.Bytes().data());
}

}  // namespace

int PairValue(const dos::Text& text, std::size_t pos) {
    dos::Text pair = text.Sub(pos, 2);
    std::size_t i = 0;
    while (i < pair.size() && pair[i] == ' ') ++i;
    bool negative = false;
    if (i < pair.size() && (pair[i] == '+' || pair[i] == '-')) {
        negative = pair[i] == '-';
        ++i;
    }
    if (i == pair.size()) return 0;
    int value = 0;
    for (; i < pair.size(); ++i) {
        if (pair[i] < '0' || pair[i] > '9') return 0;
        value = value * 10 + (pair[i] - '0');
    }
    return negative ? -value : value;
}

double StampToMinutes(const dos::Text& date, const dos::Text& time) {
    int year = PairValue(date, 6);
    // Two-digit years: 94-99 are the 1990s, everything below the next century.
    std::int64_t full_year = year >= 94 ? 1900 + year : 2000 + year;
    return Minutes(full_year, PairValue(date, 0), PairValue(date, 3), PairValue(time, 0),
                   PairValue(time, 3), PairValue(time, 6));
}

double ClockToMinutes(std::uint16_t month, std::uint16_t day, std::uint16_t year,
                      std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
    return Minutes(1900 + static_cast<std::int64_t>(year), month, day, hour, minute, second);
}

dos::Text BareFileName(const dos::Text& file_name) {
    std::string_view s = file_name.view();
    // "/" separates too: a BBS on Linux may log host paths.
    std::size_t cut = s.find_last_of("\\:/");
    if (cut != std::string_view::npos) s.remove_prefix(cut + 1);
    std::size_t dot = s.find('.');
    std::string_view name = s.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : s.substr(dot);
    dos::Text out(name.substr(0, 8));
    out.Append(ext.substr(0, 4));
    return out;
}

void OpenUploadLog(UploadLog& log, const dos::Text& path) {
    log.name = bbs::UploadLogName(path);
    int e = log.file.Open(log.name, dos::Access::kRead, dos::Sharing::kCompatibility);
    if (e) Fail(log, e, dos::Operation::kOpen);
    // An empty log fails here: its first record cannot be read.
    e = log.file.Read(log.current.Bytes().data());
    if (e) Fail(log, e, dos::Operation::kRead);

    const dos::DateTime t = dos::Now();
    log.now = ClockToMinutes(
        static_cast<std::uint16_t>(t.month), static_cast<std::uint16_t>(t.day),
        static_cast<std::uint16_t>(t.year - 1900), static_cast<std::uint16_t>(t.hour),
        static_cast<std::uint16_t>(t.minute), static_cast<std::uint16_t>(t.second));
    log.step = 1;
    ReadCurrent(log);
}

void ScanUploadLog(UploadLog& log, UploadVisitor& visit) {
    for (;;) {
        const double stamp = StampToMinutes(log.current.UploadDate(), log.current.UploadTime());
        if (stamp < log.now - kWindowMinutes) return;
        if (log.step >= log.count) return;  // record 0 is never listed
        visit.Visit(BareFileName(log.current.FileName()), log.current.Conference());
        ++log.step;
        ReadCurrent(log);
    }
}

void CloseUploadLog(UploadLog& log) {
    if (!log.file.IsOpen()) return;
    dos::CheckIo(log.file.Close(), dos::Operation::kClose, log.name);
}

}  // namespace listing
