// Lines over TCP: tcp:HOST:PORT connects out (to a terminal server or a test
// peer); listen:[ADDR:]PORT waits for one caller, handy for trying the door
// with any telnet client.
#pragma once

#include <memory>
#include <string>

#include "platform/lines/line_fd.h"

namespace lines {

// Connects (blocking) to host:port; null with a reason on failure.
std::unique_ptr<FdLine> ConnectTcpLine(const std::string& host, const std::string& port,
                                       std::string* error);

}  // namespace lines
