// The door's entries in the event log (platform/dos/event_log.h): the start
// of each visit, how it ended, and a start-up that refused to go on, so that
// a sysop can tell afterwards who used the door and why a node showed nothing.
#pragma once

#include <optional>
#include <string_view>

#include "platform/dos/text.h"

namespace door {

// Every way a visit ends, as the log names it.
enum class VisitEnding {
    kPause,        // Space or Enter at the closing pause, the normal end
    kCarrierLost,  // the caller hung up
    kSysopKey,     // the sysop's Alt-H or Alt-X
    kStopped,      // SIGTERM or SIGINT from the host
    kTimeUp,       // the time allowance used up
    kIdle,         // the idle limit
    kNoConfig,     // BRL.CFG missing: nothing shown
    kNoLogo,       // the logo missing: nothing shown
};

std::string_view EndingName(VisitEnding ending);

// visit-start: node, caller, conference, line (COMn and its BRL_COMn
// setting as the door read it, via; or local), the caller's address and port
// on a network socket (peer, "-" on any other line), emulation and the
// minutes left.
void LogVisitStart(std::string_view via = {}, std::string_view peer = {});

// visit-end: node, caller, the ending, the minutes used and the minutes
// left, and the visit's recording when it has one (NoteRecording). Only the
// first call of a visit logs; later ones (the normal end after a flow that
// stopped early) do nothing. What the caller's line still has to log about
// the visit (see BeforeVisitEnd) goes first.
void LogVisitEnd(VisitEnding ending);

// The path of the visit's recording, for its visit-end (empty: none).
void NoteRecording(std::string_view path);

// Runs right before visit-end is logged (null: nothing).
void BeforeVisitEnd(void (*settle)());

// The ending logged for this visit, when one was.
std::optional<VisitEnding> LoggedEnding();

// refused: a start-up that ends the door before the visit, with the message
// the sysop's screen shows (without its square and line ends), the node, or
// before the node is known the argument that was to name it.
void LogRefusal(const dos::Text& message);

// The command-line argument that names the node, for a refusal before the
// node is known.
void NoteNodeArgument(std::string_view argument);

// Forgets that the end was logged, for a fresh visit (tests).
void ResetVisitLog();

}  // namespace door
