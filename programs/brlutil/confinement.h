// brlutil's confinement once the bulletin is created: the rest of the run
// reads the logo and the upload log (opened before, wherever they lie) and writes
// the open bulletin and the log; no socket, no change of a mode or an owner.
#pragma once

#include "listing/listing_config.h"

namespace brlutil {

void ConfineBulletinRun(const listing::ListingConfig& config);

}  // namespace brlutil
