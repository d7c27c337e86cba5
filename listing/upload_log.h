// The 24-hour window of the BBS upload log UPLOAD.DAT (bbs/upload_entry.h):
// the listing reads the log from its newest record back and stops at the
// first one older than 1440 minutes.
//
// Dates and times are texts ("05-17-96", "21:07:45"). Both they and the clock
// become one minute count on the real calendar: days since 1 January 1994,
// with real leap years, times 1440, plus hours and minutes, plus the seconds
// rounded to the nearest minute (a half to the even one). Two-digit years
// 94-99 are 1994-1999 and 00-93 are 2000-2093.
#pragma once

#include <cstdint>
#include <vector>

#include "bbs/upload_entry.h"
#include "platform/dos/files.h"
#include "platform/dos/text.h"

namespace listing {

inline constexpr double kWindowMinutes = 1440;

// The minute count of a log stamp: month, day and year from characters 1-2,
// 4-5 and 7-8 of the date; hour, minute and second likewise from the time. A
// pair that is not a number counts as 0.
double StampToMinutes(const dos::Text& date, const dos::Text& time);

// The minute count of a clock reading; year is the clock's year minus 1900.
double ClockToMinutes(std::uint16_t month, std::uint16_t day, std::uint16_t year,
                      std::uint16_t hour, std::uint16_t minute, std::uint16_t second);

// The name and extension without drive or directory: the name cut to 8
// characters, the extension from the first dot cut to 4.
dos::Text BareFileName(const dos::Text& file_name);

// An upload log opened for a scan: the file, the record in hand, the step
// counter and the clock's minute count taken when it was opened.
struct UploadLog {
    dos::RecordFile file{bbs::UploadEntry::kSize};
    dos::Text name;            // the DOS name, for reports
    bbs::UploadEntry current;  // record n - step
    std::int64_t step = 1;     // i
    std::int64_t count = 0;    // n, as last read from the file's size
    double now = 0;            // minute count of the clock
    // The scan goes from the newest record back: records are read a block
    // at a time, ending at the one asked for, and taken from here while the
    // log has not shrunk under the scan. A scan that goes on reads larger
    // blocks, up to a bound: most scans end after a few records, some walk
    // a day of a busy BBS's uploads.
    static constexpr std::int64_t kFirstBlockRecords = 64;
    static constexpr std::int64_t kMaxBlockRecords = 1024;
    std::int64_t block_records = kFirstBlockRecords;  // the next block's size
    std::vector<std::uint8_t> block;
    std::int64_t block_first = 0;  // record number of the block's first record
    std::int64_t block_count = 0;  // whole records held
};

// Receives the entries of the window, newest first.
class UploadVisitor {
  public:
    virtual ~UploadVisitor() = default;
    virtual void Visit(const dos::Text& bare_name, std::int32_t conference) = 0;
};

// Opens path\UPLOAD.DAT, checks that it holds a record, reads the clock and
// the newest record. Every failure with the log ends the program here with
// its DOS number, before anything of the listing is written.
void OpenUploadLog(UploadLog& log, const dos::Text& path);

// Visits the entries inside the window, newest first, and stops at the
// first older one or at record 0, which is never visited. The log stays
// open.
void ScanUploadLog(UploadLog& log, UploadVisitor& visit);

// Closes the log (the flows do it at their very end).
void CloseUploadLog(UploadLog& log);

}  // namespace listing
