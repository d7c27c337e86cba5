// The confinement tried from a process of the test's own: a child confines
// itself as a program does and then attempts what an intruder would. Each
// attempt runs in a child of its own, since some of them end it.
#include "platform/sandbox/confinement.h"
#include "platform/sandbox/sanitizer_runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/event_log.h"
#include "tests/dos/temp_dir.h"

namespace {

using sandbox::AllowedPath;
using sandbox::PathUse;

// Runs the attempt in a confined child; its wait status.
int RunConfined(const std::vector<AllowedPath>& paths, const std::function<int()>& attempt,
                sandbox::Profile profile = sandbox::Profile::kKeeper) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const sandbox::ConfinementOutcome outcome = sandbox::Confine(paths, profile);
        if (!outcome.no_new_privileges || !outcome.system_calls) _exit(100);
        _exit(attempt());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// An attempt's answer: 0 when the call did what it was asked, else errno.
int Errno(long result) {
    return result >= 0 ? 0 : errno;
}

bool Landlock() {
    static const int abi = [] {
        const pid_t child = fork();
        if (child == 0) {
            std::string why;
            if (!sandbox::ForbidNewPrivileges(&why)) _exit(0);
            _exit(sandbox::LimitPaths({}, &why));
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }();
    return abi > 0;
}

class Confined : public ::testing::Test {
  protected:
    void SetUp() override {
        bbs_.Write("BRL.CFG", "*LOGO:LOGO.ANS\r\n");
        bbs_.Write("NODE1/SXDOOR.1", "drop");
        outside_.Write("secret", "not for callers");
        paths_ = {{bbs_.path(), PathUse::kRead}, {bbs_ / "NODE1", PathUse::kReplace}};
    }
    testutil::TempDir bbs_, outside_;
    std::vector<AllowedPath> paths_;
};

TEST_F(Confined, ForbiddenCallsEndTheProcess) {
    struct Case {
        const char* what;
        std::function<int()> attempt;
    };
    const Case cases[] = {
        {"execve",
         [] {
             char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
             execve("/bin/true", argv, nullptr);
             return 1;
         }},
        {"ptrace", [] { return static_cast<int>(syscall(SYS_ptrace, 0, 0, 0, 0)); }},
        {"mount",
         [] { return static_cast<int>(syscall(SYS_mount, "none", "/mnt", "tmpfs", 0, 0)); }},
        {"typing into a terminal",
         [] {
             char c = 'x';
             return ioctl(0, TIOCSTI, &c);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sanitizer runtime's leak check traces the program itself.
        if (sandbox::kSanitizerRuntime && std::string(c.what) == "ptrace") continue;
        const int status = RunConfined(paths_, c.attempt);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGSYS);
    }
}

TEST_F(Confined, NoNetworkSocketNoExecutableMemoryNoSignalToOthers) {
    const pid_t other = getpid();
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    struct Case {
        const char* what;
        std::function<int()> attempt;
        int error;
    };
    const Case cases[] = {
        {"an IPv4 socket", [] { return Errno(socket(AF_INET, SOCK_STREAM, 0)); }, EAFNOSUPPORT},
        {"an IPv6 socket", [] { return Errno(socket(AF_INET6, SOCK_DGRAM, 0)); }, EAFNOSUPPORT},
        {"a Unix socket (syslog's)", [] { return Errno(socket(AF_UNIX, SOCK_DGRAM, 0)); }, 0},
        {"executable memory",
         [] {
             return Errno(mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                               -1, 0) == MAP_FAILED
                              ? -1
                              : 0);
         },
         EACCES},
        {"memory",
         [] {
             return Errno(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                               -1, 0) == MAP_FAILED
                              ? -1
                              : 0);
         },
         0},
        {"a signal to another process", [other] { return Errno(kill(other, SIGCONT)); }, EPERM},
        // How the write-back tells a killed door's leftovers from a live one's.
        {"asking whether a process has gone", [gone] { return Errno(kill(gone, 0)); }, ESRCH},
        // The sanitizer runtime's leak check starts a process of its own.
        {"a new process", [] { return Errno(fork()); }, sandbox::kSanitizerRuntime ? 0 : EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = RunConfined(paths_, c.attempt);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.error);
    }
}

TEST_F(Confined, FilesOnlyWhereAndAsAllowed) {
    if (!Landlock()) GTEST_SKIP() << "this kernel has no Landlock";
    const std::string secret = outside_ / "secret";
    const std::string made = outside_ / "made";
    const std::string drop = bbs_ / "NODE1/SXDOOR.1";
    const std::string temp = bbs_ / "NODE1/.SXDOOR.1.tmp";
    struct Case {
        const char* what;
        std::function<int()> attempt;
        int error;
    };
    const Case cases[] = {
        {"reading outside", [&] { return Errno(open(secret.c_str(), O_RDONLY)); }, EACCES},
        {"making a file outside",
         [&] { return Errno(open(made.c_str(), O_WRONLY | O_CREAT, 0600)); }, EACCES},
        {"reading BRL.CFG", [&] { return Errno(open((bbs_ / "BRL.CFG").c_str(), O_RDONLY)); }, 0},
        {"writing in a tree only to be read",
         [&] { return Errno(open((bbs_ / "BRL.CFG").c_str(), O_WRONLY)); }, EACCES},
        {"replacing the drop file",
         [&] {
             const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             if (fd < 0) return errno;
             close(fd);
             return Errno(rename(temp.c_str(), drop.c_str()));
         },
         0},
        {"moving the drop file out of its directory",
         [&] { return Errno(rename(drop.c_str(), (bbs_ / "SXDOOR.1").c_str())); }, EACCES},
        {"making a file in a tree only to be read",
         [&] { return Errno(open((bbs_ / "NEW").c_str(), O_WRONLY | O_CREAT, 0600)); }, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = RunConfined(paths_, c.attempt);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.error);
    }
    EXPECT_EQ(access(made.c_str(), F_OK), -1);
}

// The profiles' own refusals: the visit names no file at all, wherever the
// paths it was given lead, makes no socket and changes no mode, owner or
// name; brlutil makes no socket and changes no mode; each keeps the calls
// its work needs.
TEST_F(Confined, EachProfileRefusesWhatItsProgramNeverDoes) {
    using sandbox::Profile;
    const std::string drop = bbs_ / "NODE1/SXDOOR.1";
    const std::string cfg = bbs_ / "BRL.CFG";
    const int landlock_error = Landlock() ? EACCES : 0;
    struct Case {
        const char* what;
        Profile profile;
        std::function<int()> attempt;
        int error;
    };
    const Case cases[] = {
        {"the visit reads a file by name", Profile::kVisit,
         [&] { return Errno(open(cfg.c_str(), O_RDONLY)); }, landlock_error},
        {"the visit makes a Unix socket", Profile::kVisit,
         [] { return Errno(socket(AF_UNIX, SOCK_DGRAM, 0)); }, EAFNOSUPPORT},
        {"the visit connects", Profile::kVisit,
         [] { return Errno(syscall(SYS_connect, 0, nullptr, 0)); }, EACCES},
        {"the visit changes a mode", Profile::kVisit, [] { return Errno(fchmod(0, 0777)); }, EPERM},
        {"the visit changes an owner", Profile::kVisit, [] { return Errno(fchown(1, 0, 0)); },
         EPERM},
        {"the visit removes a file", Profile::kVisit, [&] { return Errno(unlink(drop.c_str())); },
         EACCES},
        {"the visit sets a descriptor's owner", Profile::kVisit,
         [] { return Errno(fcntl(0, F_SETOWN, getppid())); }, EPERM},
        {"the visit reads a descriptor's flags", Profile::kVisit,
         [] { return Errno(fcntl(0, F_GETFL)); }, 0},
        {"brlutil makes a Unix socket", Profile::kBulletin,
         [] { return Errno(socket(AF_UNIX, SOCK_DGRAM, 0)); }, EAFNOSUPPORT},
        {"brlutil changes a mode", Profile::kBulletin, [] { return Errno(fchmod(0, 0777)); },
         EPERM},
        {"brlutil reads BRL.CFG", Profile::kBulletin,
         [&] { return Errno(open(cfg.c_str(), O_RDONLY)); }, 0},
        {"the keeper makes syslog's socket", Profile::kKeeper,
         [] { return Errno(socket(AF_UNIX, SOCK_DGRAM, 0)); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = RunConfined(paths_, c.attempt, c.profile);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.error);
    }
    EXPECT_EQ(access(drop.c_str(), F_OK), 0);
}

// Every right the running kernel knows, as it answers: at ABI 9 and later
// the pathname sockets' right among them.
TEST(LandlockRights, TheKernelsOwnAnswerCoversTheKnownAbis) {
    const sandbox::HandledRights rights = sandbox::KernelRights();
    if (rights.abi == 0) GTEST_SKIP() << "this kernel has no Landlock";
    EXPECT_EQ(rights.fs & 0x1FFF, 0x1FFFu);  // ABI 1
    if (rights.abi >= 9) {
        EXPECT_NE(rights.fs & (1ULL << 16), 0u);
    }
    if (rights.abi >= 6) {
        EXPECT_EQ(rights.scoped & 3, 3u);
    }
    // Contiguous from bit 0, as the kernel numbers them.
    EXPECT_EQ(rights.fs & (rights.fs + 1), 0u);
}

// In a forked child: a filter of its own makes the kernel look as if it had
// no Landlock, before the confinement under test is put on.
void HideLandlock() {
    scmp_filter_ctx older = seccomp_init(SCMP_ACT_ALLOW);
    seccomp_rule_add(older, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || seccomp_load(older) != 0) _exit(100);
}

// Where the kernel has no Landlock (as this process's own filter makes it
// look), the visit's filter alone still opens nothing to be written, made
// or cut, while a read of what it may read goes on.
TEST_F(Confined, WithoutLandlockTheVisitStillWritesNothingByName) {
    const std::string drop = bbs_ / "NODE1/SXDOOR.1";
    const std::string made = outside_ / "made";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        HideLandlock();
        const sandbox::ConfinementOutcome outcome = sandbox::Confine({}, sandbox::Profile::kVisit);
        if (outcome.landlock_abi != 0 || !outcome.system_calls) _exit(101);
        if (Errno(open(drop.c_str(), O_WRONLY)) != EACCES) _exit(1);
        if (Errno(open(drop.c_str(), O_RDWR)) != EACCES) _exit(2);
        if (Errno(open(drop.c_str(), O_RDONLY | O_TRUNC)) != EACCES) _exit(3);
        if (Errno(open(made.c_str(), O_RDONLY | O_CREAT, 0600)) != EACCES) _exit(4);
        if (Errno(openat(AT_FDCWD, made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) != EACCES)
            _exit(5);
        const int fd = open(drop.c_str(), O_RDONLY);
        _exit(fd >= 0 ? 0 : 6);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bbs_.Read("NODE1/SXDOOR.1"), "drop");
    EXPECT_EQ(access(made.c_str(), F_OK), -1);
}

// A kernel without Landlock (as this process's own filter makes it look):
// the rest of the confinement is put on, and the log says once what is
// missing and why.
TEST_F(Confined, AKernelWithoutLandlockIsLoggedAndTheRestHolds) {
    const std::string log = outside_ / "brl.log";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        HideLandlock();
        setenv("BRL_LOG", log.c_str(), 1);
        dos::OpenEventLog("brldoor");
        const sandbox::ConfinementOutcome outcome =
            sandbox::Confine(paths_, sandbox::Profile::kKeeper);
        if (outcome.landlock_abi != 0 || !outcome.system_calls) _exit(101);
        _exit(socket(AF_INET, SOCK_STREAM, 0) < 0 && errno == EAFNOSUPPORT ? 0 : 102);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string said = outside_.Read("brl.log");
    EXPECT_NE(said.find("sandbox-limited part=landlock why=\"the kernel has no Landlock\"\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("sandbox-limited", said.find("sandbox-limited") + 1), std::string::npos)
        << said;
}

}  // namespace
