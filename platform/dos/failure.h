// The failure report. Any file or console operation that fails ends the
// program at once: the end-of-program handlers run (ExitStatus() is already
// the DOS number, and the sysop's terminal is put back), then one line naming
// the number is written, for example
//   Runtime error 2 (file not found) opening C:\BBS\CONFIG.1
// and the program exits with that number as its status. Nothing is retried.
//
// Where the line goes: standard output, unless standard output is the
// caller's line, then standard error, unless that reaches the caller too,
// then nowhere. The caller never sees a failure.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/errors.h"

namespace dos {

// Tells the report which of the standard streams reach the caller. Both
// false (the default) is a program whose streams are the sysop's.
void SetCallerStreams(bool stdout_reaches_caller, bool stderr_reaches_caller);

// What SetCallerStreams was told: whether standard error reaches the caller,
// and whether it was told at all.
bool StderrReachesCaller();
bool CallerStreamsKnown();

// The host descriptor the report is written to, or -1 when it is dropped.
int FailureReportFd();

// The report line, without its line end.
std::string FailureLine(int dos_error, Operation op, std::string_view name);

// Reports the failure (and logs it as a failure event), then ends the program
// through Halt(dos_error). After the report, a hint for the sysop goes to
// standard error as a note (event_log.h): the given one, else the Linux path
// the name was tried as, with the user the program runs as for an access
// error, or for an invalid drive the BRL_DRIVE_<L> setting to make
// (HostPathNote).
[[noreturn]] void FailIo(int dos_error, Operation op, std::string_view name,
                         std::string_view hint = {});

// The usual form: fails when result is not 0, else returns.
inline void CheckIo(int result, Operation op, std::string_view name) {
    if (result != kOk) FailIo(result, op, name);
}

inline void CheckIo(const IoResult& result, std::string_view name) {
    if (!result.ok()) FailIo(result.error, result.op, name);
}

// The same for a file the hint names by what it is for ("the drop file").
void CheckIo(const IoResult& result, std::string_view name, std::string_view what);

}  // namespace dos
