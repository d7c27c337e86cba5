/*
 * Draws the upload box for one conference from a small log on disk and compares the result with
 * lines worked out by hand. The fixture pins the clock and points the configuration at a temporary
 * DATA directory; a test then writes a log there, has WriteListingBox read it, and looks at what
 * reached the sink, which is either a recorder in memory or a real text file. The caller owns the
 * UploadLog that the box reads through and closes it after drawing. The expected rows rest on one
 * fixed measure, 76 columns between the two bars.
 */
#include "listing/listing_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/clock.h"
#include "tests/listing/log_fixture.h"

namespace {

using testutil::Upload;

std::string Rep(int n, char c) {
    return std::string(static_cast<std::size_t>(n), c);
}

// Keeps every write, and the lines as they would read in a file.
struct RecordingSink : listing::ListingSink {
    std::vector<std::string> lines;
    std::string partial;
    int writes = 0;
    void WriteText(const dos::Text& t) override {
        // A write may carry at most 255 bytes, however long the line it belongs to becomes.
        EXPECT_LE(t.size(), 255u);
        partial += t.str();
        ++writes;
    }
    void WriteLine(const dos::Text& t) override {
        EXPECT_LE(t.size(), 255u);
        // A line may be built from several WriteText calls, so the pending text goes in front and
        // is then cleared for the next line.
        lines.push_back(partial + t.str());
        partial.clear();
        ++writes;
    }
};

class ListingBox : public ::testing::Test {
  protected:
    void SetUp() override {
        // The same day as the 12-20-26 stamped on the uploads below, so they count as today's
        // whenever the tests are run.
        clock_.Set({2026, 12, 20, 12, 0, 0, 0});
        dos::SetClock(&clock_);
        config_.Path = dir_.path() + "\\DATA";
    }
    // The clock was set by the address of a fixture member, so it is reset before that member is
    // destroyed.
    void TearDown() override { dos::SetClock(nullptr); }

    // Writes a log whose record 0 is an old upload and whose later records
    // are the given names, all of today, the first of them the newest.
    void LogNewestFirst(const std::vector<std::pair<std::string, int>>& names) {
        std::vector<Upload> log{{"OLD.ZIP", "01-01-26", "00:00:00", 0}};
        // The log is kept in order of age, so the names are walked backwards: {A, B} is stored as
        // OLD, B, A, and a scan from the end meets A first.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            log.push_back({"C:\\FILES\\" + it->first, "12-20-26", "11:00:00", it->second});
        }
        testutil::WriteLog(dir_, log);
    }

    std::vector<std::string> Box(std::int16_t conference) {
        RecordingSink sink;
        listing::UploadLog log;
        listing::WriteListingBox(sink, config_, conference, log);
        listing::CloseUploadLog(log);
        // Text still pending here would mean that the box ended in the middle of a line.
        EXPECT_EQ(sink.partial, "");
        return sink.lines;
    }

    // The name rows of a box drawn without colours.
    std::vector<std::string> NameRows(std::int16_t conference) {
        std::vector<std::string> lines = Box(conference);
        EXPECT_GE(lines.size(), 8u);
        // Three lines precede the names (a lone space, the top edge, an empty row) and four follow
        // them (an empty row, the bottom edge, a lone space, the \x01 line), so eight lines hold
        // exactly one name row.
        return std::vector<std::string>(lines.begin() + 3, lines.end() - 4);
    }

    // Builds an expected row without colours. The caller gives both paddings, because which side
    // gets an odd space depends on the case; before, names and after must add up to 76.
    static std::string Row(int before, const std::string& names, int after) {
        return " |" + Rep(before, ' ') + names + Rep(after, ' ') + "|@X07";
    }

    dos::ManualClock clock_;
    testutil::TempDir dir_;
    listing::ListingConfig config_;
};

TEST_F(ListingBox, TheBulletinFileHoldsTheBoxByteForByte) {
    config_.Color1 = "@X09";
    config_.Color2 = "@X0E";
    config_.Color3 = "@X0F";
    // OTHER.ZIP belongs to conference 6 and sits between the two wanted names, so the row also
    // proves that skipping it leaves no gap.
    LogNewestFirst({{"README.TXT", 5}, {"OTHER.ZIP", 6}, {"GAME.ZIP", 5}});
    dos::TextWriter file;
    ASSERT_EQ(file.Create(dir_ / "BULL.TXT"), 0);
    listing::TextFileSink sink(file, "BULL.TXT");
    listing::UploadLog log;
    listing::WriteListingBox(sink, config_, 5, log);
    ASSERT_EQ(file.Close(), 0);
    listing::CloseUploadLog(log);

    const std::string names = "README.TXT GAME.ZIP ";  // 20 characters: 28 before, 28 after
    const std::string expected =
        " \r\n"
        " @X09.--[ @X0EKelp Tide Brightlist Uploads@X09 ]" +
        Rep(42, '-') +
        ".@X07\r\n"
        " @X09|" +
        Rep(76, ' ') +
        "|@X07\r\n"
        " @X09|@X0F" +
        Rep(28, ' ') + names + Rep(28, ' ') +
        "@X09|@X07\r\n"
        " @X09|" +
        Rep(76, ' ') +
        "|@X07\r\n"
        " @X09`--[ @X0E/X Version by Quill @X09]" +
        Rep(24, '-') +
        "[ @X0ES/X Version by MeLoKu@X09 ]--'@X07\r\n"
        " \r\n"
        "\x01\r\n";
    EXPECT_EQ(dir_.Read("BULL.TXT"), expected);
}

TEST_F(ListingBox, WithoutUploadsTheBoxSaysSo) {
    config_.Color3 = "@X0C";
    // Two ways to have nothing to show: a log with only the old record, and one whose uploads of
    // today belong to conferences 1 and 2 while 3 is asked for.
    for (auto log : {std::vector<std::pair<std::string, int>>{},
                     std::vector<std::pair<std::string, int>>{{"A.ZIP", 1}, {"B.ZIP", 2}}}) {
        LogNewestFirst(log);
        std::vector<std::string> lines = Box(3);
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[1], " .--[ Kelp Tide Brightlist Uploads ]" + Rep(42, '-') + ".@X07");
        // The 11 characters of the message leave 65 columns, split as 32 before and 33 after.
        EXPECT_EQ(lines[3], " |@X0C" + Rep(32, ' ') + "No uploads." + Rep(33, ' ') + "|@X07");
        EXPECT_EQ(lines[7], "\x01");
    }
}

TEST_F(ListingBox, NamesArePackedIntoCentredRows) {
    const std::string twelve[] = {"AAAAAAAA.ZIP", "BBBBBBBB.ZIP", "CCCCCCCC.ZIP",
                                  "DDDDDDDD.ZIP", "EEEEEEEE.ZIP", "FFFFFFFF.ZIP"};
    std::string five;
    for (int i = 0; i < 5; ++i) five += twelve[i] + " ";
    using Names = std::vector<std::pair<std::string, int>>;
    using Rows = std::vector<std::string>;
    // 75 characters: five names of 13 and one of 10 with their spaces.
    const std::string full = five + "GGGGGG.GG ";
    // The side of an odd space tells which path drew the row. A row ended by a further name during
    // the scan gets it in front: five names take 65 columns, a sixth would make 78, and the 11
    // left over split as 6 and 5. The row still open at the end gets it behind, so 13 characters
    // are set as 31 and 32. The fit is tested before the conference, which is why an unlisted name
    // can end a row even though X.ZIP would still have fitted at 71.
    struct Case {
        const char* what;
        Names names;
        Rows rows;
    } cases[] = {
        {"one name: odd space after it", Names{{"README.TXT", 1}},
         Rows{Row(32, "README.TXT ", 33)}},
        {"an even row is centred", Names{{"AB.C", 1}, {"DEF.GH", 1}},
         Rows{Row(32, "AB.C DEF.GH ", 32)}},
        {"the sixth name of 12 starts a new row",
         Names{{twelve[0], 1},
               {twelve[1], 1},
               {twelve[2], 1},
               {twelve[3], 1},
               {twelve[4], 1},
               {twelve[5], 1}},
         Rows{Row(6, five, 5), Row(31, twelve[5] + " ", 32)}},
        {"another conference's name still ends the row",
         Names{{twelve[0], 1},
               {twelve[1], 1},
               {twelve[2], 1},
               {twelve[3], 1},
               {twelve[4], 1},
               {twelve[5], 2},
               {"X.ZIP", 1}},
         Rows{Row(6, five, 5), Row(35, "X.ZIP ", 35)}},
        {"75 characters: closing form puts the space after",
         Names{{twelve[0], 1},
               {twelve[1], 1},
               {twelve[2], 1},
               {twelve[3], 1},
               {twelve[4], 1},
               {"GGGGGG.GG", 1}},
         Rows{Row(0, full, 1)}},
        {"75 characters: in-scan form puts the space before",
         Names{{twelve[0], 1},
               {twelve[1], 1},
               {twelve[2], 1},
               {twelve[3], 1},
               {twelve[4], 1},
               {"GGGGGG.GG", 1},
               {"H", 1}},
         Rows{Row(1, full, 0), Row(37, "H ", 37)}},
        {"only the selected conference", Names{{"A.ZIP", 2}, {"B.ZIP", 1}, {"C.ZIP", 3}},
         Rows{Row(35, "B.ZIP ", 35)}},
    };
    for (const Case& c : cases) {
        LogNewestFirst(c.names);
        EXPECT_EQ(NameRows(1), c.rows) << c.what;
    }
}

// 65535 and -1 have the same low 16 bits, so a comparison cut to 16 bits would list WIDE.ZIP as
// well.
TEST_F(ListingBox, NegativeConferencesMatchOnlyTheirOwnNumber) {
    LogNewestFirst({{"MINUS.ZIP", -1}, {"WIDE.ZIP", 65535}});
    EXPECT_EQ(NameRows(-1), (std::vector<std::string>{Row(33, "MINUS.ZIP ", 33)}));
}

TEST_F(ListingBox, EveryLineIsAsWideAsTheFrame) {
    // The names take 25 characters with their spaces, leaving an odd 51, so the width is also
    // checked where the two paddings differ.
    LogNewestFirst({{"A.ZIP", 1}, {"LONGNAME.TXT", 1}, {"ODD.Z", 1}});
    std::vector<std::string> lines = Box(1);
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t i = 1; i <= 5; ++i) {
        ASSERT_GE(lines[i].size(), 4u);
        EXPECT_EQ(lines[i].size() - 4, 79u) << lines[i];  // without "@X07"
    }
}

// The limit holds for a write and not for a line. The top line is a single write, so everything
// past byte 255 is lost, even its closing @X07. Of the name row only the first 255 bytes are
// compared, since further writes are joined to the same line.
TEST_F(ListingBox, OverlongColourTextsAreCutAt255PerWrite) {
    config_.Color1 = Rep(200, '1');
    config_.Color2 = Rep(100, '2');
    config_.Color3 = Rep(100, '3');
    LogNewestFirst({{"A.ZIP", 1}});
    RecordingSink sink;
    listing::UploadLog log;
    listing::WriteListingBox(sink, config_, 1, log);
    // The top line: " ", 200 of Color1, ".--[ " and the first 49 of Color2.
    EXPECT_EQ(sink.lines[1], " " + Rep(200, '1') + ".--[ " + Rep(49, '2'));
    // The name row's first write is " ", Color1, "|" and 53 of Color3.
    EXPECT_EQ(sink.lines[3].substr(0, 255), " " + Rep(200, '1') + "|" + Rep(53, '3'));
}

TEST_F(ListingBox, AMissingLogEndsTheProgramBeforeAnyLine) {
    config_.Path = dir_.path() + "\\EMPTY";
    // The log is there but zero bytes long, without even a record 0.
    dir_.Write("EMPTY/UPLOAD.DAT", "");
    RecordingSink sink;
    listing::UploadLog log;
    // The statement runs in a child process, so the exit with status 100 does not take the test
    // program with it.
    EXPECT_EXIT(
        {
            listing::WriteListingBox(sink, config_, 1, log);
            if (sink.writes == 0) std::exit(0);
        },
        ::testing::ExitedWithCode(100), "");
}

}  // namespace
