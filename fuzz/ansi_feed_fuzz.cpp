// What the chat echoes on the sysop's screen goes through the local ANSI
// interpreter: any bytes, sequences split anywhere, in any window, leave the
// cursor inside the window.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "fuzz/screen_support.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "terminal/local_screen.h"
#include "terminal/video_writer.h"
#include "terminal/visit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::uint8_t setup = in.Byte();
    int rows = setup & 1 ? 50 : 25;
    fuzz::PowerOn(setup & 2 && rows == 25 ? pc::VideoAdapter::kMda : pc::VideoAdapter::kVga, rows);
    static terminal::Visit d;
    terminal::AttachVisit(d);
    d.ScreenBottom = static_cast<std::uint8_t>(pc::ScreenRows());
    terminal::ResetAnsiInterpreter();
    terminal::InitVideo();
    int top = 1 + in.Byte() % 4, left = 1 + in.Byte() % 8;
    pc::SetConsoleWindow(left, top, 80 - in.Byte() % 8, d.ScreenBottom - in.Byte() % 4);
    while (!in.Empty()) {
        terminal::AnsiFeed(in.Bytes(1 + in.Byte() % 32));
        if (terminal::AnsiInterpreterState().params.size() > terminal::kMaxAnsiParams)
            __builtin_trap();
        pc::CursorState c = pc::Cursor();
        if (c.column < 0 || c.column >= 80 || c.row < 0 || c.row >= pc::ScreenRows())
            __builtin_trap();
    }
    return 0;
}
