// How a visit that the key dispatcher ends hands the caller back to the BBS:
// the capture file closed, the time left stored in the drop file, the drop
// file written back, and the caller's port let go with DTR still raised so
// the caller stays connected.
#pragma once

#include "door/visit_log.h"

namespace door {

// Closes the capture file, stores SecondsLeft in TimeAllowance, replaces
// SXDOOR.<node> with the record (never leaving a damaged file), and unless in
// local mode drains the port for at most 100 ticks and closes it. A failing
// file step ends the program by the failure report.
void WriteBackDropFile();

// Logs the ending, WriteBackDropFile, then the end of the program with exit
// status 0: every ending the key dispatcher starts (carrier lost, Alt-H,
// Alt-X, time up, idle limit), and the host's SIGTERM and SIGINT.
[[noreturn]] void EndVisit(VisitEnding ending);

// Whether an ending has begun: the waits of its own drain must not start
// another.
bool VisitEndingStarted();

// EndVisit for a caller who has stopped taking output: the same ending,
// write-back and exit status, but the output that cannot leave is not waited
// for; it is dropped with the port.
[[noreturn]] void EndStalledVisit(VisitEnding ending);

// The normal end of the door flow: closes a capture file still open, so that
// everything sent is in it. The drop file stays as the BBS wrote it.
void CloseCaptureAtEnd();

}  // namespace door
