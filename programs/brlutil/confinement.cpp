#include "programs/brlutil/confinement.h"

#include <vector>

#include "platform/dos/names.h"
#include "platform/sandbox/confinement.h"
#include "platform/sandbox/program_paths.h"

namespace brlutil {

void ConfineBulletinRun(const listing::ListingConfig& config) {
    if (!sandbox::ConfinementWanted()) return;
    std::vector<sandbox::AllowedPath> paths = sandbox::BbsReadPaths();
    sandbox::AddListingDirectories(paths, config.Path.view(), config.Logo.view());
    sandbox::AddLogFile(paths);
    // Whom a failure report names as brlutil's user ("user bbs (uid 1002)"),
    // while the user database may still be read.
    dos::RunningUser();
    sandbox::Confine(paths);
}

}  // namespace brlutil
