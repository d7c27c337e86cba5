// DOS names as the BBS files hold them, against a small tree with names in
// mixed case: a name maps to a path below its drive or is refused with a
// DOS number, and a device is never a path.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dos/names.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& dir = fuzz::WorkDir();
    for (const char* d : {"/BBS", "/BBS/Data", "/BBS/node1", "/bbs"})
        mkdir((dir + d).c_str(), 0755);
    fuzz::PutFile("BBS/Data/UPLOAD.DAT", nullptr, 0);
    fuzz::PutFile("BBS/node1/sxdoor.1", nullptr, 0);
    fuzz::PutFile("BBS/CONFIG.1", nullptr, 0);
    setenv("BRL_DRIVE_C", dir.c_str(), 1);
    setenv("BRL_DRIVE_D", (dir + "/BBS").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view name(reinterpret_cast<const char*>(data), size > 300 ? 300 : size);
    dos::HostName host = dos::ToHostName(name);
    if (host.error != 0) {
        if (host.error < 0 || host.error > 255) __builtin_trap();
        return 0;
    }
    if (host.kind != dos::NameKind::kFile) {
        if (!host.path.empty()) __builtin_trap();
        return 0;
    }
    if (host.path.find('\\') != std::string::npos && name.find('\\') == std::string_view::npos)
        __builtin_trap();  // a separator that was not in the name
    if (host.path.find('\0') != std::string::npos && name.find('\0') == std::string_view::npos)
        __builtin_trap();
    return 0;
}
