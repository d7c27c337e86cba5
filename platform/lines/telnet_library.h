// libtelnet, loaded when the first telnet layer is put in front of a line.
// Only telnet: lines use it, so the door is not linked with libtelnet (and
// the zlib it brings): every other door would load and bind both at start
// for nothing. The telnet layer reaches it through this table, filled from
// the shared library by its soname.
#pragma once

// libtelnet.h needs size_t before it.
#include <cstddef>

#include <libtelnet.h>

#include <string>

namespace lines {

// The functions the telnet layer calls.
struct TelnetLibrary {
    decltype(&::telnet_init) telnet_init;
    decltype(&::telnet_free) telnet_free;
    decltype(&::telnet_negotiate) telnet_negotiate;
    decltype(&::telnet_send) telnet_send;
    decltype(&::telnet_recv) telnet_recv;
    decltype(&::telnet_iac) telnet_iac;
    decltype(&::telnet_subnegotiation) telnet_subnegotiation;
};

// The soname loaded: that of the libtelnet the program was built against
// (libtelnet.so.2).
const char* TelnetSoname();

// Loads the library on the first call and gives its table, or nothing when
// it cannot be loaded or lacks one of the functions (why then says what the
// dynamic loader said). The library stays loaded for the life of the process.
const TelnetLibrary* LoadTelnet(std::string* why);

}  // namespace lines
