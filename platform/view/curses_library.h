// ncursesw, loaded when the sysop's view is first opened. Most doors run
// without a terminal and never draw a view, so the programs are not linked
// with ncursesw and tinfo: loading and binding them at every start would
// cost more than the rest of the door's start. The view reaches them
// through this table, filled from the shared library by its soname.
//
// Only the functions and variables the view uses are here. The macros of
// curses.h that stand for calls on stdscr (refresh, move, get_wch ...) are
// not: the view calls their w-forms with the window from the table.
#pragma once

#include <curses.h>
#include <term.h>

#include <string>

#if NCURSES_REENTRANT
#error "the table reads stdscr, COLORS and the other curses variables directly"
#endif

namespace view {

struct CursesLibrary {
    // Screens and modes.
    decltype(&::newterm) newterm;
    decltype(&::set_term) set_term;
    decltype(&::delscreen) delscreen;
    decltype(&::endwin) endwin;
    decltype(&::isendwin) isendwin;
    decltype(&::raw) raw;
    decltype(&::noecho) noecho;
    decltype(&::nonl) nonl;
    decltype(&::keypad) keypad;
    decltype(&::nodelay) nodelay;
    decltype(&::meta) meta;
    decltype(&::set_escdelay) set_escdelay;
    decltype(&::clearok) clearok;
    decltype(&::curs_set) curs_set;
    decltype(&::beep) beep;
    // Colours.
    decltype(&::has_colors) has_colors;
    decltype(&::start_color) start_color;
    decltype(&::assume_default_colors) assume_default_colors;
    decltype(&::init_pair) init_pair;
    // Drawing and keys.
    decltype(&::setcchar) setcchar;
    decltype(&::wmove) wmove;
    decltype(&::wadd_wch) wadd_wch;
    decltype(&::wrefresh) wrefresh;
    decltype(&::wget_wch) wget_wch;
    // terminfo (tinfo, which ncursesw uses; found through it).
    decltype(&::setupterm) setupterm;
    decltype(&::del_curterm) del_curterm;
    decltype(&::tigetstr) tigetstr;
    decltype(&::tiparm) tiparm;
    // The library's variables, by address.
    WINDOW** stdscr;
    WINDOW** curscr;
    TERMINAL** cur_term;
    int* COLORS;
    int* COLOR_PAIRS;
    int* LINES;
    int* COLS;
};

// The soname loaded: that of the ncursesw the program was built against
// (libncursesw.so.6).
const char* CursesSoname();

// Loads the library on the first call and gives its table, or nothing when
// it cannot be loaded or lacks one of the names (why then says what the
// dynamic loader said). The library stays loaded for the life of the process.
const CursesLibrary* LoadCurses(std::string* why);

}  // namespace view
