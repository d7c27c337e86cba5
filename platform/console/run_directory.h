// The run directory: where every running door offers its node's console
// (a Unix socket "node<N>", beside it the lock file "node<N>.lock" that the
// door holds while it runs), and where brltool finds them.
//
// The door's directory is BRL_RUN when set, else /run/brl where the door may
// create or write it, else $XDG_RUNTIME_DIR/brl, else /tmp/brl-<uid>. A
// directory the door creates is private to its user (0700). A directory the
// sysop made may give a group of sysops access: when it grants its group
// read, write and search (for example root:sysops 2770), the door's sockets
// are open to that group too and its members may watch.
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
std::vector<std::string> RunDirectoriesToSearch(
    const RunPlaces& places = RunPlaces::FromEnvironment());

// The group-access facts of an existing directory.
RunDirectory DescribeRunDirectory(const std::string& path);

std::string NodeSocketPath(const std::string& dir, int node);
std::string NodeLockPath(const std::string& dir, int node);
// The node whose socket has this name in a run directory ("node<N>"), or 0
// for any other name.
int NodeOfSocketName(std::string_view name);
// The node numbers of the sockets and lock files in a directory, ascending.
std::vector<int> NodesIn(const std::string& dir);

}  // namespace console
