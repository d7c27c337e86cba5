// The listing's settings, read from the text file "BRL.CFG" in the current
// directory: where the upload log lies, where the bulletin goes, the logo
// shown ahead of the box and the three colour texts of the box.
//
// A line counts only when it starts with "*" followed by one of the keywords
// below (case as written, colon included); its value is the rest of the line
// exactly, spaces and case kept. A keyword on several lines takes its last
// value, except that an empty "*PATH:" keeps the path there was.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/errors.h"
#include "platform/dos/text.h"

namespace listing {

inline constexpr const char* kListingConfigName = "BRL.CFG";

struct ListingConfig {
    dos::Text Path;    // *PATH:   directory of UPLOAD.DAT; the caller sets the default
    dos::Text Dest;    // *DEST:   the bulletin file brlutil writes ("" = standard output)
    dos::Text Logo;    // *LOGO:   text file shown ahead of the box ("" = none)
    dos::Text Color1;  // *COLOR1: colour codes of the frame
    dos::Text Color2;  // *COLOR2: colour codes of the title and the credits
    dos::Text Color3;  // *COLOR3: colour codes of the names and "No uploads."
};

// True when BRL.CFG is an ordinary file in the current directory. Reads
// nothing.
bool ListingConfigExists();

// Notes for the sysop (standard error, the log) after the messages that say
// BRL.CFG or the logo is missing: where it was looked for on this machine,
// for example
//   BRL.CFG was looked for in /srv/bbs/brl (the current directory)
//   the logo C:\BBS\LOGO.ANS was looked for as /srv/bbs/BBS/LOGO.ANS
// or, for a logo on a drive that is not mapped, the setting to make.
std::string ConfigNotFoundNote();
std::string LogoNotFoundNote(const dos::Text& logo);

// Reads BRL.CFG into the config, whose fields hold their entry values. A file
// that cannot be opened or read ends the program with its DOS number.
void LoadListingConfig(ListingConfig& config);

// Reads BRL.CFG as LoadListingConfig does, but without ending the program:
// the step that failed, with the lines read before it applied.
dos::IoResult ReadListingConfig(ListingConfig& config);

// Applies one line of the file to the config.
void ApplyListingConfigLine(ListingConfig& config, const dos::Text& line);

// The text brought to width: cut when longer; padded with spaces when fill is
// set and it is shorter. A negative width gives the empty text.
dos::Text FitText(const dos::Text& text, std::int16_t width, bool fill);

}  // namespace listing
