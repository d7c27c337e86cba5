#include "platform/view/local_terminal.h"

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
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/event_log.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/unique_fd.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "platform/view/curses_library.h"
#include "platform/view/local_terminal_state.h"

namespace view {
namespace detail {

// Writes what it can; the terminal and the copy of the sysop's messages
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

namespace {

// The copy is read on a Linux terminal or in a log, not on the PC screen:
// each byte goes out as the glyph the PC would draw, in UTF-8, so "\xFE"
// reads as a square and no raw control byte reaches the sysop's terminal.
void CopyLineToStderr(std::string_view line) {
    WriteAll(STDERR_FILENO, Cp437Glyphs(line) + '\n');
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

}  // namespace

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

namespace {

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
    dos::UniqueFd out_fd(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!out_fd) return false;
    const int fd = out_fd.get();
    if (!isatty(fd) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return false;
    dos::UniqueFd in_fd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!in_fd) return false;
    // Each stream closes its own descriptor from here on.
    t.out = fdopen(fd, "w");
    if (t.out == nullptr) return false;
    static_cast<void>(out_fd.release());
    t.in = fdopen(in_fd.get(), "r");
    if (t.in == nullptr) {
        std::fclose(t.out);
        t.out = nullptr;
        return false;
    }
    static_cast<void>(in_fd.release());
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
}  // namespace detail

using namespace detail;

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
    dos::UniqueFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    // ENXIO: the process has no controlling terminal, so there is none to
    // look up (a door started by a service or the BBS without one).
    const bool no_ctty = !tty && errno == ENXIO;
    // A door started in the background of the sysop's shell (brldoor 1 &)
    // may not take that terminal: the first read or mode change would stop
    // it with SIGTTIN or SIGTTOU while its caller waits. It runs headless
    // then, and brltool watch shows its screen.
    const bool tty_in_foreground = tty && tcgetpgrp(tty.get()) == getpgrp();
    tty.reset();
    const dev_t ctty = no_ctty ? 0 : ControllingTtyDevice();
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
            // Why the path cannot be the sysop's view; empty when it can.
            const std::string why = [&]() -> std::string {
                const dos::UniqueFd fd(open(local, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
                if (!fd) return std::strerror(errno);
                if (!isatty(fd.get())) return "not a terminal";
                if (is_caller(fd.get())) return "the caller's terminal";
                return {};
            }();
            if (why.empty()) {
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
                                   {"problem", why},
                                   {"accepted", kAccepted},
                                   {"using", "no local view"}});
                } else {
                    dos::RefuseSetting("BRL_LOCAL", local, kAccepted, "no local view", why);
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

RendererCounters LocalTerminalCounters() {
    return T().counters;
}

}  // namespace view
