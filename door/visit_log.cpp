/*
 * Writes the door's event log entries from TheDoor and a few values other code leaves here
 * beforehand: the recording path, a hook and the node argument. LogVisitStart opens a latch and
 * the first LogVisitEnd closes it, so a visit that reports several endings logs the earliest,
 * which LoggedEnding then returns. A start-up that fails goes through LogRefusal instead, which
 * flattens the screen message to one line.
 */
#include "door/visit_log.h"

#include <string>

#include "door/door_state.h"
#include "platform/dos/event_log.h"

namespace door {
namespace {

bool end_logged = false;
// Means nothing until end_logged is set; LoggedEnding checks that first, so this initial value
// never gets out.
VisitEnding logged_ending = VisitEnding::kPause;
void (*before_end)() = nullptr;
std::string node_argument;
bool node_argument_given = false;
std::string recording;

// Whole minutes of a count of seconds, toward zero: a caller with 59 seconds
// left has 0 minutes left.
int Minutes(std::int32_t seconds) {
    return static_cast<int>(seconds / 60);
}

// The message as one line of plain words: the leading square and the line
// ends of a two-line message go, the spaces that pad a line too.
std::string PlainMessage(std::string_view message) {
    std::string out;
    for (char c : message) {
        if (c == '\r') continue;
        if (c == '\n') {
            // A space, not nothing, keeps the words on either side of a line break apart.
            out += ' ';
            continue;
        }
        out += c;
    }
    std::string plain;
    bool at_word = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        // A square goes only when a space or the end follows, which after the first pass includes
        // a line end; one inside a word stays.
        if (c == '\xFE' && (i + 1 == out.size() || out[i + 1] == ' ')) continue;
        if (c == ' ') {
            at_word = false;
            continue;
        }
        // The space is added when a word begins, not when one ends, so runs of spaces shrink to
        // one and none leads or trails.
        if (!at_word && !plain.empty()) plain += ' ';
        plain += c;
        at_word = true;
    }
    return plain;
}

}  // namespace

std::string_view EndingName(VisitEnding ending) {
    switch (ending) {
        case VisitEnding::kPause:
            return "pause";
        case VisitEnding::kCarrierLost:
            return "carrier-lost";
        case VisitEnding::kSysopKey:
            return "sysop";
        case VisitEnding::kStopped:
            return "stopped";
        case VisitEnding::kTimeUp:
            return "time-up";
        case VisitEnding::kIdle:
            return "idle";
        case VisitEnding::kNoConfig:
            return "no-brl-cfg";
        case VisitEnding::kNoLogo:
            return "no-logo";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

void LogVisitStart(std::string_view via, std::string_view peer) {
    const auto& d = TheDoor;
    end_logged = false;
    std::string line = "local";
    // ComIndex counts from 0, so index 0 is logged as COM1.
    if (!d.DropFile.LocalMode()) line = "COM" + std::to_string(d.ComIndex + 1);
    dos::LogEvent(dos::LogLevel::kInfo, "visit-start",
                  {{"node", d.NodeNumber},
                   {"caller", d.DropFile.UserName().view()},
                   {"conference", d.DropFile.CurrentConference()},
                   {"line", line},
                   {"via", via.empty() ? std::string_view("-") : via},
                   {"peer", peer.empty() ? std::string_view("-") : peer},
                   {"emulation", d.Emulation.view()},
                   {"minutes-left", Minutes(SecondsLeft())}});
}

void LogVisitEnd(VisitEnding ending) {
    if (end_logged) return;
    // Set before the hook runs, so a LogVisitEnd reached from inside it returns at once instead of
    // recursing.
    end_logged = true;
    logged_ending = ending;
    // Runs before recording is tested, so a path the hook notes still gets into this entry.
    if (before_end) before_end();
    const auto& d = TheDoor;
    const int used = Minutes(ElapsedSeconds(d.StartTicks)), left = Minutes(SecondsLeft());
    if (recording.empty()) {
        dos::LogEvent(dos::LogLevel::kInfo, "visit-end",
                      {{"node", d.NodeNumber},
                       {"caller", d.DropFile.UserName().view()},
                       {"ending", EndingName(ending)},
                       {"minutes-used", used},
                       {"minutes-left", left}});
    } else {
        dos::LogEvent(dos::LogLevel::kInfo, "visit-end",
                      {{"node", d.NodeNumber},
                       {"caller", d.DropFile.UserName().view()},
                       {"ending", EndingName(ending)},
                       {"minutes-used", used},
                       {"minutes-left", left},
                       {"recording", recording}});
    }
}

void NoteRecording(std::string_view path) {
    recording = std::string(path);
}

void BeforeVisitEnd(void (*settle)()) {
    before_end = settle;
}

void NoteNodeArgument(std::string_view argument) {
    node_argument = std::string(argument);
    // Kept apart from the text so that an empty argument is still logged as one that was given.
    node_argument_given = true;
}

void LogRefusal(const dos::Text& message) {
    const auto& d = TheDoor;
    // Node 0 means none is known: an argument of 300 is out of range, leaves 0 and is logged
    // itself.
    if (d.NodeNumber == 0 && node_argument_given) {
        dos::LogEvent(dos::LogLevel::kWarning, "refused",
                      {{"argument", node_argument}, {"reason", PlainMessage(message)}});
    } else if (d.NodeNumber == 0) {
        dos::LogEvent(dos::LogLevel::kWarning, "refused", {{"reason", PlainMessage(message)}});
    } else {
        dos::LogEvent(dos::LogLevel::kWarning, "refused",
                      {{"node", d.NodeNumber}, {"reason", PlainMessage(message)}});
    }
}

std::optional<VisitEnding> LoggedEnding() {
    if (!end_logged) return std::nullopt;
    return logged_ending;
}

// The hook from BeforeVisitEnd stays installed.
void ResetVisitLog() {
    end_logged = false;
    recording.clear();
    node_argument.clear();
    node_argument_given = false;
}

}  // namespace door
