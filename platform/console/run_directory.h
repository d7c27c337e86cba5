// The run directory: where every running door offers its node's console,
// and where brltool finds them. Each node has a directory of its own,
// "node<N>", made by the door that runs there; it holds the node's Unix
// socket "socket" and the lock file "lock" that the door holds while it
// runs. A door confined to its own node's directory can neither reach nor
// remove another node's socket or lock.
//
// The door's directory is BRL_RUN when set, else /run/brl where the door may
// create or write it, else $XDG_RUNTIME_DIR/brl, else /tmp/brl-<uid>. A
// directory the door creates is private to its user (0700). A directory the
// sysop made may give a group of sysops access: when it grants its group
// read, write and search (for example root:sysops 2770), the node's
// directory lets that group search it (2710) and the socket is open to the
// group (0770), so its members may watch, but not remove anything.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace console {

// The places tried after BRL_RUN, in order; tests give their own.
struct RunPlaces {
    std::string system_dir = "/run/brl";
    std::string runtime_dir;  // $XDG_RUNTIME_DIR, empty when not set
    std::string temp_dir = "/tmp";
    static RunPlaces FromEnvironment();
};

struct RunDirectory {
    std::string path;           // empty: none can be used
    bool group_access = false;  // members of gid may watch
    gid_t gid = 0;
    std::vector<std::string> notes;  // one line for each place refused, and why
};

// The door's directory: BRL_RUN when set (created 0700 when missing; a
// BRL_RUN that cannot be used is named in a note and the places are tried),
// else the places in order. Whether the directory grants its group access
// is read from its mode.
RunDirectory PrepareRunDirectory(const RunPlaces& places = RunPlaces::FromEnvironment());

// Where a watcher looks, existing directories only: BRL_RUN alone when set;
// else the places (the per-user one under /tmp of this user), and for root
// also every user's $XDG_RUNTIME_DIR/brl (/run/user/*/brl) and /tmp/brl-*.
// A user's place counts only when it is a real directory of that user's
// (/tmp/brl-1001 of uid 1001): anyone may make another's first.
std::vector<std::string> RunDirectoriesToSearch(
    const RunPlaces& places = RunPlaces::FromEnvironment());

// The group-access facts of an existing directory.
RunDirectory DescribeRunDirectory(const std::string& path);

std::string NodeDirectoryPath(const std::string& dir, int node);
std::string NodeSocketPath(const std::string& dir, int node);
std::string NodeLockPath(const std::string& dir, int node);
// The node whose directory has this name in a run directory ("node<N>"),
// or 0 for any other name.
int NodeOfDirectoryName(std::string_view name);
// The node of a socket's path in a run directory ("<dir>/node<N>/socket"),
// or 0 for any other path.
int NodeOfSocketPath(const std::string& dir, std::string_view path);
// The node numbers of the node directories in a directory, ascending.
std::vector<int> NodesIn(const std::string& dir);

// Makes the node's directory in a run directory, or takes the one a door of
// this user left: a real directory of this user's that no one else may
// write, its mode set for the run directory's group rule. False with why.
bool PrepareNodeDirectory(const RunDirectory& dir, int node, std::string* why);

}  // namespace console
