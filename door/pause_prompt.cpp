#include "door/pause_prompt.h"

#include "door/door_state.h"
#include "door/heartbeat.h"
#include "terminal/colour_codes.h"
#include "terminal/remote_output.h"

namespace door {

void PauseForKey() {
    auto& door = TheDoor;
    door.SysopKeyUsed = false;
    terminal::ShowCoded(kPausePrompt);
    for (;;) {
        std::uint8_t key = GetKey();
        if (key == '\r' || key == ' ' || door.SysopKeyUsed) break;
    }
    // A macro, the time warning or the chat may have shown coded text while
    // the pause waited: the count is then that of the last such text.
    terminal::EraseChars(terminal::VisibleCount);
}

}  // namespace door
