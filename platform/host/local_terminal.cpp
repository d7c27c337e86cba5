#include "platform/host/local_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/event_log.h"
#include "platform/dos/exit_chain.h"
#include "platform/host/curses_library.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"

namespace host {
namespace {

constexpr std::uint32_t kNoCell = 0xFFFFFFFF;
constexpr int kMaxRows = 50;
// PC colour numbers (blue first) as curses colours (red first).
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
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

Terminal& T() {
    static Terminal terminal;
    return terminal;
}

// ncursesw, once a view has been opened: every call below that reaches
// curses runs only while a screen is up, so after a successful load.
const CursesLibrary* curses = nullptr;

const CursesLibrary& C() {
    return *curses;
}

// Writes what it can; the terminal and the sysop's copy of console lines
// have nowhere to report a failure to.
void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The copy is read on a Linux terminal or in a log, not on the PC screen:
// each byte goes out as the glyph the PC would draw, in UTF-8, so "\xFE"
// reads as a square and no raw control byte reaches the sysop's terminal.
void CopyLineToStderr(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    for (char ch : line) text += Cp437Glyph(static_cast<std::uint8_t>(ch));
    text += '\n';
    WriteAll(STDERR_FILENO, text);
}

short PairFor(int fg, int bg) {
    // Pair 0 is the terminal's default, set to light grey on black; the pair
    // numbers of grey on black and black on black are swapped to keep it.
    int n = bg * (T().bright_fg ? 16 : 8) + fg;
    if (n == 7) return 0;
    if (n == 0) return 7;
    return static_cast<short>(n);
}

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

// The page to draw: the PC's own, or the one given last in page mode.
struct PageRef {
    const std::uint8_t* cells;
    int rows;
    pc::CursorState cursor;
    std::uint64_t bells;
};

PageRef CurrentPage() {
    const Terminal& t = T();
    if (t.page_mode) return {t.page_cells.data(), t.page_rows, t.page_cursor, t.page_bells};
    return {pc::VideoMemory(pc::DisplaySegment()), pc::ScreenRows(), pc::Cursor(),
            pc::ConsoleBells()};
}

// Sends the cells and the cursor that changed since the last draw.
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
    if (current.bells != t.bells) {
        t.bells = current.bells;
        C().beep();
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

void Decode(bool is_key, std::uint32_t code, bool alt) {
    if (T().page_mode) {
        T().typed.push_back(TypedKey{is_key, code, alt});
        return;
    }
    if (auto word = BiosKeyWord(is_key, code, alt)) {
        T().pending_keys.push_back(*word);
        ++T().counters.keys_decoded;
    }
}

// Takes every key ncurses has; true when any came.
bool ReadKeys() {
    Terminal& t = T();
    bool any = false;
    for (;;) {
        wint_t ch;
        int kind = C().wget_wch(*C().stdscr, &ch);
        if (kind == ERR) break;
        any = true;
        if (kind == KEY_CODE_YES && ch == KEY_RESIZE) {
            Invalidate();
            C().clearok(*C().curscr, TRUE);
            continue;
        }
        if (kind == OK && ch == 0x1B) {
            // An ESC with a key right behind it is how terminals send Alt.
            wint_t next;
            int next_kind = C().wget_wch(*C().stdscr, &next);
            if (next_kind == ERR) {
                Decode(false, 0x1B, false);
            } else {
                Decode(next_kind == KEY_CODE_YES, next, true);
            }
            continue;
        }
        Decode(kind == KEY_CODE_YES, ch, false);
    }
    while (!t.pending_keys.empty() && pc::PushKey(t.pending_keys.front()))
        t.pending_keys.pop_front();
    return any;
}

// A changed page is drawn before the machine idles, but still no more often
// than the redraw interval: a paced line idles between its bytes, and drawing
// at each of those waits would cost more than the line. A page changed too
// soon after the last draw sets a deadline instead, so the wait ends in time
// for the next pump to draw it.
Clock::time_point NextDrawDue() {
    const Terminal& t = T();
    return t.last_draw + std::chrono::milliseconds(t.options.redraw_interval_ms);
}

bool TerminalPump::Pump() {
    Terminal& t = T();
    if (t.hang_up_news) {
        t.hang_up_news = false;
        return true;
    }
    if (t.screen == nullptr || t.hung_up) return false;
    bool keys = ReadKeys();
    if (Changed() && Clock::now() >= NextDrawDue()) Draw();
    return keys;
}

void TerminalPump::AddPollFds(std::vector<pollfd>& fds) {
    if (T().screen != nullptr && !T().hung_up) fds.push_back(pollfd{T().fd, POLLIN, 0});
}

// A terminal whose other end has gone (the sysop's ssh session or terminal
// window closed, a serial terminal's line dropped) reads as end of file at
// once, for ever: polling it would keep the door busy. The kernel tells
// only the session's leader of the hang-up, which need not pass it on (su
// and runuser do not), so the door takes it as its own SIGHUP when the
// terminal is its controlling one; another terminal is given up quietly.
void LoseHungUpTerminal() {
    Terminal& t = T();
    pollfd p{t.fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return;
    t.hung_up = true;
    t.hang_up_news = true;
    if (t.view == LocalView::kControllingTerminal) raise(SIGHUP);
}

void TerminalPump::BeforeIdle() {
    Terminal& t = T();
    if (t.screen == nullptr || t.hung_up) return;
    LoseHungUpTerminal();
    if (!t.hung_up && Changed() && Clock::now() >= NextDrawDue()) Draw();
}

Clock::time_point TerminalPump::NextDeadline() {
    if (T().hang_up_news) return Clock::now();
    if (T().screen == nullptr || T().hung_up || !Changed()) return Clock::time_point::max();
    return NextDrawDue();
}

// The terminal string of a capability, or empty.
std::string Capability(const char* name) {
    const char* s = C().tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    return s;
}

std::string Colour(const char* name, int colour) {
    std::string cap = Capability(name);
    if (cap.empty()) return {};
    const char* s = C().tiparm(cap.c_str(), colour);
    return s != nullptr ? s : "";
}

// The full-screen view lives on the terminal's alternate screen, which goes
// away when the program ends. A DOS program's last screen stays where it
// was (a start-up failure or a usage text is read after the door has gone),
// so the page is printed once more on the normal screen, down to its last
// row that holds anything or the cursor's row.
void PrintLastPage() {
    Terminal& t = T();
    const PageRef current = CurrentPage();
    const std::uint8_t* page = current.cells;
    int rows = current.rows, last = current.cursor.visible() ? current.cursor.row : -1;
    auto cell = [page](int r, int c) {
        int i = r * pc::kScreenColumns + c;
        return static_cast<std::uint16_t>(page[i * 2] | page[i * 2 + 1] << 8);
    };
    auto blank = [](std::uint16_t w) {
        std::uint8_t ch = w & 0xFF;
        return (ch == ' ' || ch == 0 || ch == 0xFF) && (w & 0x7000) == 0;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < pc::kScreenColumns; ++c)
            if (!blank(cell(r, c))) last = std::max(last, r);
    std::string reset = Capability("sgr0"), out = reset;
    for (int r = 0; r <= last && r < rows; ++r) {
        int end = pc::kScreenColumns;
        while (end > 0 && blank(cell(r, end - 1))) --end;
        int attribute = -1;
        for (int c = 0; c < end; ++c) {
            std::uint16_t w = cell(r, c);
            if (t.has_colour && (w >> 8) != attribute) {
                attribute = w >> 8;
                int fg = attribute & 0x0F;
                out += reset;
                if (attribute & 0x80) out += Capability("blink");
                if ((fg & 8) && !t.bright_fg) out += Capability("bold");
                out += Colour("setaf", kPcToCurses[fg & 7] + (t.bright_fg ? (fg & 8) : 0));
                out += Colour("setab", kPcToCurses[(attribute >> 4) & 7]);
            }
            std::uint8_t ch = w & 0xFF;
            if (t.wide)
                out += Cp437Glyph(ch);
            else
                out += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : (ch == 0 ? ' ' : '?');
        }
        out += reset;
        out += "\r\n";
    }
    WriteAll(t.fd, out);
}

void PrepareSignalReset() {
    std::string& seq = T().reset_sequence;
    seq.clear();
    for (const char* cap : {"sgr0", "cnorm", "rmcup"}) {
        const char* s = C().tigetstr(cap);
        if (s != nullptr && s != reinterpret_cast<const char*>(-1)) seq += s;
    }
    seq += "\r\n";
}

void UseUtf8Locale() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    T().wide = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void Detach() {
    Terminal& t = T();
    if (t.pump_added) {
        pc::RemovePump(&t.pump);
        t.pump_added = false;
    }
    if (t.screen != nullptr) {
        C().delscreen(t.screen);
        t.screen = nullptr;
    }
    if (t.out != nullptr) std::fclose(t.out);
    if (t.in != nullptr) std::fclose(t.in);
    t.out = t.in = nullptr;
    t.fd = -1;
    t.hung_up = t.hang_up_news = false;
    t.saved_valid = false;
    t.view = LocalView::kHeadless;
    t.page_mode = false;
    t.print_last_page = true;
}

void GoHeadless() {
    Terminal& t = T();
    t.view = LocalView::kHeadless;
    pc::SetConsoleLineSink(t.options.console_to_stderr ? CopyLineToStderr : nullptr);
}

// The terminal types to draw with when TERM has no entry here, best first.
// Every one of them is in the base terminfo set that every Debian system
// carries (ncurses-base).
//  - A TERM naming an ANSI or BBS terminal (SyncTERM, NetRunner, ansi-bbs
//    ...) gets "ansi" first: such terminals speak the ANSI.SYS dialect
//    (cursor moves, SGR colours) and many of them know none of xterm's
//    extras, such as its alternate screen, which they would show as text.
//  - tmux and screen terminals get their own family's common entry.
//  - Then "xterm-256color": nearly every emulator today follows xterm, and
//    its entry has the PC's 16 colours as they are; then "xterm" (8 colours,
//    bold for the bright ones); last "vt100", without colour but with the
//    cursor addressing every terminal since has.
std::vector<const char*> FallbackTypes(std::string_view term) {
    std::string name(term);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::vector<const char*> types;
    auto names = [&name](std::initializer_list<const char*> parts) {
        return std::any_of(parts.begin(), parts.end(),
                           [&name](const char* part) { return name.find(part) != name.npos; });
    };
    if (names({"ansi", "sync", "bbs", "cterm", "netrunner", "qodem"})) types.push_back("ansi");
    if (name.starts_with("tmux")) types.push_back("tmux-256color");
    if (name.starts_with("tmux") || name.starts_with("screen")) types.push_back("screen");
    for (const char* type : {"xterm-256color", "xterm", "vt100"}) types.push_back(type);
    std::erase_if(types, [&name](const char* type) { return name == type; });
    return types;
}

// One line on standard error about the terminal type or the curses library,
// when standard error does not reach the caller. While the view is drawn on
// the terminal that standard error also reaches, the line would be drawn
// over (or left behind on the alternate screen): it waits until the
// terminal is put back and then stands below the last page.
dev_t ControllingTtyDevice();

// True when standard error is the terminal the view is drawn on (a
// descriptor of /dev/tty names /dev/tty, not the terminal behind it).
bool StderrOnView() {
    Terminal& t = T();
    struct stat err, view;
    if (fstat(STDERR_FILENO, &err) != 0 || !S_ISCHR(err.st_mode)) return false;
    if (t.options.view == LocalView::kControllingTerminal)
        return err.st_rdev == ControllingTtyDevice();
    return fstat(t.fd, &view) == 0 && S_ISCHR(view.st_mode) && err.st_rdev == view.st_rdev;
}

void NoteTerminalType(std::string text, bool view_drawn) {
    Terminal& t = T();
    if (!t.options.console_to_stderr) return;
    text += '\n';
    if (view_drawn && StderrOnView()) {
        t.type_note = std::move(text);
        t.type_note_pending = 1;
        return;
    }
    WriteAll(STDERR_FILENO, text);
}

// Only write(): also called from the signal-safe restore.
void WritePendingTypeNote() {
    Terminal& t = T();
    if (!t.type_note_pending) return;
    t.type_note_pending = 0;
    WriteAll(STDERR_FILENO, t.type_note);
}

// True when the terminal type (nullptr: TERM's) has a usable entry here. A
// newterm that fails keeps memory it never gives back, so the entry is
// tried on its own first.
bool TypeUsable(const char* type, int fd) {
    int found = 0;
    if (C().setupterm(type, fd, &found) != OK) return false;
    C().del_curterm(*C().cur_term);
    return true;
}

// Starts curses with TERM's own entry, or else with the first fallback type
// that is installed here; nothing when none is.
SCREEN* StartCurses() {
    Terminal& t = T();
    if (TypeUsable(nullptr, t.fd))
        if (SCREEN* screen = C().newterm(nullptr, t.out, t.in)) return screen;
    const char* term = std::getenv("TERM");
    const std::string asked = term != nullptr ? term : "";
    const std::string why =
        asked.empty() ? "TERM is not set" : "TERM=" + asked + " is not known here";
    for (const char* type : FallbackTypes(asked)) {
        if (!TypeUsable(type, t.fd)) continue;
        if (SCREEN* screen = C().newterm(type, t.out, t.in)) {
            NoteTerminalType(why + "; drawing the sysop's view as " + type, true);
            return screen;
        }
    }
    NoteTerminalType(why + " and no other terminal type works; the sysop's view is not drawn",
                     false);
    return nullptr;
}

// Loads ncursesw for the first view drawn; without it the view is not drawn.
bool CursesLoaded() {
    if (curses != nullptr) return true;
    std::string why;
    curses = LoadCurses(&why);
    if (curses != nullptr) return true;
    NoteTerminalType(std::string("the sysop's view needs ") + CursesSoname() + " (" + why +
                         "); running without it",
                     false);
    return false;
}

bool OpenTerminal(const char* path) {
    Terminal& t = T();
    // Not waiting in the open for a serial terminal's carrier; the sysop's
    // view then reads and writes it blocking as any terminal.
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    if (!isatty(fd) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    int in_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    t.out = fdopen(fd, "w");
    t.in = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
    if (t.out == nullptr || t.in == nullptr) {
        if (t.out != nullptr)
            std::fclose(t.out);
        else
            close(fd);
        if (t.in != nullptr)
            std::fclose(t.in);
        else if (in_fd >= 0)
            close(in_fd);
        t.out = t.in = nullptr;
        return false;
    }
    t.fd = fd;
    // Only a terminal to draw on loads curses.
    if (!CursesLoaded()) {
        Detach();
        return false;
    }
    t.saved_valid = tcgetattr(fd, &t.saved) == 0;
    UseUtf8Locale();
    t.type_note_pending = 0;
    t.screen = StartCurses();
    if (t.screen == nullptr) {
        Detach();
        return false;
    }
    C().set_term(t.screen);
    C().raw();
    C().noecho();
    C().nonl();
    WINDOW* window = *C().stdscr;
    C().keypad(window, TRUE);
    C().nodelay(window, TRUE);
    C().meta(window, TRUE);
    C().set_escdelay(25);
    SetUpColours();
    PrepareSignalReset();
    Invalidate();
    t.restored_from_signal = 0;
    return true;
}

// The device number of the controlling terminal (field 7 of
// /proc/self/stat), or 0 when there is none.
dev_t ControllingTtyDevice() {
    std::FILE* f = std::fopen("/proc/self/stat", "re");
    if (f == nullptr) return 0;
    char buffer[1024];
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    const char* p = std::strrchr(buffer, ')');
    if (p == nullptr) return 0;
    char state;
    int ppid, pgrp, session;
    unsigned tty_nr = 0;
    if (std::sscanf(p + 1, " %c %d %d %d %u", &state, &ppid, &pgrp, &session, &tty_nr) != 5)
        return 0;
    if (tty_nr == 0) return 0;
    return makedev((tty_nr >> 8) & 0xFFF, (tty_nr & 0xFF) | ((tty_nr >> 12) & 0xFFF00));
}

}  // namespace

bool SameEndpoint(int fd_a, int fd_b) {
    struct stat a, b;
    if (fd_a < 0 || fd_b < 0 || fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

LocalTerminalOptions ChooseLocalView(int caller_fd, const std::string& caller_tty) {
    LocalTerminalOptions options;
    // The caller's line as a device, when it is a named tty (found by stat:
    // opening a serial device would raise its modem lines).
    struct stat tty_stat;
    bool have_tty = !caller_tty.empty() && stat(caller_tty.c_str(), &tty_stat) == 0 &&
                    S_ISCHR(tty_stat.st_mode);
    auto is_caller = [&](int fd) {
        if (fd < 0) return false;
        if (fd == caller_fd || SameEndpoint(fd, caller_fd)) return true;
        struct stat st;
        return have_tty && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
               st.st_rdev == tty_stat.st_rdev;
    };
    bool caller_on_stdio = is_caller(STDIN_FILENO) || is_caller(STDOUT_FILENO);
    // A descriptor of /dev/tty reports /dev/tty itself to fstat, so the
    // controlling terminal's real device comes from the process's status.
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A door started in the background of the sysop's shell (brldoor 1 &)
    // may not take that terminal: the first read or mode change would stop
    // it with SIGTTIN or SIGTTOU while its caller waits. It runs headless
    // then, and brltool watch shows its screen.
    const bool tty_in_foreground = tty >= 0 && tcgetpgrp(tty) == getpgrp();
    if (tty >= 0) close(tty);
    dev_t ctty = ControllingTtyDevice();
    auto on_ctty = [ctty](int fd) {
        struct stat st;
        return ctty != 0 && fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
               st.st_rdev == ctty;
    };
    // With the caller on stdio, a controlling terminal that is stdio's
    // terminal is the caller's too.
    bool caller_is_ctty = (ctty != 0 && have_tty && tty_stat.st_rdev == ctty) ||
                          on_ctty(caller_fd) ||
                          (caller_on_stdio && (on_ctty(STDIN_FILENO) || on_ctty(STDOUT_FILENO)));
    if (caller_on_stdio || caller_is_ctty) {
        const char* local = std::getenv("BRL_LOCAL");
        options.view = LocalView::kHeadless;
        if (local != nullptr && *local != '\0') {
            int fd = open(local, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            const bool usable = fd >= 0 && isatty(fd) && !is_caller(fd);
            if (fd >= 0) close(fd);
            if (usable) {
                options.view = LocalView::kNamedTty;
                options.tty_path = local;
            } else {
                // Standard error may be the caller's here, whatever the
                // program was told: then the refusal goes to the log only.
                constexpr const char* kAccepted =
                    "the path of a terminal that is not the caller's, such as /dev/pts/3";
                if (is_caller(STDERR_FILENO)) {
                    dos::LogEvent(dos::LogLevel::kWarning, "setting-refused",
                                  {{"setting", "BRL_LOCAL"},
                                   {"value", local},
                                   {"accepted", kAccepted},
                                   {"using", "no local view"}});
                } else {
                    dos::RefuseSetting("BRL_LOCAL", local, kAccepted, "no local view");
                }
            }
        }
    } else {
        options.view = tty_in_foreground ? LocalView::kControllingTerminal : LocalView::kHeadless;
    }
    options.console_to_stderr = !is_caller(STDERR_FILENO);
    return options;
}

bool OpenLocalTerminal(const LocalTerminalOptions& options) {
    Terminal& t = T();
    RestoreLocalTerminal();
    t.options = options;
    if (!t.exit_handler_added) {
        dos::AddExitHandler(RestoreLocalTerminal);
        t.exit_handler_added = true;
    }
    bool opened = false;
    if (options.view == LocalView::kControllingTerminal)
        opened = OpenTerminal("/dev/tty");
    else if (options.view == LocalView::kNamedTty)
        opened = OpenTerminal(options.tty_path.c_str());
    if (!opened) {
        GoHeadless();
        return options.view == LocalView::kHeadless;
    }
    t.view = options.view;
    pc::SetConsoleLineSink(nullptr);
    pc::AddPump(&t.pump);
    t.pump_added = true;
    t.bells = pc::ConsoleBells();
    Draw();
    return true;
}

void FlushLocalTerminal() {
    if (T().screen != nullptr && !T().hung_up) Draw();
}

void RestoreLocalTerminal() {
    Terminal& t = T();
    if (t.screen == nullptr) return;
    C().set_term(t.screen);
    // ncurses' own SIGINT/SIGTERM handler (installed when the program left
    // those signals at their default) may already have ended curses mode.
    if (!t.restored_from_signal && !t.hung_up && !C().isendwin()) {
        Draw();
        C().endwin();
        if (t.print_last_page) PrintLastPage();
    }
    Detach();
    WritePendingTypeNote();
}

void RestoreLocalTerminalFromSignal() {
    Terminal& t = T();
    if (t.screen == nullptr || t.restored_from_signal) return;
    t.restored_from_signal = 1;
    if (t.saved_valid) tcsetattr(t.fd, TCSANOW, &t.saved);
    WriteAll(t.fd, t.reset_sequence);  // only write(): no allocation here
    WritePendingTypeNote();
}

bool OpenPageTerminal() {
    Terminal& t = T();
    RestoreLocalTerminal();
    t.options = LocalTerminalOptions{};
    if (!t.exit_handler_added) {
        dos::AddExitHandler(RestoreLocalTerminal);
        t.exit_handler_added = true;
    }
    t.page_mode = true;
    t.page_rows = 25;
    t.page_cells.assign(static_cast<std::size_t>(t.page_rows) * pc::kRowBytes, 0);
    for (std::size_t i = 1; i < t.page_cells.size(); i += 2) t.page_cells[i] = 0x07;
    t.page_cursor = pc::CursorState{};
    t.page_cursor.start_line = 0x20;  // hidden until a page places it
    t.page_bells = 0;
    t.typed.clear();
    if (!OpenTerminal("/dev/tty")) {
        t.page_mode = false;
        return false;
    }
    t.view = LocalView::kControllingTerminal;
    t.bells = 0;
    Draw();
    return true;
}

void ShowPage(const std::uint8_t* cells, int rows, const pc::CursorState& cursor,
              std::uint64_t bells) {
    Terminal& t = T();
    if (!t.page_mode) return;
    rows = std::clamp(rows, 1, kMaxRows);
    t.page_rows = rows;
    t.page_cells.assign(cells, cells + static_cast<std::size_t>(rows) * pc::kRowBytes);
    t.page_cursor = cursor;
    t.page_bells = bells;
    Draw();
}

void SetPageBells(std::uint64_t bells) {
    T().bells = T().page_bells = bells;
}

std::vector<TypedKey> ReadTypedKeys() {
    Terminal& t = T();
    t.typed.clear();
    if (t.screen != nullptr && t.page_mode) {
        ReadKeys();
        // A resized terminal gets the page again at once, not with the next one.
        if (t.drawn_cursor_mode == -1) Draw();
    }
    return std::move(t.typed);
}

int LocalTerminalFd() {
    return T().screen != nullptr ? T().fd : -1;
}

void ClosePageTerminal(bool print_last_page) {
    Terminal& t = T();
    if (!t.page_mode) return;
    t.print_last_page = print_last_page;
    RestoreLocalTerminal();
}

LocalView CurrentLocalView() {
    return T().view;
}

RendererCounters LocalTerminalCounters() {
    return T().counters;
}

}  // namespace host
