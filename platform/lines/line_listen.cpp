/*
 * Listens for one caller and then acts as a thin front for the FdLine made from the accepted
 * connection. Open binds the sockets; Accept, reached through WaitForCaller or Pump, takes the
 * first caller and closes the listeners, so no second one gets in. Until then the line behaves
 * like a modem without carrier: sent bytes vanish, nothing is received, and only CTS and DSR are
 * on. Once connection_ is set, the line calls are passed on to it.
 */
#include "platform/lines/line_listen.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/lines/peer_address.h"

namespace lines {

namespace {

// Asks the kernel, so that a request for port 0 yields the port really given; -1 when the socket
// cannot tell.
int BoundPort(int fd) {
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return -1;
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// A listening socket on the first address of the name that takes one; none
// with the errno in last_errno otherwise. The IPv6 wildcard takes IPv4
// callers too, whatever the system's default.
dos::UniqueFd ListenOn(const std::string& address, const std::string& port, std::string* error,
                       int* last_errno) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(address.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        // A failed lookup leaves 0 in last_errno, which NoSuchAddress does not match, so Open
        // refuses instead of going on with the other address.
        if (error) *error = "listen " + LookupFailure(address, port, rc, "0..65535");
        *last_errno = 0;
        return {};
    }
    dos::UniqueFd fd;
    for (addrinfo* a = found; a; a = a->ai_next) {
        // The listener must not block, since Accept tries each one without knowing whether a
        // caller waits.
        fd.reset(
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!fd) {
            *last_errno = errno;
            continue;
        }
        int one = 1, zero = 0;
        // Lets the port be bound again while old connections on it are still in TIME_WAIT.
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (a->ai_family == AF_INET6)
            setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        if (bind(fd.get(), a->ai_addr, a->ai_addrlen) == 0 && listen(fd.get(), 1) == 0) break;
        *last_errno = errno;
        // Leaves fd empty, which after the loop is the sign that no address worked.
        fd.reset();
    }
    freeaddrinfo(found);
    if (!fd && error && *last_errno != 0) {
        *error = "listen " + HostPortText(address, port) + ": " + std::strerror(*last_errno);
    }
    return fd;
}

// The failures of a loopback address that this machine does not have (no
// IPv6, or ::1 taken off lo).
bool NoSuchAddress(int err) {
    // A port already in use (EADDRINUSE) is not among these, so it counts as a refusal and not as
    // a missing address.
    return err == EADDRNOTAVAIL || err == EAFNOSUPPORT || err == EPROTONOSUPPORT;
}

}  // namespace

std::unique_ptr<ListenLine> ListenLine::Open(const std::string& address, const std::string& port,
                                             std::string* error) {
    int last_errno = 0;
    std::vector<dos::UniqueFd> fds;
    if (!address.empty()) {
        dos::UniqueFd fd = ListenOn(address, port, error, &last_errno);
        if (!fd) return nullptr;
        fds.push_back(std::move(fd));
    } else {
        // No address: this machine's own callers only, on both loopback
        // addresses (the second on the port the first got, for port 0). A
        // machine without one of them still listens on the other; one that
        // has it but where another program holds the port there is refused,
        // since that program, not the door, would take the callers who dial
        // that address.
        std::string first_error;
        dos::UniqueFd v4 = ListenOn("127.0.0.1", port, &first_error, &last_errno);
        const bool v4_missing = !v4 && NoSuchAddress(last_errno);
        const std::string same_port = v4 ? std::to_string(BoundPort(v4.get())) : port;
        std::string second_error;
        dos::UniqueFd v6 = ListenOn("::1", same_port, &second_error, &last_errno);
        const bool v6_missing = !v6 && NoSuchAddress(last_errno);
        if ((!v4 && !v4_missing) || (!v6 && !v6_missing) || (!v4 && !v6)) {
            if (error)
                *error = !v6 && !v6_missing && (v4 || v4_missing) ? second_error : first_error;
            return nullptr;
        }
        if (v4) fds.push_back(std::move(v4));
        if (v6) fds.push_back(std::move(v6));
    }
    // At least one listener exists here, and two share one port, so the first speaks for both.
    const int bound_port = BoundPort(fds.front().get());
    return std::unique_ptr<ListenLine>(new ListenLine(std::move(fds), bound_port));
}

ListenLine::~ListenLine() {
    Release(0);
}

void ListenLine::CloseListeners() {
    listen_fds_.clear();
}

// Closing the listeners also matters when nobody has called: a later Pump then finds nothing to
// accept.
void ListenLine::Release(int timeout_ms) {
    if (connection_) connection_->Release(timeout_ms);
    CloseListeners();
}

// True only when this call took a caller. An empty or failing listener just passes the turn to the
// next.
bool ListenLine::Accept() {
    if (connection_) return false;
    for (const dos::UniqueFd& listener : listen_fds_) {
        dos::UniqueFd fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) continue;
        // This empties the vector the loop is walking, so the function must return without another
        // turn.
        CloseListeners();
        connection_ = std::make_unique<FdLine>(std::move(fd));
        return true;
    }
    return false;
}

namespace {

// One companion for the whole process; WaitForCaller tests each of its hooks before calling it, so
// any may be left unset.
WaitCompanion& Companion() {
    static WaitCompanion companion;
    return companion;
}

}  // namespace

void SetWaitCompanion(const WaitCompanion& companion) {
    Companion() = companion;
}

// Waits until a caller is there, the time is up, a stop is asked for or ppoll fails; a negative
// timeout_ms waits without limit. The stop signals are blocked outside ppoll, so one that arrives
// between the stop check and the wait is not missed: it interrupts ppoll at once.
bool ListenLine::WaitForCaller(int timeout_ms, StopCheck stop_requested) {
    using Clock = std::chrono::steady_clock;
    sigset_t held, unheld;
    sigemptyset(&held);
    if (stop_requested) {
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGHUP);
    }
    sigprocmask(SIG_BLOCK, &held, &unheld);
    const WaitCompanion& companion = Companion();
    const Clock::time_point give_up = timeout_ms < 0
                                          ? Clock::time_point::max()
                                          : Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!connection_ && !listen_fds_.empty()) {
        if (Accept()) break;
        if (stop_requested && stop_requested()) break;
        std::vector<pollfd> p;
        for (const dos::UniqueFd& fd : listen_fds_) p.push_back({fd.get(), POLLIN, 0});
        if (companion.add_poll_fds) companion.add_poll_fds(p);
        Clock::time_point wake = give_up;
        // Sleeps until the earlier of the two times. With 5000 ms to go and a companion deadline
        // in 1200 ms, limit is 1 s and 200000000 ns; the loop then serves the companion and waits
        // on.
        if (companion.deadline) wake = std::min(wake, companion.deadline());
        timespec limit{};
        if (wake != Clock::time_point::max()) {
            // A deadline already past gives a zero wait, not a negative one, which ppoll would
            // reject.
            const auto left = std::max(wake - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            limit =
                timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        // The signals are let through only while ppoll waits.
        const int rc =
            ppoll(p.data(), p.size(), wake == Clock::time_point::max() ? nullptr : &limit, &unheld);
        // An interrupted wait goes round again, so that the stop check sees what the handler
        // noted.
        if (rc < 0 && errno != EINTR) break;
        if (companion.serve) companion.serve();
        // A timeout may be the companion's alone, so the clock decides whether the caller's time
        // is up.
        if (rc == 0 && Clock::now() >= give_up) break;
    }
    // A stop signal still held back is delivered here, once the caller's own mask is in force
    // again.
    sigprocmask(SIG_SETMASK, &unheld, nullptr);
    return connection_ != nullptr;
}

void ListenLine::Send(std::uint8_t byte) {
    if (connection_) connection_->Send(byte);
}

std::size_t ListenLine::Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) {
    return connection_ ? connection_->Receive(bytes, errors, max) : 0;
}

std::uint8_t ListenLine::ModemInputs() {
    return connection_ ? connection_->ModemInputs() : static_cast<std::uint8_t>(kCts | kDsr);
}

// A change made before the caller arrives is not remembered; the new FdLine starts with DTR on.
void ListenLine::SetModemOutputs(bool dtr, bool rts) {
    if (connection_) connection_->SetModemOutputs(dtr, rts);
}

// The call that takes the caller moves no bytes yet; reading and writing start with the next one.
bool ListenLine::Pump() {
    if (!connection_) return Accept();
    return connection_->Pump();
}

// Before a caller is there the listeners are polled, so an arriving call wakes the wait and the
// next Pump accepts it. HoldCallerInput does not hold this back.
void ListenLine::AddPollFds(std::vector<pollfd>& fds) {
    if (connection_)
        connection_->AddPollFds(fds);
    else
        for (const dos::UniqueFd& fd : listen_fds_) fds.push_back({fd.get(), POLLIN, 0});
}

void ListenLine::BeforeIdle() {
    if (connection_) connection_->BeforeIdle();
}

}  // namespace lines
