// Shows a known page on the sysop's terminal (colours, box glyphs, the
// control-range glyphs, blink, ANSI cursor moves, placed text and console
// lines) and echoes every BIOS key word the keyboard buffer receives, until
// Alt-X or a signal ends it.
//
//   screen_demo [--once] [--caller-stdio | --caller-tty PATH] [--keys FILE]
//               [--signal-restore]
//
// --once            draw the page and end
// --caller-stdio    behave as a door whose caller is on standard input and
//                   output: draw on BRL_LOCAL, or nowhere
// --caller-tty PATH behave as a door whose caller is on that tty
// --keys FILE       also append each key word, in hexadecimal, to FILE
// --signal-restore  put the terminal back inside the signal handler itself
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "door/door_state.h"
#include "platform/dos/exit_chain.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "platform/view/local_terminal.h"
#include "terminal/local_screen.h"
#include "terminal/video_writer.h"

namespace {

volatile std::sig_atomic_t g_signal = 0;

void NoteSignal(int sig) {
    g_signal = sig;
}

void RestoreAndEnd(int) {
    view::RestoreLocalTerminalFromSignal();
    _exit(0);
}

void DrawPage() {
    using terminal::PutScreenText;
    PutScreenText(" Screen demo ", 1, 1, 0x1F);
    for (int colour = 0; colour < 16; ++colour) {
        char label[4];
        std::snprintf(label, sizeof label, "%X", colour);
        PutScreenText(std::string(label) + "\xFE", 2, static_cast<std::uint8_t>(1 + colour * 3),
                      static_cast<std::uint8_t>(colour == 0 ? 0x70 : colour));
    }
    PutScreenText("\xC9\xCD\xCD\xBB \x01\x02\x03 \xB0\xB1\xB2\xDB", 3, 1, 0x0E);
    PutScreenText("BLINK", 4, 1, 0x8C);
    terminal::AnsiFeed("\x1b[6;5H\x1b[1;31;44mAnsi at 6,5\x1b[0m");
    door::TheDoor.CursorX = 1;
    door::TheDoor.CursorY = 8;
    pc::TextAttribute = 0x2F;
    terminal::PlaceText("Placed text\r");
    pc::TextAttribute = 0x07;
    terminal::AnsiFeed("\x1b[10;1H");
    // A message for the sysop: a headless demo copies it to standard error.
    terminal::ConsoleWriteSysopLine("Console line one");
    terminal::SetWindow(1, 12, 80, pc::ScreenRows());
    terminal::ConsoleWriteLine("Keys:");
    terminal::ShowCursor();
}

}  // namespace

int main(int argc, char** argv) {
    bool once = false, caller_stdio = false, signal_restore = false;
    const char* keys_path = nullptr;
    std::string caller_tty;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--once") == 0)
            once = true;
        else if (std::strcmp(argv[i], "--caller-stdio") == 0)
            caller_stdio = true;
        else if (std::strcmp(argv[i], "--signal-restore") == 0)
            signal_restore = true;
        else if (std::strcmp(argv[i], "--caller-tty") == 0 && i + 1 < argc)
            caller_tty = argv[++i];
        else if (std::strcmp(argv[i], "--keys") == 0 && i + 1 < argc)
            keys_path = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--once] [--caller-stdio | --caller-tty PATH] [--keys FILE] "
                         "[--signal-restore]\n",
                         argv[0]);
            return 2;
        }
    }
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        std::signal(sig, signal_restore ? RestoreAndEnd : NoteSignal);

    pc::ResetMachine();
    pc::InstallVideoFromEnvironment();
    pc::ResetConsole();
    terminal::InitVideo();
    door::TheDoor.ScreenBottom = static_cast<std::uint8_t>(pc::ScreenRows());

    view::LocalTerminalOptions options =
        view::ChooseLocalView(caller_stdio ? STDIN_FILENO : -1, caller_tty);
    view::OpenLocalTerminal(options);
    DrawPage();
    if (once) {
        view::FlushLocalTerminal();
        return 0;
    }

    std::FILE* keys = keys_path != nullptr ? std::fopen(keys_path, "a") : nullptr;
    for (;;) {
        if (g_signal != 0) dos::Halt(0);
        if (!pc::KeyWaiting()) continue;
        std::uint16_t word = pc::ReadKeyWord();
        char line[16];
        std::snprintf(line, sizeof line, "key %04X", word);
        terminal::ConsoleWriteLine(line);
        if (keys != nullptr) {
            std::fprintf(keys, "%04X\n", word);
            std::fflush(keys);
        }
        if (word == pc::KeyWord(0x2D, 0)) break;  // Alt-X
    }
    if (keys != nullptr) std::fclose(keys);
    return 0;
}
