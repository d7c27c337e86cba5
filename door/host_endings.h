// Endings the host asks for from outside the door's own polls: a hang-up
// of the caller's line (SIGHUP when that line is the terminal) and the
// sysop's or the system's request to stop (SIGTERM, SIGINT). Signal handlers
// only note the request; the key dispatcher carries it out on its next poll,
// as carrier loss or as the sysop's Alt-X.
#pragma once

namespace door {

enum class HostEnding { kNone, kHangUp, kSysopEnd };

// Notes a request; safe inside a signal handler. A hang-up is never
// overridden by a later request to stop.
void RequestHostEnding(HostEnding ending);
HostEnding HostEndingRequested();
// Forgets any request (for a fresh visit).
void ClearHostEnding();

// Installs the handlers: SIGTERM and SIGINT request kSysopEnd; SIGHUP
// requests kHangUp when hangup_is_carrier (the caller's line is the
// terminal), else kSysopEnd (the sysop's terminal went away); a SIGHUP that
// was ignored when the program started stays ignored. SIGPIPE is ignored: a
// vanished peer shows as carrier loss, never as a signal. Called first thing
// in the program, and again once the caller's line is known.
void InstallEndingSignals(bool hangup_is_carrier);

}  // namespace door
