/*
 * Checks the arithmetic that turns log stamps and clock readings into minute counts, the cutting
 * of paths down to short file names, and the newest-first scan of the upload log. The arithmetic
 * and name checks are plain tables of inputs and results. The scan checks write a real
 * DATA/UPLOAD.DAT into a temporary directory, fix the time with a manual clock, open the log and
 * let a visitor record what the scan hands it. Opening comes before scanning because it already
 * loads the newest record, and it ends the process when it cannot.
 */
#include "listing/upload_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/clock.h"
#include "tests/listing/log_fixture.h"

namespace {

using listing::ClockToMinutes;
using listing::StampToMinutes;
using testutil::Upload;

// Minutes between two log stamps (second minus first).
double Gap(const char* d1, const char* t1, const char* d2, const char* t2) {
    // Both stamps go through the same conversion, so its starting point cancels out and the tables
    // hold differences only.
    return StampToMinutes(d2, t2) - StampToMinutes(d1, t1);
}

TEST(MinuteCount, FollowsTheCalendar) {
    struct Case {
        const char *d1, *t1, *d2, *t2;
        double minutes;
    } cases[] = {
        {"05-17-96", "21:07:00", "05-17-96", "21:08:00", 1},
        {"05-17-96", "10:00:00", "05-18-96", "10:00:00", 1440},
        {"02-28-96", "12:00:00", "02-29-96", "12:00:00", 1440},  // leap day
        {"02-29-96", "12:00:00", "03-01-96", "12:00:00", 1440},
        {"02-28-97", "12:00:00", "03-01-97", "12:00:00", 1440},  // no 29th in 1997
        {"02-28-00", "12:00:00", "03-01-00", "12:00:00", 2880},  // 2000 is a leap year
        {"12-31-97", "23:30:00", "01-01-98", "00:10:00", 40},    // New Year
        {"12-31-96", "12:00:00", "01-01-97", "12:00:00", 1440},
        {"12-31-99", "23:59:00", "01-01-00", "00:00:00", 1},  // into 2000
        {"12-31-25", "12:00:00", "01-01-26", "12:00:00", 1440},
        {"01-01-96", "00:00:00", "01-01-97", "00:00:00", 366 * 1440},
        {"01-01-97", "00:00:00", "01-01-98", "00:00:00", 365 * 1440},
        // Seconds round to the nearest minute, a half to the even one.
        {"05-17-96", "10:00:00", "05-17-96", "10:00:30", 0},
        {"05-17-96", "10:00:00", "05-17-96", "10:00:31", 1},
        {"05-17-96", "10:00:00", "05-17-96", "10:00:59", 1},
        {"05-17-96", "10:00:00", "05-17-96", "10:00:90", 2},
    };
    // Exact comparison of doubles works because the expected gaps are whole numbers. For the
    // rounding rows, 30 seconds is 0.5 and goes to 0, while 90 seconds is 1.5 and goes to 2; a
    // seconds value over 59 carries into the minutes instead of being refused.
    for (const Case& c : cases) {
        EXPECT_EQ(Gap(c.d1, c.t1, c.d2, c.t2), c.minutes)
            << c.d1 << " " << c.t1 << " -> " << c.d2 << " " << c.t2;
    }
}

TEST(MinuteCount, TheClockIsOnTheSameScaleAsTheLog) {
    struct Case {
        std::uint16_t month, day, year, hour, minute, second;
        const char *date, *time;
    } cases[] = {
        {5, 17, 96, 21, 7, 45, "05-17-96", "21:07:45"},
        {1, 1, 100, 0, 0, 0, "01-01-00", "00:00:00"},
        {12, 20, 126, 1, 33, 31, "12-20-26", "01:33:31"},
        {2, 29, 124, 23, 59, 30, "02-29-24", "23:59:30"},
    };
    // The clock's year counts from 1900 and the log keeps two digits, so 100 pairs with "00" and
    // 126 with "26". Both conversions must agree exactly, since the scan's window compares one
    // with the other.
    for (const Case& c : cases) {
        EXPECT_EQ(ClockToMinutes(c.month, c.day, c.year, c.hour, c.minute, c.second),
                  StampToMinutes(c.date, c.time))
            << c.date;
    }
}

TEST(MinuteCount, PairsThatAreNotNumbersCountAsZero) {
    // " 5" is 5 (spaces in front skipped), "5 " and "xx" are not numbers.
    const double base = StampToMinutes("05-17-96", "10:00:00");
    EXPECT_EQ(StampToMinutes(" 5-17-96", "10:00:00"), base);
    EXPECT_EQ(StampToMinutes("05-17-96", "10: 0:00"), base);
    EXPECT_EQ(StampToMinutes("05-17-96", "10:00:xx"), base);
    // The unreadable minute pair counts as 0, which is what the base stamp has there anyway, so
    // nothing is lost.
    EXPECT_EQ(StampToMinutes("05-17-96", "10:0 :00"), base - 0);
    // Losing the hour pair takes away 10 * 60 = 600 minutes; an empty time below loses the same
    // amount.
    EXPECT_EQ(StampToMinutes("05-17-96", "xx:00:00"), base - 600);
    EXPECT_EQ(StampToMinutes("05-17-96", ""), base - 600);
    // Damaged fields still give a finite count.
    for (const char* date : {"", "00-00-00", "99-99-99", "ab-cd-ef", "13-32-93"}) {
        double m = StampToMinutes(date, "99:99:99");
        // The comparison of m with itself fails only for NaN; the two bounds shut out the
        // infinities.
        EXPECT_TRUE(m == m && m < 1e12 && m > -1e12) << date;
    }
}

TEST(BareFileName, DropsDriveAndDirectoryAndCutsNameAndExtension) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"C:\\UPLOAD\\LONGFILENAME.ZIP", "LONGFILE.ZIP"},
        {"D:README.TXT", "README.TXT"},
        {"ARCHIVE.TAR.GZ", "ARCHIVE.TAR"},
        {"NOEXT", "NOEXT"},
        {"C:\\A\\B\\VERYLONGNAME", "VERYLONG"},
        {"FILE.HTML", "FILE.HTM"},
        {".PROFILE", ".PRO"},
        {"C:\\DIR.X\\FILE", "FILE"},
        {"/srv/files/demo.zip", "demo.zip"},
        {"C:\\UPLOAD\\", ""},
        {"", ""},
        // Names shorter than a whole piece of name or extension, and the
        // separators mixed.
        {"A.B", "A.B"},
        {"X:Y", "Y"},
        {"C:\\F\\ABCDEFGH", "ABCDEFGH"},
        {"ABCDEFGHIJ.Z", "ABCDEFGH.Z"},
        {"C:/x\\y:z.tar.gz", "z.tar"},
        {"D:.", "."},
    };
    // The directory goes first, up to the last backslash, slash or colon, so the dot in DIR.X does
    // not count. The first dot left then starts the extension: ARCHIVE.TAR.GZ keeps .TAR. Name and
    // extension are cut to 8 and 3 characters, and letter case stays as it was.
    for (const Case& c : cases) EXPECT_EQ(listing::BareFileName(c.in), c.out) << c.in;
}

// Scans of real logs against a clock standing at 20 December 2026, 12:00:00.
class UploadScan : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_.Set({2026, 12, 20, 12, 0, 0, 0});
        // The clock is held by pointer, so a test can call clock_.Set later and the next scan sees
        // the new time.
        dos::SetClock(&clock_);
    }
    // Must run before clock_ is destroyed with the fixture, or the global pointer would outlive
    // it.
    void TearDown() override { dos::SetClock(nullptr); }

    struct Recorder : listing::UploadVisitor {
        // Kept in visiting order, so comparing it checks the order of the scan as well as its
        // contents.
        std::vector<std::pair<std::string, std::int32_t>> seen;
        void Visit(const dos::Text& name, std::int32_t conference) override {
            seen.emplace_back(name.str(), conference);
        }
    };

    std::vector<std::pair<std::string, std::int32_t>> Scan(const std::vector<Upload>& log) {
        testutil::WriteLog(dir_, log);
        listing::UploadLog ul;
        // The log was written under DATA, but is opened with a backslash and in lower case, so
        // each scan through this helper also relies on DOS-style path lookup.
        listing::OpenUploadLog(ul, dir_.path() + "\\data");
        Recorder r;
        listing::ScanUploadLog(ul, r);
        listing::CloseUploadLog(ul);
        return r.seen;
    }

    dos::ManualClock clock_;
    testutil::TempDir dir_;
};

using Seen = std::vector<std::pair<std::string, std::int32_t>>;

TEST_F(UploadScan, StopsAtTheFirstEntryOutsideTheWindowAndNeverListsRecordZero) {
    // Takes the place of record 0, which is never listed, so that the entries under test start at
    // record 1.
    const Upload oldest{"C:\\OLD.ZIP", "12-01-26", "12:00:00", 1};
    struct Case {
        const char* what;
        std::vector<Upload> log;  // oldest first
        Seen seen;                // newest first
    } cases[] = {
        {"one record is record 0", {{"ONLY.ZIP", "12-20-26", "11:00:00", 1}}, Seen{}},
        {"1440 minutes old is inside, 1441 ends the scan",
         {oldest,
          {"A.ZIP", "12-19-26", "11:59:00", 1},
          {"B.ZIP", "12-19-26", "12:00:00", 2},
          {"C.ZIP", "12-20-26", "11:59:31", 3}},
         Seen{{"C.ZIP", 3}, {"B.ZIP", 2}}},
        {"an older entry in the middle ends the scan",
         {oldest,
          {"FIVE.ZIP", "12-20-26", "11:55:00", 1},
          {"TEN.ZIP", "12-20-26", "11:50:00", 1},
          {"TWODAYS.ZIP", "12-18-26", "12:00:00", 1},
          {"THIRTY.ZIP", "12-20-26", "11:30:00", 1}},
         Seen{{"THIRTY.ZIP", 1}}},
        {"the future is inside",
         {oldest, {"NEXT.ZIP", "01-05-27", "08:00:00", -1}, {"NOW.ZIP", "12-20-26", "12:00:00", 7}},
         Seen{{"NOW.ZIP", 7}, {"NEXT.ZIP", -1}}},
        {"record 0 inside the window is still not listed",
         {{"ZERO.ZIP", "12-20-26", "11:00:00", 1}, {"ONE.ZIP", "12-20-26", "11:30:00", 1}},
         Seen{{"ONE.ZIP", 1}}},
        {"damaged stamps read as 0 are old", {oldest, {"BAD.ZIP", "xx-xx-xx", "", 1}}, Seen{}},
    };
    // The window opens at 12-19-26 12:00, 1440 minutes before the clock. The scan stops at an old
    // entry rather than skipping it: TWODAYS.ZIP hides TEN.ZIP and FIVE.ZIP, although both are
    // recent.
    for (const Case& c : cases) EXPECT_EQ(Scan(c.log), c.seen) << c.what;
}

TEST_F(UploadScan, TheClockSecondsRoundLikeTheLogs) {
    // The window now opens at 12:01 the day before, which makes OUT.ZIP 1441 minutes old and
    // IN.ZIP 1440. If the clock's seconds were dropped, OUT.ZIP would be listed too.
    clock_.Set({2026, 12, 20, 12, 0, 31, 0});  // counts as 12:01
    EXPECT_EQ(Scan({{"Z.ZIP", "12-01-26", "00:00:00", 0},
                    {"OUT.ZIP", "12-19-26", "12:00:00", 0},
                    {"IN.ZIP", "12-19-26", "12:01:00", 0}}),
              (Seen{{"IN.ZIP", 0}}));
}

TEST_F(UploadScan, ACutOffLastRecordIsNotCounted) {
    std::string bytes = testutil::LogBytes(
        {{"Z.ZIP", "12-01-26", "00:00:00", 0}, {"NEW.ZIP", "12-20-26", "11:00:00", 4}});
    // A record is 151 bytes, so the 100 extra bytes make no whole one and NEW.ZIP stays the last
    // record.
    dir_.Write("DATA/UPLOAD.DAT", bytes + std::string(100, 'x'));
    listing::UploadLog ul;
    listing::OpenUploadLog(ul, dir_.path() + "/DATA");
    Recorder r;
    listing::ScanUploadLog(ul, r);
    EXPECT_EQ(r.seen, (Seen{{"NEW.ZIP", 4}}));
}

TEST_F(UploadScan, LengthBytesBeyondTheirFieldsReadOnlyTheField) {
    std::string bytes =
        testutil::LogBytes({{"Z.ZIP", "12-01-26", "00:00:00", 0}, {"", "12-20-26", "11:00:00", 9}});
    // The newest record's name: a length of 255 over a 60-character field
    // ending in \GOOD.ZIP; date and time lengths too large as well.
    std::string name = std::string(51, 'A') + "\\GOOD.ZIP";
    // Record 1 starts at byte 151 with the length byte of its name. The 60 name characters follow,
    // which puts the date's length byte at offset 61 and, after 8 date characters, the time's at
    // offset 70.
    bytes[151] = static_cast<char>(0xFF);
    bytes.replace(152, 60, name);
    bytes[151 + 61] = static_cast<char>(0xFF);
    bytes[151 + 70] = static_cast<char>(0xFF);
    dir_.Write("DATA/UPLOAD.DAT", bytes);
    listing::UploadLog ul;
    listing::OpenUploadLog(ul, dir_.path() + "/DATA");
    // Opening has already read the newest record into current, so its fields can be checked before
    // the scan.
    EXPECT_EQ(ul.current.FileName().str(), name);
    EXPECT_EQ(ul.current.UploadDate(), "12-20-26");
    EXPECT_EQ(ul.current.UploadTime(), "11:00:00");
    Recorder r;
    listing::ScanUploadLog(ul, r);
    EXPECT_EQ(r.seen, (Seen{{"GOOD.ZIP", 9}}));
}

TEST_F(UploadScan, LogFailuresEndTheProgramWithTheirNumber) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string path;
        int status;
    } cases[] = {
        {"missing log", "", dir_.path() + "/NOWHERE", 3},
        {"empty log", "", dir_.path() + "/DATA", 100},
        {"shorter than one record", std::string(150, 'x'), dir_.path() + "/DATA", 100},
    };
    for (const Case& c : cases) {
        // The status 3 case needs its directory to be absent, so nothing is written for it.
        if (c.status != 3) dir_.Write("DATA/UPLOAD.DAT", c.bytes);
        listing::UploadLog ul;
        // The call ends the process, so EXPECT_EXIT runs it in a child process and checks the exit
        // status there.
        EXPECT_EXIT(listing::OpenUploadLog(ul, c.path), ::testing::ExitedWithCode(c.status), "")
            << c.what;
    }
    // The directory stays and only the log is gone, which gives status 2 instead of the 3 for a
    // missing directory.
    std::remove((dir_ / "DATA/UPLOAD.DAT").c_str());
    listing::UploadLog ul;
    EXPECT_EXIT(listing::OpenUploadLog(ul, dir_.path() + "/DATA"), ::testing::ExitedWithCode(2),
                "");
}

}  // namespace

// The scan reads the log in blocks but still counts its records afresh at
// every step: a record the BBS appends during the scan moves the scan along,
// so the entry of that step is the one before it again.
TEST_F(UploadScan, ALogGrowingDuringALongScanIsFollowedAcrossBlocks) {
    std::vector<Upload> log;
    for (int k = 0; k < 150; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "R%03d.ZIP", k);
        // All stamps lie inside the window, so only reaching record 0 can end this scan.
        log.push_back({name, "12-20-26", "11:00:00", 1});
    }
    testutil::WriteLog(dir_, log);
    struct Growing : Recorder {
        std::string path;
        void Visit(const dos::Text& name, std::int32_t conference) override {
            Recorder::Visit(name, conference);
            // The base call has already stored this entry, so the size is 70 during the visit of
            // record 150 - 70 = 80. It equals 70 only once, so one record is appended.
            if (seen.size() != 70) return;
            std::FILE* f = std::fopen(path.c_str(), "ab");
            const std::string more = testutil::LogBytes({{"NEW.ZIP", "12-20-26", "11:59:00", 1}});
            std::fwrite(more.data(), 1, more.size(), f);
            // Closing flushes the new record to the file, so the next step of the scan can count
            // it.
            std::fclose(f);
        }
    } r;
    r.path = dir_.path() + "/DATA/UPLOAD.DAT";
    listing::UploadLog ul;
    listing::OpenUploadLog(ul, dir_.path() + "/DATA");
    listing::ScanUploadLog(ul, r);
    listing::CloseUploadLog(ul);

    Seen expected;
    auto name = [](int k) {
        char n[16];
        std::snprintf(n, sizeof n, "R%03d.ZIP", k);
        return std::make_pair(std::string(n), std::int32_t{1});
    };
    for (int k = 149; k >= 80; --k) expected.push_back(name(k));
    // Step 70 took record 150 - 70 = 80; with the count now 151, step 71 takes 151 - 71 = 80
    // again. NEW.ZIP lies behind the scan and is never visited, and the scan still ends after
    // record 1.
    for (int k = 80; k >= 1; --k) expected.push_back(name(k));
    EXPECT_EQ(r.seen, expected);
}
