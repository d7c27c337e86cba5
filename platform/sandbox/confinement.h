// Confinement: once a program has opened what its run needs, it gives up
// everything else, so that a fault a caller finds in it (the door parses
// bytes from the whole internet) gives that caller nothing beyond the visit:
//  - no new privileges (no set-user-id program, no file capability);
//  - only the system calls of one allow-list (system_calls.cpp), with the
//    reason for each; a forbidden call kills the process or fails with an
//    error, as the list says for each;
//  - where the kernel has Landlock, only the paths it is given, each for the
//    use it is given for (landlock.cpp); everything else on the file system
//    is refused, whatever the file modes say.
// BRL_SANDBOX=off leaves a program unconfined, for a sysop who needs to
// trace it on a host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// What a path is still used for. A directory's use holds for everything
// beneath it.
enum class PathUse {
    kRead,     // read files and list directories (BRL.CFG's directory, the BBS drives)
    kReplace,  // also create, write, cut, rename and remove files (the drop file's directory)
    kAppend,   // create and write files, nothing else (the capture file's, the log's directory)
    kDevice,   // read and write the device, and its controls (a terminal, /dev/null)
    kSockets,  // read, write and remove files (the run directory: the node's socket and lock)
};

struct AllowedPath {
    std::string path;
    PathUse use;
};

// True unless BRL_SANDBOX says off. A value other than off and on is
// refused as every setting is (one line for the sysop, a setting-refused
// event) and the program is confined.
bool ConfinementWanted();

// What the confinement came to on this kernel.
struct ConfinementOutcome {
    bool no_new_privileges = false;
    bool system_calls = false;  // the allow-list is in force
    int landlock_abi = 0;       // 0: the file system is not limited
};

// Confines the calling process for the rest of its run (and every thread it
// starts later). Whatever the kernel does not offer is left out and logged
// once, as a sandbox-limited event naming the part and why; the program goes
// on in every case.
ConfinementOutcome Confine(const std::vector<AllowedPath>& paths);

// The parts, for Confine and for tests that confine a process of their own.
bool ForbidNewPrivileges(std::string* why);
// Limits the file system to the paths; the Landlock ABI in force, or 0 with
// why it is not.
int LimitPaths(const std::vector<AllowedPath>& paths, std::string* why);
bool LimitSystemCalls(std::string* why);

}  // namespace sandbox
