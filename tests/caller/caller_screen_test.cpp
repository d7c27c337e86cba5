// What the caller sees: the bytes the door sent, fed to a real terminal
// emulator (pyte), read back as rows of text and the colours of chosen cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "door/pause_prompt.h"
#include "door/sysop_chat.h"
#include "terminal/colour_codes.h"
#include "tests/caller/caller_fixture.h"

namespace caller_test {
namespace {

// Runs the emulator on the bytes: the 25 rows of an 80-column screen, then
// "fg bg bold" for each asked cell (row and column from 1), then the cursor.
constexpr char kEmulator[] = R"(
import sys, pyte
screen = pyte.Screen(80, 25)
pyte.ByteStream(screen).feed(open(sys.argv[1], 'rb').read())
for line in screen.display:
    print(line)
for cell in sys.argv[2:]:
    row, column = map(int, cell.split(','))
    c = screen.buffer[row - 1][column - 1]
    print(c.fg, c.bg, 'bold' if c.bold else 'plain')
print(screen.cursor.x + 1, screen.cursor.y + 1)
)";

struct CallerScreen {
    std::vector<std::string> rows;   // 25 rows of 80 characters
    std::vector<std::string> cells;  // "fg bg bold" of each asked cell
    std::string cursor;              // "column row"
};

// Writes the bytes and the emulator script to temporary files, runs the script and splits its
// output by position: 25 rows, one line for each asked cell, then the cursor. With one cell that
// makes 27 lines, the cell at index 25 and the cursor at 26.
CallerScreen Emulate(const std::string& bytes, const std::vector<std::string>& cells = {}) {
    CallerScreen screen;
    char name[] = "/tmp/brl-caller-screen-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        ADD_FAILURE() << "no temporary file";
        return screen;
    }
    close(fd);
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before Python opens them.
    std::ofstream(name, std::ios::binary) << bytes;
    std::ofstream(std::string(name) + ".py") << kEmulator;
    std::string command = std::string("/usr/bin/python3 ") + name + ".py " + name;
    for (const auto& cell : cells) command += " " + cell;
    FILE* out = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    char buffer[256];
    while (out != nullptr && fgets(buffer, sizeof buffer, out) != nullptr) {
        std::string line(buffer);
        // Only the line end is removed; the trailing blanks stay, so a row keeps its full width
        // and columns can be counted from its start.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    int status = out != nullptr ? pclose(out) : -1;
    std::remove(name);
    std::remove((std::string(name) + ".py").c_str());
    // The line count is checked as well as the status, because the slices below rely on it.
    if (status != 0 || lines.size() != 25 + cells.size() + 1) {
        ADD_FAILURE() << "the terminal emulator did not run (python3-pyte)";
        return screen;
    }
    screen.rows.assign(lines.begin(), lines.begin() + 25);
    screen.cells.assign(lines.begin() + 25, lines.end() - 1);
    screen.cursor = lines.back();
    return screen;
}

std::string Trimmed(std::string row) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

TEST_F(CallerTest, CallerSeesThePromptInItsColours) {
    terminal::ShowCoded(door::kPausePrompt);
    // The cells are the places where the prompt may change colour: both brackets, the P between
    // them, the first dot, the S of Space, the colon and the last blank. The emulator calls colour
    // 33 brown.
    CallerScreen screen = Emulate(Sent(), {"1,1", "1,2", "1,7", "1,8", "1,11", "1,26", "1,27"});
    EXPECT_EQ(screen.rows[0].substr(0, 27), "(Pause)...Space to Resume: ");
    const std::vector<std::string> colours = {
        "green default plain", "brown default plain", "green default plain", "blue default plain",
        "green default plain", "brown default plain", "white default plain"};
    EXPECT_EQ(screen.cells, colours);
}

TEST_F(CallerTest, CallerSeesThePromptErasedAndTheTextGoOn) {
    CallerTypes("x ");
    // The literal is split after \x01 because the A of After is a hex digit and would otherwise
    // become part of the escape. The x typed first must not end the pause; the space does.
    terminal::ShowCoded(
        "@X1ETop\r\n"
        "Before\x01"
        "After");
    CallerScreen screen = Emulate(Sent(), {"1,1"});
    EXPECT_EQ(Trimmed(screen.rows[0]), "Top");
    EXPECT_EQ(screen.cells[0], "brown blue bold");
    EXPECT_EQ(Trimmed(screen.rows[1]), "BeforeAfter");
    // BeforeAfter has 11 characters, so the cursor stands in column 12 once the prompt is gone.
    EXPECT_EQ(screen.cursor, "12 2");
}

TEST_F(CallerTest, CallerSeesAChatWordWrapToTheNextLine) {
    // After "hello " the 74 letters would reach column 80, the right edge. The word has to move
    // down whole, leaving hello alone on its row and no letters behind.
    const std::string word(74, 'x');
    CallerTypes("hello " + word +
                "\r"
                "exit\r");
    door::TheDoor.ChatActive = true;
    door::SysopChat();
    CallerScreen screen = Emulate(Sent());
    EXPECT_EQ(Trimmed(screen.rows[2]), "This is Sysop, How can I help you?");
    EXPECT_EQ(Trimmed(screen.rows[3]), "hello");
    EXPECT_EQ(Trimmed(screen.rows[4]), word);
    EXPECT_EQ(Trimmed(screen.rows[5]), "exit");
    EXPECT_EQ(Trimmed(screen.rows[8]), "Ending Chat.");
}

}  // namespace
}  // namespace caller_test
