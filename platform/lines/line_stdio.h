// The caller on standard input and output, as BBSes that run stdio doors
// connect them. The descriptors are the BBS's (see FdLine).
#pragma once

#include <memory>
#include <string>

#include "platform/lines/line_fd.h"

namespace lines {

std::unique_ptr<FdLine> OpenStdioLine();

// A descriptor handed down by the BBS (fd:N): a socket or a tty. Null with a
// reason when N is not an open descriptor.
std::unique_ptr<FdLine> OpenInheritedLine(int fd, std::string* error);

}  // namespace lines
