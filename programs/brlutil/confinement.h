// brlutil's confinement once the bulletin is created: the rest of the run
// reads the logo and the upload log and writes the open bulletin and the log.
#pragma once

#include "listing/listing_config.h"

namespace brlutil {

void ConfineBulletinRun(const listing::ListingConfig& config);

}  // namespace brlutil
