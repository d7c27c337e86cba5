/*
 * Checks how the settings in BRL.CFG become a ListingConfig, from the single step up to the whole
 * file. FitText cuts or pads text to a width, ApplyListingConfigLine applies one line to the
 * fields, and LoadListingConfig does so for a file in the current directory. A configuration is
 * filled in place, so a field that no line sets keeps what the caller put there before.
 */
#include "listing/listing_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/dos/temp_dir.h"

namespace {

// The width is held between 0 and 255: -1 gives an empty text, and 300 pads "ab" with 253 spaces
// to 255. Without fill a short text keeps its length, but a long one would still be cut.
TEST(FitText, CutsAndFills) {
    struct Case {
        std::string text;
        std::int16_t width;
        bool fill;
        std::string result;
    } cases[] = {
        {"*PATH:X", 6, true, "*PATH:"}, {"*P", 6, true, "*P    "},
        {"*P", 6, false, "*P"},         {"abc", 3, true, "abc"},
        {"abc", 0, true, ""},           {"", 2, true, "  "},
        {"abc", -1, true, ""},          {"ab", 300, true, "ab" + std::string(253, ' ')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(listing::FitText(c.text, c.width, c.fill).str(), c.result)
            << c.text << " " << c.width << " " << c.fill;
    }
}

// Path gets a value first, so that a case can tell a default that was kept from one that was
// overwritten.
listing::ListingConfig Apply(const std::vector<std::string>& lines) {
    listing::ListingConfig c;
    c.Path = "C:\\DEFAULT";
    for (const auto& l : lines) listing::ApplyListingConfigLine(c, l);
    return c;
}

TEST(ListingConfigLines, KeywordsSetTheirFieldsExactly) {
    using L = std::vector<std::string>;
    // The expected values are given by position: Path, Dest, Logo, Color1, Color2, Color3. A
    // keyword counts only at the very start of a line, in capitals and with its colon. An empty
    // value clears a field except Path, which keeps its latest value, so A, B and then an empty
    // PATH leave B.
    struct Case {
        const char* what;
        L lines;
        listing::ListingConfig expected;
    } cases[] = {
        {"no star lines",
         L{"PATH:X", "", "; *DEST:Y", " *PATH:Z"},
         {"C:\\DEFAULT", "", "", "", "", ""}},
        {"every keyword",
         L{"*PATH:D:\\FILES", "*DEST:BULL.TXT", "*LOGO:LOGO.ANS", "*COLOR1:@X0F", "*COLOR2:@X0E",
           "*COLOR3:@X0B"},
         {"D:\\FILES", "BULL.TXT", "LOGO.ANS", "@X0F", "@X0E", "@X0B"}},
        {"values keep spaces and case",
         L{"*PATH: C:\\BBS ", "*DEST:bull txt"},
         {" C:\\BBS ", "bull txt", "", "", "", ""}},
        {"empty PATH keeps the default, others empty",
         L{"*DEST:X", "*LOGO:Y", "*COLOR1:Z", "*PATH:", "*DEST:", "*LOGO:", "*COLOR1:"},
         {"C:\\DEFAULT", "", "", "", "", ""}},
        {"the last line wins",
         L{"*COLOR1:@X01", "*COLOR1:@X02", "*PATH:A", "*PATH:B", "*PATH:"},
         {"B", "", "", "@X02", "", ""}},
        {"case and short keywords match nothing",
         L{"*path:X", "*Dest:Y", "*COLOR1", "*COLOR", "*COL", "*", "*OTHER:1", "*COLOR4:@X01"},
         {"C:\\DEFAULT", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        listing::ListingConfig got = Apply(c.lines);
        EXPECT_EQ(got.Path, c.expected.Path) << c.what;
        EXPECT_EQ(got.Dest, c.expected.Dest) << c.what;
        EXPECT_EQ(got.Logo, c.expected.Logo) << c.what;
        EXPECT_EQ(got.Color1, c.expected.Color1) << c.what;
        EXPECT_EQ(got.Color2, c.expected.Color2) << c.what;
        EXPECT_EQ(got.Color3, c.expected.Color3) << c.what;
    }
}

// Runs in a temporary current directory, as both programs read BRL.CFG there.
class ListingConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // With a null buffer getcwd allocates the string itself, so TearDown has to free it, and
        // only after changing back.
        old_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    // The current directory belongs to the whole process, so it must be restored or later tests
    // would run in this one's.
    void TearDown() override {
        ASSERT_EQ(chdir(old_), 0);
        free(old_);
    }
    testutil::TempDir dir_;
    char* old_ = nullptr;
};

TEST_F(ListingConfigFile, ExistsOnlyAsAnOrdinaryFile) {
    EXPECT_FALSE(listing::ListingConfigExists());
    mkdir("BRL.CFG", 0755);
    EXPECT_FALSE(listing::ListingConfigExists());
    // The directory has to go first, since the file needs the same name.
    rmdir("BRL.CFG");
    dir_.Write("BRL.CFG", "");
    EXPECT_TRUE(listing::ListingConfigExists());
}

TEST_F(ListingConfigFile, LoadsWithTheTextFileRules) {
    std::string bytes = "; settings\r\n*PATH:C:\\BBS\\DATA\r\n";
    bytes += "*LOGO:" + std::string(294, 'L') + "\r\n";  // 300 characters
    bytes += "*COLOR1:@X0F\n*COLOR2:@X0E\r";             // a bare LF stays in the value
    bytes += "*COLOR3:@X0B\r\n\x1a*DEST:AFTER.EOF\r\n";
    dir_.Write("BRL.CFG", bytes);
    // Lines are cut at 255 characters, so the LOGO line keeps 249 after its six-character keyword.
    // A CR ends a line with or without an LF, while a bare LF does not, so COLOR2 becomes part of
    // the COLOR1 value and its own field stays empty. The 1Ah byte ends the file, so the DEST line
    // after it is never applied.
    listing::ListingConfig c;
    c.Path = "default";
    listing::LoadListingConfig(c);
    EXPECT_EQ(c.Path, "C:\\BBS\\DATA");
    EXPECT_EQ(c.Logo.str(), std::string(249, 'L'));
    EXPECT_EQ(c.Color1, "@X0F\n*COLOR2:@X0E");
    EXPECT_EQ(c.Color2, "");
    EXPECT_EQ(c.Color3, "@X0B");
    EXPECT_EQ(c.Dest, "");
}

TEST_F(ListingConfigFile, AnUnreadableFileEndsTheProgramWithItsNumber) {
    mkdir("BRL.CFG", 0755);  // found by name, but cannot be read as a file
    listing::ListingConfig c;
    // Loading ends the process with status 5 instead of returning, so it runs in a child process.
    EXPECT_EXIT(listing::LoadListingConfig(c), ::testing::ExitedWithCode(5), "");
}

}  // namespace
