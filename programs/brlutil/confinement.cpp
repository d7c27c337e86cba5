#include "programs/brlutil/confinement.h"

#include <vector>

#include "platform/sandbox/confinement.h"
#include "platform/sandbox/program_paths.h"

namespace brlutil {

void ConfineBulletinRun(const listing::ListingConfig& config) {
    if (!host::ConfinementWanted()) return;
    std::vector<host::AllowedPath> paths = host::BbsReadPaths();
    host::AddListingDirectories(paths, config.Path.view(), config.Logo.view());
    host::AddLogFile(paths);
    host::Confine(paths);
}

}  // namespace brlutil
