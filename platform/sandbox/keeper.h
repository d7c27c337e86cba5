// The door's privilege separation: the visit (the process that reads the
// caller's bytes, runs the door's flow and the software PC) keeps no right
// it could misuse once it is confined: it opens nothing by name, makes no
// socket, connects nowhere, changes no file's mode, owner or name. The few
// things it still needs it asks of its keeper: a child process forked at the
// confinement, which never reads a byte the caller sent, holds what the
// visit gave up (within paths and calls of its own confinement), and checks
// every request against what it kept from the start-up: the node, the drop
// file as the BBS wrote it, the capture file's path, the node's files in the
// run directory.
//
// One socket pair joins the two; each request is one message and gets one
// answer. The requests, one for each need, are the list below: nothing else
// passes between them.
//
// The visit stays the process the BBS started: its pid is the door's, it
// takes the BBS's signals and ends with the door's exit status. The keeper
// ignores the terminal's and the BBS's signals and ends with the visit,
// however it ended (the kernel kills it then).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/event_log.h"
#include "platform/sandbox/confinement.h"

namespace sandbox {

enum class KeeperRequest : std::uint8_t {
    // The drop file written back: the fields a write-back changes (offset,
    // width, bytes), nothing else. The keeper writes the record it read at
    // the start-up with exactly those fields changed, through the atomic
    // replace; answers the DOS error.
    kWriteBack = 1,
    // The capture file on Alt-Q: created, or opened to append; its
    // descriptor comes back. The keeper opens its own node's capture file,
    // whatever path the visit named, never cut short.
    kOpenCapture = 2,
    // One event of the visit log: level, name and fields. The keeper puts
    // the node and the door's pid in, escapes every value and writes the
    // line (to syslog, made again after a restart of the daemon, or to the
    // BRL_LOG file, opened for each event); answers a note for the sysop
    // when the log could not be written.
    kLogEvent = 3,
    // At the end: one of the node's own files in the run directory (its
    // console's socket, its lock, its directory) removed.
    kRemoveNodeFile = 4,
};

// One field of the drop file's record that a write-back may change.
struct RecordField {
    std::size_t offset;
    std::size_t width;
};

struct KeeperSetup;

// Checks a write-back's record before it is written, in the keeper; may put
// a field back within its bounds. False refuses the write-back.
using RecordCheck = bool (*)(std::vector<std::uint8_t>& record, const KeeperSetup& setup);

// What the keeper keeps from the start-up.
struct KeeperSetup {
    int node = 0;                      // put into every event's node field
    std::string drop_file;             // DOS name of the drop file
    std::vector<std::uint8_t> record;  // the drop file as the BBS wrote it
    std::vector<RecordField> written_back;
    RecordCheck check_record = nullptr;
    std::string capture_path;             // host path of the node's capture file
    std::vector<std::string> node_files;  // host paths it removes when asked
    std::vector<AllowedPath> paths;       // its own confinement's
    bool confine = true;                  // BRL_SANDBOX=off: the keeper is not confined either
    std::int64_t started_ms = 0;          // when the visit started (CLOCK_MONOTONIC)
};

// The keeper's answer to one request, as the visit's side sends it (see the
// Ask functions below), against setup: the answer's bytes, and in *fd the
// descriptor to pass with it (-1: none). What the keeper does with every
// request it receives; for tests and the fuzz harness.
std::string AnswerRequest(const KeeperSetup& setup, std::string_view request, int* fd);

// Forks the keeper and keeps this process's end of the pair. The visit's
// events go to the keeper from then on (dos::HandEventsTo). False, with why,
// when no keeper could be started; the visit then keeps doing these itself
// and must not confine itself as the visit.
bool StartKeeper(KeeperSetup setup, std::string* why);

// Whether a keeper serves this process.
bool KeeperRunning();
// The keeper's pid, 0 when none runs.
pid_t KeeperPid();

// The visit's requests; each waits for its answer at most kAnswerWaitMs
// (the keeper writes one record or opens one file), and fails as access
// denied when the keeper is gone or does not answer.
constexpr int kAnswerWaitMs = 10000;

struct FieldBytes {
    RecordField field;
    std::vector<std::uint8_t> bytes;
};
int AskWriteBack(const std::vector<FieldBytes>& fields);  // a DOS error
int AskOpenCapture(int flags, int* fd);                   // a DOS error
std::string AskLogEvent(dos::LogLevel level, std::string_view event,
                        std::span<const dos::LogField> fields);
int AskRemoveNodeFile(const std::string& path);  // errno, 0 when removed

// Removes one of the node's files in the run directory (a directory when
// empty): through the keeper when one runs, else at once. For the console's
// end.
int RemoveNodeFile(const std::string& path);

}  // namespace sandbox
