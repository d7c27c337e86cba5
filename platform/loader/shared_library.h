// A shared library the programs are not linked with but load when a feature
// first needs it (the sysop's view, a telnet line), so that a door which
// never uses it does not pay for loading and binding it at start.
#pragma once

#include <string>

namespace loader {

// Opens the library by its soname only, so that it is found exactly where
// the dynamic linker would have found it for a program linked with it. Its
// symbols are bound at once (a library that lacks one fails here, not at a
// later call) and stay local to this handle. Never closed: the library's
// state (curses' screens and exit handlers, say) lives as long as the
// process. Gives nothing when it cannot be
// loaded; why then holds what the dynamic loader said.
void* OpenSharedLibrary(const char* soname, std::string& why);

// The address of a symbol of the library or of a library it depends on, or
// nothing with what the dynamic loader said in why.
void* FindSymbolAddress(void* handle, const char* name, std::string& why);

// The symbol as the function or variable pointer it is declared as.
template <typename T>
bool FindSymbol(void* handle, const char* name, T& out, std::string& why) {
    void* found = FindSymbolAddress(handle, name, why);
    if (found == nullptr) return false;
    out = reinterpret_cast<T>(found);
    return true;
}

// The table T of a library, filled by Fill from the library on the first
// call, or nothing when the library cannot be loaded or Fill fails (why then
// says what the dynamic loader said, when asked). The outcome is kept for
// the life of the process: a library that failed is not tried again.
template <typename T, bool (*Fill)(void* handle, T& table, std::string& why)>
const T* LoadLibraryOnce(const char* soname, std::string* why) {
    struct Loaded {
        T table{};
        bool ok = false;
        std::string why;
    };
    static const Loaded loaded = [soname] {
        Loaded l;
        void* handle = OpenSharedLibrary(soname, l.why);
        l.ok = handle != nullptr && Fill(handle, l.table, l.why);
        return l;
    }();
    if (loaded.ok) return &loaded.table;
    if (why != nullptr) *why = loaded.why;
    return nullptr;
}

}  // namespace loader
