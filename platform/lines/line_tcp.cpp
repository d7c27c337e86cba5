#include "platform/lines/line_tcp.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/lines/peer_address.h"

namespace lines {

std::unique_ptr<FdLine> ConnectTcpLine(const std::string& host, const std::string& port,
                                       std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        if (error) *error = LookupFailure(host, port, rc, "1..65535");
        return nullptr;
    }
    dos::UniqueFd fd;
    int last_errno = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd.reset(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            last_errno = errno;
            continue;
        }
        if (connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) break;
        last_errno = errno;
        fd.reset();
    }
    freeaddrinfo(found);
    if (!fd) {
        if (error) *error = HostPortText(host, port) + ": " + std::strerror(last_errno);
        return nullptr;
    }
    return std::make_unique<FdLine>(std::move(fd));
}

}  // namespace lines
