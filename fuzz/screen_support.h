// A PC with a text screen for the harnesses that draw on it. Installing the
// video clears both video segments, which costs more than most inputs, so it
// is done only when the adapter or the rows change; otherwise the whole
// screen is cleared.
#pragma once

#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"

namespace fuzz {

inline void PowerOn(pc::VideoAdapter adapter, int rows) {
    static bool installed = false;
    static pc::VideoAdapter last_adapter;
    static int last_rows = 0;
    pc::ResetMachine();
    if (!installed || adapter != last_adapter || rows != last_rows) {
        pc::InstallVideo(adapter, rows);
        installed = true;
        last_adapter = adapter;
        last_rows = rows;
    }
    pc::ResetConsole();
    pc::SetConsoleWindow(1, 1, 80, pc::ScreenRows());
    pc::ClearConsoleWindow();
    pc::ClearKeyboard();
}

}  // namespace fuzz
