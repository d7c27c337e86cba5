// The programs' event log and the sysop's notes on standard error.
//
// The log tells a sysop afterwards who used the door, how each visit ended,
// why a node showed nothing and what brlutil wrote: one line per event, the
// event's name first, then its facts as key=value fields, for example
//   visit-end node=3 ending=carrier-lost minutes=12 left=33
// Where it goes is the setting BRL_LOG:
//   unset, empty or "syslog": syslog(3), with the program's name as ident;
//   "off": nowhere;
//   anything else: the path of a file; each event is appended to it as one
//   line that starts with the local date and time, the program's name and its
//   process id ("2026-12-20 15:40:01 brldoor[812]: visit-end ...").
// The log never fails a program and never reaches the caller's line: an event
// that cannot be written is dropped, and the first drop is said once, as a
// note on standard error; so is the first event for a syslog whose socket
// nobody listens on, which would drop every event without a word.
//
// Notes are lines for the sysop on standard error (a refused setting, a hint
// after a message). They follow the rule of the failure report: nothing is
// written when standard error reaches the caller (SetCallerStreams).
#pragma once

#include <sys/types.h>

#include <concepts>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace dos {

enum class LogLevel { kInfo, kNotice, kWarning, kError };

// One fact of an event. Values are written bare when they are a single word,
// else in double quotes; bytes outside printable ASCII (and the quote) are
// written as \xNN, so a line is always one line of plain text.
struct LogField {
    LogField(std::string_view k, std::string_view v) : key(k), value(v) {}
    LogField(std::string_view k, const char* v) : key(k), value(v) {}
    LogField(std::string_view k, const std::string& v) : key(k), value(v) {}
    template <std::integral T>
    LogField(std::string_view k, T v) : key(k), value(std::to_string(v)) {}
    LogField(std::string_view k, bool v) : key(k), value(v ? "yes" : "no") {}

    std::string_view key;
    std::string value;
};

// Reads BRL_LOG and opens the log for a program ("brldoor", "brlutil"); the
// name is the syslog ident and the name in a log file's lines. Until it is called (and in
// tests that never call it) events go nowhere.
void OpenEventLog(std::string_view program);

// Where events go now, for the programs' own messages and for tests.
enum class LogTarget { kNone, kSyslog, kFile };
LogTarget EventLogTarget();

// Logs one event; never fails, never blocks on a reader that is not there.
void LogEvent(LogLevel level, std::string_view event, std::initializer_list<LogField> fields = {});

void LogEvent(LogLevel level, std::string_view event, std::span<const LogField> fields);

// The line an event makes, without the time and program in front.
std::string EventLine(std::string_view event, std::initializer_list<LogField> fields);
std::string EventLine(std::string_view event, std::span<const LogField> fields);

// A confined process hands its events to the part that keeps the log (the
// door's keeper): from now on every event goes to the sink, and this
// process's own way to the log (syslog's socket) is closed. The sink returns
// a note for the sysop when the log could not be written, else empty.
using EventSink = std::string (*)(LogLevel level, std::string_view event,
                                  std::span<const LogField> fields);
void HandEventsTo(EventSink sink);

// The keeper logs for another process: the lines name that process's id
// (syslog's ident "brldoor[812]", a log file's "brldoor[812]:"). Opens
// syslog's socket again for it.
void LogForProcess(pid_t pid);

// Where NoteToSysop's lines go instead of standard error (the keeper sends
// them back to the visit); null: standard error again.
void SendNotesTo(void (*sink)(std::string_view line));

// A setting with a value the program does not take: one note on standard
// error and a setting-refused event, both naming the setting, the value, what
// is accepted and what is used instead, for example
//   BRL_ROWS=30 is refused: accepted are 25, 43 or 50; using 25
// why, when given, says what is wrong with a value that names something on
// this machine (the event's problem=), after the value:
//   BRL_LOCAL=/dev/pts/9 is refused (No such file or directory): accepted ...
void RefuseSetting(std::string_view name, std::string_view value, std::string_view accepted,
                   std::string_view used, std::string_view why = {});

// The note RefuseSetting writes, without its line end.
std::string RefusedSettingNote(std::string_view name, std::string_view value,
                               std::string_view accepted, std::string_view used,
                               std::string_view why = {});

// One line for the sysop on standard error (a line end is added). While
// notes are held they are kept and written, in order, by ReleaseSysopNotes.
void NoteToSysop(std::string_view line);

// The door holds its notes from its start until its own terminal is the
// sysop's again: before the caller's line is known standard error may reach
// the caller, and while the sysop's view is drawn a note would be drawn over.
// ReleaseSysopNotes (an end-of-program handler registered before the view
// opens) writes them by the caller-stream rule and ends the holding; notes
// after it are written at once. Notes are dropped when the caller's streams
// were never known.
void HoldSysopNotes();
void ReleaseSysopNotes();

// Forgets the log, the held notes and the note about a failed log. For tests.
void ResetEventLog();

}  // namespace dos
