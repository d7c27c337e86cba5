// What the caller sees: the bytes the door sent, fed to a real terminal
// emulator (pyte), read back as rows of text and the colours of chosen cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "door/pause_prompt.h"
#include "door/sysop_chat.h"
#include "platform/pc/video_console.h"
#include "terminal/colour_codes.h"
#include "tests/terminal/caller_fixture.h"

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

// Runs the emulator on one run of bytes a line (in hex), each on a fresh
// terminal, and prints for the first argv[2] cells of its top row the PC
// attribute the caller sees there: background in the high nibble, text
// colour in the low one, as a terminal that shows bold as the bright colour
// shows it (the colours a terminal starts with are light grey on black).
constexpr char kAttributeEmulator[] = R"(
import sys, pyte
pc = {'black': 0, 'blue': 1, 'green': 2, 'cyan': 3,
      'red': 4, 'magenta': 5, 'brown': 6, 'white': 7}
for line in open(sys.argv[1]):
    screen = pyte.Screen(80, 1)
    pyte.ByteStream(screen).feed(bytes.fromhex(line.strip()))
    cells = []
    for column in range(int(sys.argv[2])):
        c = screen.buffer[0][column]
        fg = 7 if c.fg == 'default' else pc[c.fg]
        bg = 0 if c.bg == 'default' else pc[c.bg]
        cells.append('%02X' % (bg << 4 | fg | (8 if c.bold else 0)))
    print(' '.join(cells))
)";

struct CallerScreen {
    std::vector<std::string> rows;   // 25 rows of 80 characters
    std::vector<std::string> cells;  // "fg bg bold" of each asked cell
    std::string cursor;              // "column row"
};

// Runs an emulator script on the bytes (its first argument names their file)
// and returns its output lines; none when it did not run.
std::vector<std::string> RunEmulator(const char* script, const std::string& bytes,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> lines;
    char name[] = "/tmp/brl-caller-screen-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        ADD_FAILURE() << "no temporary file";
        return lines;
    }
    close(fd);
    std::ofstream(name, std::ios::binary) << bytes;
    std::ofstream(std::string(name) + ".py") << script;
    std::string command = std::string("/usr/bin/python3 ") + name + ".py " + name;
    for (const auto& arg : args) command += " " + arg;
    FILE* out = popen(command.c_str(), "r");
    char buffer[256];
    while (out != nullptr && fgets(buffer, sizeof buffer, out) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    int status = out != nullptr ? pclose(out) : -1;
    std::remove(name);
    std::remove((std::string(name) + ".py").c_str());
    if (status != 0) lines.clear();
    return lines;
}

CallerScreen Emulate(const std::string& bytes, const std::vector<std::string>& cells = {}) {
    CallerScreen screen;
    std::vector<std::string> lines = RunEmulator(kEmulator, bytes, cells);
    if (lines.size() != 25 + cells.size() + 1) {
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

TEST_F(CallerTest, CallerSeesTheColoursOfTheLocalScreen) {
    struct {
        const char* name;
        std::string text;
        std::vector<std::string> cells;  // asked of the caller's screen
        std::vector<std::string> colours;
    } cases[] = {
        {"the prompt on a fresh line",
         door::kPausePrompt,
         {"1,1", "1,2", "1,7", "1,8", "1,11", "1,26", "1,27"},
         {"green default plain", "brown default plain", "green default plain", "blue default plain",
          "green default plain", "brown default plain", "white default plain"}},
        // As at the end of every listing: the box's last row in its frame
        // colour, bold blue, right before the prompt.
        {"the prompt after a bold blue frame",
         std::string("@X09`--'\r\n") + door::kPausePrompt,
         {"1,1", "2,1", "2,2", "2,8", "2,27"},
         {"blue default bold", "green default plain", "brown default plain", "blue default plain",
          "white default plain"}},
        {"white on blue",
         "@X1FWhite@X0Fblack@X1Eblue@X1Fagain",
         {"1,1", "1,6", "1,11", "1,15"},
         {"white blue bold", "white default bold", "brown blue bold", "white blue bold"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        terminal::LastBackground = '\0';
        door::TheDoor.CursorX = 1;
        door::TheDoor.CursorY = 1;
        terminal::ShowCoded(dos::Text(c.text));
        EXPECT_EQ(Emulate(Sent(), c.cells).cells, c.colours);
    }
}

// Random runs of six colour codes, each followed by a character, each run
// shown from the start of a visit: on the caller's terminal every character
// must have the colours it has on the local screen.
TEST_F(CallerTest, CallerSeesEveryColourCodeAsTheLocalScreenShowsIt) {
    constexpr int kRuns = 3000, kCodes = 6;
    const char kForegroundDigits[] = "0123456789ABCDEF";
    std::mt19937 random(1987);
    std::vector<std::string> texts, local;
    std::string sent;  // a run a line, in hex
    for (int run = 0; run < kRuns; ++run) {
        std::string text;
        for (int k = 0; k < kCodes; ++k) {
            text += "@X";
            text += static_cast<char>('0' + random() % 8);
            text += kForegroundDigits[random() % 16];
            text += static_cast<char>('a' + k);
        }
        Restart();
        terminal::LastBackground = '\0';
        pc::TextAttribute = 0x07;
        door::TheDoor.CursorX = 1;
        door::TheDoor.CursorY = 1;
        terminal::ShowCoded(dos::Text(text));
        char hex[4];
        std::string attributes;
        for (int column = 1; column <= kCodes; ++column) {
            std::snprintf(hex, sizeof hex, "%02X", ScreenAttribute(column, 1));
            attributes += std::string(column > 1 ? " " : "") + hex;
        }
        for (unsigned char byte : Sent()) {
            std::snprintf(hex, sizeof hex, "%02x", byte);
            sent += hex;
        }
        sent += '\n';
        texts.push_back(text);
        local.push_back(attributes);
    }
    std::vector<std::string> caller =
        RunEmulator(kAttributeEmulator, sent, {std::to_string(kCodes)});
    ASSERT_EQ(caller.size(), local.size()) << "the terminal emulator did not run (python3-pyte)";
    int differing = 0;
    for (std::size_t run = 0; run < local.size(); ++run) {
        if (caller[run] == local[run]) continue;
        if (++differing <= 5) {
            ADD_FAILURE() << texts[run] << ": the caller sees " << caller[run]
                          << ", the local screen shows " << local[run];
        }
    }
    EXPECT_EQ(differing, 0) << "runs of " << kRuns << " whose colours differ";
}

TEST_F(CallerTest, CallerSeesThePromptErasedAndTheTextGoOn) {
    CallerTypes("x ");
    terminal::ShowCoded(
        "@X1ETop\r\n"
        "Before\x01"
        "After");
    CallerScreen screen = Emulate(Sent(), {"1,1"});
    EXPECT_EQ(Trimmed(screen.rows[0]), "Top");
    EXPECT_EQ(screen.cells[0], "brown blue bold");
    EXPECT_EQ(Trimmed(screen.rows[1]), "BeforeAfter");
    EXPECT_EQ(screen.cursor, "12 2");
}

TEST_F(CallerTest, CallerSeesAChatWordWrapToTheNextLine) {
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
