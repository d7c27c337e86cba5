/*
 * Puts a process under its limits in a fixed order: no new privileges, then the paths, then the
 * system calls. The first is a condition for the other two, so its failure ends the attempt; a
 * failure of either later one is logged as an event and the program goes on with what it got.
 */
#include "platform/sandbox/confinement.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos/event_log.h"

namespace sandbox {
namespace {

void NoteLimited(std::string_view part, const std::string& why) {
    dos::LogEvent(dos::LogLevel::kWarning, "sandbox-limited", {{"part", part}, {"why", why}});
}

}  // namespace

bool ConfinementWanted() {
    const char* setting = std::getenv("BRL_SANDBOX");
    const std::string_view value = setting != nullptr ? setting : "";
    if (value == "off") return false;
    // An empty value counts as on without a report. Another one, such as OFF in capitals, is
    // reported and the answer is still true.
    if (!value.empty() && value != "on")
        dos::RefuseSetting("BRL_SANDBOX", value, "off, or on (the default)", "on");
    return true;
}

bool ForbidNewPrivileges(std::string* why) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

ConfinementOutcome Confine(const std::vector<AllowedPath>& paths, Profile profile) {
    ConfinementOutcome outcome;
    std::string why;
    outcome.no_new_privileges = ForbidNewPrivileges(&why);
    if (!outcome.no_new_privileges) {
        // Without it neither Landlock nor a filter may be put on.
        NoteLimited("no-new-privileges", why);
        return outcome;
    }
    outcome.landlock_abi = LimitPaths(paths, &why, profile == Profile::kVisit);
    if (outcome.landlock_abi == 0) NoteLimited("landlock", why);
    // Last: the filter does not allow Landlock's own calls.
    outcome.system_calls = LimitSystemCalls(profile, &why);
    if (!outcome.system_calls) NoteLimited("seccomp", why);
    return outcome;
}

}  // namespace sandbox
