#include "programs/brlutil/confinement.h"

#include <vector>

#include "platform/sandbox/confinement.h"
#include "platform/sandbox/program_paths.h"

namespace brlutil {

void ConfineBulletinRun(const listing::ListingConfig& config) {
    if (!sandbox::ConfinementWanted()) return;
    std::vector<sandbox::AllowedPath> paths = sandbox::BbsReadPaths();
    sandbox::AddListingDirectories(paths, config.Path.view(), config.Logo.view());
    sandbox::AddLogFile(paths);
    sandbox::Confine(paths);
}

}  // namespace brlutil
