#include "listing/upload_log.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// Days from 1 January 1994 to the first day of the month. Months beyond 12
// add no more than a whole year, so a damaged record still gives a finite
// count.
double MonthStartDays(std::int64_t full_year, int month) {
    double days = static_cast<double>(DaysFromCivil(full_year, 1, 1) - DaysFromCivil(1994, 1, 1));
    for (int k = 1; k < month && k <= 12; ++k) days += DaysInMonth(full_year, k);
    return days;
}

// The minute count of a day count and a time of day. Days and times count as
// they stand.
double Minutes(double days, int hour, int minute, int second) {
    return days * kMinutesPerDay + hour * 60.0 + minute + NearestMinute(second);
}

// The minute count for a full year.
double Minutes(std::int64_t full_year, int month, int day, int hour, int minute, int second) {
    return Minutes(MonthStartDays(full_year, month) + (day - 1), hour, minute, second);
}

// A pair of characters from pos read as a decimal number (spaces in front
// skipped, a sign allowed); 0 when it is not a number.
int Pair(std::string_view text, std::size_t pos) {
    if (pos + 2 <= text.size()) {
        // Two digits, the form the BBS writes.
        const unsigned tens = static_cast<unsigned char>(text[pos]) - unsigned{'0'};
        const unsigned ones = static_cast<unsigned char>(text[pos + 1]) - unsigned{'0'};
        if (tens < 10 && ones < 10) return static_cast<int>(tens * 10 + ones);
    }
    if (pos >= text.size()) return 0;
    const std::string_view pair = text.substr(pos, 2);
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

// The digits' values of a text the BBS wrote in its own form, two digits,
// a separator, two digits, a separator, two digits ("21:07:45"); false for
// any other text, which Pair reads instead.
bool ThreeDigitPairs(std::string_view text, int& first, int& second, int& third) {
    if (text.size() != 8) return false;
    auto digit = [text](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(text[i])) - unsigned{'0'};
    };
    if (digit(0) >= 10 || digit(1) >= 10 || digit(3) >= 10 || digit(4) >= 10 || digit(6) >= 10 ||
        digit(7) >= 10)
        return false;
    first = static_cast<int>(digit(0) * 10 + digit(1));
    second = static_cast<int>(digit(3) * 10 + digit(4));
    third = static_cast<int>(digit(6) * 10 + digit(7));
    return true;
}

// The date text a scan met last, with its day count: the records of a log
// mostly share a few dates.
struct DateCache {
    std::array<char, bbs::UploadEntry::kUploadDateWidth> text{};
    std::size_t length = text.size() + 1;  // no date yet
    double days = 0;

    bool Holds(std::string_view date) const {
        // The full width, as the BBS writes it, in one compare.
        if (date.size() == text.size() && length == text.size()) {
            std::uint64_t a, b;
            static_assert(sizeof a == std::tuple_size_v<decltype(text)>);
            std::memcpy(&a, date.data(), sizeof a);
            std::memcpy(&b, text.data(), sizeof b);
            return a == b;
        }
        return date.size() == length && std::memcmp(date.data(), text.data(), length) == 0;
    }
};

double Stamp(std::string_view date, std::string_view time, DateCache& last) {
    if (!last.Holds(date)) {
        const int year = Pair(date, 6);
        // Two-digit years: 94-99 are the 1990s, everything below the next
        // century.
        const std::int64_t full_year = year >= 94 ? 1900 + year : 2000 + year;
        last.days = MonthStartDays(full_year, Pair(date, 0)) + (Pair(date, 3) - 1);
        last.length = date.size();
        std::memcpy(last.text.data(), date.data(), date.size());
    }
    int hour, minute, second;
    if (ThreeDigitPairs(time, hour, minute, second) && second < 60) {
        // Seconds of a minute round up from 31 on (30 goes to the even 0).
        return last.days * kMinutesPerDay + hour * 60.0 + minute + (second > 30 ? 1 : 0);
    }
    return Minutes(last.days, Pair(time, 0), Pair(time, 3), Pair(time, 6));
}

// What a character of a logged file name is to its bare name: "/" separates
// too, since a BBS on Linux may log host paths.
enum NameChar : std::uint8_t { kOrdinary, kDot, kSeparator };
constexpr std::array<std::uint8_t, 256> kNameChars = [] {
    std::array<std::uint8_t, 256> table{};
    table['.'] = kDot;
    table['\\'] = table[':'] = table['/'] = kSeparator;
    return table;
}();

dos::Text BareName(std::string_view s) {
    // Back from the end to the last separator, noting the first dot after it.
    std::size_t start = s.size(), dot = s.size();
    for (; start > 0; --start) {
        const std::uint8_t kind = kNameChars[static_cast<unsigned char>(s[start - 1])];
        if (kind == kSeparator) break;
        if (kind == kDot) dot = start - 1;
    }
    // The name up to that dot, cut to 8, then the extension from the dot,
    // cut to 4.
    const std::size_t name = std::min<std::size_t>(dot - start, 8);
    const std::size_t extension = std::min<std::size_t>(s.size() - dot, 4);
    char bare[12];
    // Whole pieces where the text goes on far enough, as it mostly does.
    if (start + 8 <= s.size())
        std::memcpy(bare, s.data() + start, 8);
    else
        for (std::size_t i = 0; i < name; ++i) bare[i] = s[start + i];
    if (dot + 4 <= s.size())
        std::memcpy(bare + name, s.data() + dot, 4);
    else
        for (std::size_t i = 0; i < extension; ++i) bare[name + i] = s[dot + i];
    return dos::Text(std::string_view(bare, name + extension));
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
        const std::int64_t first = std::max<std::int64_t>(0, k - log.block_records + 1);
        log.block.resize(static_cast<std::size_t>(log.block_records) * size);
        log.block_records = std::min(2 * log.block_records, UploadLog::kMaxBlockRecords);
        e = log.file.ReadBlock(first, k - first + 1, log.block.data(), log.block_count);
        if (e) Fail(log, e, dos::Operation::kRead);
        log.block_first = first;
        if (k >= first + log.block_count) {
            log.block_count = 0;
            Fail(log, dos::kReadPastEnd, dos::Operation::kRead);
        }
    }
    const auto* at = log.block.data() + static_cast<std::size_t>(k - log.block_first) * size;
    std::memcpy(log.current.Bytes().data(), at, bbs::UploadEntry::kSize);
}

}  // namespace

double StampToMinutes(const dos::Text& date, const dos::Text& time) {
    DateCache none;
    return Stamp(date.view(), time.view(), none);
}

double ClockToMinutes(std::uint16_t month, std::uint16_t day, std::uint16_t year,
                      std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
    return Minutes(1900 + static_cast<std::int64_t>(year), month, day, hour, minute, second);
}

dos::Text BareFileName(const dos::Text& file_name) {
    return BareName(file_name.view());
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
    DateCache dates;
    for (;;) {
        const bbs::UploadEntry& e = log.current;
        const double stamp = Stamp(e.UploadDateView(), e.UploadTimeView(), dates);
        if (stamp < log.now - kWindowMinutes) return;
        if (log.step >= log.count) return;  // record 0 is never listed
        visit.Visit(BareName(e.FileNameView()), e.Conference());
        ++log.step;
        ReadCurrent(log);
    }
}

void CloseUploadLog(UploadLog& log) {
    if (!log.file.IsOpen()) return;
    dos::CheckIo(log.file.Close(), dos::Operation::kClose, log.name);
}

}  // namespace listing
