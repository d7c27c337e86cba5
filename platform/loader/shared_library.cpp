/*
 * Turns a failed dlopen or dlsym into a null pointer with a reason in why.
 */
#include "platform/loader/shared_library.h"

#include <dlfcn.h>

namespace loader {

void* OpenSharedLibrary(const char* soname, std::string& why) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        why = error != nullptr ? error : "cannot be loaded";
    }
    return handle;
}

void* FindSymbolAddress(void* handle, const char* name, std::string& why) {
    // Clears any older error: a symbol whose address is null sets none, and would otherwise be
    // reported with a stale reason.
    dlerror();
    void* found = dlsym(handle, name);
    if (found == nullptr) {
        const char* error = dlerror();
        why = error != nullptr ? error : std::string("no symbol ") + name;
    }
    return found;
}

}  // namespace loader
