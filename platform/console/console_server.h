// The node's console for watchers: every running door listens on its node's
// socket in the run directory, so that the sysop can list the doors
// (brltool who) and attach to any of them (brltool watch) from any terminal,
// also when the door runs headless.
//
// An attached watcher gets the door's whole text page (status lines,
// window, colours, cursor) each time it changes, and the keys it types are
// the sysop's local keys: they go into the BIOS keyboard buffer as the local
// terminal's keys do. One watcher holds the keys; those attached after it
// only watch.
//
// The door never waits for a watcher: the sockets are non-blocking, a page
// a watcher cannot take yet is replaced by the next one (a slow watcher
// skips to the latest page), and a watcher that goes away at any moment is
// simply forgotten. Without a watcher the console costs one descriptor in
// the machine's idle wait and nothing else.
//
// Only the door's own user and root get in, and the members of the run
// directory's group when its mode grants that group access: the peer's
// credentials are checked on every connection, whatever the file modes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/run_directory.h"

namespace console {

// What `brltool who` shows of the visit, read when a watcher asks.
struct ConsoleFacts {
    std::string caller;  // the caller's name (CP437)
    std::int32_t minutes_left = 0;
    std::uint32_t visit_seconds = 0;
    std::string line;  // tty, socket, telnet, stdio or local
};
using ConsoleFactsSource = ConsoleFacts (*)();

struct ConsoleOptions {
    int frame_interval_ms = 10;  // at most one page a watcher per interval
};

// Starts listening on the node's socket in dir (see PrepareRunDirectory): a
// socket left by a door that was killed is replaced; a node whose socket a
// running door holds is left to it. Registers the close with the exit chain
// and a pump with the machine. Returns the lines to tell the sysop when the
// console cannot be offered (empty when it listens); the door goes on
// either way.
std::vector<std::string> OfferConsole(int node, ConsoleFactsSource facts, const RunDirectory& dir,
                                      const ConsoleOptions& options = {});

// How the visit ended, for the watchers' last line ("the caller hung up").
void NoteVisitEnding(std::string_view how);

// Sends every watcher the last page and how the visit ended (waiting at most
// a tenth of a second in all, and not for a watcher that was already behind),
// then closes the connections and removes the socket and its lock file.
// Idempotent; on the exit chain.
void CloseConsole();

// The socket's path while the console is offered, else empty.
std::string ConsoleSocketPath();

// Counts of what the console did; for tests and benchmarks.
struct ConsoleCounters {
    std::uint64_t pages_built = 0;  // distinct pages encoded
    std::uint64_t pages_sent = 0;   // pages handed to a watcher's socket
    std::uint64_t refused = 0;      // connections sent away
    std::uint64_t keys = 0;         // key words taken from the key holder
};
ConsoleCounters ConsoleCountersNow();

}  // namespace console
