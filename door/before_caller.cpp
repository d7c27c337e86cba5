/*
 * Tries the steps a visit depends on and stops at the first that fails. CheckBeforeCaller goes
 * from the node number and system path through the node configuration and drop file to the capture
 * file and port, then hands the raw argument to FlowCanServe. That reads the node files again
 * under the typed name before it tries the listing configuration, logo and upload log. The records
 * read are locals, dropped on return.
 */
#include "door/before_caller.h"

#include "bbs/node_files.h"
#include "bbs/upload_entry.h"
#include "door/start_up.h"
#include "listing/listing_config.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "terminal/text_utils.h"

namespace door {
namespace {

constexpr int kComPorts = 8;

// The door flow's own files: BRL.CFG, the node files under the names the
// argument was typed as, the logo and the upload log.
bool FlowCanServe(const char* node_argument) {
    if (!listing::ListingConfigExists()) return false;
    const dos::Text node(node_argument);
    bbs::NodeConfigRecord node_config;
    const dos::Text config_name = bbs::NodeConfigName(dos::Text(dos::GetEnv("SYSTEM")), node);
    if (!ReadNodeConfig(config_name, node_config).ok()) return false;
    bbs::DropFileRecord drop;
    if (!ReadDropFile(bbs::DropFileName(node_config.DropPath(), node), drop).ok()) return false;

    listing::ListingConfig config;
    config.Path = node_config.DataPath();
    if (!listing::ReadListingConfig(config).ok()) return false;

    if (!config.Logo.empty()) {
        dos::TextReader logo;
        if (!dos::FileExists(config.Logo) || logo.Open(config.Logo) != dos::kOk) return false;
        (void)logo.Close();  // only whether it opens was asked; a reader's close loses nothing
    }
    dos::RecordFile log(bbs::UploadEntry::kSize);
    bbs::UploadEntry first;
    // Opening is not enough: one record must be read too, and the read is tried only after the
    // open worked.
    return log.Open(bbs::UploadLogName(config.Path), dos::Access::kRead) == dos::kOk &&
           log.Read(first.Bytes().data()) == dos::kOk;
}

}  // namespace

CallerWanted CheckBeforeCaller(int argc, const char* const* argv) {
    CallerWanted wanted;
    const std::uint8_t node = NodeFromArguments(argc, argv);
    if (node == 0) return wanted;
    const dos::Text system = SystemPathFromEnvironment();
    if (system.empty()) return wanted;
    const dos::Text number = terminal::IntToText(node);

    bbs::NodeConfigRecord config;
    const dos::Text config_name = bbs::NodeConfigName(system, number);
    if (!terminal::FileExists(config_name) ||
        !ReadNodeConfig(config_name, config, dos::Sharing::kDenyNone).ok())
        return wanted;
    bbs::DropFileRecord drop;
    const dos::Text drop_name = bbs::DropFileName(config.DropPath(), number);
    if (!terminal::FileExists(drop_name) || !ReadDropFile(drop_name, drop).ok()) return wanted;

    // A capture the BBS had started goes on in its file.
    if (drop.CaptureOn()) {
        const dos::Text capture = config.DataPath() + "\\SXCAP" + number + ".CAP";
        dos::TextWriter file;
        // Append is tried only on an existing file; a missing one passes, since OpenCaptureFile
        // creates it later.
        if (terminal::FileExists(capture) && file.Append(capture) != dos::kOk) return wanted;
    }

    if (!drop.LocalMode()) {
        // Ports count from 1: port 8 gives index 7, while 0 gives -1 and 9 gives 8, both refused.
        const int index = static_cast<int>(config.ComPortNumber()) - 1;
        if (index < 0 || index >= kComPorts) return wanted;
        wanted.com_index = index;
    }
    // com_index stays set when this yields false, so can_serve must be tested first.
    wanted.can_serve = FlowCanServe(argv[1]);
    return wanted;
}

}  // namespace door
