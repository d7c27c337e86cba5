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
// which are reported on the local console only). before_first_byte, when
// given, runs once, with the settings the flow read from BRL.CFG (none when
// it is missing): once the flow has read the BBS's files by name (BRL.CFG,
// the node files) and before the caller gets the first byte of the logo
// (or before the report of a missing BRL.CFG or logo), so that a caller who
// stops reading never holds the door before it has run.
void RunDoorFlow(const char* node_argument,
                 void (*before_first_byte)(const listing::ListingConfig& config) = nullptr);

// Runs what before_first_byte still has to do, at once: a pause in the logo,
// or a logo larger than the output's buffer, waits for the caller, who must
// get in then (the door holds the caller's input until it has run).
void BeforeWaitingForTheCaller();

}  // namespace door
