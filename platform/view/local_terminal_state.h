// What the files of the sysop's view share: the one terminal a program
// draws on, its state and the pieces each file provides (drawing, keys, the
// last page). Only the view's own files include this.
#pragma once

#include <poll.h>
#include <termios.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/view/curses_library.h"
#include "platform/view/local_terminal.h"

namespace view::detail {

inline constexpr std::uint32_t kNoCell = 0xFFFFFFFF;
inline constexpr int kMaxRows = 50;
// PC colour numbers (blue first) as curses colours (red first).
inline constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                         COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

using Clock = std::chrono::steady_clock;

class TerminalPump : public pc::HostPump {
  public:
    bool Pump() override;
    void AddPollFds(std::vector<pollfd>& fds) override;
    void BeforeIdle() override;
    Clock::time_point NextDeadline() override;
};

struct Terminal {
    LocalTerminalOptions options;
    LocalView view = LocalView::kHeadless;
    int fd = -1;
    SCREEN* screen = nullptr;
    FILE* out = nullptr;
    FILE* in = nullptr;
    bool wide = false;       // glyphs as UTF-8 wide characters
    bool bright_fg = false;  // the terminal has colours 8-15
    bool has_colour = false;
    termios saved{};
    bool saved_valid = false;
    std::string reset_sequence;  // written by the signal-safe restore
    volatile sig_atomic_t restored_from_signal = 0;
    std::string type_note;  // the terminal type drawn with, for after the view
    volatile sig_atomic_t type_note_pending = 0;
    std::vector<std::uint32_t> drawn;  // what the terminal shows, per cell
    int drawn_cursor_mode = -1;        // curs_set value last sent
    std::uint64_t drawn_generation = ~0ull;
    std::uint64_t bells = 0;
    Clock::time_point last_bell{};  // bells closer together ring once
    Clock::time_point last_draw{};
    std::deque<std::uint16_t> pending_keys;  // decoded, waiting for buffer room
    // Showing pages given from elsewhere (a watched door) instead of the
    // PC's own; keys are then handed out as typed.
    bool page_mode = false;
    std::vector<std::uint8_t> page_cells;
    int page_rows = 25;
    pc::CursorState page_cursor;
    std::uint64_t page_bells = 0;
    std::vector<TypedKey> typed;
    bool print_last_page = true;  // on the normal screen when put back
    bool pump_added = false;
    bool exit_handler_added = false;
    bool hung_up = false;       // the terminal's other end has gone
    bool hang_up_news = false;  // and the idle wait that follows must not sleep
    RendererCounters counters;
    TerminalPump pump;
};

inline Terminal& T() {
    static Terminal terminal;
    return terminal;
}

// ncursesw, once a view has been opened: every call below that reaches
// curses runs only while a screen is up, so after a successful load.
inline const CursesLibrary* curses = nullptr;

inline const CursesLibrary& C() {
    return *curses;
}

// Writes what it can; the terminal and the sysop's copy of console lines
// have nowhere to report a failure to.
void WriteAll(int fd, const std::string& text);

// The page to draw: the PC's own, or the one given last in page mode.
struct PageRef {
    const std::uint8_t* cells;
    int rows;
    pc::CursorState cursor;
    std::uint64_t bells;
};

PageRef CurrentPage();

// Drawing (local_terminal_draw.cpp).
void SetUpColours();
// Sends the cells and the cursor that changed since the last draw.
void Draw();
// Whether the page or the bells moved on since the last draw.
bool Changed();
// Forgets what the terminal shows, so the next draw sends every cell.
void Invalidate();

// Keys (local_terminal_keys.cpp): takes every key ncurses has, into the
// keyboard buffer or, in page mode, the typed keys; true when any came.
bool ReadKeys();

// The way out (local_terminal_last_page.cpp).
// Prints the page once more on the normal screen.
void PrintLastPage();
// Makes the reset sequence the signal-safe restore writes.
void PrepareSignalReset();

}  // namespace view::detail
