#include "platform/view/curses_library.h"

#include "platform/loader/shared_library.h"

namespace view {
namespace {

#define BRL_CURSES_STRING2(x) #x
#define BRL_CURSES_STRING(x) BRL_CURSES_STRING2(x)
// The soname of the ncursesw the program was built against.
constexpr const char* kSoname = "libncursesw.so." BRL_CURSES_STRING(NCURSES_VERSION_MAJOR);

// The table from ncursesw. tinfo's names are found through it too, so a
// distribution that folds tinfo into ncursesw itself works as well.
bool Fill(void* handle, CursesLibrary& t, std::string& why) {
#define BRL_CURSES_FIND(name) \
    if (!loader::FindSymbol(handle, #name, t.name, why)) return false
    BRL_CURSES_FIND(newterm);
    BRL_CURSES_FIND(set_term);
    BRL_CURSES_FIND(delscreen);
    BRL_CURSES_FIND(endwin);
    BRL_CURSES_FIND(isendwin);
    BRL_CURSES_FIND(raw);
    BRL_CURSES_FIND(noecho);
    BRL_CURSES_FIND(nonl);
    BRL_CURSES_FIND(keypad);
    BRL_CURSES_FIND(nodelay);
    BRL_CURSES_FIND(meta);
    BRL_CURSES_FIND(set_escdelay);
    BRL_CURSES_FIND(clearok);
    BRL_CURSES_FIND(curs_set);
    BRL_CURSES_FIND(beep);
    BRL_CURSES_FIND(has_colors);
    BRL_CURSES_FIND(start_color);
    BRL_CURSES_FIND(assume_default_colors);
    BRL_CURSES_FIND(init_pair);
    BRL_CURSES_FIND(setcchar);
    BRL_CURSES_FIND(wmove);
    BRL_CURSES_FIND(wadd_wch);
    BRL_CURSES_FIND(wrefresh);
    BRL_CURSES_FIND(wget_wch);
    BRL_CURSES_FIND(setupterm);
    BRL_CURSES_FIND(del_curterm);
    BRL_CURSES_FIND(tigetstr);
    BRL_CURSES_FIND(tiparm);
    BRL_CURSES_FIND(stdscr);
    BRL_CURSES_FIND(curscr);
    BRL_CURSES_FIND(cur_term);
    BRL_CURSES_FIND(COLORS);
    BRL_CURSES_FIND(COLOR_PAIRS);
    BRL_CURSES_FIND(LINES);
    BRL_CURSES_FIND(COLS);
#undef BRL_CURSES_FIND
    return true;
}

}  // namespace

const char* CursesSoname() {
    return kSoname;
}

const CursesLibrary* LoadCurses(std::string* why) {
    return loader::LoadLibraryOnce<CursesLibrary, Fill>(kSoname, why);
}

}  // namespace view
