// Small upload logs for the listing tests, written as real files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "listing/upload_log.h"
#include "tests/dos/temp_dir.h"

namespace testutil {

struct Upload {
    std::string file_name;
    std::string date;  // MM-DD-YY
    std::string time;  // HH:MM:SS
    std::int32_t conference = 0;
};

inline std::string LogBytes(const std::vector<Upload>& uploads) {
    std::string bytes;
    for (const Upload& u : uploads) {
        bbs::UploadEntry e;
        e.Bytes().fill(0xEE);  // the BBS's own bytes, never read
        e.SetFileName(u.file_name);
        e.SetUploadDate(u.date);
        e.SetUploadTime(u.time);
        e.SetConference(u.conference);
        bytes.append(reinterpret_cast<const char*>(e.Bytes().data()), e.Bytes().size());
    }
    return bytes;
}

// Writes DATA/UPLOAD.DAT under dir; the oldest upload first, as the BBS
// appends them.
inline void WriteLog(const TempDir& dir, const std::vector<Upload>& uploads) {
    dir.Write("DATA/UPLOAD.DAT", LogBytes(uploads));
}

}  // namespace testutil
