/*
 * Ends the program on a failed file or console operation: FailIo logs the event, runs the exit
 * chain, writes the report line, adds a note and halts with the DOS number. The line's descriptor
 * follows the flags set by SetCallerStreams; until that is called it is 1.
 */
#include "platform/dos/failure.h"

#include <unistd.h>

#include <cerrno>

#include "platform/dos/event_log.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/names.h"

namespace dos {
namespace {

bool g_stdout_to_caller = false;
bool g_stderr_to_caller = false;
// Tells streams reported as not reaching the caller from streams nobody reported on.
bool g_streams_known = false;

}  // namespace

void SetCallerStreams(bool stdout_reaches_caller, bool stderr_reaches_caller) {
    g_stdout_to_caller = stdout_reaches_caller;
    g_stderr_to_caller = stderr_reaches_caller;
    g_streams_known = true;
}

bool StderrReachesCaller() {
    return g_stderr_to_caller;
}

bool CallerStreamsKnown() {
    return g_streams_known;
}

int FailureReportFd() {
    if (!g_stdout_to_caller) return 1;
    if (!g_stderr_to_caller) return 2;
    return -1;
}

std::string FailureLine(int dos_error, Operation op, std::string_view name) {
    std::string line = "Runtime error " + std::to_string(dos_error) + " (";
    line += ErrorName(dos_error);
    line += ") ";
    line += OperationVerb(op);
    if (!name.empty()) {
        line += ' ';
        line += name;
    } else if (op == Operation::kWrite || op == Operation::kRead) {
        // An empty name means the console only for reads and writes; for another operation the
        // line ends after the verb.
        line += " the console";
    }
    return line;
}

void FailIo(int dos_error, Operation op, std::string_view name, std::string_view hint) {
    LogEvent(LogLevel::kError, "failure",
             {{"error", dos_error},
              {"meaning", ErrorName(dos_error)},
              {"operation", OperationVerb(op)},
              {"name", name.empty() ? std::string_view("the console") : name}});
    // The handlers run first: a terminal in full-screen mode is put back, so
    // the line stays readable after the program has gone.
    SetExitStatus(dos_error);
    RunExitHandlers();
    int fd = FailureReportFd();
    if (fd >= 0) {
        std::string line = FailureLine(dos_error, op, name) + "\r\n";
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            // A short write goes on where it stopped; an error other than EINTR, or a count of 0,
            // drops the rest so the program still ends.
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    if (!hint.empty()) {
        NoteToSysop(hint);
    } else if (const std::string where = HostPathNote(dos_error, op, name); !where.empty()) {
        NoteToSysop(where);
    }
    // The chain has already run, so Halt does not run the handlers again.
    Halt(dos_error);
}

void CheckIo(const IoResult& result, std::string_view name, std::string_view what) {
    // If this note is empty, FailIo asks HostPathNote again without what.
    if (!result.ok())
        FailIo(result.error, result.op, name, HostPathNote(result.error, result.op, name, what));
}

}  // namespace dos
