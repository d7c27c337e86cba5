/* A shared library that has none of the functions of the one it stands in
   for, as a damaged or foreign copy would be: built as libncursesw.so.6 and
   as libtelnet.so.2 and put first on LD_LIBRARY_PATH, it is what the door
   finds when it loads curses or libtelnet. */
int broken_library_has_nothing(void) {
    return 0;
}
