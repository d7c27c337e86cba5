#include "door/sysop_chat.h"

#include <cstdint>

#include "door/door_state.h"
#include "door/heartbeat.h"
#include "door/status_line.h"
#include "platform/pc/machine.h"
#include "terminal/colour_codes.h"
#include "terminal/remote_output.h"
#include "terminal/text_utils.h"

namespace door {

namespace {

using terminal::EchoBoth;
using terminal::EchoBothLine;
using terminal::EraseChars;
using terminal::ShowCoded;
using terminal::UpperText;

constexpr std::size_t kWrapColumn = 79;  // a line longer than this wraps
constexpr std::size_t kTabStop = 8;

constexpr char kOpening[] = "\r\n\nThis is Sysop, How can I help you?\r\n";
constexpr char kEndByExit[] = "\r\n\n@X07Ending Chat.\r\n";
constexpr char kEndBySysop[] = "\r\n\nEnding Chat.\r\n";
constexpr char kSysopColour[] = "@X02";
constexpr char kCallerColour[] = "@X05";

bool Ansi() {
    return TheDoor.Emulation == "ANS";
}

}  // namespace

bool WrapChatLine(dos::Text& line) {
    const std::size_t length = line.size();
    if (length <= kWrapColumn) return false;
    const std::size_t space = line.view().rfind(' ');
    if (line[length - 1] == ' ' || space == std::string_view::npos) {
        line.Clear();
        return false;
    }
    // The characters after the last space were shown already, all but the
    // key just typed; they and the space are erased, then shown again on a
    // new line by the caller.
    const std::size_t p = space + 1;  // counted from 1
    for (std::size_t k = p; k < length; ++k) {
        EchoBoth("\b \b");
        line[k - p] = line[k];
    }
    line.Truncate(length - p);
    return true;
}

void SysopChat() {
    auto& door = TheDoor;
    if (!door.ChatActive) {
        ShowCoded(kEndBySysop);
        return;
    }
    ShowCoded(kOpening);
    door.DropFile.SetChatHeld(true);
    door.DropFile.SetSysopPaged(false);
    bool sysop_typed_last = true;
    if (!door.DropFile.UserName().empty() && door.DropFile.StatusLinesShown()) {
        ShowStatus(StatusAll);
    }
    if (Ansi()) ShowCoded(kSysopColour);

    dos::Text line;
    while (door.ChatActive) {
        door.LastActivityTicks = pc::BiosTicks();
        const std::uint8_t key = GetKey();
        if (door.KeyFromLocal && !sysop_typed_last) {
            if (Ansi()) ShowCoded(kSysopColour);
            sysop_typed_last = true;
        } else if (!door.KeyFromLocal && sysop_typed_last) {
            if (Ansi()) ShowCoded(kCallerColour);
            sysop_typed_last = false;
        }
        switch (key) {
            case 0x08:  // BS: one erasure on both sides, also on an empty line
            case 0x7F:  // DEL: what many telnet clients send for their Backspace key
                EraseChars(1);
                if (!line.empty()) line.Truncate(line.size() - 1);
                break;
            case 0x09:  // TAB: spaces to the next multiple of 8
                if (line.size() < kWrapColumn) {
                    std::size_t n = kTabStop - line.size() % kTabStop;
                    for (std::size_t k = 0; k < n; ++k) {
                        EchoBoth(" ");
                        line += ' ';
                    }
                }
                break;
            case 0x0D:  // CR: new line on both sides; EXIT alone ends the chat
                EchoBothLine("");
                if (UpperText(line) == "EXIT") {
                    door.ChatActive = false;
                    ShowCoded(kEndByExit);
                }
                line.Clear();
                break;
            case 0x18:  // Ctrl-X: erase the whole line
                EraseChars(static_cast<std::uint8_t>(line.size()));
                line.Clear();
                break;
            default:
                if (key >= 0x20) {
                    const char c = static_cast<char>(key);
                    line += c;
                    if (WrapChatLine(line)) {
                        EchoBoth(dos::Text("\r\n") + line.view());
                    } else {
                        EchoBoth(dos::Text(1, c));
                    }
                }
                break;
        }
    }
}

}  // namespace door
