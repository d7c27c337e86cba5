// The sysop's terminal: shows the PC's text page on a real terminal through
// ncursesw and turns the sysop's keys into BIOS key words.
//
// The renderer keeps the cells it last drew and sends only the cells that
// changed (CP437 glyphs as UTF-8, the 16 colours and blink, the hardware
// cursor's place and shape). It draws at most every few milliseconds while
// the program is busy, and always when the machine is about to idle and when
// the program ends. Keys are decoded through terminfo and pushed into the
// keyboard buffer with their real PC scan codes.
//
// Where it draws is the door's choice: the controlling terminal, a tty given
// by name (BRL_LOCAL), or nowhere (headless: the page stays in memory and
// console lines go to standard error unless that is switched off). The
// caller's line must never be drawn on: see ChooseLocalView.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/video.h"

namespace view {

enum class LocalView { kControllingTerminal, kNamedTty, kHeadless };

struct LocalTerminalOptions {
    LocalView view = LocalView::kControllingTerminal;
    std::string tty_path;  // for kNamedTty
    // Standard error does not reach the caller: headless, console lines are
    // copied there, and a note about the terminal type used goes there.
    bool console_to_stderr = true;
    int redraw_interval_ms = 5;  // at most one draw per interval while busy
};

// Decides where the sysop's view goes. caller_fd is the descriptor of the
// caller's line when it is a host descriptor (stdio or fd:N), else -1;
// caller_tty the device path of the caller's line when it is a named tty
// (tty:/dev/...), else empty. When that line is standard input/output or the
// process's controlling terminal, nothing is drawn there: the view goes to
// BRL_LOCAL when set (and not the caller's line itself), else headless.
// Console lines go to standard error only when it does not reach the caller.
LocalTerminalOptions ChooseLocalView(int caller_fd, const std::string& caller_tty = {});

// True when the two descriptors lead to the same place (the same tty, pipe,
// socket or file).
bool SameEndpoint(int fd_a, int fd_b);

// Starts the view. When TERM has no terminfo entry here, the view is drawn
// with a related type that is always installed (ansi for ANSI/BBS terminals,
// then xterm-256color, xterm, vt100) and one line on standard error names it.
// When the terminal asked for cannot be opened, or no type works (also said
// on one line), the view falls back to headless and false is returned.
// Registers the restore with the exit chain and a pump with the machine.
// Opening again closes the old view first.
bool OpenLocalTerminal(const LocalTerminalOptions& options);

// Draws now whatever changed since the last draw.
void FlushLocalTerminal();

// Draws the last page, then puts the terminal back as it was found.
// Idempotent; safe to call from the exit chain and from the door's signal
// path (from the main flow after a signal was noted, not inside a handler).
void RestoreLocalTerminal();
// The same from inside a signal handler: only async-signal-safe calls (the
// saved terminal modes put back with tcsetattr, prepared reset sequences
// written with write). A later RestoreLocalTerminal does nothing more.
void RestoreLocalTerminalFromSignal();

// ---- Pages from elsewhere (brltool watch) ----------------------------------
//
// The same view for a page that another process sends: the controlling
// terminal shows the given cells exactly as the door's own view would, and
// the keys typed are handed to the program instead of the keyboard buffer.

// One key as the terminal gave it (see BiosKeyWord).
struct TypedKey {
    bool is_key = false;
    std::uint32_t code = 0;
    bool alt = false;
};

// Opens the controlling terminal for pages given with ShowPage; nothing
// joins the machine. False (and nothing drawn) when there is no terminal
// that curses can drive.
bool OpenPageTerminal();
// Draws what changed: rows of 80 cells (character byte, attribute byte),
// the cursor, and the count of bells (a rise rings).
void ShowPage(const std::uint8_t* cells, int rows, const pc::CursorState& cursor,
              std::uint64_t bells);
// The count of bells the first page starts from (so that it does not ring).
void SetPageBells(std::uint64_t bells);
// The keys typed since the last call.
std::vector<TypedKey> ReadTypedKeys();
// The descriptor to wait on for keys, or -1.
int LocalTerminalFd();
// Puts the terminal back, with the last page printed on the normal screen
// when asked.
void ClosePageTerminal(bool print_last_page);

// Counts of what the renderer did; for tests and benchmarks.
struct RendererCounters {
    std::uint64_t draws = 0;         // refreshes sent to the terminal
    std::uint64_t cells_sent = 0;    // cells found changed and drawn
    std::uint64_t keys_decoded = 0;  // key words pushed
    std::uint64_t bells_rung = 0;    // beeps sent (a few a second at most)
};
RendererCounters LocalTerminalCounters();

// ---- Key decoding --------------------------------------------------------

// One key as ncurses reports it: a function key code (KEY_*, is_key true) or
// a character (a wide character from get_wch). alt is true when it came after
// an ESC prefix (how terminals send Alt-letter). Gives the BIOS key word, or
// nothing for keys the PC keyboard has no word for.
std::optional<std::uint16_t> BiosKeyWord(bool is_key, std::uint32_t code, bool alt);

// The UTF-8 text of a CP437 byte as the PC draws it (control-range glyphs
// included; 00h and FFh as a space).
const char* Cp437Glyph(std::uint8_t byte);
// A CP437 text as UTF-8, each byte as Cp437Glyph draws it: no control byte
// is left in it.
std::string Cp437Glyphs(std::string_view cp437);
// The code point of a CP437 byte as drawn.
char32_t Cp437ToUnicode(std::uint8_t byte);
// The CP437 byte of a Unicode code point, or nothing.
std::optional<std::uint8_t> Cp437FromUnicode(std::uint32_t code_point);

}  // namespace view
