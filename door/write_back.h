// How a visit that the key dispatcher ends hands the caller back to the BBS:
// the capture file closed, the time left stored in the drop file, the drop
// file written back, and the caller's port let go with DTR still raised so
// the caller stays connected.
//
// An ending decided inside the visit unwinds it: EndVisit throws VisitEnded,
// which passes up through the polls, the waits and the flow to RunVisit at
// the top of the visit, so that whatever the visit holds on the way (a
// descriptor, a file, a temporary) is let go by its owner's destructor.
// RunVisit then carries the ending out as it always was: logged, the drop
// file written back, the program ended with status 0. Hold a resource in an
// owner (dos::UniqueFd, a DOS file object) and it is released on every
// ending; nothing needs registering. Signal handlers never end the visit
// themselves: they note a request (host_endings.h) that the next poll or
// wait carries out. Between EndVisit and RunVisit nothing may catch (...).
#pragma once

#include <functional>

#include "bbs/node_files.h"
#include "door/visit_log.h"
#include "platform/dos/errors.h"

namespace door {

// What EndVisit throws and RunVisit catches. Not a std::exception, so that
// nothing that takes those takes an ending by mistake.
struct VisitEnded {
    VisitEnding ending;
};

// Runs the visit (the door's start-up and its flow) and returns when it
// comes to its normal end. An ending decided inside it ends the program
// here, once the visit has unwound: LogVisitEnd, WriteBackDropFile, then
// the end of the program with exit status 0.
void RunVisit(const std::function<void()>& visit);

// Where the drop file goes once the visit may no longer write it itself
// (the door's keeper, which writes only the fields a write-back changes);
// null: the drop file is written here, by name.
using DropFileWriter = dos::IoResult (*)(const bbs::DropFileRecord& record);
void WriteDropFileThrough(DropFileWriter writer);

// Closes the capture file, stores SecondsLeft in TimeAllowance, replaces
// SXDOOR.<node> with the record (never leaving a damaged file), and unless in
// local mode drains the port for at most 100 ticks and closes it. A failing
// file step ends the program by the failure report.
void WriteBackDropFile();

// Ends the visit: unwinds it to RunVisit, which logs the ending, writes the
// drop file back and ends the program with exit status 0. Every ending the
// key dispatcher starts (carrier lost, Alt-H, Alt-X, time up, idle limit),
// and the host's hang-up, SIGTERM and SIGINT.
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
