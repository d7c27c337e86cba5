// The watcher's side of the node consoles: finding the running doors in the
// run directories and asking each who is on it (brltool who), and watching
// one on this terminal with the sysop's keys (brltool watch).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/console/console_protocol.h"

namespace host {

struct DoorOnNode {
    std::string socket_path;
    console::Info info;
};

struct DoorList {
    std::vector<DoorOnNode> doors;   // by run directory, then node
    std::vector<std::string> notes;  // doors found that this user may not watch
};

// Asks every door in the run directories (RunDirectoriesToSearch). The
// socket of a door that is gone (killed) is removed when its lock shows
// that nobody holds the node; it is never listed.
DoorList ListDoors();

// The user's name, or the number when it has none.
std::string UserName(uid_t uid);

// The sysop's key that leaves a watched door: Ctrl-].
constexpr std::uint32_t kLeaveKey = 0x1D;
constexpr const char* kLeaveKeyName = "Ctrl-]";

// Shows the node's door on this terminal until the leave key or the door's
// end, with the keys typed going to the door when this watcher holds them.
// Says on one line before attaching which key leaves, and after the end how
// the visit ended. Returns the exit status: 0 after leaving and after the
// door's end, 1 when the node cannot be watched (the reason on standard
// error) or the connection broke off.
int WatchNode(int node);

}  // namespace host
