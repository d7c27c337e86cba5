// brldoor: the BBS door. Started by the BBS for one caller on one node with
// the node number as its argument; shows the caller, and the sysop on the
// local screen, the box of the last day's uploads in the caller's conference
// and waits for Space or Enter.
//
// The start-up order: the signals, the host side (the software PC, the
// caller's line, the sysop's terminal, where failure reports may go), then the
// direct video writer, the serial layer with its UART driver and timers, and
// the door's own start-up; then the door flow.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/before_caller.h"
#include "door/door_flow.h"
#include "door/door_state.h"
#include "door/host_endings.h"
#include "door/start_up.h"
#include "door/visit_log.h"
#include "door/write_back.h"
#include "platform/console/console_server.h"
#include "platform/console/run_directory.h"
#include "platform/dos/event_log.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/failure.h"
#include "platform/dos/names.h"
#include "platform/dos/program_info.h"
#include "platform/lines/com_ports.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "platform/view/local_terminal.h"
#include "programs/brldoor/confinement.h"
#include "serial/serial_status.h"
#include "serial/uart_driver.h"
#include "terminal/video_writer.h"

namespace {

// BRL_COM1..8, read once at the start: whatever asks about the caller's line
// takes it from here.
lines::ComSettings com_settings;

// The setting of COM index+1; an unset one for a port beyond COM8.
const lines::ComPortSetting& PortSetting(int index) {
    static const lines::ComPortSetting unset;
    return index >= 0 && index < lines::kComPorts ? com_settings[static_cast<std::size_t>(index)]
                                                  : unset;
}

// Where the caller's line lives on the host, as far as the door must know
// to keep the sysop's view and the failure reports off it. The node's port
// is not known before the start-up has read CONFIG.<node>, so every
// configured COM port counts.
struct CallerLine {
    int fd = -1;  // the host descriptor of the line (stdio or an inherited handle), else -1
    bool is_stdio = false;
    bool on_terminal = false;  // the line is this process's own terminal
    std::string tty;           // the device of a tty: line, else empty
};

CallerLine FindCallerLine() {
    CallerLine line;
    for (int index = 0; index < lines::kComPorts; ++index) {
        const lines::ComLineFacts facts = lines::ComLineFactsFor(index);
        if (!facts.present) continue;
        if (facts.uses_stdio) {
            line.is_stdio = true;
            line.fd = STDIN_FILENO;
        }
        if (facts.is_controlling_terminal) line.on_terminal = true;
        const lines::ComPortSetting& port = PortSetting(index);
        if (!port.has_line) continue;
        const lines::ComSetting& setting = port.line;
        if (setting.kind == lines::ComSetting::Kind::kFd) line.fd = setting.fd;
        if (setting.kind == lines::ComSetting::Kind::kTty) line.tty = setting.path;
    }
    return line;
}

bool Reaches(int stream_fd, const CallerLine& line) {
    if (line.is_stdio && (view::SameEndpoint(stream_fd, STDIN_FILENO) ||
                          view::SameEndpoint(stream_fd, STDOUT_FILENO))) {
        return true;
    }
    if (line.fd >= 0 && view::SameEndpoint(stream_fd, line.fd)) return true;
    return line.on_terminal && isatty(stream_fd);
}

// Whether a COM port's line waits for its caller (listen:).
bool AnyLineWaitsForACaller() {
    for (const lines::ComPortSetting& port : com_settings) {
        if (port.has_line && lines::WaitsForCaller(port.line)) return true;
    }
    return false;
}

// The port a listen: line may take a caller on: the node's, and only when
// everything the door can check before a caller is there lets it serve one.
int PortForACaller(int argc, const char* const* argv) {
    if (!AnyLineWaitsForACaller()) return lines::kAnyPort;
    const door::CallerWanted wanted = door::CheckBeforeCaller(argc, argv);
    return wanted.can_serve ? wanted.com_index : lines::kNoPort;
}

bool stderr_reaches_caller = false;

// Whether standard error may be a caller's line, while the lines are not
// open yet: a stdio line's, an inherited handle's or a tty line's endpoint.
bool StderrMayReachACaller() {
    for (const lines::ComPortSetting& port : com_settings) {
        if (!port.has_line) continue;
        const lines::ComSetting& setting = port.line;
        switch (setting.kind) {
            case lines::ComSetting::Kind::kStdio:
                if (view::SameEndpoint(STDERR_FILENO, STDIN_FILENO) ||
                    view::SameEndpoint(STDERR_FILENO, STDOUT_FILENO))
                    return true;
                break;
            case lines::ComSetting::Kind::kFd:
                if (view::SameEndpoint(STDERR_FILENO, setting.fd)) return true;
                break;
            case lines::ComSetting::Kind::kTty: {
                struct stat line {
                }, err{};
                if (stat(setting.path.c_str(), &line) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
                    S_ISCHR(err.st_mode) && line.st_rdev == err.st_rdev)
                    return true;
                break;
            }
            case lines::ComSetting::Kind::kTcp:
            case lines::ComSetting::Kind::kListen:
            case lines::ComSetting::Kind::kRfc2217:
                break;
        }
    }
    return false;
}

// A node runs one door at a time. A second door started on a node whose
// door runs (a listen: line makes that easy) ends here, before it opens a
// line or reads a file: one line naming the running door's process, a
// refused event, and the first door keeps its socket, lock, caller and drop
// file. The node's lock is this door's from here to its end.
void ClaimTheNode(int argc, const char* const* argv) {
    const int node = door::NodeFromArguments(argc, argv);
    if (node == 0) return;  // the start-up says why
    const console::NodeClaim claim = console::ClaimNode(node, console::PrepareRunDirectory());
    if (claim.result != console::NodeClaim::Result::kHeld) return;
    const std::string refusal = console::SecondDoorRefusal(node, claim);
    dos::LogEvent(dos::LogLevel::kNotice, "refused", {{"node", node}, {"reason", refusal}});
    if (!StderrMayReachACaller()) {
        const std::string line = refusal + "\n";
        if (write(STDERR_FILENO, line.data(), line.size()) < 0) dos::Halt(0);
    }
    dos::Halt(0);
}

bool StopRequestedBeforeVisit() {
    return door::HostEndingRequested() != door::HostEnding::kNone;
}

// After "Failed to open port: 8906" the sysop learns which setting is missing,
// when one is.
void NoteMissingLine() {
    const auto& d = door::TheDoor;
    if (stderr_reaches_caller || d.DropFile.LocalMode() || d.Port != nullptr) return;
    if (d.OpenResult != serial::kStatusNoUart || lines::ComUart(d.ComIndex) != nullptr) return;
    if (d.ComIndex >= lines::kComPorts) return;
    // A port whose setting is there but whose line failed has had its reason
    // told already; the hint is for a setting that is missing.
    if (!PortSetting(d.ComIndex).value.empty()) return;
    const std::string hint = lines::NoLineHint(d.ComIndex) + "\n";
    if (write(STDERR_FILENO, hint.data(), hint.size()) < 0) return;
}

// The caller's line as `brltool who` names it.
std::string LineKind() {
    const auto& d = door::TheDoor;
    if (d.DropFile.LocalMode()) return "local";
    return lines::LineKindName(PortSetting(d.ComIndex));
}

std::string line_kind;
bool recorded = false;

console::ConsoleFacts VisitFacts() {
    const auto& d = door::TheDoor;
    const std::uint32_t now = pc::BiosTicksNow();
    console::ConsoleFacts facts;
    facts.caller = std::string(d.DropFile.UserName().view());
    facts.minutes_left = door::SecondsLeftAt(now) / 60;
    facts.visit_seconds = static_cast<std::uint32_t>(door::SecondsBetween(d.StartTicks, now));
    facts.line = line_kind;
    facts.recorded = recorded;
    return facts;
}

// The watchers' last line: how the visit ended, as the log has it. A door
// ended by a failure has logged none, and the console says so itself.
void TellWatchersHowTheVisitEnded() {
    const auto ending = door::LoggedEnding();
    if (!ending) return;
    switch (*ending) {
        case door::VisitEnding::kPause:
            console::NoteVisitEnding("the visit ended normally at the pause");
            break;
        case door::VisitEnding::kCarrierLost:
            console::NoteVisitEnding("the caller hung up");
            break;
        case door::VisitEnding::kSysopKey:
            console::NoteVisitEnding("the sysop ended the visit (Alt-H or Alt-X)");
            break;
        case door::VisitEnding::kStopped:
            console::NoteVisitEnding("the door was told to stop (SIGTERM or SIGINT)");
            break;
        case door::VisitEnding::kTimeUp:
            console::NoteVisitEnding("the caller's time ran out");
            break;
        case door::VisitEnding::kIdle:
            console::NoteVisitEnding("the caller pressed no key for 5 minutes");
            break;
        case door::VisitEnding::kNoConfig:
            console::NoteVisitEnding("BRL.CFG is missing, so the door showed nothing");
            break;
        case door::VisitEnding::kNoLogo:
            console::NoteVisitEnding("the logo is missing, so the door showed nothing");
            break;
    }
}

// A door whose line waits for its caller (listen:) offers its console from
// the start, so that who lists it as waiting and watch shows that it waits;
// the console is served while the line waits. A console that cannot be
// offered now is said after the logo, as for every door.
void OfferConsoleWhileWaiting(int argc, const char* const* argv) {
    const int node = door::NodeFromArguments(argc, argv);
    if (node == 0 || !AnyLineWaitsForACaller()) return;
    if (!console::OfferConsole(node, VisitFacts, console::PrepareRunDirectory()).empty()) return;
    console::NoteWaitingForCaller(true);
    lines::SetWaitCompanion(
        {console::AddConsolePollFds, console::ServeConsole, console::ConsoleDeadline});
}

void EndWaitingForCaller() {
    console::NoteWaitingForCaller(false);
    lines::SetWaitCompanion({});
}

// Every door offers its screen and keys to the sysop on the node's socket,
// also when it runs headless.
void OfferNodeConsole() {
    line_kind = LineKind();
    const console::RunDirectory dir = console::PrepareRunDirectory();
    std::vector<std::string> problems = dir.notes;
    for (std::string& problem : console::OfferConsole(door::TheDoor.NodeNumber, VisitFacts, dir))
        problems.push_back(std::move(problem));
    // Runs before the console closes: the exit chain runs its newest first.
    if (!console::ConsoleSocketPath().empty()) dos::AddExitHandler(TellWatchersHowTheVisitEnded);
    for (const std::string& problem : problems) {
        dos::NoteToSysop(problem);
        dos::LogEvent(dos::LogLevel::kWarning, "console-refused",
                      {{"node", door::TheDoor.NodeNumber}, {"why", problem}});
    }
}

// The visit's recording (BRL_RECORD), opened before the confinement: the
// visit keeps its file and no right on the directory.
void StartVisitRecording(const lines::RecordingSettings& settings) {
    const auto& d = door::TheDoor;
    if (settings.dir.empty() || d.DropFile.LocalMode()) return;
    lines::RecordingLayer* layer = lines::ComRecording(d.ComIndex);
    if (layer == nullptr) return;
    const std::string path = lines::StartRecording(
        *layer, settings, {.node = d.NodeNumber, .caller = d.DropFile.UserName().view()});
    recorded = !path.empty();
    door::NoteRecording(path);
}

// Before the caller's first byte: the visit's confinement (its keeper
// started first). The caller's input is held until then.
void BeforeTheFirstByte(const listing::ListingConfig& config) {
    // Whom a failure report names as the door's user, while the user
    // database may still be read.
    dos::RunningUser();
    door::ConfineVisit(config);
}

// Descriptors the door was started with that no setting names are closed:
// only standard input, output and error (the terminal among them) and the
// BRL_COMn fd:N lines stay. A handle the BBS left open by mistake (another
// node's socket, a file it had open) is not the visit's to reach.
void CloseUnnamedDescriptors() {
    std::vector<int> kept = {0, 1, 2};
    for (const lines::ComPortSetting& port : com_settings) {
        if (port.has_line && port.line.kind == lines::ComSetting::Kind::kFd && port.line.fd >= 0)
            kept.push_back(port.line.fd);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    unsigned first = 0;
    for (const int fd : kept) {
        const auto at = static_cast<unsigned>(fd);
        if (at > first) close_range(first, at - 1, 0);
        first = at + 1;
    }
    close_range(first, ~0U, 0);
}

}  // namespace

constexpr std::string_view kHelp =
    "Usage: brldoor NODE\n"
    "The BBS door that shows a caller, and the sysop on the local screen, the files\n"
    "uploaded in the last 24 hours in the caller's conference, then waits for Space\n"
    "or Enter. The BBS starts it for one caller, in the directory that holds BRL.CFG.\n"
    "\n"
    "Settings (environment):\n"
    "  SYSTEM          the BBS directory that holds CONFIG.<node>, a DOS name (C:\\BBS)\n"
    "  BRL_DRIVE_<L>   the Linux directory of DOS drive L (BRL_DRIVE_C=/srv/bbs)\n"
    "  BRL_COM1..8     the caller's line of COMn: tty:PATH, fd:N, stdio, tcp:HOST:PORT,\n"
    "                  listen:[ADDR:]PORT, with telnet: in front of a socket\n"
    "  BRL_LOCAL       the terminal for the sysop's view when the caller has this one\n"
    "  BRL_VIDEO       vga (default), mcga, ega, ega-mono, cga or mda\n"
    "  BRL_ROWS        25 (default), 43 or 50\n"
    "  BRL_MACHINE     at (default) or ps2\n"
    "  BRL_HEAP        bytes for the serial buffers (default 655360)\n"
    "  BRL_RUN         the directory of the sysop's console sockets\n"
    "  BRL_LOG         the visit log: unset for syslog, a file's path, or off\n"
    "  BRL_SANDBOX     off: no confinement after the start-up (default on)\n"
    "  BRL_RECORD      a directory for a recording of each visit (asciicast)\n"
    "  BRL_RECORD_MAX  the most bytes a recording takes (default 1M)\n"
    "  BRL_RECORD_INPUT on: the caller's keys recorded too (default off)\n"
    "\n"
    "Options: --help, --version (alone). See brldoor(1).\n";

int main(int argc, char** argv) {
    // The signals first: a SIGTERM, SIGINT or SIGHUP from the first moment on
    // is the door's to carry out (and to log), not a kill. Until the caller's
    // line is known a hang-up is the sysop's terminal going away.
    door::InstallEndingSignals(false);
    if (dos::AnswerHelpOrVersion(argc, argv, "brldoor", kHelp)) return 0;
    com_settings = lines::ReadComSettings();
    CloseUnnamedDescriptors();

    // The log first, so that every refusal is in it. Notes for the sysop wait
    // until the caller's streams are known and the sysop's terminal is put
    // back: the handler that writes them runs last of all.
    dos::OpenEventLog("brldoor");
    dos::HoldSysopNotes();
    dos::AddExitHandler(dos::ReleaseSysopNotes);

    pc::ResetMachine();
    // The machine's model (BRL_MACHINE) before the COM ports are wired: COM3
    // and COM4 sit where the model puts them.
    pc::ConfigureFromEnvironment();
    pc::InstallVideoFromEnvironment();
    pc::ResetConsole();

    // The caller's line first: a listen: line waits here for its caller, but
    // only when the door could serve them; otherwise the start-up says why
    // it cannot, at once. A sysop who stops the door meanwhile (SIGTERM,
    // SIGINT, or the terminal going away) ends it before any visit began:
    // the drop file is not touched, the exit chain lets the lines go.
    lines::HoldCallerInput(true);
    ClaimTheNode(argc, argv);
    const lines::RecordingSettings recording = lines::ReadRecordingSettings();
    const int caller_port = PortForACaller(argc, argv);
    if (caller_port != lines::kNoPort) OfferConsoleWhileWaiting(argc, argv);
    const std::vector<std::string> problems = lines::ConfigureComPorts(
        com_settings, &StopRequestedBeforeVisit, caller_port, !recording.dir.empty());
    EndWaitingForCaller();
    const CallerLine caller = FindCallerLine();
    stderr_reaches_caller = Reaches(STDERR_FILENO, caller);
    dos::SetCallerStreams(Reaches(STDOUT_FILENO, caller), stderr_reaches_caller);
    if (!stderr_reaches_caller) {
        for (const std::string& problem : problems) {
            const std::string line = problem + "\n";
            if (write(STDERR_FILENO, line.data(), line.size()) < 0) break;
        }
    }
    if (StopRequestedBeforeVisit()) {
        const int node = door::NodeFromArguments(argc, argv);
        if (node != 0) {
            dos::LogEvent(dos::LogLevel::kNotice, "refused",
                          {{"node", node}, {"reason", "stopped before a caller came"}});
        } else {
            dos::LogEvent(dos::LogLevel::kNotice, "refused",
                          {{"reason", "stopped before a caller came"}});
        }
        dos::Halt(0);
    }

    // The sysop's view, never on the caller's line.
    view::LocalTerminalOptions view = view::ChooseLocalView(caller.fd, caller.tty);
    if (caller.on_terminal && view.view == view::LocalView::kControllingTerminal) {
        view = view::ChooseLocalView(STDIN_FILENO, caller.tty);
        if (view.view == view::LocalView::kControllingTerminal)
            view.view = view::LocalView::kHeadless;
    }
    if (stderr_reaches_caller) view.console_to_stderr = false;
    // The hint runs after the sysop's terminal has been put back, so that the
    // terminal's last picture cannot cover it.
    dos::AddExitHandler(NoteMissingLine);
    view::OpenLocalTerminal(view);

    // A hang-up of the terminal is the caller's when the caller is on it.
    door::InstallEndingSignals(caller.is_stdio || caller.on_terminal);

    terminal::InitVideo();
    serial::StartSerialLayer();
    // From the start-up on, an ending of the visit (the caller's hang-up,
    // the sysop's keys, the time and idle limits, a request to stop) unwinds
    // to here and is carried out here.
    door::RunVisit([&] {
        door::StartDoor(argc, argv);
        StartVisitRecording(recording);
        // A question to the caller's terminal that the visit's end cuts short
        // is logged before that end.
        door::BeforeVisitEnd(lines::EndCharsetQuestions);
        if (door::TheDoor.DropFile.LocalMode()) {
            door::LogVisitStart();
        } else {
            const int index = door::TheDoor.ComIndex;
            door::LogVisitStart(PortSetting(index).value, lines::ComLineFactsFor(index).peer);
        }
        // The node's console from the start-up on: a caller who stops
        // reading never hides the node from the sysop.
        OfferNodeConsole();
        // The confinement comes before the caller's first byte.
        door::RunDoorFlow(argv[1], BeforeTheFirstByte);
    });
    door::CloseCaptureAtEnd();
    door::LogVisitEnd(door::VisitEnding::kPause);
    dos::Halt(0);
}
