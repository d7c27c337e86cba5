#include "platform/dos/event_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/dos/clock.h"
#include "platform/dos/failure.h"
#include "platform/dos/unique_fd.h"

namespace dos {
namespace {

// A line in the log holds at most this much; a longer one is cut. Every
// value is a text of at most 255 bytes, so only a line of many such fields
// could come near it.
constexpr std::size_t kMaxLine = 2048;

struct LogState {
    LogTarget target = LogTarget::kNone;
    std::string program;  // kept for openlog, which keeps the pointer
    std::string path;
    int syslog_error = 0;  // why syslog's socket could not be reached, else 0
    bool drop_noted = false;
    bool holding = false;
    std::vector<std::string> held;
    EventSink sink = nullptr;
    pid_t pid = 0;      // the process the lines name, else this one
    std::string ident;  // syslog's ident for that process, kept for openlog
    void (*note_sink)(std::string_view) = nullptr;
};

LogState& State() {
    static LogState state;
    return state;
}

bool Bare(std::string_view value) {
    if (value.empty()) return false;
    for (unsigned char c : value) {
        if (c <= ' ' || c >= 0x7F || c == '"' || c == '=') return false;
    }
    return true;
}

void AppendValue(std::string& line, std::string_view value) {
    if (Bare(value)) {
        line += value;
        return;
    }
    line += '"';
    for (unsigned char c : value) {
        if (c < ' ' || c >= 0x7F || c == '"') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            line += hex;
        } else {
            line += static_cast<char>(c);
        }
    }
    line += '"';
}

int Priority(LogLevel level) {
    switch (level) {
        case LogLevel::kInfo:
            return LOG_INFO;
        case LogLevel::kNotice:
            return LOG_NOTICE;
        case LogLevel::kWarning:
            return LOG_WARNING;
        case LogLevel::kError:
            return LOG_ERR;
    }
    return LOG_INFO;
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void WriteNote(std::string_view line) {
    if (StderrReachesCaller()) return;
    std::string out(line);
    out += '\n';
    WriteAll(STDERR_FILENO, out);
}

// Appends one line to the log file. Opened for each event: several nodes
// share one log, every line goes in with one write at the end of the file,
// and a log rotated away is followed at once. O_NONBLOCK keeps a FIFO without
// a reader from holding the program.
bool AppendToFile(const std::string& path, const std::string& line, int* error) {
    const UniqueFd fd(::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (!fd) {
        *error = errno;
        return false;
    }
    ssize_t n;
    do {
        n = ::write(fd.get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    *error = n < 0 ? errno : (static_cast<std::size_t>(n) < line.size() ? ENOSPC : 0);
    return *error == 0;
}

std::string FileLine(const LogState& s, const std::string& event_line) {
    const DateTime t = Now();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::string line = stamp;
    line += s.program;
    line += '[' + std::to_string(s.pid != 0 ? s.pid : ::getpid()) + "]: ";
    line += event_line;
    line += '\n';
    return line;
}

// Whether syslog's socket takes messages: syslog(3) drops them in silence
// when nothing listens there (a host without a syslog daemon). 0 when it
// does, else the errno of the connection, tried as syslog(3) tries it.
int SyslogSocketError() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, _PATH_LOG, sizeof address.sun_path - 1);
    int error = EPROTOTYPE;
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return errno;
        const int rc =
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        error = rc == 0 ? 0 : errno;
        // A listener with a full queue is there all the same.
        if (error == EAGAIN || error == EINPROGRESS) error = 0;
        if (error != EPROTOTYPE) break;
    }
    return error;
}

// syslog's socket must not take the number of a standard stream the program
// was started without: the program's console lines would go into the log,
// and a console that is gone would no longer fail as it should. Such
// streams are held on /dev/null while the socket is made, then closed again.
int OpenSyslogAboveStandardStreams(const char* ident) {
    UniqueFd held[3];
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (null_fd.get() != fd) break;
        held[fd] = std::move(null_fd);
    }
    openlog(ident, LOG_PID | LOG_NDELAY, LOG_USER);
    return SyslogSocketError();
}

}  // namespace

void OpenEventLog(std::string_view program) {
    LogState& s = State();
    if (s.target == LogTarget::kSyslog) closelog();
    s.program = std::string(program);
    s.drop_noted = false;
    s.syslog_error = 0;
    const char* setting = std::getenv("BRL_LOG");
    const std::string_view value = setting ? setting : "";
    if (value.empty() || value == "syslog") {
        s.target = LogTarget::kSyslog;
        s.syslog_error = OpenSyslogAboveStandardStreams(s.program.c_str());
    } else if (value == "off") {
        s.target = LogTarget::kNone;
    } else {
        s.target = LogTarget::kFile;
        s.path = std::string(value);
    }
}

LogTarget EventLogTarget() {
    return State().target;
}

std::string EventLine(std::string_view event, std::initializer_list<LogField> fields) {
    return EventLine(event, std::span<const LogField>(fields.begin(), fields.size()));
}

std::string EventLine(std::string_view event, std::span<const LogField> fields) {
    std::string line(event);
    for (const LogField& f : fields) {
        line += ' ';
        line += f.key;
        line += '=';
        AppendValue(line, f.value);
    }
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    return line;
}

void LogEvent(LogLevel level, std::string_view event, std::initializer_list<LogField> fields) {
    LogEvent(level, event, std::span<const LogField>(fields.begin(), fields.size()));
}

void HandEventsTo(EventSink sink) {
    LogState& s = State();
    s.sink = sink;
    if (s.target == LogTarget::kSyslog) closelog();
}

void LogForProcess(pid_t pid) {
    LogState& s = State();
    s.pid = pid;
    if (s.target != LogTarget::kSyslog) return;
    closelog();
    s.ident = s.program + "[" + std::to_string(pid) + "]";
    openlog(s.ident.c_str(), LOG_NDELAY, LOG_USER);
}

void SendNotesTo(void (*sink)(std::string_view line)) {
    State().note_sink = sink;
}

void LogEvent(LogLevel level, std::string_view event, std::span<const LogField> fields) {
    LogState& s = State();
    if (s.target == LogTarget::kNone) return;
    if (s.sink != nullptr) {
        const std::string note = s.sink(level, event, fields);
        if (!note.empty()) NoteToSysop(note);
        return;
    }
    const std::string line = EventLine(event, fields);
    if (s.target == LogTarget::kSyslog) {
        syslog(Priority(level), "%s", line.c_str());
        if (s.syslog_error == 0 || s.drop_noted) return;
        s.drop_noted = true;
        NoteToSysop(std::string("syslog cannot be reached (") + _PATH_LOG + ": " +
                    std::strerror(s.syslog_error) +
                    "), so the log's events are dropped: set BRL_LOG=PATH to append them to a "
                    "file instead");
        return;
    }
    int error = 0;
    if (AppendToFile(s.path, FileLine(s, line), &error) || s.drop_noted) return;
    s.drop_noted = true;
    NoteToSysop("BRL_LOG=" + s.path + ": the log cannot be written (" + std::strerror(error) +
                "); its events are dropped");
}

std::string RefusedSettingNote(std::string_view name, std::string_view value,
                               std::string_view accepted, std::string_view used,
                               std::string_view why) {
    std::string note(name);
    note += '=';
    note += value;
    note += " is refused";
    if (!why.empty()) {
        note += " (";
        note += why;
        note += ')';
    }
    note += ": accepted are ";
    note += accepted;
    note += "; using ";
    note += used;
    return note;
}

void RefuseSetting(std::string_view name, std::string_view value, std::string_view accepted,
                   std::string_view used, std::string_view why) {
    NoteToSysop(RefusedSettingNote(name, value, accepted, used, why));
    if (why.empty()) {
        LogEvent(LogLevel::kWarning, "setting-refused",
                 {{"setting", name}, {"value", value}, {"accepted", accepted}, {"using", used}});
    } else {
        LogEvent(LogLevel::kWarning, "setting-refused",
                 {{"setting", name},
                  {"value", value},
                  {"problem", why},
                  {"accepted", accepted},
                  {"using", used}});
    }
}

void NoteToSysop(std::string_view line) {
    LogState& s = State();
    if (s.note_sink != nullptr) {
        s.note_sink(line);
        return;
    }
    if (s.holding) {
        s.held.emplace_back(line);
        return;
    }
    WriteNote(line);
}

void HoldSysopNotes() {
    State().holding = true;
}

void ReleaseSysopNotes() {
    LogState& s = State();
    if (!s.holding) return;
    s.holding = false;
    if (CallerStreamsKnown()) {
        for (const std::string& line : s.held) WriteNote(line);
    }
    s.held.clear();
}

void ResetEventLog() {
    LogState& s = State();
    if (s.target == LogTarget::kSyslog) closelog();
    s = LogState{};
}

}  // namespace dos
