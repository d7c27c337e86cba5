// The system calls a confined program may still make, in one table, each
// with the reason it is there; and what becomes of every other call.
//
// Two verdicts for what is not allowed:
//  - kill: calls nothing in the rest of a run makes, by any path of the C
//    library, and that only an intruder would try: running a program,
//    tracing or reading another process, mounting, loading kernel code,
//    namespaces, keys, the clock. The process ends at once with SIGSYS.
//  - fail: everything else fails with an error (EPERM unless the table says
//    otherwise), so that a path of the C library nobody foresaw ends in an
//    error the program already handles (a file that cannot be opened, a
//    note that is not written) rather than a dead node.
// Calls of another architecture's ABI (32-bit int 80h calls on x86-64) kill.
//
// Each profile (confinement.h) then takes some calls of the common list
// away: its overrides below say which and why.
//
// The filters are put together here in libseccomp's terms when the programs
// are built (filter_compiler.cpp writes them out as BPF), so a program loads
// its compiled filter at once (filter_loader.cpp) and never links libseccomp.
#include "platform/sandbox/system_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <span>

namespace sandbox {
namespace {

enum class Verdict { kAllow, kKill, kFail };

struct Call {
    const char* name;
    Verdict verdict;
    int error;  // for kFail
};

// Unconditional verdicts. Calls allowed only with some arguments follow in
// AddArgumentRules.
constexpr Call kCalls[] = {
    // Reading and writing what is open: the caller's line, the sysop's
    // terminal, the node's console, the files of the visit.
    {"read", Verdict::kAllow, 0},
    {"write", Verdict::kAllow, 0},
    {"readv", Verdict::kAllow, 0},
    {"writev", Verdict::kAllow, 0},   // syslog(3), stdio
    {"pread64", Verdict::kAllow, 0},  // records read whole at an offset
    {"pwrite64", Verdict::kAllow, 0},
    {"lseek", Verdict::kAllow, 0},
    {"close", Verdict::kAllow, 0},
    {"fsync", Verdict::kAllow, 0},  // the drop file's write-back, synced before its rename
    {"fdatasync", Verdict::kAllow, 0},
    {"ftruncate", Verdict::kAllow, 0},  // the drop file rewritten in place
    {"fcntl", Verdict::kAllow, 0},      // blocking modes put back, descriptors duplicated
    {"flock", Verdict::kAllow, 0},      // the node's lock, the write-back's temporary
    {"dup", Verdict::kAllow, 0},
    {"dup3", Verdict::kAllow, 0},

    // Files by name. Which names, and what for, is Landlock's to decide.
    {"openat", Verdict::kAllow, 0},
    {"open", Verdict::kAllow, 0},  // the sanitizer runtime's own opens
    {"newfstatat", Verdict::kAllow, 0},
    {"fstat", Verdict::kAllow, 0},
    {"stat", Verdict::kAllow, 0},
    {"lstat", Verdict::kAllow, 0},
    {"statx", Verdict::kAllow, 0},
    {"access", Verdict::kAllow, 0},  // BRL.CFG and the logo looked for
    {"faccessat", Verdict::kAllow, 0},
    {"faccessat2", Verdict::kAllow, 0},
    {"readlink", Verdict::kAllow, 0},  // a drop file behind a symbolic link (realpath)
    {"readlinkat", Verdict::kAllow, 0},
    {"getcwd", Verdict::kAllow, 0},
    {"getdents64", Verdict::kAllow, 0},  // DOS names matched case-blind; leftovers found
    {"rename", Verdict::kAllow, 0},      // the write-back's temporary put over the drop file
    {"renameat", Verdict::kAllow, 0},
    {"renameat2", Verdict::kAllow, 0},
    {"unlink", Verdict::kAllow, 0},  // the temporary, the node's socket and lock at the end
    {"unlinkat", Verdict::kAllow, 0},
    {"rmdir", Verdict::kAllow, 0},   // the node's directory in the run directory, at the end
    {"fchmod", Verdict::kAllow, 0},  // the new drop file keeps the old one's mode and owner
    {"fchown", Verdict::kAllow, 0},
    {"umask", Verdict::kAllow, 0},  // the mode of a drop file made new

    // Sockets already made: the caller's, the console's watchers, syslog's.
    {"recvfrom", Verdict::kAllow, 0},
    {"recvmsg", Verdict::kAllow, 0},
    {"sendto", Verdict::kAllow, 0},
    {"sendmsg", Verdict::kAllow, 0},
    {"sendmmsg", Verdict::kAllow, 0},
    {"shutdown", Verdict::kAllow, 0},    // a watcher let go (never the BBS's handle)
    {"getsockopt", Verdict::kAllow, 0},  // a watcher's credentials
    {"setsockopt", Verdict::kAllow, 0},  // socket options put back as found
    {"getsockname", Verdict::kAllow, 0},
    {"getpeername", Verdict::kAllow, 0},
    {"accept", Verdict::kAllow, 0},  // a watcher attaching to the node's console
    {"accept4", Verdict::kAllow, 0},
    {"connect", Verdict::kAllow, 0},  // syslog(3) reconnecting to /dev/log (Unix sockets only)
    {"bind", Verdict::kFail, EACCES},
    {"listen", Verdict::kFail, EACCES},

    // Waiting: the idle poll, the tick timer, the short sleeps.
    {"poll", Verdict::kAllow, 0},
    {"ppoll", Verdict::kAllow, 0},
    {"select", Verdict::kAllow, 0},
    {"pselect6", Verdict::kAllow, 0},
    {"nanosleep", Verdict::kAllow, 0},
    {"clock_nanosleep", Verdict::kAllow, 0},
    {"clock_gettime", Verdict::kAllow, 0},  // outside the vDSO (faketime, old kernels)
    {"clock_getres", Verdict::kAllow, 0},
    {"gettimeofday", Verdict::kAllow, 0},
    {"time", Verdict::kAllow, 0},

    // Signals: SIGHUP, SIGTERM, SIGINT and SIGWINCH handled, the door's own
    // SIGHUP raised on a hung-up terminal.
    {"rt_sigaction", Verdict::kAllow, 0},
    {"rt_sigprocmask", Verdict::kAllow, 0},
    {"rt_sigreturn", Verdict::kAllow, 0},
    {"rt_sigpending", Verdict::kAllow, 0},
    {"rt_sigsuspend", Verdict::kAllow, 0},
    {"rt_sigtimedwait", Verdict::kAllow, 0},
    {"sigaltstack", Verdict::kAllow, 0},
    {"restart_syscall", Verdict::kAllow, 0},

    // Memory: the heap and the C++ runtime's allocations (never executable,
    // see AddArgumentRules).
    {"brk", Verdict::kAllow, 0},
    {"munmap", Verdict::kAllow, 0},
    {"mremap", Verdict::kAllow, 0},
    {"madvise", Verdict::kAllow, 0},

    // The process asking about itself.
    {"getpid", Verdict::kAllow, 0},
    {"gettid", Verdict::kAllow, 0},
    {"getppid", Verdict::kAllow, 0},
    {"getuid", Verdict::kAllow, 0},
    {"geteuid", Verdict::kAllow, 0},
    {"getgid", Verdict::kAllow, 0},
    {"getegid", Verdict::kAllow, 0},
    {"getgroups", Verdict::kAllow, 0},
    {"getresuid", Verdict::kAllow, 0},
    {"getresgid", Verdict::kAllow, 0},
    {"getpgrp", Verdict::kAllow, 0},
    {"getpgid", Verdict::kAllow, 0},
    {"getsid", Verdict::kAllow, 0},
    {"getrlimit", Verdict::kAllow, 0},
    {"getrusage", Verdict::kAllow, 0},
    {"sysinfo", Verdict::kAllow, 0},
    {"uname", Verdict::kAllow, 0},
    {"sched_yield", Verdict::kAllow, 0},
    {"sched_getaffinity", Verdict::kAllow, 0},
    {"futex", Verdict::kAllow, 0},  // the C++ runtime's locks and once-only initialisers
    {"getrandom", Verdict::kAllow, 0},
    {"exit", Verdict::kAllow, 0},
    {"exit_group", Verdict::kAllow, 0},

    // New processes and threads: none in a run. clone3 says "not here", so
    // that the C library would fall back to clone, which fails.
    {"clone3", Verdict::kFail, ENOSYS},

    // What only an intruder would do: the process ends.
    {"execve", Verdict::kKill, 0},
    {"execveat", Verdict::kKill, 0},
    {"ptrace", Verdict::kKill, 0},
    {"process_vm_readv", Verdict::kKill, 0},
    {"process_vm_writev", Verdict::kKill, 0},
    {"pidfd_getfd", Verdict::kKill, 0},
    {"mount", Verdict::kKill, 0},
    {"umount2", Verdict::kKill, 0},
    {"pivot_root", Verdict::kKill, 0},
    {"chroot", Verdict::kKill, 0},
    {"fsopen", Verdict::kKill, 0},
    {"fsconfig", Verdict::kKill, 0},
    {"fsmount", Verdict::kKill, 0},
    {"fspick", Verdict::kKill, 0},
    {"move_mount", Verdict::kKill, 0},
    {"open_tree", Verdict::kKill, 0},
    {"mount_setattr", Verdict::kKill, 0},
    {"init_module", Verdict::kKill, 0},
    {"finit_module", Verdict::kKill, 0},
    {"delete_module", Verdict::kKill, 0},
    {"kexec_load", Verdict::kKill, 0},
    {"kexec_file_load", Verdict::kKill, 0},
    {"bpf", Verdict::kKill, 0},
    {"perf_event_open", Verdict::kKill, 0},
    {"userfaultfd", Verdict::kKill, 0},
    {"setns", Verdict::kKill, 0},
    {"unshare", Verdict::kKill, 0},
    {"open_by_handle_at", Verdict::kKill, 0},
    {"name_to_handle_at", Verdict::kKill, 0},
    {"iopl", Verdict::kKill, 0},
    {"ioperm", Verdict::kKill, 0},
    {"keyctl", Verdict::kKill, 0},
    {"add_key", Verdict::kKill, 0},
    {"request_key", Verdict::kKill, 0},
    {"reboot", Verdict::kKill, 0},
    {"swapon", Verdict::kKill, 0},
    {"swapoff", Verdict::kKill, 0},
    {"acct", Verdict::kKill, 0},
    {"syslog", Verdict::kKill, 0},  // the kernel's log; syslog(3) is a socket
    {"personality", Verdict::kKill, 0},
    {"settimeofday", Verdict::kKill, 0},
    {"clock_settime", Verdict::kKill, 0},
    {"clock_adjtime", Verdict::kKill, 0},
    {"adjtimex", Verdict::kKill, 0},
    {"sethostname", Verdict::kKill, 0},
    {"setdomainname", Verdict::kKill, 0},
    {"vhangup", Verdict::kKill, 0},
    {"quotactl", Verdict::kKill, 0},
};

// The terminal and line controls a visit uses. Anything else on a
// descriptor (TIOCSTI, which would type into the sysop's terminal, among
// them) is refused.
constexpr unsigned long kIoctls[] = {
    TCGETS,     TCSETS,   TCSETSW,  TCSETSF,   // line format, raw mode, put back
    TCSBRK,     TCXONC,   TCFLSH,              // drain, flow, flush
    TIOCMGET,   TIOCMSET, TIOCMBIS, TIOCMBIC,  // modem lines: DTR, RTS, DCD
    TIOCSBRK,   TIOCCBRK,                      // a break on a serial line
    TIOCGWINSZ,                                // the sysop's terminal's size
    TIOCGPGRP,                                 // whether the view's terminal is in the foreground
    FIONREAD,   TIOCOUTQ, FIONBIO,  FIOCLEX,
};

// Calls that kill whatever their arguments: typing into a terminal and the
// virtual console's own controls.
constexpr unsigned long kKilledIoctls[] = {TIOCSTI, TIOCLINUX, TIOCCONS, TIOCSCTTY};

// Groups of calls that a profile takes away from the common list, each
// failing as a refusal of that kind does elsewhere (EACCES where Landlock
// would refuse the name).

// No socket made and no connection: not to another node's console, not to
// a host's socket, not to /dev/log.
constexpr Call kNoNewSockets[] = {
    {"socket", Verdict::kFail, EAFNOSUPPORT},
    {"socketpair", Verdict::kFail, EAFNOSUPPORT},
    {"connect", Verdict::kFail, EACCES},
};
// No connection taken on a socket it holds.
constexpr Call kNoConnectionsTaken[] = {
    {"accept", Verdict::kFail, EACCES},
    {"accept4", Verdict::kFail, EACCES},
};
// No file's mode or owner changed, through a name or a descriptor.
constexpr Call kNoModeOrOwner[] = {
    {"chmod", Verdict::kFail, EPERM},    {"fchmod", Verdict::kFail, EPERM},
    {"fchmodat", Verdict::kFail, EPERM}, {"fchmodat2", Verdict::kFail, EPERM},
    {"chown", Verdict::kFail, EPERM},    {"fchown", Verdict::kFail, EPERM},
    {"lchown", Verdict::kFail, EPERM},   {"fchownat", Verdict::kFail, EPERM},
};
// No name removed or moved.
constexpr Call kNoNameRemoved[] = {
    {"unlink", Verdict::kFail, EACCES},    {"unlinkat", Verdict::kFail, EACCES},
    {"rename", Verdict::kFail, EACCES},    {"renameat", Verdict::kFail, EACCES},
    {"renameat2", Verdict::kFail, EACCES}, {"rmdir", Verdict::kFail, EACCES},
};

// The visit names no file (Landlock refuses every name too), makes no
// socket, connects nowhere (its keeper logs) and changes no file's mode,
// owner or name: everything of that kind it needs, it asks of its keeper.
// It still takes the watchers' connections on its console.
constexpr Call kVisitOwn[] = {
    {"fcntl", Verdict::kFail, EPERM},   // but for its commands in AddArgumentRules
    {"openat", Verdict::kFail, EPERM},  // but to read, in AddArgumentRules
    {"open", Verdict::kFail, EPERM},       {"link", Verdict::kFail, EACCES},
    {"linkat", Verdict::kFail, EACCES},    {"symlink", Verdict::kFail, EACCES},
    {"symlinkat", Verdict::kFail, EACCES}, {"truncate", Verdict::kFail, EACCES},
    {"umask", Verdict::kFail, EPERM},
};

// The keeper: the common list (it writes the drop file back with its mode
// and owner, makes syslog's socket again after a restart of the daemon and
// removes the node's socket and lock), but it takes no connection, listens
// on nothing and changes a mode or an owner only through the descriptor of
// the file it writes.
constexpr Call kKeeperOwn[] = {
    {"chmod", Verdict::kFail, EPERM},    {"fchmodat", Verdict::kFail, EPERM},
    {"chown", Verdict::kFail, EPERM},    {"lchown", Verdict::kFail, EPERM},
    {"fchownat", Verdict::kFail, EPERM},
};

// brlutil once its bulletin is open keeps its log's socket and needs no
// other; it removes no directory.
constexpr Call kBulletinOwn[] = {
    {"rmdir", Verdict::kFail, EACCES},
};

// A profile's calls: the groups it takes away, then its own.
struct Overrides {
    std::span<const Call> groups[5];
};

Overrides OverridesOf(Profile profile) {
    switch (profile) {
        case Profile::kVisit:
            return {{kNoNewSockets, kNoModeOrOwner, kNoNameRemoved, kVisitOwn}};
        case Profile::kKeeper:
            return {{kNoConnectionsTaken, kKeeperOwn}};
        case Profile::kBulletin:
            return {{kNoNewSockets, kNoConnectionsTaken, kNoModeOrOwner, kBulletinOwn}};
        case Profile::kWatcher:
            // brltool watch once attached draws what a door sends, and a door
            // may be a broken-into one: no new socket or connection (a
            // root-only socket of the host), no change of its terminal's or
            // any file's mode or owner (the door's user would read the
            // sysop's keys), no file removed or renamed.
            return {{kNoNewSockets, kNoConnectionsTaken, kNoModeOrOwner, kNoNameRemoved}};
    }
    return {};
}

// Every call a profile overrides, in the order of its groups.
template <typename F>
void ForEachOverride(Profile profile, F&& f) {
    for (std::span<const Call> group : OverridesOf(profile).groups)
        for (const Call& call : group) f(call);
}

const Call* OverrideOf(Profile profile, const char* name) {
    const Call* found = nullptr;
    ForEachOverride(profile, [&](const Call& call) {
        if (found == nullptr && std::strcmp(call.name, name) == 0) found = &call;
    });
    return found;
}

std::uint32_t ActionOf(const Call& call) {
    return call.verdict == Verdict::kAllow  ? SCMP_ACT_ALLOW
           : call.verdict == Verdict::kKill ? SCMP_ACT_KILL_PROCESS
                                            : SCMP_ACT_ERRNO(call.error);
}

// One comparison of a call's argument. libseccomp's SCMP_An macros leave the
// second datum out, which Clang warns of; every field is given here.
constexpr scmp_arg_cmp Arg(unsigned arg, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
    return scmp_arg_cmp{arg, op, a, b};
}

int Resolve(const char* name) {
    return seccomp_syscall_resolve_name(name);
}

bool AddArgumentRules(scmp_filter_ctx ctx, Profile profile, std::uint32_t self_id) {
    bool ok = true;
    auto add = [&](std::uint32_t action, const char* name, unsigned count,
                   const scmp_arg_cmp* args) {
        const int nr = Resolve(name);
        if (nr == __NR_SCMP_ERROR) return;
        ok &= seccomp_rule_add_array(ctx, action, nr, count, args) == 0;
    };
    // Unix sockets only: syslog(3) makes its socket again when the log
    // daemon went away. No network socket: the caller's is open already.
    // A profile that makes no socket at all says so in its overrides.
    if (const Call* own = OverrideOf(profile, "socket")) {
        const int nr = Resolve("socket");
        ok &= seccomp_rule_add(ctx, ActionOf(*own), nr, 0) == 0;
    } else {
        const scmp_arg_cmp unix_only[] = {Arg(0, SCMP_CMP_EQ, AF_UNIX)};
        const scmp_arg_cmp other[] = {Arg(0, SCMP_CMP_NE, AF_UNIX)};
        add(SCMP_ACT_ALLOW, "socket", 1, unix_only);
        add(SCMP_ACT_ERRNO(EAFNOSUPPORT), "socket", 1, other);
    }
    // Memory, never executable: every library is loaded before the
    // confinement, so no code can be added after it.
    for (const char* name : {"mmap", "mprotect"}) {
        const scmp_arg_cmp data[] = {Arg(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)};
        const scmp_arg_cmp code[] = {Arg(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)};
        add(SCMP_ACT_ALLOW, name, 1, data);
        add(SCMP_ACT_ERRNO(EACCES), name, 1, code);
    }
    // Signals to itself (raise, abort); to another process only the null
    // signal, which asks whether it still runs (a write-back's leftovers).
    const auto self = static_cast<scmp_datum_t>(self_id);
    {
        const scmp_arg_cmp to_self[] = {Arg(0, SCMP_CMP_EQ, self)};
        const scmp_arg_cmp null_signal[] = {Arg(1, SCMP_CMP_EQ, 0)};
        add(SCMP_ACT_ALLOW, "kill", 1, to_self);
        add(SCMP_ACT_ALLOW, "kill", 1, null_signal);
        add(SCMP_ACT_ALLOW, "tgkill", 1, to_self);
    }
    // The visit: no descriptor's owner set (F_SETOWN, F_SETOWN_EX) and no
    // signal chosen for it (F_SETSIG), by which SIGIO would reach another
    // process; every other command.
    if (profile == Profile::kVisit) {
        const scmp_arg_cmp below[] = {Arg(1, SCMP_CMP_LT, F_SETOWN)};
        const scmp_arg_cmp get_owner[] = {Arg(1, SCMP_CMP_EQ, F_GETOWN)};
        const scmp_arg_cmp get_signal[] = {Arg(1, SCMP_CMP_EQ, F_GETSIG)};
        const scmp_arg_cmp above[] = {Arg(1, SCMP_CMP_GT, F_SETOWN_EX)};
        add(SCMP_ACT_ALLOW, "fcntl", 1, below);
        add(SCMP_ACT_ALLOW, "fcntl", 1, get_owner);
        add(SCMP_ACT_ALLOW, "fcntl", 1, get_signal);
        add(SCMP_ACT_ALLOW, "fcntl", 1, above);
        // Nothing opened to be written, made or cut, also where the kernel
        // has no Landlock to refuse every name: to read only (what the
        // sanitizer runtime reads of /proc/self), as Landlock refuses.
        for (const auto& [name, flags] : {std::pair{"openat", 2u}, std::pair{"open", 1u}}) {
            const scmp_arg_cmp reading[] = {
                Arg(flags, SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC, O_RDONLY)};
            add(SCMP_ACT_ALLOW, name, 1, reading);
            for (const auto& [mask, value] :
                 {std::pair{O_ACCMODE, O_WRONLY}, std::pair{O_ACCMODE, O_RDWR},
                  std::pair{O_CREAT, O_CREAT}, std::pair{O_TRUNC, O_TRUNC}}) {
                const scmp_arg_cmp writing[] = {Arg(flags, SCMP_CMP_MASKED_EQ,
                                                    static_cast<scmp_datum_t>(mask),
                                                    static_cast<scmp_datum_t>(value))};
                add(SCMP_ACT_ERRNO(EACCES), name, 1, writing);
            }
        }
    }
    // Limits may be read, not set.
    {
        const scmp_arg_cmp read_only[] = {Arg(0, SCMP_CMP_EQ, 0), Arg(2, SCMP_CMP_EQ, 0)};
        add(SCMP_ACT_ALLOW, "prlimit64", 2, read_only);
    }
    // The kernel takes the request as 32 bits, so only those are compared.
    for (unsigned long request : kIoctls) {
        const scmp_arg_cmp args[] = {Arg(1, SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request)};
        add(SCMP_ACT_ALLOW, "ioctl", 1, args);
    }
    for (unsigned long request : kKilledIoctls) {
        const scmp_arg_cmp args[] = {Arg(1, SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request)};
        add(SCMP_ACT_KILL_PROCESS, "ioctl", 1, args);
    }
    return ok;
}

// A build with AddressSanitizer runs its leak check at the end from a thread
// of its own that stops the program with ptrace and reads /proc/self; its
// error reports read /proc/self/maps; its checks of an object's type find
// out whether memory may be read by writing it into a pipe. Only that build
// allows these.
constexpr const char* kSanitizerCalls[] = {
    "clone", "ptrace", "wait4", "prctl",    "set_robust_list",
    "rseq",  "pipe",   "pipe2", "getdents", "process_vm_readv"};

// Every call no rule names fails with EPERM.
constexpr std::uint32_t kDefaultAction = SCMP_ACT_ERRNO(EPERM);

}  // namespace

void FilterDeleter::operator()(void* ctx) const {
    seccomp_release(ctx);
}

Filter BuildSystemCallFilter(const FilterRequest& request, std::string* why) {
    const Profile profile = request.profile;
    Filter ctx(seccomp_init(kDefaultAction));
    if (ctx == nullptr) {
        *why = "libseccomp could not start a filter";
        return nullptr;
    }
    seccomp_attr_set(ctx.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    // The calls are found by a binary search on their numbers rather than
    // one after the other, so that a call that is not cached by the kernel
    // (one whose arguments are looked at) passes a few checks, not a list.
    if (request.binary_tree) seccomp_attr_set(ctx.get(), SCMP_FLTATR_CTL_OPTIMIZE, 2);
    bool ok = true;
    for (const Call& call : kCalls) {
        bool sanitizer_needs = false;
        if (request.sanitizer_runtime)
            for (const char* name : kSanitizerCalls)
                sanitizer_needs |= std::strcmp(name, call.name) == 0;
        if (sanitizer_needs) continue;
        const int nr = Resolve(call.name);
        if (nr == __NR_SCMP_ERROR) continue;  // not a call of this architecture
        const Call* own = OverrideOf(profile, call.name);
        const std::uint32_t action = ActionOf(own != nullptr ? *own : call);
        // libseccomp takes no rule that says what the default says.
        if (action == kDefaultAction) continue;
        ok &= seccomp_rule_add(ctx.get(), action, nr, 0) == 0;
    }
    // Calls of a profile's own that the common list leaves to the default.
    ForEachOverride(profile, [&](const Call& own) {
        bool listed = std::strcmp(own.name, "socket") == 0;
        for (const Call& call : kCalls) listed |= std::strcmp(call.name, own.name) == 0;
        if (listed || ActionOf(own) == kDefaultAction) return;
        const int nr = Resolve(own.name);
        if (nr == __NR_SCMP_ERROR) return;
        ok &= seccomp_rule_add(ctx.get(), ActionOf(own), nr, 0) == 0;
    });
    if (request.sanitizer_runtime)
        for (const char* name : kSanitizerCalls)
            ok &= seccomp_rule_add(ctx.get(), SCMP_ACT_ALLOW, Resolve(name), 0) == 0;
    ok &= AddArgumentRules(ctx.get(), profile, request.self);
    if (!ok) {
        *why = "libseccomp refused a rule of the allow-list";
        return nullptr;
    }
    return ctx;
}

}  // namespace sandbox
