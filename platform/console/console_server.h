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
// No peer can crowd out another: each user may hold a few connections, a
// connection that has not asked to watch within a few seconds is let go,
// and keys come in at most at a key-repeat's pace. Every attach and detach
// goes to the visit log (watch-attach, watch-detach).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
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
    std::string line;       // tty, socket, telnet, stdio or local
    bool recorded = false;  // the visit is being recorded (BRL_RECORD)
};
using ConsoleFactsSource = ConsoleFacts (*)();

struct ConsoleOptions {
    int frame_interval_ms = 10;  // at most one page a watcher per interval
    // A connection that has not asked to watch by then is let go.
    int hello_timeout_ms = 3000;
    // Keys the holder may type at once, and how many a second come in after
    // that (a held key repeats about 30 times a second); more are dropped.
    int key_burst = 64;
    int keys_per_second = 40;
    // The clock the limits are kept by.
    std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
};

// The door running on a node, from the kernel (the holder of its lock).
struct NodeHolder {
    pid_t pid = 0;
    uid_t uid = 0;
};

// Takes the node for this door: its directory in dir and its lock, held
// until CloseConsole. A node whose lock another running door holds is left
// to it: kHeld, with that door's process when the kernel tells it.
// kUnavailable when the run directory cannot be used (why says so); the
// door may still run, unwatched.
struct NodeClaim {
    enum class Result { kTaken, kHeld, kUnavailable } result = Result::kUnavailable;
    std::optional<NodeHolder> holder;
    std::string why;
};
NodeClaim ClaimNode(int node, const RunDirectory& dir);

// The line a second door on a node is refused with, naming the running one.
std::string SecondDoorRefusal(int node, const NodeClaim& claim);

// Starts listening on the node's socket in dir (see PrepareRunDirectory),
// claiming the node first unless ClaimNode did: a socket left by a door
// that was killed is replaced; a node whose lock a running door holds is
// left to it. Registers the close with the exit chain and a pump with the
// machine. Returns the lines to tell the sysop when the console cannot be
// offered (empty when it listens); the door goes on either way. Offered
// again for the same node, it keeps its socket and watchers and takes the
// new facts and options.
std::vector<std::string> OfferConsole(int node, ConsoleFactsSource facts, const RunDirectory& dir,
                                      const ConsoleOptions& options = {});

// While the door waits for its caller (a listen: line) it is listed as
// waiting, and its watchers are shown a page that says so in place of the
// PC's blank screen; keys they type meanwhile are dropped.
void NoteWaitingForCaller(bool waiting);

// Serves the watchers while the door waits outside the machine (for its
// caller): the console's descriptors to poll, the turn after the poll, and
// when it must come at the latest.
void AddConsolePollFds(std::vector<pollfd>& fds);
void ServeConsole();
std::chrono::steady_clock::time_point ConsoleDeadline();

// How the visit ended, for the watchers' last line ("the caller hung up").
void NoteVisitEnding(std::string_view how);

// Sends every watcher the last page and how the visit ended (waiting at most
// a tenth of a second in all, and not for a watcher that was already behind),
// then closes the connections and removes the socket, its lock file and the
// node's directory. Idempotent; on the exit chain.
void CloseConsole();

// The socket's path while the console is offered, else empty.
std::string ConsoleSocketPath();

// The node's files in the run directory (its socket and lock) while the
// console is offered: what the door's keeper removes at the end.
std::vector<std::string> ConsoleNodeFiles();

// Counts of what the console did; for tests and benchmarks.
struct ConsoleCounters {
    std::uint64_t pages_built = 0;   // distinct pages encoded
    std::uint64_t pages_sent = 0;    // pages handed to a watcher's socket
    std::uint64_t refused = 0;       // connections sent away
    std::uint64_t keys = 0;          // key words taken from the key holder
    std::uint64_t keys_dropped = 0;  // beyond the pace keys may come at
    std::uint64_t idle_dropped = 0;  // connections that asked for nothing in time
};
ConsoleCounters ConsoleCountersNow();

}  // namespace console
