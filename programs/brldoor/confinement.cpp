#include "programs/brldoor/confinement.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/node_files.h"
#include "bbs/upload_entry.h"
#include "door/door_state.h"
#include "door/heartbeat.h"
#include "door/write_back.h"
#include "listing/listing_config.h"
#include "platform/console/console_server.h"
#include "platform/dos/event_log.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/lines/line_fd.h"
#include "platform/sandbox/confinement.h"
#include "platform/sandbox/keeper.h"
#include "platform/sandbox/program_paths.h"
#include "terminal/text_utils.h"

namespace door {
namespace {

using bbs::DropFileRecord;
using sandbox::AllowedPath;
using sandbox::DirectoryOf;
using sandbox::HostPathOf;
using sandbox::PathUse;

std::vector<sandbox::RecordField> WrittenBackFields() {
    std::vector<sandbox::RecordField> fields;
    for (const bbs::RecordField& f : DropFileRecord::kWrittenBack)
        fields.push_back({f.offset, f.Span()});
    return fields;
}

// The keys a sysop can press in a second, at most, PgUp and PgDn among
// them (a typematic rate), and those typed ahead before the first second.
constexpr std::int64_t kSysopKeysPerSecond = 30;
constexpr std::int64_t kSysopKeysAhead = 60;

std::int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int32_t TimeAllowanceOf(const std::vector<std::uint8_t>& record) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t{record[DropFileRecord::kTimeAllowance.offset + i]} << (8 * i);
    return static_cast<std::int32_t>(v);
}

void SetTimeAllowanceOf(std::vector<std::uint8_t>& record, std::int32_t seconds) {
    const auto v = static_cast<std::uint32_t>(seconds);
    for (int i = 0; i < 4; ++i)
        record[DropFileRecord::kTimeAllowance.offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// In the keeper: the time allowance written back is what the BBS gave, less
// the visit's time, within what the sysop's keys could have added or taken
// since the start; a value beyond that is put back to the bound.
bool CheckWrittenBack(std::vector<std::uint8_t>& record, const sandbox::KeeperSetup& setup) {
    const std::int64_t given = TimeAllowanceOf(setup.record);
    const std::int64_t seconds =
        std::max<std::int64_t>(0, (MonotonicMs() - setup.started_ms) / 1000);
    const std::int64_t keys = kSysopKeysAhead + kSysopKeysPerSecond * (seconds + 1);
    const std::int64_t most = ClampToSeconds(given + keys * kTimeKeySeconds);
    const std::int64_t least = ClampToSeconds(given - seconds - 1 - keys * kTimeKeySeconds);
    const std::int64_t asked = TimeAllowanceOf(record);
    if (asked > most || asked < least)
        SetTimeAllowanceOf(record, static_cast<std::int32_t>(std::clamp(asked, least, most)));
    return true;
}

// In the visit: the write-back's fields, to the keeper.
dos::IoResult WriteBackThroughKeeper(const DropFileRecord& record) {
    std::vector<sandbox::FieldBytes> fields;
    for (const sandbox::RecordField& f : WrittenBackFields()) {
        const auto* at = record.Bytes().data() + f.offset;
        fields.push_back({f, std::vector<std::uint8_t>(at, at + f.width)});
    }
    return {sandbox::AskWriteBack(fields), dos::Operation::kCreate};
}

std::string capture_host_path;

// In the visit: the one file it still writes, the capture file, opened by
// the keeper.
int OpenWrittenFile(const std::string& host_path, int flags, int* fd) {
    if (host_path != capture_host_path) return dos::kAccessDenied;
    return sandbox::AskOpenCapture(flags, fd);
}

std::string DropFileName() {
    return std::string(
        bbs::DropFileName(TheDoor.NodeConfig.DropPath(), terminal::IntToText(TheDoor.NodeNumber))
            .view());
}

// What the keeper may reach: the drop file's directory (the write-back, its
// temporary and leftovers), the capture file, the log, the node's files in
// the run directory, and the BBS's directories to find names case-blind.
std::vector<AllowedPath> KeeperPaths() {
    const auto& d = TheDoor;
    std::vector<AllowedPath> paths = sandbox::BbsReadPaths();
    paths.push_back({HostPathOf(d.SystemPath.view()), PathUse::kRead});
    const std::string drop = HostPathOf(DropFileName());
    if (!drop.empty()) {
        std::string real = drop;
        if (char* resolved = realpath(drop.c_str(), nullptr)) {
            real = resolved;
            free(resolved);
        }
        paths.push_back({DirectoryOf(real), PathUse::kReplace});
    }
    sandbox::AddWrittenFile(paths, capture_host_path);
    sandbox::AddLogFile(paths);
    sandbox::AddSyslogSocket(paths);
    // The node's socket and lock, and its directory in the run directory.
    for (const std::string& file : console::ConsoleNodeFiles())
        paths.push_back({DirectoryOf(file), PathUse::kSockets});
    std::erase_if(paths, [](const AllowedPath& p) { return p.path.empty(); });
    return paths;
}

sandbox::KeeperSetup Setup(bool confine) {
    const auto& d = TheDoor;
    sandbox::KeeperSetup setup;
    setup.node = d.NodeNumber;
    setup.drop_file = DropFileName();
    setup.record.assign(d.DropFile.Bytes().begin(), d.DropFile.Bytes().end());
    setup.written_back = WrittenBackFields();
    setup.check_record = CheckWrittenBack;
    setup.capture_path = capture_host_path;
    setup.node_files = console::ConsoleNodeFiles();
    setup.paths = KeeperPaths();
    setup.confine = confine;
    setup.started_ms = MonotonicMs();
    return setup;
}

// What the flow still reads once it may name no file: the logo and the
// upload log, wherever they lie; the time zone.
void KeepWhatTheFlowReads(const listing::ListingConfig& config) {
    tzset();
    if (!config.Logo.empty()) (void)dos::KeepForReading(config.Logo.view());
    (void)dos::KeepForReading(bbs::UploadLogName(config.Path).view());
    const dos::Text capture = CaptureFileName();
    dos::KeepName(capture.view());
    capture_host_path = HostPathOf(capture.view());
}

}  // namespace

void ConfineVisit(const listing::ListingConfig& config) {
    const bool confine = sandbox::ConfinementWanted();
    if (confine) {
        KeepWhatTheFlowReads(config);
        // What the start-up freed goes back to the system before the keeper
        // is made, so that neither process keeps a copy of it.
        malloc_trim(0);
        std::string why;
        if (sandbox::StartKeeper(Setup(confine), &why)) {
            WriteDropFileThrough(WriteBackThroughKeeper);
            dos::RefuseOpenByName(OpenWrittenFile);
            sandbox::Confine({}, sandbox::Profile::kVisit);
        } else {
            // Without a keeper the visit keeps the keeper's rights itself.
            dos::LogEvent(dos::LogLevel::kWarning, "sandbox-limited",
                          {{"part", "keeper"}, {"why", why}});
            sandbox::Confine(KeeperPaths(), sandbox::Profile::kKeeper);
        }
    }
    lines::HoldCallerInput(false);
}

}  // namespace door
