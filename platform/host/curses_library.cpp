#include "platform/host/curses_library.h"

#include <dlfcn.h>

namespace host {
namespace {

#define BRL_CURSES_STRING2(x) #x
#define BRL_CURSES_STRING(x) BRL_CURSES_STRING2(x)
// The library by its soname only, so that it is found exactly where the
// dynamic linker would have found it for a program linked with it.
constexpr const char* kSoname = "libncursesw.so." BRL_CURSES_STRING(NCURSES_VERSION_MAJOR);

struct Loaded {
    CursesLibrary table{};
    bool ok = false;
    std::string why;
};

// A symbol of the library or of a library it depends on (tinfo, which some
// distributions fold into ncursesw itself).
template <typename T>
bool Find(void* handle, const char* name, T& out, std::string& why) {
    dlerror();
    void* found = dlsym(handle, name);
    if (found == nullptr) {
        const char* error = dlerror();
        why = error != nullptr ? error : std::string("no symbol ") + name;
        return false;
    }
    out = reinterpret_cast<T>(found);
    return true;
}

Loaded Load() {
    Loaded loaded;
    // Never closed: curses keeps its state and its exit handlers in the
    // library for as long as the process runs.
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        loaded.why = error != nullptr ? error : "cannot be loaded";
        return loaded;
    }
    CursesLibrary& t = loaded.table;
    std::string& why = loaded.why;
#define BRL_CURSES_FIND(name) \
    if (!Find(handle, #name, t.name, why)) return loaded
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
    loaded.ok = true;
    return loaded;
}

}  // namespace

const char* CursesSoname() {
    return kSoname;
}

const CursesLibrary* LoadCurses(std::string* why) {
    static const Loaded loaded = Load();
    if (!loaded.ok) {
        if (why != nullptr) *why = loaded.why;
        return nullptr;
    }
    return &loaded.table;
}

}  // namespace host
