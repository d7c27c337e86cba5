/*
 * Keeps one process-wide stack of handlers and empties it once, whichever ending comes first,
 * until ResetExitChain arms it again. Halt stores the status before the run so that handlers can
 * read it.
 */
#include "platform/dos/exit_chain.h"

#include <cstdlib>
#include <vector>

namespace dos {
namespace {

struct Chain {
    std::vector<ExitHandler> handlers;
    bool ran = false;
    bool atexit_registered = false;
    int status = 0;
};

Chain& TheChain() {
    static Chain chain;
    return chain;
}

void RunAtExit() {
    RunExitHandlers();
}

}  // namespace

void AddExitHandler(ExitHandler handler) {
    Chain& c = TheChain();
    if (!c.atexit_registered) {
        c.atexit_registered = true;
        // The chain object already exists here, so at exit it is destroyed only after this hook
        // has run.
        std::atexit(RunAtExit);
    }
    c.handlers.push_back(handler);
}

void RunExitHandlers() {
    Chain& c = TheChain();
    if (c.ran) return;
    // Set before the loop, so a handler that itself calls RunExitHandlers does not start a nested
    // run.
    c.ran = true;
    // A handler may add another; take them one at a time from the newest.
    while (!c.handlers.empty()) {
        ExitHandler h = c.handlers.back();
        c.handlers.pop_back();
        h();
    }
}

void Halt(int status) {
    TheChain().status = status;
    RunExitHandlers();
    std::exit(status);
}

void SetExitStatus(int status) {
    TheChain().status = status;
}

int ExitStatus() {
    return TheChain().status;
}

void ResetExitChain() {
    Chain& c = TheChain();
    // atexit_registered stays set, because a registration cannot be withdrawn and the same hook
    // serves the re-armed chain.
    c.handlers.clear();
    c.ran = false;
    c.status = 0;
}

}  // namespace dos
