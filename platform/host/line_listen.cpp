/*
 * Waits on a TCP port for one caller, then acts as that caller's line. Open binds the listening
 * socket; Accept, reached from Pump or WaitForCaller, closes it and puts an FdLine in its place,
 * to which the line calls are passed on. Until then sent bytes are dropped and Receive yields
 * none. The listening socket is not reopened, so one object serves a single caller.
 */
#include "platform/host/line_listen.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

std::unique_ptr<ListenLine> ListenLine::Open(const std::string& address, const std::string& port,
                                             std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With a null host, passive means the wildcard address, so an empty address listens on every
    // interface.
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(address.empty() ? nullptr : address.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        if (error) *error = address + ":" + port + ": " + gai_strerror(rc);
        return nullptr;
    }
    int fd = -1;
    int last_errno = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking, so that Accept returns at once from Pump when nobody is calling.
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last_errno = errno;
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) break;
        // Saved first, as close may overwrite errno.
        last_errno = errno;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        if (error) *error = "listen " + address + ":" + port + ": " + std::strerror(last_errno);
        return nullptr;
    }
    // Port "0" lets the kernel choose, so the real number is read back.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    int bound_port = bound.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return std::unique_ptr<ListenLine>(new ListenLine(fd, bound_port));
}

ListenLine::~ListenLine() {
    Release(0);
}

void ListenLine::Release(int timeout_ms) {
    if (connection_) connection_->Release(timeout_ms);
    if (listen_fd_ >= 0) close(listen_fd_);
    // Marks it closed, so the destructor's call after an earlier Release does not close the number
    // again.
    listen_fd_ = -1;
}

bool ListenLine::Accept() {
    if (connection_ || listen_fd_ < 0) return false;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    close(listen_fd_);
    listen_fd_ = -1;
    connection_ = std::make_unique<FdLine>(fd, fd, true);
    return true;
}

bool ListenLine::WaitForCaller(int timeout_ms, StopCheck stop_requested) {
    // Blocked from before the stop check until ppoll, a signal landing between them stays pending
    // and interrupts ppoll; the loop then checks again.
    sigset_t held, unheld;
    sigemptyset(&held);
    if (stop_requested) {
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGHUP);
    }
    sigprocmask(SIG_BLOCK, &held, &unheld);
    // 1500 ms becomes 1 s and 500000000 ns; a negative timeout leaves this unused and waits
    // without limit.
    timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    while (!connection_ && listen_fd_ >= 0) {
        if (Accept()) break;
        if (stop_requested && stop_requested()) break;
        pollfd p{listen_fd_, POLLIN, 0};
        // The signals are let through only while ppoll waits.
        int rc = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &unheld);
        if (rc == 0) break;
        if (rc < 0 && errno != EINTR) break;
    }
    sigprocmask(SIG_SETMASK, &unheld, nullptr);
    return connection_ != nullptr;
}

void ListenLine::Send(std::uint8_t byte) {
    if (connection_) connection_->Send(byte);
}

std::size_t ListenLine::Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) {
    return connection_ ? connection_->Receive(bytes, errors, max) : 0;
}

// Before a caller only CTS and DSR are reported on.
std::uint8_t ListenLine::ModemInputs() {
    return connection_ ? connection_->ModemInputs() : static_cast<std::uint8_t>(kCts | kDsr);
}

void ListenLine::SetModemOutputs(bool dtr, bool rts) {
    if (connection_) connection_->SetModemOutputs(dtr, rts);
}

bool ListenLine::Pump() {
    if (!connection_) return Accept();
    return connection_->Pump();
}

// A waiting caller makes the listening socket readable, which ends the poll so that Pump can
// accept.
void ListenLine::AddPollFds(std::vector<pollfd>& fds) {
    if (connection_)
        connection_->AddPollFds(fds);
    else if (listen_fd_ >= 0)
        fds.push_back({listen_fd_, POLLIN, 0});
}

void ListenLine::BeforeIdle() {
    if (connection_) connection_->BeforeIdle();
}

}  // namespace host
