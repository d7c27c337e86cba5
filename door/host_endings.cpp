#include "door/host_endings.h"

#include <csignal>

namespace door {
namespace {

volatile std::sig_atomic_t requested = 0;
volatile std::sig_atomic_t hangup_means_carrier = 0;

// Whether the program was started with SIGHUP ignored (nohup, or a BBS that
// detaches its doors so): that choice is the starter's and stays.
enum class HangUpStart { kUnknown, kHandled, kIgnored };
HangUpStart hangup_at_start = HangUpStart::kUnknown;

bool HangUpIgnoredAtStart() {
    if (hangup_at_start == HangUpStart::kUnknown) {
        struct sigaction found {};
        const bool ignored = sigaction(SIGHUP, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
        hangup_at_start = ignored ? HangUpStart::kIgnored : HangUpStart::kHandled;
    }
    return hangup_at_start == HangUpStart::kIgnored;
}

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
    hangup_means_carrier = hangup_is_carrier ? 1 : 0;
    Install(SIGTERM, OnStop);
    Install(SIGINT, OnStop);
    if (!HangUpIgnoredAtStart()) Install(SIGHUP, OnHangUp);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace door
