// The door's own work once the start-up has run: the logo and the box of
// the last day's uploads in the caller's conference, to the caller and onto
// the local screen, ending in the pause that waits for Space or Enter.
#pragma once

#include "listing/listing_box.h"
#include "listing/listing_config.h"

namespace door {

// The listing's sink in the door: every text goes through the colour-code
// output, so it reaches the caller in the caller's emulation and the local
// screen in colour.
class DoorSink : public listing::ListingSink {
  public:
    void WriteText(const dos::Text& text) override;
    void WriteLine(const dos::Text& text) override;
};

// Runs the flow; the node argument is used in the file names exactly as
// typed. Returns at the normal end (also after a missing BRL.CFG or logo,
// which are reported on the local console only). shown, when given, runs
// once, with the settings the flow read from BRL.CFG (none when it is
// missing): as soon as the logo has gone to the caller, before the upload log
// is read (or before the report of a missing BRL.CFG or logo), so that
// start-up work that can wait does not keep the caller from the first byte.
void RunDoorFlow(const char* node_argument,
                 void (*shown)(const listing::ListingConfig& config) = nullptr);

// Runs what shown still has to do, at once: a pause in the logo, or a logo
// larger than the output's buffer, waits for the caller, who must get in then
// (the door holds the caller's input until shown has run).
void BeforeWaitingForTheCaller();

}  // namespace door
