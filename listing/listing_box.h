// The listing box: the bare names of the last day's uploads of one
// conference, packed into centred rows of a 78-column frame drawn with the
// BBS colour codes, then a line with one space and a line with the pause
// character 01h. Both programs write exactly the same text; only the sink
// differs (the bulletin file, or the caller and the local screen).
#pragma once

#include <cstdint>

#include "listing/listing_config.h"
#include "listing/upload_log.h"
#include "platform/dos/files.h"
#include "platform/dos/text.h"

namespace listing {

// Where the listing goes. Every text is at most 255 characters.
class ListingSink {
  public:
    virtual ~ListingSink() = default;
    // Writes the text as it is.
    virtual void WriteText(const dos::Text& text) = 0;
    // Writes the text and a line end.
    virtual void WriteLine(const dos::Text& text) = 0;
};

// A sink writing to an open DOS text file; a failed write ends the program
// with its DOS number, naming the file.
class TextFileSink : public ListingSink {
  public:
    TextFileSink(dos::TextWriter& file, const dos::Text& name) : file_(file), name_(name) {}
    void WriteText(const dos::Text& text) override;
    void WriteLine(const dos::Text& text) override;

  private:
    dos::TextWriter& file_;
    dos::Text name_;
};

// The two ways of centring a name row: the row the scan writes when the next
// name no longer fits puts an odd space before the names, the closing row
// after them.
enum class RowForm { kInScan, kClosing };

// Writes a name row of the pending names.
void WriteNameRow(ListingSink& sink, const ListingConfig& config, const dos::Text& pending,
                  RowForm form);

// Opens the upload log of config.Path into log (failing before any line is
// written), then writes the whole box for the selected conference and returns
// how many uploads it listed. The log is left open for the calling flow to
// close at its end.
int WriteListingBox(ListingSink& sink, const ListingConfig& config, std::int16_t conference,
                    UploadLog& log);

}  // namespace listing
