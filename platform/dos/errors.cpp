/*
 * Translates host errno values into DOS error numbers, and turns those numbers and the operations
 * into words for messages. ErrorFromErrno searches a table that takes no account of the operation
 * and looks at the operation only when no row matches. ErrorName searches a second table and falls
 * back to a fixed text. The views handed out refer to string literals, so they stay valid for the
 * whole program.
 */
#include "platform/dos/errors.h"

#include <cerrno>

namespace dos {
namespace {

struct ErrnoRow {
    int host_errno;
    int dos_error;
};

// Host errors with one meaning whatever the operation.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, kFileNotFound},  {ENOTDIR, kPathNotFound},    {ENAMETOOLONG, kPathNotFound},
    {ELOOP, kPathNotFound},   {EMFILE, kTooManyOpenFiles}, {ENFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},  {EPERM, kAccessDenied},      {EISDIR, kAccessDenied},
    {ETXTBSY, kAccessDenied}, {EBADF, kInvalidHandle},     {ESPIPE, kSeekError},
    {ENOSPC, kWriteFailed},   {EDQUOT, kWriteFailed},      {EFBIG, kWriteFailed},
    {EROFS, kWriteProtected},
};

struct NameRow {
    int dos_error;
    std::string_view name;
};

constexpr NameRow kNameTable[] = {
    {kFileNotFound, "file not found"},
    {kPathNotFound, "path not found"},
    {kTooManyOpenFiles, "too many open files"},
    {kAccessDenied, "file access denied"},
    {kInvalidHandle, "invalid file handle"},
    {kInvalidDrive, "invalid drive number"},
    {kSeekError, "seek error"},
    {kReadPastEnd, "read past end of file"},
    {kWriteFailed, "disk write error"},
    {kFileNotOpen, "file not open"},
    {kWriteProtected, "disk is write-protected"},
    {kDeviceWriteFault, "device write fault"},
    {kDeviceReadFault, "device read fault"},
};

}  // namespace

int ErrorFromErrno(int host_errno, Operation op) {
    // The table wins over the operation: ENOSPC gives 101 whatever was being done, while EIO,
    // which has no row, gives 161 for a read, 160 for a write or close, and 5 for the rest.
    for (const ErrnoRow& row : kErrnoTable) {
        if (row.host_errno == host_errno) return row.dos_error;
    }
    // Everything else is a fault of the device: a broken pipe, an I/O error,
    // a vanished terminal. Opens and seeks that fail that way are refused.
    switch (op) {
        case Operation::kRead:
            return kDeviceReadFault;
        case Operation::kWrite:
        case Operation::kClose:
            return kDeviceWriteFault;
        default:
            return kAccessDenied;
    }
}

std::string_view ErrorName(int dos_error) {
    // Success has no row either, so kOk also ends at the fallback text.
    for (const NameRow& row : kNameTable) {
        if (row.dos_error == dos_error) return row.name;
    }
    return "unknown error";
}

std::string_view OperationVerb(Operation op) {
    switch (op) {
        case Operation::kOpen:
            return "opening";
        case Operation::kCreate:
            return "creating";
        case Operation::kRead:
            return "reading";
        case Operation::kWrite:
            return "writing";
        case Operation::kSeek:
            return "seeking in";
        case Operation::kClose:
            return "closing";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, so a
    // compiler can warn when a new one is left out.
    return "using";
}

}  // namespace dos
