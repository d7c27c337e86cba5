#include "platform/sandbox/keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/dos/errors.h"
#include "platform/dos/files.h"

namespace sandbox {
namespace {

// A request or an answer is one message of at most this many bytes: an
// event's fields are cut to it, and anything longer is refused.
constexpr std::size_t kMaxMessage = 16384;
constexpr std::size_t kMaxText = 2048;  // one field, name or path
constexpr std::size_t kMaxFields = 64;

// ---- The messages' bytes -------------------------------------------------

class Writer {
  public:
    void U8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Text(std::string_view text) {
        text = text.substr(0, kMaxText);
        U32(static_cast<std::uint32_t>(text.size()));
        bytes_.append(text);
    }
    const std::string& Bytes() const { return bytes_; }
    bool Fits() const { return bytes_.size() <= kMaxMessage; }

  private:
    std::string bytes_;
};

class Reader {
  public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    std::optional<std::uint8_t> U8() {
        if (rest_.empty()) return std::nullopt;
        const auto v = static_cast<std::uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return v;
    }
    std::optional<std::uint32_t> U32() {
        if (rest_.size() < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{static_cast<std::uint8_t>(rest_[i])} << (8 * i);
        rest_.remove_prefix(4);
        return v;
    }
    std::optional<std::string_view> Text() {
        const auto size = U32();
        if (!size || *size > kMaxText || *size > rest_.size()) return std::nullopt;
        const std::string_view text = rest_.substr(0, *size);
        rest_.remove_prefix(*size);
        return text;
    }
    bool AtEnd() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

// Sends one message, with a descriptor when fd >= 0.
bool SendMessage(int channel, const std::string& bytes, int fd = -1) {
    iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
    }
    ssize_t n;
    do {
        n = sendmsg(channel, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

// Receives one message and the descriptor that came with it (-1: none).
// Empty on the end of the pair or a failure.
std::optional<std::string> ReceiveMessage(int channel, int* fd) {
    // Left unfilled: the keeper waits here all visit long, and only what
    // arrives should cost it memory.
    const std::unique_ptr<char[]> buffer(new char[kMaxMessage]);
    iovec iov{buffer.get(), kMaxMessage};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(channel, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    *fd = -1;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS &&
            cmsg->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(fd, CMSG_DATA(cmsg), sizeof *fd);
    }
    if (n <= 0 || (msg.msg_flags & MSG_TRUNC) != 0) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
        return std::nullopt;
    }
    return std::string(buffer.get(), static_cast<std::size_t>(n));
}

// ---- The keeper's side ---------------------------------------------------

struct Keeper {
    KeeperSetup setup;
    int channel = -1;
    std::string notes;  // the sysop's notes an event gave, for its answer
};

Keeper& TheKeeper() {
    static Keeper keeper;
    return keeper;
}

void KeepNote(std::string_view line) {
    std::string& notes = TheKeeper().notes;
    if (!notes.empty()) notes += '\n';
    notes += line;
}

std::string Answer(std::int32_t status, std::string_view text = {}) {
    Writer w;
    w.U32(static_cast<std::uint32_t>(status));
    w.Text(text);
    return w.Bytes();
}

std::string WriteBack(Reader& r, const KeeperSetup& setup) {
    std::vector<std::uint8_t> record = setup.record;
    const auto count = r.U32();
    if (!count || *count > setup.written_back.size()) return Answer(dos::kAccessDenied);
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto offset = r.U32();
        const auto bytes = r.Text();
        if (!offset || !bytes) return Answer(dos::kAccessDenied);
        // Only a field a write-back changes, whole.
        const bool known = std::any_of(setup.written_back.begin(), setup.written_back.end(),
                                       [&](const RecordField& f) {
                                           return f.offset == *offset && f.width == bytes->size() &&
                                                  f.offset + f.width <= record.size();
                                       });
        if (!known) return Answer(dos::kAccessDenied);
        std::memcpy(record.data() + *offset, bytes->data(), bytes->size());
    }
    if (!r.AtEnd()) return Answer(dos::kAccessDenied);
    if (setup.check_record != nullptr && !setup.check_record(record, setup))
        return Answer(dos::kAccessDenied);
    return Answer(dos::ReplaceFile(setup.drop_file, record.data(), record.size()));
}

// The capture file, opened to append; created when the visit asks for that.
// Never cut: a visit that asks to create it over an existing one appends.
std::string OpenCapture(Reader& r, const KeeperSetup& setup, int* fd) {
    const auto flags = r.U32();
    if (!flags || !r.AtEnd() || setup.capture_path.empty()) return Answer(dos::kAccessDenied);
    const int create = (*flags & O_CREAT) != 0 ? O_CREAT : 0;
    do {
        *fd = open(setup.capture_path.c_str(),
                   O_WRONLY | O_APPEND | create | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (*fd < 0 && errno == EINTR);
    if (*fd < 0) {
        if (errno == ENOENT) return Answer(dos::kFileNotFound);
        return Answer(dos::ErrorFromErrno(errno, dos::Operation::kCreate));
    }
    struct stat st {};
    if (fstat(*fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) ||
        fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(*fd);
        *fd = -1;
        return Answer(dos::kAccessDenied);
    }
    return Answer(dos::kOk);
}

// The event's name and the fields' keys are words of the program's own: a
// byte that no such word holds (a space, a control byte, '=', '"', anything
// beyond ASCII) is written as '?', so that no key or name a visit sends can
// end the line or make another field. Nor is a word empty.
std::string Word(std::string_view text) {
    std::string word;
    for (const char c : text) word += (c > ' ' && c < 0x7F && c != '=' && c != '"') ? c : '?';
    return word.empty() ? "?" : word;
}

std::string LogEvent(Reader& r, const KeeperSetup& setup) {
    Keeper& k = TheKeeper();
    const auto level = r.U8();
    const auto event = r.Text();
    const auto count = r.U32();
    if (!level || *level > static_cast<std::uint8_t>(dos::LogLevel::kError) || !event || !count ||
        *count > kMaxFields)
        return Answer(EINVAL);
    std::vector<std::string> keys;
    std::vector<dos::LogField> fields;
    keys.reserve(*count);  // the fields point into it
    fields.reserve(*count);
    const std::string node = std::to_string(setup.node);
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto key = r.Text();
        const auto value = r.Text();
        if (!key || !value) return Answer(EINVAL);
        keys.push_back(Word(*key));
        // The node is the keeper's, whatever the visit says.
        fields.emplace_back(keys.back(), keys.back() == "node" ? std::string_view(node) : *value);
    }
    if (!r.AtEnd()) return Answer(EINVAL);
    k.notes.clear();
    dos::LogEvent(static_cast<dos::LogLevel>(*level), Word(*event), fields);
    return Answer(0, k.notes);
}

// Removes a file, or an empty directory (the node's own in the run
// directory); 0 or the errno.
int RemovePath(const std::string& path) {
    struct stat st {};
    const bool directory = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return (directory ? rmdir(path.c_str()) : unlink(path.c_str())) == 0 ? 0 : errno;
}

std::string RemoveNodeFile(Reader& r, const KeeperSetup& setup) {
    const auto path = r.Text();
    if (!path || !r.AtEnd()) return Answer(EINVAL);
    if (std::find(setup.node_files.begin(), setup.node_files.end(), *path) ==
        setup.node_files.end())
        return Answer(EPERM);
    return Answer(RemovePath(std::string(*path)));
}

[[noreturn]] void Serve() {
    Keeper& k = TheKeeper();
    for (;;) {
        int received = -1;
        const auto message = ReceiveMessage(k.channel, &received);
        if (received >= 0) close(received);  // the visit hands nothing over
        if (!message) _exit(0);              // the visit has ended
        int fd = -1;
        const std::string answer = AnswerRequest(k.setup, *message, &fd);
        SendMessage(k.channel, answer, fd);
        if (fd >= 0) close(fd);
    }
}

[[noreturn]] void RunKeeper(int channel, pid_t visit) {
    Keeper& k = TheKeeper();
    // The BBS's and the terminal's signals are the visit's to carry out; the
    // keeper ends when the visit has.
    for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU,
                          SIGWINCH, SIGALRM, SIGUSR1, SIGUSR2})
        signal(sig, SIG_IGN);
    prctl(PR_SET_NAME, "brldoor-keeper", 0, 0, 0);
    // The keeper never outlives the visit: a door killed in its write-back
    // leaves the drop file as a killed door always has (the old record or
    // the new one, whole; a leftover the next visit removes).
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != visit) _exit(0);
    // Nothing of the visit's stays open here: not the caller's line (whose
    // hang-up the visit's close makes), not the terminal, not the console.
    closelog();
    if (channel != 3) {
        dup3(channel, 3, O_CLOEXEC);
        close(channel);
    }
    k.channel = 3;
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3 && null_fd >= 0; ++fd) dup2(null_fd, fd);
    close_range(4, ~0U, 0);
    if (null_fd > 3) close(null_fd);
    dos::SendNotesTo(KeepNote);
    dos::LogForProcess(visit);
    if (k.setup.confine) Confine(k.setup.paths, Profile::kKeeper);
    Serve();
}

// ---- The visit's side ----------------------------------------------------

struct Visit {
    int channel = -1;
    pid_t keeper = 0;
    bool asking = false;  // a request is out (a signal's handler does not ask again)
};

Visit& TheVisit() {
    static Visit visit;
    return visit;
}

// One request and its answer: the status, the text, a descriptor (-1: none).
struct Reply {
    std::int32_t status;
    std::string text;
    int fd = -1;
};

std::optional<Reply> Ask(const Writer& request) {
    Visit& v = TheVisit();
    if (v.channel < 0 || v.asking || !request.Fits()) return std::nullopt;
    v.asking = true;
    std::optional<Reply> reply;
    if (SendMessage(v.channel, request.Bytes())) {
        pollfd p{v.channel, POLLIN, 0};
        int ready;
        do {
            ready = poll(&p, 1, kAnswerWaitMs);
        } while (ready < 0 && errno == EINTR);
        int fd = -1;
        std::optional<std::string> bytes;
        if (ready > 0) bytes = ReceiveMessage(v.channel, &fd);
        if (bytes) {
            Reader r(*bytes);
            const auto status = r.U32();
            const auto text = r.Text();
            if (status && text)
                reply = Reply{static_cast<std::int32_t>(*status), std::string(*text), fd};
            else if (fd >= 0)
                close(fd);
        }
    }
    v.asking = false;
    return reply;
}

std::string VisitSink(dos::LogLevel level, std::string_view event,
                      std::span<const dos::LogField> fields) {
    return AskLogEvent(level, event, fields);
}

}  // namespace

std::string AnswerRequest(const KeeperSetup& setup, std::string_view request, int* fd) {
    *fd = -1;
    Reader r(request);
    const auto type = r.U8();
    switch (type ? static_cast<KeeperRequest>(*type) : KeeperRequest{}) {
        case KeeperRequest::kWriteBack:
            return WriteBack(r, setup);
        case KeeperRequest::kOpenCapture:
            return OpenCapture(r, setup, fd);
        case KeeperRequest::kLogEvent:
            return LogEvent(r, setup);
        case KeeperRequest::kRemoveNodeFile:
            return RemoveNodeFile(r, setup);
    }
    return Answer(EINVAL);
}

bool StartKeeper(KeeperSetup setup, std::string* why) {
    Visit& v = TheVisit();
    if (v.channel >= 0) return true;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        *why = std::string("no socket pair for the keeper: ") + std::strerror(errno);
        return false;
    }
    const pid_t visit = getpid();
    TheKeeper().setup = std::move(setup);
    const pid_t pid = fork();
    if (pid < 0) {
        *why = std::string("the keeper could not be started: ") + std::strerror(errno);
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    if (pid == 0) {
        close(pair[0]);
        RunKeeper(pair[1], visit);
    }
    close(pair[1]);
    TheKeeper().setup = KeeperSetup{};  // the visit keeps none of it
    v.channel = pair[0];
    v.keeper = pid;
    dos::HandEventsTo(VisitSink);
    return true;
}

bool KeeperRunning() {
    return TheVisit().channel >= 0;
}

pid_t KeeperPid() {
    return TheVisit().keeper;
}

int AskWriteBack(const std::vector<FieldBytes>& fields) {
    Writer w;
    w.U8(static_cast<std::uint8_t>(KeeperRequest::kWriteBack));
    w.U32(static_cast<std::uint32_t>(fields.size()));
    for (const FieldBytes& f : fields) {
        w.U32(static_cast<std::uint32_t>(f.field.offset));
        w.Text(std::string_view(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()));
    }
    const auto reply = Ask(w);
    if (!reply) return dos::kAccessDenied;
    if (reply->fd >= 0) close(reply->fd);
    return reply->status;
}

int AskOpenCapture(int flags, int* fd) {
    *fd = -1;
    Writer w;
    w.U8(static_cast<std::uint8_t>(KeeperRequest::kOpenCapture));
    w.U32(static_cast<std::uint32_t>(flags));
    const auto reply = Ask(w);
    if (!reply) return dos::kAccessDenied;
    if (reply->status != dos::kOk || reply->fd < 0) {
        if (reply->fd >= 0) close(reply->fd);
        return reply->status != dos::kOk ? reply->status : dos::kAccessDenied;
    }
    *fd = reply->fd;
    return dos::kOk;
}

std::string AskLogEvent(dos::LogLevel level, std::string_view event,
                        std::span<const dos::LogField> fields) {
    Writer w;
    w.U8(static_cast<std::uint8_t>(KeeperRequest::kLogEvent));
    w.U8(static_cast<std::uint8_t>(level));
    w.Text(event);
    const std::size_t count = std::min(fields.size(), kMaxFields);
    w.U32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        w.Text(fields[i].key);
        w.Text(fields[i].value);
    }
    const auto reply = Ask(w);
    if (!reply) return {};
    if (reply->fd >= 0) close(reply->fd);
    return reply->text;
}

int AskRemoveNodeFile(const std::string& path) {
    Writer w;
    w.U8(static_cast<std::uint8_t>(KeeperRequest::kRemoveNodeFile));
    w.Text(path);
    const auto reply = Ask(w);
    if (!reply) return EPIPE;
    if (reply->fd >= 0) close(reply->fd);
    return reply->status;
}

int RemoveNodeFile(const std::string& path) {
    if (KeeperRunning()) return AskRemoveNodeFile(path);
    return RemovePath(path);
}

}  // namespace sandbox
