// The file-system part of the confinement, through Landlock's own system
// calls. Each kernel version knows more kinds of access; the ruleset handles
// every kind this kernel knows (and this file), so that what is not granted
// below is refused, and asks for nothing the kernel would reject.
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
            return kReadFile | kWriteFile | kRemoveFile;
    }
    return 0;
}

long CreateRuleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
    return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

}  // namespace

int LimitPaths(const std::vector<AllowedPath>& paths, std::string* why) {
    const long abi = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 0) {
        *why = errno == ENOSYS       ? "the kernel has no Landlock"
               : errno == EOPNOTSUPP ? "Landlock is turned off in this kernel"
                                     : std::strerror(errno);
        return 0;
    }
    const std::uint64_t handled = HandledFsAccess(static_cast<int>(abi));
    RulesetAttr attr{};
    attr.handled_access_fs = handled;
    std::size_t size = sizeof attr.handled_access_fs;
    if (abi >= 4) {
        // No TCP connection made or port bound: the caller's line is open.
        attr.handled_access_net = kBindTcp | kConnectTcp;
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        // No signal to a process outside (another node's door), no abstract
        // socket of another program.
        attr.scoped = kScopeAbstractUnix | kScopeSignal;
        size = sizeof attr;
    }
    const dos::UniqueFd ruleset(static_cast<int>(CreateRuleset(&attr, size, 0)));
    if (!ruleset) {
        *why = std::string("the Landlock ruleset was refused: ") + std::strerror(errno);
        return 0;
    }
    std::vector<AllowedPath> all = paths;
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
            rule.allowed_access &= kReadFile | kWriteFile | kTruncate | kIoctlDevice;
        syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    }
    const bool limited = syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0;
    if (!limited) *why = std::string("Landlock was refused: ") + std::strerror(errno);
    return limited ? static_cast<int>(abi) : 0;
}

}  // namespace sandbox
