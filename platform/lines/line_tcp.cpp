#include "platform/lines/line_tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/lines/peer_address.h"

namespace lines {
namespace {

// Waits for a connection under way on fd until deadline; 0 once made, else
// the errno of its failure (ETIMEDOUT when the time ran out, EINTR when a
// stop was asked for).
int AwaitConnection(int fd, std::chrono::steady_clock::time_point deadline,
                    StopCheck stop_requested) {
    for (;;) {
        if (stop_requested && stop_requested()) return EINTR;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;  // a signal: look at the stop again
        if (n < 0) return errno;
        if (n == 0) continue;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        return err;
    }
}

}  // namespace

dos::UniqueFd ConnectTcp(const std::string& host, const std::string& port, std::string* error,
                         StopCheck stop_requested) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        if (error) *error = LookupFailure(host, port, rc, "1..65535");
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + kConnectWithin;
    dos::UniqueFd fd;
    int last_errno = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd.reset(
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!fd) {
            last_errno = errno;
            continue;
        }
        int err = connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (err == EINPROGRESS) err = AwaitConnection(fd.get(), deadline, stop_requested);
        if (err == 0) break;
        last_errno = err;
        fd.reset();
        if (err == ETIMEDOUT || err == EINTR) break;  // no time left for another address
    }
    freeaddrinfo(found);
    if (!fd) {
        if (error) {
            const std::string why =
                last_errno == ETIMEDOUT
                    ? "no answer within " + std::to_string(kConnectWithin.count()) + " s"
                : last_errno == EINTR ? std::string("stopped while connecting")
                                      : std::string(std::strerror(last_errno));
            *error = HostPortText(host, port) + ": " + why;
        }
        return {};
    }
    // The line reads and writes with MSG_DONTWAIT; the socket itself blocks
    // as a connection made the ordinary way would.
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::unique_ptr<FdLine> ConnectTcpLine(const std::string& host, const std::string& port,
                                       std::string* error, StopCheck stop_requested) {
    dos::UniqueFd fd = ConnectTcp(host, port, error, stop_requested);
    if (!fd) return nullptr;
    return std::make_unique<FdLine>(std::move(fd));
}

}  // namespace lines
