#include "programs/brldoor/confinement.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bbs/node_files.h"
#include "door/door_state.h"
#include "door/key_dispatcher.h"
#include "listing/listing_config.h"
#include "platform/console/console_server.h"
#include "platform/dos/event_log.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/lines/com_ports.h"
#include "platform/sandbox/confinement.h"
#include "terminal/text_utils.h"

namespace door {
namespace {

using host::AllowedPath;
using host::PathUse;

std::string HostPath(const dos::Text& dos_name) {
    const dos::HostName host = dos::ToHostName(dos_name.view());
    return host.error == 0 && host.kind == dos::NameKind::kFile ? host.path : std::string();
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A file written through the visit (the capture file, the log): the file
// itself when it is there; else its directory, where it may be made.
void AddWrittenFile(std::vector<AllowedPath>& paths, const std::string& path) {
    if (path.empty()) return;
    if (Exists(path))
        paths.push_back({path, PathUse::kDevice});
    else
        paths.push_back({ParentOf(path), PathUse::kAppend});
}

// The upload log's and the logo's directories, as BRL.CFG names them; the
// door flow reads BRL.CFG again for itself and reports what is wrong with it.
void AddListingDirectories(std::vector<AllowedPath>& paths) {
    if (!listing::ListingConfigExists()) return;
    listing::ListingConfig config;
    dos::TextReader reader;
    if (reader.Open(listing::kListingConfigName) != 0) return;
    while (!reader.AtEnd()) {
        dos::Text line;
        if (reader.ReadLine(line) != 0) break;
        listing::ApplyListingConfigLine(config, line);
    }
    reader.Close();
    if (std::string dir = HostPath(config.Path); !dir.empty())
        paths.push_back({dir, PathUse::kRead});
    if (std::string logo = HostPath(config.Logo); !logo.empty())
        paths.push_back({ParentOf(logo), PathUse::kRead});
}

std::vector<AllowedPath> VisitPaths() {
    const auto& d = TheDoor;
    std::vector<AllowedPath> paths;
    // BRL.CFG's directory, and the logo and bulletin names relative to it.
    paths.push_back({".", PathUse::kRead});
    // The BBS's drives: the node files read again, the upload log, the logo.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string drive = dos::GetEnv(std::string("BRL_DRIVE_") + letter);
        if (!drive.empty()) paths.push_back({drive, PathUse::kRead});
    }
    paths.push_back({HostPath(d.SystemPath), PathUse::kRead});
    paths.push_back({HostPath(d.NodeConfig.DataPath()), PathUse::kRead});
    AddListingDirectories(paths);
    // The drop file's write-back: a temporary beside it, renamed over it.
    const std::string drop =
        HostPath(bbs::DropFileName(d.NodeConfig.DropPath(), terminal::IntToText(d.NodeNumber)));
    if (!drop.empty()) {
        std::string real = drop;
        if (char* resolved = realpath(drop.c_str(), nullptr)) {
            real = resolved;
            free(resolved);
        }
        paths.push_back({ParentOf(real), PathUse::kReplace});
    }
    AddWrittenFile(paths, HostPath(CaptureFileName()));
    if (dos::EventLogTarget() == dos::LogTarget::kFile)
        AddWrittenFile(paths, dos::GetEnv("BRL_LOG"));
    // The node's socket and lock, removed at the end.
    const std::string socket = host::ConsoleSocketPath();
    if (!socket.empty()) paths.push_back({ParentOf(socket), PathUse::kSockets});
    // NUL, and the clock's time zone when the zone files change.
    paths.push_back({"/dev/null", PathUse::kDevice});
    paths.push_back({"/etc/localtime", PathUse::kRead});
    paths.push_back({"/usr/share/zoneinfo", PathUse::kRead});
    std::erase_if(paths, [](const AllowedPath& p) { return p.path.empty(); });
    return paths;
}

}  // namespace

void ConfineVisit() {
    if (host::ConfinementWanted()) host::Confine(VisitPaths());
    host::HoldCallerInput(false);
}

}  // namespace door
