/*
 * Checks key decoding, the CP437 glyph table and the headless copy of sysop lines to standard
 * error. The first two tests run tables of values through conversion functions and need no setup.
 * The last one prepares the machine, video and console, puts a pipe in place of the process's
 * standard error, writes two console lines and compares the bytes that come out of the pipe. The
 * curses header supplies the KEY_ constants used as input codes.
 */
#include <curses.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "platform/view/local_terminal.h"

namespace {

// One key event and the word expected for it. With is_key set, code is a curses KEY_ value;
// otherwise it is a character's code point, which may lie beyond one byte, as 0x4E2D does.
struct KeyCase {
    const char* name;
    bool is_key;
    std::uint32_t code;
    bool alt;
    // The high byte is the scan code and the low byte the character: 'a' gives 0x1E61, scan 0x1E
    // with 0x61. Keys without a character, such as the arrows, have a zero low byte.
    int word;  // -1: no key word
};

// Function keys arrive in blocks of twelve: KEY_F(13) is Shift-F1, KEY_F(25) Ctrl-F1 and KEY_F(49)
// Alt-F1, so KEY_F(22), which is 12 + 10, must give the word of Shift-F10. An Alt flag on a plain
// KEY_F(5) must give the Alt word as well.
TEST(LocalKeysTest, DecodesTerminalKeysIntoBiosWords) {
    const KeyCase cases[] = {
        {"a", false, 'a', false, 0x1E61},
        {"A", false, 'A', false, 0x1E41},
        {"space", false, ' ', false, 0x3920},
        {"digit", false, '7', false, 0x0837},
        {"tilde", false, '~', false, 0x297E},
        {"backslash", false, '\\', false, 0x2B5C},
        {"question", false, '?', false, 0x353F},
        {"enter_cr", false, '\r', false, 0x1C0D},
        {"enter_lf", false, '\n', false, 0x1C0D},
        {"keypad_enter", true, KEY_ENTER, false, 0x1C0D},
        {"esc", false, 0x1B, false, 0x011B},
        {"del_as_backspace", false, 0x7F, false, 0x0E08},
        {"ctrl_h", false, 0x08, false, 0x0E08},
        {"key_backspace", true, KEY_BACKSPACE, false, 0x0E08},
        {"tab", false, '\t', false, 0x0F09},
        {"shift_tab", true, KEY_BTAB, false, 0x0F00},
        {"ctrl_a", false, 0x01, false, 0x1E01},
        {"ctrl_z", false, 0x1A, false, 0x2C1A},
        {"f1", true, static_cast<std::uint32_t>(KEY_F(1)), false, 0x3B00},
        {"f10", true, static_cast<std::uint32_t>(KEY_F(10)), false, 0x4400},
        {"shift_f1", true, static_cast<std::uint32_t>(KEY_F(13)), false, 0x5400},
        {"shift_f10", true, static_cast<std::uint32_t>(KEY_F(22)), false, 0x5D00},
        {"ctrl_f1", true, static_cast<std::uint32_t>(KEY_F(25)), false, 0x5E00},
        {"ctrl_f10", true, static_cast<std::uint32_t>(KEY_F(34)), false, 0x6700},
        {"alt_f1", true, static_cast<std::uint32_t>(KEY_F(49)), false, 0x6800},
        {"alt_f10", true, static_cast<std::uint32_t>(KEY_F(58)), false, 0x7100},
        {"esc_then_f5", true, static_cast<std::uint32_t>(KEY_F(5)), true, 0x6C00},
        {"f11", true, static_cast<std::uint32_t>(KEY_F(11)), false, 0x8500},
        {"ctrl_shift_f1", true, static_cast<std::uint32_t>(KEY_F(37)), false, -1},
        {"alt_a", false, 'a', true, 0x1E00},
        {"alt_X", false, 'X', true, 0x2D00},
        {"alt_h", false, 'h', true, 0x2300},
        {"alt_q", false, 'q', true, 0x1000},
        {"alt_1", false, '1', true, 0x7800},
        {"alt_0", false, '0', true, 0x8100},
        {"alt_comma", false, ',', true, -1},
        {"up", true, KEY_UP, false, 0x4800},
        {"down", true, KEY_DOWN, false, 0x5000},
        {"left", true, KEY_LEFT, false, 0x4B00},
        {"right", true, KEY_RIGHT, false, 0x4D00},
        {"home", true, KEY_HOME, false, 0x4700},
        {"end", true, KEY_END, false, 0x4F00},
        {"pgup", true, KEY_PPAGE, false, 0x4900},
        {"pgdn", true, KEY_NPAGE, false, 0x5100},
        {"insert", true, KEY_IC, false, 0x5200},
        {"delete", true, KEY_DC, false, 0x5300},
        {"mouse", true, KEY_MOUSE, false, -1},
        {"e_acute", false, 0xE9, false, 0x0082},
        {"pound", false, 0xA3, false, 0x009C},
        {"no_cp437_glyph", false, 0x4E2D, false, -1},
    };
    for (const KeyCase& c : cases) {
        auto word = view::BiosKeyWord(c.is_key, c.code, c.alt);
        // The listed words are all positive, so -1 can stand for an empty result and both outcomes
        // fit one comparison.
        EXPECT_EQ(word ? int(*word) : -1, c.word) << c.name;
    }
}

TEST(LocalKeysTest, Cp437GlyphsIncludeTheControlRange) {
    struct {
        std::uint8_t byte;
        const char* utf8;
    } cases[] = {{0x00, " "},      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x1B, "\u2190"},
                 {0x41, "A"},      {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0xB3, "\u2502"},
                 {0xC9, "\u2554"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"},
                 {0xFF, " "}};
    for (const auto& c : cases)
        EXPECT_EQ(std::string(view::Cp437Glyph(c.byte)), c.utf8) << int(c.byte);
    // Every glyph but the two blanks maps back to its byte.
    for (int b = 1; b < 0xFF; ++b) {
        // The loop bounds already leave out 0x00 and 0xFF, whose glyphs are spaces. The real space
        // is skipped too, so the loop does not test which byte a space maps back to.
        if (b == 0x20) continue;
        EXPECT_EQ(view::Cp437FromUnicode(view::Cp437ToUnicode(static_cast<std::uint8_t>(b))), b);
    }
}

// Headless, the sysop's messages on the console are copied to standard
// error for a Linux sysop (what the visit shows is not):
// as UTF-8 glyphs, never as raw PC bytes.
TEST(LocalKeysTest, HeadlessSysopLinesReachStandardErrorAsUtf8AndNothingElseDoes) {
    pc::ResetMachine();
    pc::InstallVideo(pc::VideoAdapter::kVga);
    pc::ResetConsole();
    view::LocalTerminalOptions options;
    options.view = view::LocalView::kHeadless;
    options.console_to_stderr = true;

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Keeps a second descriptor for the real standard error, so that it can be put back once the
    // pipe has taken its number.
    int saved_stderr = dup(STDERR_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    view::OpenLocalTerminal(options);
    pc::ConsoleWriteLine("what the caller typed in the chat");
    // The bytes are CP437 and include 0x1B, which must come out as an arrow glyph and not as the
    // start of an escape sequence.
    pc::ConsoleWriteSysopLine("\xFE Failed: \xC9\xCD\x1B!");
    view::RestoreLocalTerminal();
    // Putting standard error back drops one write end of the pipe, and closing pipe_fds[1] drops
    // the other. The read loop ends only when no write end is left open; otherwise it would wait
    // forever.
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    close(pipe_fds[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    close(pipe_fds[0]);
    pc::SetConsoleLineSink(nullptr);

    EXPECT_EQ(got, "\u25A0 Failed: \u2554\u2550\u2190!\n");
}

}  // namespace
