#include "platform/console/run_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

namespace console {
namespace {

constexpr const char* kNodePrefix = "node";
constexpr const char* kSocketName = "socket";
constexpr const char* kLockName = "lock";

std::string Why(int err) {
    return std::strerror(err);
}

bool WritableByUs(const std::string& path) {
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Makes the last part of path a directory of our own, 0700, when it is
// missing. True when it is there afterwards (made now or before).
bool MakePrivate(const std::string& path, int* err) {
    if (mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken more than group and others' bits.
        chmod(path.c_str(), 0700);
        return true;
    }
    *err = errno;
    return errno == EEXIST;
}

// A directory the door can use: there (or made), a directory, writable.
bool Usable(const std::string& path, bool create, std::string* why) {
    int err = 0;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) {
            *why = Why(errno);
            return false;
        }
        if (!MakePrivate(path, &err) && err != EEXIST) {
            *why = "cannot create it: " + Why(err);
            return false;
        }
        if (stat(path.c_str(), &st) != 0) {
            *why = Why(errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "not a directory";
        return false;
    }
    if (!WritableByUs(path)) {
        *why = "not writable by this user";
        return false;
    }
    return true;
}

// A directory we made, or found where we would have made it: it must be a
// real directory (not a link to one) owned by us. *st is what lstat saw.
bool OurDirectory(const std::string& path, struct stat* st, std::string* why) {
    if (lstat(path.c_str(), st) != 0) {
        *why = Why(errno);
        return false;
    }
    if (!S_ISDIR(st->st_mode)) {
        *why = "not a directory";
        return false;
    }
    if (st->st_uid != geteuid()) {
        *why = "owned by another user";
        return false;
    }
    return true;
}

// The per-user directory under /tmp, which anyone could have made first:
// it must be a real directory of ours that nobody else may enter.
bool UsablePerUser(const std::string& path, std::string* why) {
    int err = 0;
    if (!MakePrivate(path, &err) && err != EEXIST) {
        *why = "cannot create it: " + Why(err);
        return false;
    }
    struct stat st {};
    if (!OurDirectory(path, &st, why)) return false;
    if ((st.st_mode & 077) != 0) {
        *why = "open to other users (it must be 0700)";
        return false;
    }
    return true;
}

std::string PerUserDir(const RunPlaces& places, uid_t uid) {
    return places.temp_dir + "/brl-" + std::to_string(uid);
}

std::string RuntimeBrl(const RunPlaces& places) {
    return places.runtime_dir.empty() ? std::string() : places.runtime_dir + "/brl";
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> Glob(const std::string& pattern) {
    std::vector<std::string> found;
    glob_t g{};
    if (glob(pattern.c_str(), GLOB_ONLYDIR, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i) found.emplace_back(g.gl_pathv[i]);
    globfree(&g);
    return found;
}

// A real directory (not a link to one) of that user's.
bool OwnedBy(const std::string& path, uid_t uid) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// The user whose place a path is: the number between prefix and suffix.
std::optional<uid_t> UidIn(std::string_view path, std::string_view prefix,
                           std::string_view suffix) {
    if (!path.starts_with(prefix) || !path.ends_with(suffix)) return std::nullopt;
    path.remove_prefix(prefix.size());
    path.remove_suffix(suffix.size());
    if (path.empty() || path.size() > 10 ||
        !std::all_of(path.begin(), path.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<uid_t>(std::strtoul(std::string(path).c_str(), nullptr, 10));
}

}  // namespace

RunPlaces RunPlaces::FromEnvironment() {
    RunPlaces places;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/')
        places.runtime_dir = xdg;
    return places;
}

RunDirectory DescribeRunDirectory(const std::string& path) {
    RunDirectory dir;
    dir.path = path;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        dir.group_access = (st.st_mode & 0070) == 0070;
        dir.gid = st.st_gid;
    }
    return dir;
}

RunDirectory PrepareRunDirectory(const RunPlaces& places) {
    std::vector<std::string> notes;
    std::string why;
    auto chosen = [&notes](const std::string& path) {
        RunDirectory dir = DescribeRunDirectory(path);
        dir.notes = std::move(notes);
        return dir;
    };
    if (const char* run = std::getenv("BRL_RUN"); run != nullptr && *run != '\0') {
        if (Usable(run, true, &why)) return chosen(run);
        notes.push_back(std::string("BRL_RUN=") + run + ": " + why +
                        "; it must name a directory the door can create or write");
    }
    // /run/brl is the system's place: used when it is there and writable, or
    // when the door may make it (as root); a door of another user quietly
    // goes on to its own places.
    if (!places.system_dir.empty() && Usable(places.system_dir, true, &why))
        return chosen(places.system_dir);
    if (const std::string runtime = RuntimeBrl(places);
        !runtime.empty() && IsDirectory(places.runtime_dir)) {
        if (Usable(runtime, true, &why)) return chosen(runtime);
        notes.push_back(runtime + ": " + why);
    }
    const std::string per_user = PerUserDir(places, geteuid());
    if (UsablePerUser(per_user, &why)) return chosen(per_user);
    notes.push_back(per_user + ": " + why);
    RunDirectory none;
    none.notes = std::move(notes);
    return none;
}

std::vector<std::string> RunDirectoriesToSearch(const RunPlaces& places) {
    std::vector<std::string> candidates;
    if (const char* run = std::getenv("BRL_RUN"); run != nullptr && *run != '\0') {
        candidates.emplace_back(run);
    } else {
        candidates.push_back(places.system_dir);
        candidates.push_back(RuntimeBrl(places));
        // A user's own places count only when they are that user's: anyone
        // may make /tmp/brl-<uid> first, with a door of their own in it.
        if (const std::string mine = PerUserDir(places, geteuid()); OwnedBy(mine, geteuid()))
            candidates.push_back(mine);
        if (geteuid() == 0) {
            for (const std::string& d : Glob("/run/user/*/brl"))
                if (const auto uid = UidIn(d, "/run/user/", "/brl"); uid && OwnedBy(d, *uid))
                    candidates.push_back(d);
            const std::string prefix = places.temp_dir + "/brl-";
            for (const std::string& d : Glob(prefix + "*"))
                if (const auto uid = UidIn(d, prefix, ""); uid && OwnedBy(d, *uid))
                    candidates.push_back(d);
        }
    }
    std::vector<std::string> dirs;
    std::set<std::string> seen;
    for (const std::string& c : candidates) {
        if (c.empty() || !IsDirectory(c)) continue;
        char resolved[PATH_MAX];
        const std::string key = realpath(c.c_str(), resolved) != nullptr ? resolved : c;
        if (seen.insert(key).second) dirs.push_back(c);
    }
    return dirs;
}

std::string NodeDirectoryPath(const std::string& dir, int node) {
    return dir + "/" + kNodePrefix + std::to_string(node);
}

std::string NodeSocketPath(const std::string& dir, int node) {
    return NodeDirectoryPath(dir, node) + "/" + kSocketName;
}

std::string NodeLockPath(const std::string& dir, int node) {
    return NodeDirectoryPath(dir, node) + "/" + kLockName;
}

int NodeOfDirectoryName(std::string_view name) {
    if (!name.starts_with(kNodePrefix)) return 0;
    name.remove_prefix(std::strlen(kNodePrefix));
    if (name.empty() || name.size() > 5 || name[0] == '0') return 0;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::atoi(std::string(name).c_str());
}

int NodeOfSocketPath(const std::string& dir, std::string_view path) {
    const std::string prefix = dir + "/";
    const std::string suffix = std::string("/") + kSocketName;
    if (!path.starts_with(prefix) || !path.ends_with(suffix)) return 0;
    path.remove_prefix(prefix.size());
    path.remove_suffix(suffix.size());
    return NodeOfDirectoryName(path);
}

std::vector<int> NodesIn(const std::string& dir) {
    std::set<int> nodes;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return {};
    while (const dirent* entry = readdir(d)) {
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        if (const int node = NodeOfDirectoryName(entry->d_name); node != 0) nodes.insert(node);
    }
    closedir(d);
    return {nodes.begin(), nodes.end()};
}

bool PrepareNodeDirectory(const RunDirectory& dir, int node, std::string* why) {
    const std::string path = NodeDirectoryPath(dir.path, node);
    // Searching is all a group of watchers needs to reach the socket; only
    // the door's user may add or remove anything. The socket takes the
    // directory's group, as the node's directory takes the run directory's.
    const mode_t mode = dir.group_access ? 02710 : 0700;
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        *why = "cannot create it: " + Why(errno);
        return false;
    }
    struct stat st {};
    if (!OurDirectory(path, &st, why)) return false;
    // The umask may have taken bits, and a directory left by a door that
    // was killed keeps the mode and group it had.
    if (dir.group_access && st.st_gid != dir.gid && chown(path.c_str(), -1, dir.gid) != 0) {
        *why = "cannot give it the run directory's group: " + Why(errno);
        return false;
    }
    if ((st.st_mode & 07777) != mode && chmod(path.c_str(), mode) != 0) {
        *why = "cannot set its mode: " + Why(errno);
        return false;
    }
    return true;
}

}  // namespace console
