// The door's confinement for the rest of the visit, once its start-up has
// read the node files, opened the caller's line and the sysop's view, and
// offered the node's console: what the visit still touches (the upload log
// and the logo where the flow's settings from BRL.CFG name them), and nothing
// else. Lets the caller's input in afterwards, confined or not.
#pragma once

#include "listing/listing_config.h"

namespace door {

void ConfineVisit(const listing::ListingConfig& config);

}  // namespace door
