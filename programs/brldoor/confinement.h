// The door's confinement for the rest of the visit, once its start-up has
// read the node files, opened the caller's line and the sysop's view, offered
// the node's console, and the flow has read BRL.CFG; before the caller's
// first byte. The flow's files still read (the logo, the upload log, the time
// zone) are kept open first; the keeper (platform/sandbox/keeper.h) is
// started with what it needs, and the visit keeps no path at all. Lets the
// caller's input in afterwards, confined or not.
#pragma once

#include "listing/listing_config.h"

namespace door {

void ConfineVisit(const listing::ListingConfig& config);

}  // namespace door
