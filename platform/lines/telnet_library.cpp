/*
 * Looks up each libtelnet function by name in the loaded library and keeps the resulting table, so
 * later calls get the same pointer.
 */
#include "platform/lines/telnet_library.h"

#include "platform/loader/shared_library.h"

namespace lines {
namespace {

// BRL_TELNET_SONAME: read from the library file at configure time.
constexpr const char* kSoname = BRL_TELNET_SONAME;

bool Fill(void* handle, TelnetLibrary& t, std::string& why) {
// The member's name is also the symbol's; the first one not found ends Fill with false, and why
// names the cause.
#define BRL_TELNET_FIND(name) \
    if (!loader::FindSymbol(handle, #name, t.name, why)) return false
    BRL_TELNET_FIND(telnet_init);
    BRL_TELNET_FIND(telnet_free);
    BRL_TELNET_FIND(telnet_negotiate);
    BRL_TELNET_FIND(telnet_send);
    BRL_TELNET_FIND(telnet_recv);
    BRL_TELNET_FIND(telnet_iac);
    BRL_TELNET_FIND(telnet_subnegotiation);
#undef BRL_TELNET_FIND
    return true;
}

}  // namespace

const char* TelnetSoname() {
    return kSoname;
}

const TelnetLibrary* LoadTelnet(std::string* why) {
    return loader::LoadLibraryOnce<TelnetLibrary, Fill>(kSoname, why);
}

}  // namespace lines
