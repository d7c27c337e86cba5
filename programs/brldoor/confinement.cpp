#include "programs/brldoor/confinement.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "bbs/node_files.h"
#include "door/door_state.h"
#include "door/heartbeat.h"
#include "listing/listing_config.h"
#include "platform/console/console_server.h"
#include "platform/lines/line_fd.h"
#include "platform/sandbox/confinement.h"
#include "platform/sandbox/program_paths.h"
#include "terminal/text_utils.h"

namespace door {
namespace {

using sandbox::AllowedPath;
using sandbox::DirectoryOf;
using sandbox::HostPathOf;
using sandbox::PathUse;

std::vector<AllowedPath> VisitPaths(const listing::ListingConfig& config) {
    const auto& d = TheDoor;
    // BRL.CFG's directory and the BBS's drives: the node files read again,
    // the upload log, the logo.
    std::vector<AllowedPath> paths = sandbox::BbsReadPaths();
    paths.push_back({HostPathOf(d.SystemPath.view()), PathUse::kRead});
    paths.push_back({HostPathOf(d.NodeConfig.DataPath().view()), PathUse::kRead});
    sandbox::AddListingDirectories(paths, config.Path.view(), config.Logo.view());
    // The drop file's write-back: a temporary beside it, renamed over it.
    const std::string drop = HostPathOf(
        bbs::DropFileName(d.NodeConfig.DropPath(), terminal::IntToText(d.NodeNumber)).view());
    if (!drop.empty()) {
        std::string real = drop;
        if (char* resolved = realpath(drop.c_str(), nullptr)) {
            real = resolved;
            free(resolved);
        }
        paths.push_back({DirectoryOf(real), PathUse::kReplace});
    }
    // Alt-Q opens the capture file at any time.
    sandbox::AddWrittenFile(paths, HostPathOf(CaptureFileName().view()));
    sandbox::AddLogFile(paths);
    // The node's socket and lock, removed at the end.
    const std::string socket = console::ConsoleSocketPath();
    if (!socket.empty()) paths.push_back({DirectoryOf(socket), PathUse::kSockets});
    std::erase_if(paths, [](const AllowedPath& p) { return p.path.empty(); });
    return paths;
}

}  // namespace

void ConfineVisit(const listing::ListingConfig& config) {
    if (sandbox::ConfinementWanted()) sandbox::Confine(VisitPaths(config));
    lines::HoldCallerInput(false);
}

}  // namespace door
