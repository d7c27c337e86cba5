/* A libncursesw.so.6 that has none of curses' functions, as a damaged or
   foreign ncurses would be: put first on LD_LIBRARY_PATH, it is what the
   sysop's view finds when it loads curses. */
int broken_ncursesw_has_nothing(void) {
    return 0;
}
