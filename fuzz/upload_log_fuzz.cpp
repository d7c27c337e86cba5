// UPLOAD.DAT as any file of at least one record (an empty log ends the
// program by the failure report, as it should): the scan from the newest
// record back must end, and every name it hands on is a bare name.
#include <cstddef>
#include <cstdint>

#include "bbs/upload_entry.h"
#include "fuzz/fuzz_support.h"
#include "listing/upload_log.h"
#include "platform/dos/clock.h"

namespace {

class Check : public listing::UploadVisitor {
  public:
    void Visit(const dos::Text& bare_name, std::int32_t) override {
        if (bare_name.size() > 12) __builtin_trap();
        for (char c : bare_name.view())
            if (c == '\\' || c == ':') __builtin_trap();
        ++visited;
    }
    std::int64_t visited = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes pick the clock's year and day, so the window
    // meets the log's dates across the years.
    static dos::ManualClock clock;
    dos::DateTime now;
    now.year = 1994 + data[0] % 110;
    now.month = 1 + data[1] % 12;
    now.day = 1 + data[1] / 12 % 28;
    now.hour = data[1] % 24;
    clock.Set(now);
    dos::SetClock(&clock);
    data += 2;
    size -= 2;
    if (size < bbs::UploadEntry::kSize) return 0;
    fuzz::PutFile("UPLOAD.DAT", data, size);
    listing::UploadLog log;
    listing::OpenUploadLog(log, dos::Text(fuzz::WorkDir()));
    Check check;
    listing::ScanUploadLog(log, check);
    if (check.visited >= static_cast<std::int64_t>(size / bbs::UploadEntry::kSize))
        __builtin_trap();  // record 0 is never visited
    listing::CloseUploadLog(log);
    return 0;
}
