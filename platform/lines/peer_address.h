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

}  // namespace lines
