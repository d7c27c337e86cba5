/*
 * Checks the text helpers against small tables of inputs and expected results: padding,
 * upper-casing, numbers to text and back, flag toggling and the file lookup. The file test works
 * on real files in a temporary directory and moves the process's working directory there and back,
 * because bare names are looked up from it.
 */
#include "terminal/text_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace terminal;

TEST(TextUtilsTest, Justify) {
    struct {
        dos::Text text;
        std::uint8_t width;
        dos::Text right, left;
    } cases[] = {
        {"42", 5, "   42", "42   "},
        {"42", 1, "4", "4"},
        {"", 28, dos::Text(28, ' '), dos::Text(28, ' ')},
        {"", 80, dos::Text(50, ' '), dos::Text(50, ' ')},
        {dos::Text(60, 'x'), 255, dos::Text(50, 'x'), dos::Text(50, 'x')},
        {"abc", 3, "abc", "abc"},
        {"abc", 0, "", ""},
    };
    // Results stop at 50 characters whatever the width: 80 gives 50 spaces, and 60 x's at 255 come
    // back as 50. Text longer than the width keeps its left end in both functions, so "42" at
    // width 1 is "4".
    for (const auto& c : cases) {
        EXPECT_EQ(RightJustify(c.text, c.width), c.right) << c.text.str() << "/" << int(c.width);
        EXPECT_EQ(LeftJustify(c.text, c.width), c.left) << c.text.str() << "/" << int(c.width);
    }
}

TEST(TextUtilsTest, UpperTextChangesOnlyAsciiLetters) {
    EXPECT_EQ(UpperText("abz AZ09 {`}"), "ABZ AZ09 {`}");
    EXPECT_EQ(UpperText("\x81\x84\xe1"), "\x81\x84\xe1");  // CP437 letters stay
}

TEST(TextUtilsTest, IntToTextAndBack) {
    struct {
        std::int32_t value;
        const char* text;
    } cases[] = {
        {0, "0"}, {42, "42"}, {-7, "-7"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const auto& c : cases) {
        EXPECT_EQ(IntToText(c.value), c.text);
        EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
    }
}

TEST(TextUtilsTest, TextToInt) {
    struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {" 12", 12},       {"12 ", 0},    {"$1F", 31},       {"$1f", 31},        {"-7", -7},
        {"+7", 7},         {"", 0},       {"   ", 0},        {"-", 0},           {"$", 0},
        {"1x", 0},         {"0x10", 0},   {"2147483648", 0}, {"-2147483649", 0}, {"$FFFFFFFF", -1},
        {"$100000000", 0}, {"-$10", -16}, {"00012", 12},     {"\t3", 0},         {"99999999999", 0},
    };
    // Bad input yields 0, just as "0" does, so the result can't tell them apart. Decimals must fit
    // 32 signed bits, while hex may fill all 32, which makes $FFFFFFFF -1.
    for (const auto& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextUtilsTest, ToggleFlag) {
    std::uint8_t flags[] = {0, 1, 2, 255};
    std::uint8_t expected[] = {1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        // Any nonzero byte counts as set, so 2 and 255 both become 0.
        ToggleFlag(flags[i]);
        EXPECT_EQ(flags[i], expected[i]);
    }
}

TEST(TextUtilsTest, FileExistsFindsOrdinaryFilesOnly) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/brl-textutils-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    std::ofstream(dir / "SXCAP3.CAP") << "x";
    fs::create_directory(dir / "SUB");
    fs::path old = fs::current_path();
    fs::current_path(dir);
    EXPECT_TRUE(FileExists("SXCAP3.CAP"));
    EXPECT_TRUE(FileExists(dos::Text((dir / "SXCAP3.CAP").string())));
    EXPECT_TRUE(FileExists(dos::Text(dir.string() + "\\SXCAP3.CAP")));
    EXPECT_FALSE(FileExists("SXCAP4.CAP"));
    EXPECT_FALSE(FileExists("SUB"));
    EXPECT_FALSE(FileExists(""));
    // Leave the directory before deleting it, so later tests don't run from one that is gone.
    fs::current_path(old);
    fs::remove_all(dir);
}

}  // namespace
