#include "programs/brlutil/confinement.h"

#include <string>
#include <vector>

#include "platform/sandbox/confinement.h"
#include "platform/sandbox/program_paths.h"

namespace brlutil {

void ConfineBulletinRun(const listing::ListingConfig& config) {
    if (!host::ConfinementWanted()) return;
    std::vector<host::AllowedPath> paths = host::BbsReadPaths();
    paths.push_back({host::HostPathOf(config.Path.view()), host::PathUse::kRead});
    if (std::string logo = host::HostPathOf(config.Logo.view()); !logo.empty())
        paths.push_back({host::DirectoryOf(logo), host::PathUse::kRead});
    host::AddLogFile(paths);
    host::Confine(paths);
}

}  // namespace brlutil
