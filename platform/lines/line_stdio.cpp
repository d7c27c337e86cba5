/*
 * Wraps descriptors the process already has in an FdLine: separate ones for input and output, or a
 * single one for both once fcntl finds it open.
 */
#include "platform/lines/line_stdio.h"

#include <fcntl.h>
#include <unistd.h>

namespace lines {

std::unique_ptr<FdLine> OpenStdioLine() {
    return std::make_unique<FdLine>(STDIN_FILENO, STDOUT_FILENO);
}

std::unique_ptr<FdLine> OpenInheritedLine(int fd, std::string* error) {
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
        if (error) *error = "descriptor " + std::to_string(fd) + " is not open";
        return nullptr;
    }
    return std::make_unique<FdLine>(fd, fd);
}

}  // namespace lines
