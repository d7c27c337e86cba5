// Who is at the far end of a socket line, as the visit log names the caller:
// the peer's address and port ("192.0.2.7:51234", "[2001:db8::7]:51234").
#pragma once

#include <sys/socket.h>

#include <string>

namespace lines {

// The address and port of an IPv4 or IPv6 socket address; an IPv4 caller
// taken on an IPv6 socket shows as IPv4. Empty for any other family (a Unix
// socket's peer has no address worth naming).
std::string PeerAddressText(const sockaddr* address, socklen_t length);

// PeerAddressText of the peer of a connected socket; empty when fd is no
// such socket or its peer is gone.
std::string PeerAddress(int fd);

// HOST:PORT as a sysop writes it in a line's setting: an IPv6 address in
// brackets ("[::1]:2323").
std::string HostPortText(const std::string& host, const std::string& port);

// Why getaddrinfo could not make an address of host and port (its result
// rc), for the line's one-line refusal: a port that is neither a number
// (ports names the numbers the line takes, "1..65535") nor a service name is
// said so, not as the resolver's "Servname not supported for ai_socktype".
std::string LookupFailure(const std::string& host, const std::string& port, int rc,
                          const char* ports);

}  // namespace lines
