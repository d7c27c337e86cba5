#include "programs/brlutil/confinement.h"

#include <time.h>

#include <vector>

#include "bbs/upload_entry.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/sandbox/confinement.h"
#include "platform/sandbox/program_paths.h"

namespace brlutil {

void ConfineBulletinRun(const listing::ListingConfig& config) {
    if (!sandbox::ConfinementWanted()) return;
    // The time zone, the logo and the upload log wherever they lie (a zone
    // file outside /usr/share/zoneinfo, a symbolic link out of the drives):
    // read now, kept for the rest of the run.
    tzset();
    if (!config.Logo.empty()) (void)dos::KeepForReading(config.Logo.view());
    (void)dos::KeepForReading(bbs::UploadLogName(config.Path).view());
    std::vector<sandbox::AllowedPath> paths = sandbox::BbsReadPaths();
    sandbox::AddListingDirectories(paths, config.Path.view(), config.Logo.view());
    sandbox::AddLogFile(paths);
    // Whom a failure report names as brlutil's user ("user bbs (uid 1002)"),
    // while the user database may still be read.
    dos::RunningUser();
    sandbox::Confine(paths, sandbox::Profile::kBulletin);
}

}  // namespace brlutil
