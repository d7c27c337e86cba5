// DOS error numbers. Every failing file or console operation is described by
// one of these numbers; it is what the failure report names and what the
// program ends with as its exit status.
#pragma once

#include <string_view>

namespace dos {

inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kInvalidDrive = 15;
inline constexpr int kSeekError = 25;
inline constexpr int kReadPastEnd = 100;  // a short record, or nothing left to read
inline constexpr int kWriteFailed = 101;  // disk full
inline constexpr int kFileNotOpen = 103;
inline constexpr int kWriteProtected = 150;  // read-only file system
inline constexpr int kDeviceWriteFault = 160;
inline constexpr int kDeviceReadFault = 161;

// What an operation was doing when it failed; some host errors mean a
// different DOS number for a read than for a write.
enum class Operation { kOpen, kCreate, kRead, kWrite, kSeek, kClose };

// The outcome of a step that may fail in one of several operations: the DOS
// number (0 for success) and what was being done. Like every error result of
// the DOS layer it may not be dropped unseen.
struct [[nodiscard]] IoResult {
    int error = kOk;
    Operation op = Operation::kOpen;
    bool ok() const { return error == kOk; }
};

// The DOS number for a host errno seen during the given operation.
[[nodiscard]] int ErrorFromErrno(int host_errno, Operation op);

// A short lower-case name of the number ("file not found"); "unknown error"
// for a number outside the table.
std::string_view ErrorName(int dos_error);

// The verb used in reports: "opening", "creating", "reading", ...
std::string_view OperationVerb(Operation op);

}  // namespace dos
