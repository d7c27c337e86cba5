/*
 * Keeps one pending request in a signal-safe integer, written by the handlers and read back as a
 * HostEnding; it stays set until ClearHostEnding.
 */
#include "door/host_endings.h"

#include <csignal>

namespace door {
namespace {

volatile std::sig_atomic_t requested = 0;
volatile std::sig_atomic_t hangup_means_carrier = 0;

void OnStop(int) {
    RequestHostEnding(HostEnding::kSysopEnd);
}
void OnHangUp(int) {
    RequestHostEnding(hangup_means_carrier ? HostEnding::kHangUp : HostEnding::kSysopEnd);
}

void Install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: an idle poll() wakes at once
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void RequestHostEnding(HostEnding ending) {
    // SIGTERM then SIGHUP moves the value from 2 to 1; after that it stays 1 whatever follows.
    if (requested == static_cast<int>(HostEnding::kHangUp)) return;
    requested = static_cast<int>(ending);
}

HostEnding HostEndingRequested() {
    return static_cast<HostEnding>(requested);
}

void ClearHostEnding() {
    requested = 0;
}

void InstallEndingSignals(bool hangup_is_carrier) {
    // Stored before the handlers go in, so that a SIGHUP arriving at once already finds its
    // meaning.
    hangup_means_carrier = hangup_is_carrier ? 1 : 0;
    Install(SIGTERM, OnStop);
    Install(SIGINT, OnStop);
    Install(SIGHUP, OnHangUp);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace door
