// The file-system part of the confinement, through Landlock's own system
// calls. Each kernel version (ABI) knows more kinds of access; the ruleset
// handles every kind this kernel knows (and this file), so that what is not
// granted below is refused, and asks for nothing the kernel would reject.
//
// The ABIs and what each added, as the kernel's uapi header numbers them:
//   1  file-system rights bits 0-12 (execute ... make symbolic link)
//   2  REFER (bit 13): moving and linking between directories
//   3  TRUNCATE (bit 14)
//   4  network: TCP bind (bit 0) and connect (bit 1)
//   5  IOCTL_DEV (bit 15): ioctls on devices
//   6  scopes: abstract Unix sockets (bit 0), signals (bit 1)
//   7  restrict_self's audit-log flags, no new right
//   8  restrict_self's thread synchronisation flag, no new right
//   9  RESOLVE_UNIX (bit 16): connecting to a pathname Unix socket
// A kernel newer than that is asked, right by right, which further bits it
// takes (a ruleset handling an unknown bit is refused with EINVAL): the
// visit, which keeps no path, handles them all too.
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dos/unique_fd.h"
#include "platform/sandbox/confinement.h"
#include "platform/sandbox/sanitizer_runtime.h"

namespace sandbox {
namespace {

// Kinds of access newer than the oldest headers we build with.
constexpr std::uint64_t kTruncate = 1ULL << 14;          // ABI 3
constexpr std::uint64_t kIoctlDevice = 1ULL << 15;       // ABI 5
constexpr std::uint64_t kBindTcp = 1ULL << 0;            // ABI 4, network
constexpr std::uint64_t kConnectTcp = 1ULL << 1;         // ABI 4, network
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;        // ABI 6
constexpr std::uint64_t kResolveUnix = 1ULL << 16;       // ABI 9
constexpr int kNewestKnownAbi = 9;

// The ruleset as the newest kernels take it; an older kernel is given only
// the part it knows.
struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};

constexpr std::uint64_t kReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t kReadDir = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t kWriteFile = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr std::uint64_t kMakeFile = LANDLOCK_ACCESS_FS_MAKE_REG;
constexpr std::uint64_t kRemoveFile = LANDLOCK_ACCESS_FS_REMOVE_FILE;

// Every kind of file-system access the kernel of this ABI knows.
std::uint64_t HandledFsAccess(int abi) {
    std::uint64_t all = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1
    if (abi >= 2) all |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) all |= kTruncate;
    if (abi >= 5) all |= kIoctlDevice;
    if (abi >= 9) all |= kResolveUnix;
    return all;
}

// What each use grants. Nothing grants execution, making directories,
// devices, pipes, sockets or links, or moving files between directories.
std::uint64_t Granted(PathUse use) {
    switch (use) {
        case PathUse::kRead:
            return kReadFile | kReadDir;
        case PathUse::kReplace:
            // The drop file's write-back: a temporary made beside it, renamed
            // over it; a rewrite in place, cut to its length; leftovers of a
            // killed door removed.
            return kReadFile | kReadDir | kWriteFile | kMakeFile | kRemoveFile | kTruncate;
        case PathUse::kAppend:
            return kWriteFile | kMakeFile;
        case PathUse::kDevice:
            return kReadFile | kWriteFile | kIoctlDevice;
        case PathUse::kSockets:
            return kReadFile | kWriteFile | kRemoveFile | LANDLOCK_ACCESS_FS_REMOVE_DIR;
        case PathUse::kResolveUnix:
            return kResolveUnix;
    }
    return 0;
}

long CreateRuleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
    return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

long Abi() {
    return CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

// The bits of one field of the ruleset that the kernel takes beyond known.
// The kernel numbers the rights of each field from bit 0 up without a gap,
// so the first one above known that it refuses (EINVAL) ends the search.
std::uint64_t FurtherBits(std::uint64_t known, std::uint64_t RulesetAttr::*field) {
    std::uint64_t further = 0;
    for (int bit = 64 - __builtin_clzll(known | 1); bit < 64; ++bit) {
        RulesetAttr attr{};
        attr.*field = 1ULL << bit;
        const long fd = CreateRuleset(&attr, sizeof attr, 0);
        if (fd < 0) break;
        close(static_cast<int>(fd));
        further |= 1ULL << bit;
    }
    return further;
}

}  // namespace

HandledRights KernelRights() {
    HandledRights rights;
    const long abi = Abi();
    if (abi < 0) return rights;
    rights.abi = static_cast<int>(abi);
    rights.fs = HandledFsAccess(rights.abi);
    if (abi >= 4) rights.net = kBindTcp | kConnectTcp;
    if (abi >= 6) rights.scoped = kScopeAbstractUnix | kScopeSignal;
    if (abi > kNewestKnownAbi) {
        rights.fs |= FurtherBits(rights.fs, &RulesetAttr::handled_access_fs);
        rights.net |= FurtherBits(rights.net, &RulesetAttr::handled_access_net);
        rights.scoped |= FurtherBits(rights.scoped, &RulesetAttr::scoped);
    }
    return rights;
}

int LimitPaths(const std::vector<AllowedPath>& paths, std::string* why, bool every_right) {
    const long abi = Abi();
    if (abi < 0) {
        *why = errno == ENOSYS       ? "the kernel has no Landlock"
               : errno == EOPNOTSUPP ? "Landlock is turned off in this kernel"
                                     : std::strerror(errno);
        return 0;
    }
    // Every right of every kind for the visit, also those newer than this
    // file; for the others what this file knows, so that a right it cannot
    // grant is not taken from them unasked.
    const HandledRights rights =
        every_right ? KernelRights()
                    : HandledRights{static_cast<int>(abi), HandledFsAccess(static_cast<int>(abi)),
                                    abi >= 4 ? kBindTcp | kConnectTcp : 0,
                                    abi >= 6 ? kScopeAbstractUnix | kScopeSignal : 0};
    const std::uint64_t handled = rights.fs;
    RulesetAttr attr{};
    attr.handled_access_fs = handled;
    std::size_t size = sizeof attr.handled_access_fs;
    if (abi >= 4) {
        // No TCP connection made or port bound: the caller's line is open.
        attr.handled_access_net = rights.net;
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        // No signal to a process outside (another node's door), no abstract
        // socket of another program. The visit's signals are the system-call
        // filter's to hold (to itself only, and no owner for a descriptor's
        // SIGIO): the kernel's signal to its keeper when the visit dies, which
        // must end the keeper with it, is sent as the visit's and would be
        // refused by the scope.
        attr.scoped = every_right ? rights.scoped & ~kScopeSignal : rights.scoped;
        size = sizeof attr;
    }
    const dos::UniqueFd ruleset(static_cast<int>(CreateRuleset(&attr, size, 0)));
    if (!ruleset) {
        *why = std::string("the Landlock ruleset was refused: ") + std::strerror(errno);
        return 0;
    }
    std::vector<AllowedPath> all;
    if (!every_right) all = paths;
    // The sanitizer runtime's leak check and reports read the process's own
    // entries in /proc.
    if (kSanitizerRuntime) all.push_back({"/proc/self", PathUse::kRead});
    for (const AllowedPath& allowed : all) {
        const dos::UniqueFd fd(open(allowed.path.c_str(), O_PATH | O_CLOEXEC));
        if (!fd) continue;  // not there: nothing to grant
        struct stat st {};
        landlock_path_beneath_attr rule{};
        rule.parent_fd = fd.get();
        rule.allowed_access = Granted(allowed.use) & handled;
        // A file takes only the kinds of access that apply to files.
        if (fstat(fd.get(), &st) == 0 && !S_ISDIR(st.st_mode))
            rule.allowed_access &= kReadFile | kWriteFile | kTruncate | kIoctlDevice | kResolveUnix;
        syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    }
    const bool limited = syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0;
    if (!limited) *why = std::string("Landlock was refused: ") + std::strerror(errno);
    return limited ? static_cast<int>(abi) : 0;
}

}  // namespace sandbox
