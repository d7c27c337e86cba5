// Lines over TCP: tcp:HOST:PORT connects out (to a terminal server or a test
// peer); listen:[ADDR:]PORT waits for one caller, handy for trying the door
// with any telnet client.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/dos/unique_fd.h"
#include "platform/lines/line_fd.h"
#include "platform/lines/line_listen.h"

namespace lines {

// How long a connection may take to be made, over every address the name
// has: a server that is not there, or does not answer, fails within it.
inline constexpr std::chrono::seconds kConnectWithin{5};

// Connects to host:port within kConnectWithin (a request to stop ends the
// wait too); the connected socket, or none with a reason naming the address.
dos::UniqueFd ConnectTcp(const std::string& host, const std::string& port, std::string* error,
                         StopCheck stop_requested = nullptr);

// The same as a line; null with a reason on failure.
std::unique_ptr<FdLine> ConnectTcpLine(const std::string& host, const std::string& port,
                                       std::string* error, StopCheck stop_requested = nullptr);

}  // namespace lines
