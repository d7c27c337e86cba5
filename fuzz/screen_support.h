// A PC with a text screen for the harnesses that draw on it. Resetting the
// machine and installing the video clear the I/O map and both video segments,
// which costs many times more than most inputs, so they are done only when
// the adapter or the rows change; otherwise only the console is reset, and
// the screen keeps what the last input left (nothing here depends on it).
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
    if (!installed || adapter != last_adapter || rows != last_rows) {
        pc::ResetMachine();
        pc::InstallVideo(adapter, rows);
        installed = true;
        last_adapter = adapter;
        last_rows = rows;
    }
    pc::ResetConsole();
    pc::SetConsoleWindow(1, 1, 80, pc::ScreenRows());
    pc::ClearKeyboard();
}

}  // namespace fuzz
