#include "platform/lines/peer_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace lines {

std::string PeerAddressText(const sockaddr* address, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return {};
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        const std::string port = std::to_string(ntohs(v6->sin6_port));
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            in_addr v4{};
            std::memcpy(&v4, &v6->sin6_addr.s6_addr[12], sizeof v4);
            if (!inet_ntop(AF_INET, &v4, text, sizeof text)) return {};
            return std::string(text) + ":" + port;
        }
        if (!inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return {};
        // Built by appending: GCC 12 at -O3 takes "[" + std::string for an
        // overlapping copy and warns.
        std::string bracketed = "[";
        bracketed.append(text).append("]:").append(port);
        return bracketed;
    }
    return {};
}

std::string PeerAddress(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    return PeerAddressText(reinterpret_cast<const sockaddr*>(&peer), length);
}

std::string HostPortText(const std::string& host, const std::string& port) {
    if (host.find(':') == std::string::npos) return host + ":" + port;
    std::string bracketed = "[";
    bracketed.append(host).append("]:").append(port);
    return bracketed;
}

std::string LookupFailure(const std::string& host, const std::string& port, int rc,
                          const char* ports) {
    std::string why = HostPortText(host, port) + ": ";
    if (rc == EAI_SERVICE) {
        why.append("the port ").append(port).append(" is neither a number ").append(ports);
        why.append(" nor a service name of /etc/services");
    } else {
        why += gai_strerror(rc);
    }
    return why;
}

}  // namespace lines
