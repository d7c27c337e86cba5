/*
 * Picks the compiled program for a profile, writes the running process's id into it and installs
 * it with one seccomp call. LimitSystemCalls takes the id from getpid, so it has to run in the
 * process being confined, after any fork.
 */
#include "platform/sandbox/filter_loader.h"

#include <errno.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/sandbox/compiled_filters.h"
#include "platform/sandbox/confinement.h"
#include "platform/sandbox/sanitizer_runtime.h"

namespace sandbox {

std::vector<sock_filter> CompiledFilter(Profile profile, bool sanitizer_runtime,
                                        std::uint32_t self) {
    for (const compiled::Program& p : compiled::kPrograms) {
        if (p.profile != static_cast<int>(profile) || p.sanitizer_runtime != sanitizer_runtime)
            continue;
        std::vector<sock_filter> code(p.code, p.code + p.length);
        // The tables are constant, so the id is set in the copy; places left alone would compare
        // with the id used at build time.
        for (std::uint16_t i = 0; i < p.self_count; ++i) code[p.self[i]].k = self;
        return code;
    }
    return {};
}

bool LimitSystemCalls(Profile profile, std::string* why) {
    std::vector<sock_filter> code =
        CompiledFilter(profile, kSanitizerRuntime, static_cast<std::uint32_t>(getpid()));
    if (code.empty()) {
        *why = "this build holds no filter for the profile";
        return false;
    }
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // The filter applies to every thread, also those started later.
    const long result =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program);
    if (result == 0) return true;
    // With TSYNC a positive result is the id of a thread that could not be synchronised, and errno
    // says nothing then.
    if (result > 0) {
        *why = "thread " + std::to_string(result) + " could not take the filter";
    } else if (errno == EINVAL || errno == ENOSYS) {
        *why = "the kernel has no seccomp filters";
    } else {
        *why = std::string("the filter was refused: ") + std::strerror(errno);
    }
    return false;
}

}  // namespace sandbox
