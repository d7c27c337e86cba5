#include "door/start_up.h"

#include <string_view>

#include "bbs/node_files.h"
#include "door/door_flow.h"
#include "door/door_state.h"
#include "door/heartbeat.h"
#include "door/host_endings.h"
#include "door/status_line.h"
#include "door/visit_log.h"
#include "door/write_back.h"
#include "platform/dos/event_log.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/failure.h"
#include "platform/dos/names.h"
#include "platform/pc/machine.h"
#include "serial/port_ops.h"
#include "terminal/local_screen.h"
#include "terminal/text_utils.h"

namespace door {
namespace {

using terminal::IntToText;
using terminal::TextToInt;

constexpr std::size_t kArgumentWidth = 80;
constexpr std::size_t kSystemPathWidth = 80;
constexpr std::uint8_t kComPorts = 8;

// A port index beyond COM8 never reaches the serial layer's defaults table.
bool KnownPortIndex(std::uint8_t index) {
    return index < kComPorts;
}

// What the start-up writes when the port does not open: one line below
// whatever the screen shows, then the program ends.
[[noreturn]] void PortFailure() {
    dos::Text line("\xFE Failed to open port: ");
    line += IntToText(TheDoor.OpenResult);
    LogRefusal(line);
    terminal::ConsoleWriteSysopLine(line.view());
    dos::Halt(0);
}

void OpenPortWithBuffers(std::uint16_t in_size, std::uint16_t out_size) {
    auto& d = TheDoor;
    serial::PortOps.OpenPort(d.Port, d.ComIndex, in_size, out_size);
    d.OpenResult = serial::SerialStatus;
    if (d.OpenResult != 0 || d.Port == nullptr) {
        if (d.OpenResult == 0) d.OpenResult = serial::kStatusNoUart;
        PortFailure();
    }
}

void KeepLinesRaised() {
    auto* port = TheDoor.Port;
    serial::ClearPortOptions(port, kKeepLinesOnClose);
    serial::SetDtr(port, true);
    serial::SetRts(port, true);
}

// After the message, the sysop learns where the file was looked for on this
// machine, or which drive letter needs mapping.
[[noreturn]] void FileNotFound(const dos::Text& directory, std::string_view base,
                               const dos::Text& name, std::string_view what) {
    dos::Text message("\xFE File Not Found: ");
    message += terminal::UpperText(directory);
    message += base;
    message += IntToText(TheDoor.NodeNumber);
    dos::NoteToSysop(dos::LookedForNote(what, name));
    FatalError(message);
}

}  // namespace

void FatalError(const dos::Text& message) {
    LogRefusal(message);
    pc::ClearConsoleWindow();
    terminal::ConsoleWriteSysopLine(kDoorHeader);
    terminal::ConsoleWriteSysopLine(dos::Text(32, ' ').view());
    terminal::ConsoleWriteSysopLine(message.view());
    dos::Halt(0);
}

void OpenDoorPort() {
    auto& d = TheDoor;
    if (d.DropFile.LocalMode()) return;
    if (d.Port != nullptr) serial::PortOps.ClosePort(d.Port);
    d.ComIndex = static_cast<std::uint8_t>(d.NodeConfig.ComPortNumber() - 1);
    OpenPortWithBuffers(kDoorBuffer, kDoorBuffer);
    // A wait for the caller's output carries out an ending the host asked
    // for, and ends the visit when its time or the idle limit is up, so a
    // caller who stopped reading cannot hold the door. During an ending's own
    // drain it starts no other; a request to stop only makes it give up.
    // Like the pause, it waits on the caller, so what the start-up left until
    // the logo was out runs first: the caller's input is read from then on
    // (the answer to a question the line asked among it).
    d.Port->AbortTest = [] {
        if (VisitEndingStarted()) return HostEndingRequested() != HostEnding::kNone;
        BeforeWaitingForTheCaller();
        CarryOutHostEnding();
        EndVisitAtLimitsWhileStalled();
        return false;
    };
    // A speed the UART cannot take leaves the line as it was.
    serial::PortOps.SetLineFormat(d.Port, d.DropFile.BaudRate(), 0, 8, 1);
    KeepLinesRaised();
}

dos::Text SystemPathFromEnvironment() {
    dos::Text path = dos::Text(dos::GetEnv("SYSTEM")).Sub(0, kSystemPathWidth);
    if (!path.empty() && path[path.size() - 1] != '\\') {
        path += '\\';
        path.Truncate(kSystemPathWidth);
    }
    return path;
}

std::uint8_t NodeFromArguments(int argc, const char* const* argv) {
    if (argc < 2) return 0;
    const std::int32_t node = TextToInt(dos::Text(argv[1]).Sub(0, kArgumentWidth));
    return node < 1 || node > 255 ? 0 : static_cast<std::uint8_t>(node);
}

void StartDoor(int argc, const char* const* argv) {
    auto& d = TheDoor;
    d.StartTicks = pc::BiosTicks();

    if (argc < 2) FatalError("Usage: BRLDOOR <Node>          ");
    NoteNodeArgument(dos::Text(argv[1]).Sub(0, kArgumentWidth).view());
    d.NodeNumber = NodeFromArguments(argc, argv);
    if (d.NodeNumber == 0) FatalError("\xFE Invalid Node Number!");

    d.SystemPath = SystemPathFromEnvironment();
    if (d.SystemPath.empty()) {
        dos::NoteToSysop(
            "SYSTEM is not set: set it to the DOS name of the BBS directory that holds "
            "CONFIG.<node>, for example SYSTEM='C:\\BBS' with BRL_DRIVE_C=/srv/bbs");
        FatalError(
            "\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n"
            "\xFE Example: SET SYSTEM=C:\\BBS\\");
    }

    // The node configuration; other nodes may hold it open.
    const dos::Text config_name = bbs::NodeConfigName(d.SystemPath, IntToText(d.NodeNumber));
    if (!terminal::FileExists(config_name))
        FileNotFound(d.SystemPath, bbs::kNodeConfigStem, config_name, "the node configuration");
    d.NodeConfig.Bytes().fill(0);
    dos::CheckIo(ReadNodeConfig(config_name, d.NodeConfig, dos::Sharing::kDenyNone),
                 config_name.view(), "the node configuration");

    // The caller's drop file.
    const dos::Text drop_path = d.NodeConfig.DropPath();
    const dos::Text drop_name = bbs::DropFileName(drop_path, IntToText(d.NodeNumber));
    if (!terminal::FileExists(drop_name))
        FileNotFound(drop_path, bbs::kDropFileStem, drop_name, "the drop file");
    dos::CheckIo(ReadDropFile(drop_name, d.DropFile), drop_name.view(), "the drop file");

    // A capture the BBS had started goes on.
    if (d.DropFile.CaptureOn()) OpenCaptureFile();

    if (!d.DropFile.LocalMode()) {
        d.Port = nullptr;
        d.ComIndex = static_cast<std::uint8_t>(d.NodeConfig.ComPortNumber() - 1);
        if (KnownPortIndex(d.ComIndex)) {
            serial::PortOps.AssignPortResources(
                d.ComIndex, static_cast<std::uint16_t>(TextToInt(d.NodeConfig.PortBaseText())),
                d.NodeConfig.PortIrq(),
                static_cast<std::uint8_t>(TextToInt(d.NodeConfig.PortVectorText())));
        }
        OpenPortWithBuffers(kFirstInputBuffer, kFirstOutputBuffer);
        KeepLinesRaised();
        OpenDoorPort();
    }

    d.Emulation = d.DropFile.TerminalType() == "ANS" ? "ANS" : "ASC";

    // The cursor and the screen's last row, while the window is the whole screen.
    d.CursorX = static_cast<std::uint8_t>(terminal::ConsoleCursorX());
    d.CursorY = static_cast<std::uint8_t>(terminal::ConsoleCursorY());
    d.ScreenBottom = static_cast<std::uint8_t>(pc::CurrentConsoleWindow().bottom);

    const bool shown = d.DropFile.StatusLinesShown();
    terminal::SetWindow(1, shown ? 3 : 1, 80, d.ScreenBottom);

    d.StatusTicks = pc::BiosTicks();
    d.LastActivityTicks = pc::BiosTicks();
    d.TimeWarned = false;

    if (shown) {
        ShowStatus(StatusPaint);
        ShowStatus(StatusAll);
        terminal::MoveConsoleCursor(d.CursorX, d.CursorY - 2);
    } else {
        terminal::MoveConsoleCursor(d.CursorX, d.CursorY - 1);
        terminal::ConsoleWrite(std::string_view("\r\n"));
    }
    // A cursor that stood on the status rows could not be moved back there:
    // the door's output starts at the top of its window instead of on them.
    if (shown && d.CursorY < 3) {
        d.CursorX = 1;
        d.CursorY = 3;
    }
}

}  // namespace door
