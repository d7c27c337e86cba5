// The serial layer's result word. Every serial operation leaves its outcome
// in SerialStatus: 0 for success, otherwise a base code, plus 10000 when the
// code went through the port's ReportStatus (receive errors, buffer
// conditions, waits, bad arguments). Compare SerialStatus % 10000 to ask only
// for the condition.
#pragma once

#include <cstdint>

namespace serial {

extern std::uint16_t SerialStatus;

// Added to a base code by ReportStatus users.
constexpr std::uint16_t kReportedClass = 10000;

// Stored directly.
constexpr std::uint16_t kStatusOk = 0;
constexpr std::uint16_t kStatusNoMemory = 8;          // OpenPort: record or ring not allocated
constexpr std::uint16_t kStatusNoEntryPoint = 2900;   // OpenPort: four ports already open
constexpr std::uint16_t kStatusTooFewBytes = 2922;    // ReadChar, PeekAhead: 0FFh returned
constexpr std::uint16_t kStatusBadBufferSize = 8901;  // OpenPort: size outside 10..65521
constexpr std::uint16_t kStatusNotSupported = 8905;   // no driver in that PortOps entry
constexpr std::uint16_t kStatusNoUart = 8906;         // OpenPort: no UART at the base

// Reported through ReportStatus (class 1).
constexpr std::uint16_t kStatusOverrun = 12901;        // ReadChar
constexpr std::uint16_t kStatusParityError = 12902;    // ReadChar
constexpr std::uint16_t kStatusFramingError = 12903;   // ReadChar
constexpr std::uint16_t kStatusBufferFull = 12921;     // WriteChar: ring full, byte dropped
constexpr std::uint16_t kStatusInputLost = 12921;      // ReadChar: bytes dropped on a full ring
constexpr std::uint16_t kStatusReadEmpty = 12922;      // ReadChar, PeekAhead, as reported
constexpr std::uint16_t kStatusDrainTimedOut = 12923;  // WaitOutputDrained
constexpr std::uint16_t kStatusDrainAborted = 12926;   // WaitOutputDrained
constexpr std::uint16_t kStatusBadThresholds = 18901;  // ConfigureHardware/SoftwareFlow
constexpr std::uint16_t kStatusBadBaud = 18903;        // SetLineFormat: outside 110..115200
constexpr std::uint16_t kStatusNoFlowOption = 18904;   // ConfigureHardwareFlow

// Buffer sizes OpenPort accepts.
constexpr std::uint16_t kMinBufferSize = 10;
constexpr std::uint16_t kMaxBufferSize = 65521;

}  // namespace serial
