#include "door/door_flow.h"

#include <utility>

#include "bbs/node_files.h"
#include "door/door_state.h"
#include "door/visit_log.h"
#include "platform/dos/event_log.h"
#include "platform/dos/failure.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/pc/machine.h"
#include "terminal/colour_codes.h"
#include "terminal/local_screen.h"

namespace door {

void DoorSink::WriteText(const dos::Text& text) {
    terminal::ShowCoded(text);
}
void DoorSink::WriteLine(const dos::Text& text) {
    terminal::ShowCodedLine(text);
}

namespace {

// Shows the logo line by line; an empty logo file still shows one empty line.
// The first line goes to the caller at once, before the rest is coded.
void ShowLogo(const dos::Text& name) {
    dos::TextReader logo;
    dos::CheckIo(logo.Open(name), dos::Operation::kOpen, name);
    bool first = true;
    do {
        dos::Text line;
        dos::CheckIo(logo.ReadLine(line), dos::Operation::kRead, name);
        terminal::ShowCodedLine(line);
        if (first) pc::PumpHost();
        first = false;
    } while (!logo.AtEnd());
    dos::CheckIo(logo.Close(), dos::Operation::kClose, name);
}

// What RunDoorFlow was given to run before the caller's first byte, and the
// flow's settings it is run with.
void (*after_shown)(const listing::ListingConfig&) = nullptr;
const listing::ListingConfig* shown_config = nullptr;

void Shown() {
    if (after_shown == nullptr) return;
    std::exchange(after_shown, nullptr)(*shown_config);
}

}  // namespace

void BeforeWaitingForTheCaller() {
    Shown();
}

void RunDoorFlow(const char* node_argument, void (*shown)(const listing::ListingConfig&)) {
    listing::ListingConfig config;  // the colour texts start empty
    after_shown = shown;
    shown_config = &config;
    // However the flow is left, an ending's unwinding included, nothing is
    // run with its settings afterwards.
    struct Forget {
        ~Forget() {
            after_shown = nullptr;
            shown_config = nullptr;
        }
    } forget;
    if (!listing::ListingConfigExists()) {
        Shown();
        terminal::ConsoleWriteSysopLine(" BRL.Cfg not found! ");
        const std::string where = listing::ConfigNotFoundNote();
        dos::NoteToSysop(where);
        LogRefusal(dos::Text(" BRL.Cfg not found! ") + where);
        LogVisitEnd(VisitEnding::kNoConfig);
        return;
    }

    // The node files once more, under the names as the argument was typed.
    const dos::Text node(node_argument);
    bbs::NodeConfigRecord node_config;
    const dos::Text config_name = bbs::NodeConfigName(dos::Text(dos::GetEnv("SYSTEM")), node);
    dos::CheckIo(ReadNodeConfig(config_name, node_config), config_name.view(),
                 "the node configuration");
    bbs::DropFileRecord drop;
    const dos::Text drop_name = bbs::DropFileName(node_config.DropPath(), node);
    dos::CheckIo(ReadDropFile(drop_name, drop), drop_name.view(), "the drop file");

    config.Path = node_config.DataPath();
    listing::LoadListingConfig(config);

    if (!config.Logo.empty()) {
        if (!dos::FileExists(config.Logo)) {
            Shown();
            dos::Text line(" ");
            line += config.Logo;
            line += "[LOGO] not found! ";
            terminal::ConsoleWriteSysopLine(line.view());
            const std::string where = listing::LogoNotFoundNote(config.Logo);
            dos::NoteToSysop(where);
            LogRefusal(line + where);
            LogVisitEnd(VisitEnding::kNoLogo);
            return;
        }
        Shown();
        ShowLogo(config.Logo);
        pc::PumpHost();
    }
    Shown();

    DoorSink sink;
    listing::UploadLog log;
    listing::WriteListingBox(sink, config, drop.CurrentConference(), log);
    listing::CloseUploadLog(log);
}

}  // namespace door
