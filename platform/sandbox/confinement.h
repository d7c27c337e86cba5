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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// What a path is still used for. A directory's use holds for everything
// beneath it.
enum class PathUse {
    kRead,         // read files and list directories (BRL.CFG's directory, the BBS drives)
    kReplace,      // also create, write, cut, rename and remove files (the drop file's directory)
    kAppend,       // create and write files, nothing else (the capture file's, the log's directory)
    kDevice,       // read and write the device, and its controls (a terminal, /dev/null)
    kSockets,      // read, write and remove files (the run directory: the node's socket and lock)
    kResolveUnix,  // connect to the Unix sockets beneath (syslog's /dev/log)
};

// Whose confinement it is: each has its own system-call profile
// (system_calls.cpp) on top of the common allow-list.
enum class Profile {
    // The door's visit: reads the caller's bytes. Opens nothing by name
    // (Landlock handles every right the kernel knows, with no rule at all),
    // makes no socket and connects nowhere, changes no file's mode or owner,
    // removes and renames nothing. What it needs later it asks of its keeper
    // (keeper.h).
    kVisit,
    // The door's keeper: never reads the caller's bytes; does the few things
    // the visit asks (keeper.h) within the paths it is given.
    kKeeper,
    // brlutil once the bulletin is open: reads the BBS, writes the open
    // bulletin and the log; no socket, no change of mode or owner.
    kBulletin,
    // brltool watch once attached (the console's engineer keeps its list in
    // WatcherOverrides, system_calls.cpp): draws what a door sends.
    kWatcher,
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
// The visit's paths are ignored: it keeps none.
ConfinementOutcome Confine(const std::vector<AllowedPath>& paths, Profile profile);

// The parts, for Confine and for tests that confine a process of their own.
bool ForbidNewPrivileges(std::string* why);
// Limits the file system to the paths; the Landlock ABI in force, or 0 with
// why it is not. With every_right, each right the running kernel knows is
// handled (also those newer than this program) and the paths are ignored:
// nothing is reachable by name.
int LimitPaths(const std::vector<AllowedPath>& paths, std::string* why, bool every_right = false);
bool LimitSystemCalls(Profile profile, std::string* why);

// The Landlock rights the running kernel handles, as found by asking it
// (for tests and the confinement's own log): file-system, network, scopes.
struct HandledRights {
    int abi = 0;
    std::uint64_t fs = 0, net = 0, scoped = 0;
};
HandledRights KernelRights();

}  // namespace sandbox
