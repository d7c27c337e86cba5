// brldoor: the BBS door. Started by the BBS for one caller on one node with
// the node number as its argument; shows the caller, and the sysop on the
// local screen, the box of the last day's uploads in the caller's conference
// and waits for Space or Enter.
//
// The start-up order: the host side (the software PC, the caller's line, the
// sysop's terminal, where failure reports may go, the signals), then the
// direct video writer, the serial layer with its UART driver and timers, and
// the door's own start-up; then the door flow.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "door/door_flow.h"
#include "door/host_endings.h"
#include "door/start_up.h"
#include "door/write_back.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/failure.h"
#include "platform/host/local_terminal.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "serial/uart_driver.h"
#include "terminal/video_writer.h"

namespace {

// Where the caller's line lives on the host, as far as the door must know
// to keep the sysop's view and the failure reports off it.
struct CallerLine {
    int fd = -1;  // the host descriptor of the line (stdio or an inherited handle), else -1
    bool is_stdio = false;
    std::string tty;  // the device of a tty:/dev/... line, else empty
};

// The BRL_COMn setting of the node's port is read by the line wiring; here
// only its kind matters: a line on standard input/output or an inherited
// handle. Any COM port counts, as the node's port is not known before the
// start-up has read CONFIG.<node>.
CallerLine FindCallerLine() {
    CallerLine line;
    for (int n = 1; n <= 8; ++n) {
        const char* setting = std::getenv(("BRL_COM" + std::to_string(n)).c_str());
        if (setting == nullptr) continue;
        std::string s(setting);
        if (s.rfind("telnet:", 0) == 0) s = s.substr(7);
        if (s.rfind("stdio", 0) == 0) {
            line.fd = STDIN_FILENO;
            line.is_stdio = true;
        } else if (s.rfind("fd:", 0) == 0) {
            line.fd = std::atoi(s.c_str() + 3);
        } else if (s.rfind("tty:", 0) == 0) {
            line.fd = -2;                                // a named tty: compared below by name
            line.tty = s.substr(4, s.find(',', 4) - 4);  // without the UART options
        }
    }
    return line;
}

bool Reaches(int stream_fd, const CallerLine& line) {
    if (line.is_stdio && (stream_fd == STDIN_FILENO || stream_fd == STDOUT_FILENO)) return true;
    if (line.fd >= 0 && host::SameEndpoint(stream_fd, line.fd)) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    pc::ResetMachine();
    pc::ConfigureFromEnvironment();
    pc::InstallVideoFromEnvironment();
    pc::ResetConsole();

    const CallerLine caller = FindCallerLine();
    const bool stdout_is_caller = Reaches(STDOUT_FILENO, caller);
    const bool stderr_is_caller = Reaches(STDERR_FILENO, caller);
    dos::SetCallerStreams(stdout_is_caller, stderr_is_caller);

    host::LocalTerminalOptions view =
        host::ChooseLocalView(caller.fd >= 0 ? caller.fd : -1, caller.tty);
    if (stderr_is_caller) view.console_to_stderr = false;
    host::OpenLocalTerminal(view);

    // A hang-up of the terminal is the caller's when the caller is on it.
    const bool caller_on_terminal =
        caller.is_stdio ||
        (caller.fd >= 0 && isatty(caller.fd) && host::SameEndpoint(caller.fd, STDIN_FILENO));
    door::InstallEndingSignals(caller_on_terminal);

    terminal::InitVideo();
    serial::StartSerialLayer();
    door::StartDoor(argc, argv);
    door::RunDoorFlow(argv[1]);
    door::CloseCaptureAtEnd();
    dos::Halt(0);
}
