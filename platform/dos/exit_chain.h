// The chain of end-of-program handlers. Modules register what must happen
// whenever the program ends (the serial layer closes its ports, the sysop's
// terminal is put back); the chain runs once, newest handler first, on every
// ending: return from main, Halt, a failure report, or a fatal signal.
// It is for what lives as long as the program: what a piece of work takes on
// the way is held by an owner (UniqueFd, a file object), and an ending that
// unwinds the work, as the door's visit endings do, lets it go.
#pragma once

namespace dos {

using ExitHandler = void (*)();

// Adds a handler; it runs before the handlers registered earlier.
void AddExitHandler(ExitHandler handler);

// Runs every handler once; later calls do nothing. Safe to call from Halt,
// from atexit and from the signal path.
void RunExitHandlers();

// Ends the program with the given exit status after running the chain.
[[noreturn]] void Halt(int status);

// Sets the exit status the handlers will see, for an ending that runs the
// chain itself before it calls Halt (the failure report does, so that its
// line comes after the sysop's terminal is put back).
void SetExitStatus(int status);

// The exit status the program is ending with, as far as the chain knows
// (0 until Halt or a failure report sets it). Handlers may read it.
int ExitStatus();

// Forgets every handler and re-arms the chain. For programs that run several
// visits in one process (and for tests); never needed by the two programs.
void ResetExitChain();

}  // namespace dos
