// The sysop's view, drawing: each cell of the PC's page (or a watched door's)
// as a curses character in the PC's colours, only the cells that changed.
#include <algorithm>

#include "platform/pc/video_console.h"
#include "platform/view/local_terminal_state.h"

namespace view::detail {
namespace {

// The least time between two rings of the terminal's bell.
constexpr auto kBellGap = std::chrono::milliseconds(250);

short PairFor(int fg, int bg) {
    // Pair 0 is the terminal's default, set to light grey on black; the pair
    // numbers of grey on black and black on black are swapped to keep it.
    int n = bg * (T().bright_fg ? 16 : 8) + fg;
    if (n == 7) return 0;
    if (n == 0) return 7;
    return static_cast<short>(n);
}

void CellToCurses(std::uint16_t cell, cchar_t* out) {
    Terminal& t = T();
    std::uint8_t ch = cell & 0xFF, attr = cell >> 8;
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    attr_t attrs = A_NORMAL;
    if (!t.bright_fg && (fg & 8)) attrs |= A_BOLD;
    if (attr & 0x80) attrs |= A_BLINK;
    short pair = 0;
    if (t.has_colour) {
        pair = PairFor(t.bright_fg ? fg : fg & 7, bg);
    } else if (bg != 0) {
        attrs |= A_REVERSE;
    }
    wchar_t text[2] = {L' ', 0};
    if (t.wide) {
        text[0] = static_cast<wchar_t>(Cp437ToUnicode(ch));
    } else if (ch >= 0x20 && ch < 0x7F) {
        text[0] = ch;
    } else if (ch != 0 && ch != 0xFF && ch != 0x20) {
        text[0] = L'?';
    }
    C().setcchar(out, text, attrs, pair, nullptr);
}

}  // namespace

void SetUpColours() {
    Terminal& t = T();
    t.has_colour = C().has_colors() && C().start_color() == OK;
    if (!t.has_colour) return;
    t.bright_fg = *C().COLORS >= 16 && *C().COLOR_PAIRS >= 128;
    C().assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    int fgs = t.bright_fg ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < fgs; ++fg) {
            short pair = PairFor(fg, bg);
            if (pair == 0 || pair >= *C().COLOR_PAIRS) continue;
            short curses_fg = static_cast<short>(kPcToCurses[fg & 7] + (fg & 8));
            C().init_pair(pair, curses_fg, kPcToCurses[bg]);
        }
}

PageRef CurrentPage() {
    const Terminal& t = T();
    if (t.page_mode) return {t.page_cells.data(), t.page_rows, t.page_cursor, t.page_bells};
    return {pc::VideoMemory(pc::DisplaySegment()), pc::ScreenRows(), pc::Cursor(),
            pc::ConsoleBells()};
}

void Draw() {
    Terminal& t = T();
    if (t.screen == nullptr) return;
    WINDOW* window = *C().stdscr;
    const PageRef current = CurrentPage();
    // (term.h defines "lines" and "columns" as macros.)
    int shown_rows = std::min(current.rows, *C().LINES);
    int shown_columns = std::min(pc::kScreenColumns, *C().COLS);
    const std::uint8_t* page = current.cells;
    for (int r = 0; r < shown_rows; ++r) {
        for (int c = 0; c < shown_columns; ++c) {
            int i = r * pc::kScreenColumns + c;
            std::uint16_t cell = static_cast<std::uint16_t>(page[i * 2] | page[i * 2 + 1] << 8);
            if (t.drawn[i] == cell) continue;
            t.drawn[i] = cell;
            cchar_t cc;
            CellToCurses(cell, &cc);
            if (C().wmove(window, r, c) != ERR) C().wadd_wch(window, &cc);
            ++t.counters.cells_sent;
        }
    }
    const pc::CursorState cursor = current.cursor;
    int mode = !cursor.visible() ? 0 : (cursor.end_line - cursor.start_line >= 3 ? 2 : 1);
    if (mode != 0 && cursor.row < shown_rows && cursor.column < shown_columns) {
        C().wmove(window, cursor.row, cursor.column);
    } else {
        mode = 0;
    }
    if (mode != t.drawn_cursor_mode) {
        C().curs_set(mode);
        t.drawn_cursor_mode = mode;
    }
    // A program that writes bells without end (a broken or hostile door)
    // rings the sysop's terminal a few times a second at most: the bells
    // that come closer together than that ring as one.
    if (current.bells != t.bells) {
        t.bells = current.bells;
        const Clock::time_point now = Clock::now();
        if (t.last_bell == Clock::time_point{} || now - t.last_bell >= kBellGap) {
            t.last_bell = now;
            C().beep();
            ++t.counters.bells_rung;
        }
    }
    C().wrefresh(window);
    t.drawn_generation = pc::VideoGeneration();
    t.last_draw = Clock::now();
    ++t.counters.draws;
}

bool Changed() {
    return T().drawn_generation != pc::VideoGeneration() || T().bells != pc::ConsoleBells();
}

void Invalidate() {
    Terminal& t = T();
    t.drawn.assign(static_cast<std::size_t>(kMaxRows) * pc::kScreenColumns, kNoCell);
    t.drawn_cursor_mode = -1;
    t.drawn_generation = ~0ull;
}

}  // namespace view::detail
