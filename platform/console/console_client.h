// The watcher's side of the node consoles: finding the running doors in the
// run directories and asking each who is on it (brltool who), and watching
// one on this terminal with the sysop's keys (brltool watch).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console_protocol.h"

namespace console {

// A door as the kernel tells of it: info's node is its socket's, its pid
// and uid the process listening there, whatever the door says of itself.
struct DoorOnNode {
    std::string socket_path;
    // False for a door that took the connection but gave no answer before
    // the listing's deadline (stopped, or too busy): info then holds only
    // its node and, where the kernel tells them, its process and user.
    bool answered = true;
    bool stopped = false;  // not answered, and its process is stopped
    protocol::Info info;
};

struct DoorList {
    std::vector<DoorOnNode> doors;  // by run directory, then node
    // Doors found that this user may not watch, and run directories this
    // user cannot read that hold doors.
    std::vector<std::string> notes;
};

// How long a listing waits for the doors' answers, all of them together.
constexpr int kListingWaitMs = 3000;

// Asks every door in the run directories (RunDirectoriesToSearch) at once,
// waiting at most wait_ms in all for their answers. The socket of a door
// that is gone (killed) is removed when its lock shows that nobody holds
// the node; it is never listed.
DoorList ListDoors(int wait_ms = kListingWaitMs);

// The user's name, or the number when it has none.
std::string UserName(uid_t uid);

// A text from a directory name or from a door, as brltool may print it on a
// sysop's terminal: printable ASCII and UTF-8 as they are; every control
// byte, C1 control and byte of a broken sequence as \xNN.
std::string Visible(std::string_view text);

// What a watcher makes of a door's words (brltool watch and who print these):

// Why a door sent this watcher away.
std::string RefusalText(int node, const protocol::Refused& refused);
// The line before the door's page: the node, its caller and line, whose door
// it is when not this user's own (info's uid, as the kernel tells), who holds
// the keys when this watcher does not, and the leave key; all of it Visible.
std::string WatchBanner(int node, const protocol::Info& info, const protocol::Attached& attached);
// One message from the door being watched: a page replaces *latest (a
// malformed one is passed over), the door's ending sets *how and gives true;
// anything else is passed over.
bool TakeDoorMessage(const std::uint8_t* data, std::size_t size,
                     std::optional<protocol::Page>* latest, std::string* how);
// The last line after the door ended, with how it said it ended.
std::string EndedLine(int node, std::string_view how);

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

}  // namespace console
