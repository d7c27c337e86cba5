// The BBS upload log UPLOAD.DAT: the BBS appends one 151-byte record per
// uploaded file, in its data directory. Dates and times are texts
// ("05-17-96", "21:07:45").
#pragma once

#include <cstdint>
#include <string_view>

#include "bbs/node_record.h"
#include "platform/dos/text.h"

namespace bbs {

// The log's name in a directory: dir\UPLOAD.DAT.
inline dos::Text UploadLogName(const dos::Text& dir) {
    return dir + "\\UPLOAD.DAT";
}

// One record of UPLOAD.DAT. Only the fields below are read.
class UploadEntry : public RawRecord<151> {
  public:
    static constexpr std::size_t kFileName = 0, kFileNameWidth = 60;
    static constexpr std::size_t kUploadDate = 61, kUploadDateWidth = 8;
    static constexpr std::size_t kUploadTime = 70, kUploadTimeWidth = 8;
    static constexpr std::size_t kConference = 141;

    dos::Text FileName() const { return LengthText(kFileName, kFileNameWidth); }
    dos::Text UploadDate() const { return LengthText(kUploadDate, kUploadDateWidth); }
    dos::Text UploadTime() const { return LengthText(kUploadTime, kUploadTimeWidth); }
    // The same fields seen in place in the record.
    std::string_view FileNameView() const { return LengthView(kFileName, kFileNameWidth); }
    std::string_view UploadDateView() const { return LengthView(kUploadDate, kUploadDateWidth); }
    std::string_view UploadTimeView() const { return LengthView(kUploadTime, kUploadTimeWidth); }
    std::int32_t Conference() const { return I32(kConference); }

    void SetFileName(std::string_view s) { SetLengthText(kFileName, kFileNameWidth, s); }
    void SetUploadDate(std::string_view s) { SetLengthText(kUploadDate, kUploadDateWidth, s); }
    void SetUploadTime(std::string_view s) { SetLengthText(kUploadTime, kUploadTimeWidth, s); }
    void SetConference(std::int32_t c) { SetI32(kConference, c); }
};

}  // namespace bbs
