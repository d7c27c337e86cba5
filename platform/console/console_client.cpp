#include "platform/console/console_client.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/view/local_terminal.h"
#include "platform/console/run_directory.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;
using Message = std::vector<std::uint8_t>;

// How long a door may take to answer; a door never waits for anything, so
// only a stopped one takes longer.
constexpr int kAnswerMs = 2000;

std::string GroupName(gid_t gid) {
    if (const group* g = getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

// Connects to a node's socket; the errno of a failure, or 0.
int Connect(const std::string& path, int* fd) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    *fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (*fd < 0) return errno;
    if (connect(*fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
    const int err = errno;
    close(*fd);
    *fd = -1;
    return err;
}

// One whole message, waiting at most timeout_ms (-1: none while
// nothing comes). Nothing on end of file, error or timeout.
std::optional<Message> Receive(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    Message buffer(console::kMaxMessageBytes);
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// Removes the socket and lock file of a door that is gone. Only while
// holding the node's lock: a door starting on the node takes the lock
// before it makes its socket, so nothing of a live door is removed.
void RemoveIfGone(const std::string& dir, int node) {
    const std::string lock_path = NodeLockPath(dir, node);
    const int fd = open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held {
    }, named{};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
        stat(lock_path.c_str(), &named) == 0 && held.st_ino == named.st_ino) {
        unlink(NodeSocketPath(dir, node).c_str());
        unlink(lock_path.c_str());
    }
    close(fd);
}

std::string RefusalText(int node, const console::Refused& r) {
    const std::string where = "node " + std::to_string(node);
    if (r.reason == console::Refusal::kTooManyWatchers)
        return where + " has as many watchers as it takes; try again when one has left";
    std::string who = "its door's user (" + UserName(r.door_uid) + ") and root";
    if (r.group_access)
        who = "its door's user (" + UserName(r.door_uid) + "), root and the group " +
              GroupName(r.group);
    return where + " may be watched only by " + who + "; you are " + UserName(r.peer_uid);
}

// The reason a connection to a node's socket failed, for the sysop.
std::string ConnectFailure(int node, const std::string& path, int err) {
    const std::string where = "node " + std::to_string(node) + " (" + path + ")";
    if (err == EACCES || err == EPERM) {
        struct stat st {};
        const std::string owner =
            stat(path.c_str(), &st) == 0 ? " (" + UserName(st.st_uid) + ")" : "";
        return where + ": permission denied: only its door's user" + owner +
               " and root may watch it, and a sysops' group the run directory is open to";
    }
    return where + ": " + std::strerror(err);
}

struct Connection {
    int fd = -1;
    console::Info info;
};

// Connects and takes the door's first word: Info, or a refusal (the
// reason in error).
bool Open(const std::string& path, int node, Connection* c, std::string* error, bool* gone) {
    *gone = false;
    const int err = Connect(path, &c->fd);
    if (err != 0) {
        *gone = err == ECONNREFUSED || err == ENOENT;
        *error = ConnectFailure(node, path, err);
        return false;
    }
    const auto first = Receive(c->fd, kAnswerMs);
    std::optional<console::Info> info;
    if (first) info = console::DecodeInfo(first->data(), first->size());
    if (!info) {
        std::optional<console::Refused> refused;
        if (first) refused = console::DecodeRefused(first->data(), first->size());
        *error = refused ? RefusalText(node, *refused)
                         : "node " + std::to_string(node) + " (" + path + ") did not answer";
        close(c->fd);
        c->fd = -1;
        return false;
    }
    c->info = *info;
    return true;
}

// Finds the node in the run directories: the first door there that answers.
bool OpenNode(int node, Connection* c, std::string* error) {
    std::string first_error;
    for (const std::string& dir : RunDirectoriesToSearch()) {
        const std::string path = NodeSocketPath(dir, node);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == EACCES && first_error.empty())
                first_error = ConnectFailure(node, path, EACCES);
            continue;
        }
        std::string why;
        bool gone = false;
        if (Open(path, node, c, &why, &gone)) return true;
        if (gone) {
            RemoveIfGone(dir, node);
            continue;
        }
        if (first_error.empty()) first_error = why;
    }
    *error = !first_error.empty() ? first_error
                                  : "no door is running on node " + std::to_string(node) +
                                        " (brltool who lists those that are)";
    return false;
}

volatile sig_atomic_t stop_signal = 0;

void OnStop(int signal_number) {
    stop_signal = signal_number;
}

// SIGTERM, SIGHUP and SIGINT end the watching as the leave key does; they
// are held off except during the wait, so that none slips in unseen.
sigset_t CatchStops() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &old);
    for (int s : {SIGTERM, SIGHUP, SIGINT}) sigdelset(&old, s);
    return old;
}

void Show(const console::Page& page) {
    pc::CursorState cursor;
    cursor.row = page.cursor_row;
    cursor.column = page.cursor_column;
    cursor.start_line = page.cursor_start;
    cursor.end_line = page.cursor_end;
    ShowPage(page.cells.data(), page.rows, cursor, page.bells);
}

enum class Outcome { kLeft, kEnded, kLost };

// A text from the door for this terminal: each byte as the PC draws it, so
// no control byte reaches the terminal.
std::string Printable(const std::string& text) {
    std::string out;
    for (char ch : text) out += Cp437Glyph(static_cast<std::uint8_t>(ch));
    return out;
}

}  // namespace

std::string UserName(uid_t uid) {
    if (const passwd* p = getpwuid(uid)) return p->pw_name;
    return "uid " + std::to_string(uid);
}

DoorList ListDoors() {
    DoorList list;
    for (const std::string& dir : RunDirectoriesToSearch()) {
        if (faccessat(AT_FDCWD, dir.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
            list.notes.push_back(dir +
                                 ": permission denied: its doors may be watched only by "
                                 "their user, root and a sysops' group it is open to");
            continue;
        }
        for (int node : NodesIn(dir)) {
            const std::string path = NodeSocketPath(dir, node);
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) {
                RemoveIfGone(dir, node);  // a lock file left behind
                continue;
            }
            Connection c;
            std::string why;
            bool gone = false;
            if (Open(path, node, &c, &why, &gone)) {
                list.doors.push_back(DoorOnNode{path, c.info});
                close(c.fd);
            } else if (gone) {
                RemoveIfGone(dir, node);
            } else {
                list.notes.push_back(why);
            }
        }
    }
    return list;
}

int WatchNode(int node) {
    Connection c;
    std::string error;
    if (!OpenNode(node, &c, &error)) {
        std::fprintf(stderr, "brltool: %s\n", error.c_str());
        return 1;
    }
    // Whether the node may be watched is told first; attaching needs a terminal.
    if (const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); tty >= 0) {
        close(tty);
    } else {
        std::fprintf(stderr, "brltool: watching a door needs a terminal\n");
        close(c.fd);
        return 1;
    }
    const auto attached_message = [&]() -> std::optional<console::Attached> {
        const Message watch = console::EncodeWatch();
        if (send(c.fd, watch.data(), watch.size(), MSG_NOSIGNAL) < 0) return std::nullopt;
        const auto answer = Receive(c.fd, kAnswerMs);
        if (!answer) return std::nullopt;
        return console::DecodeAttached(answer->data(), answer->size());
    }();
    if (!attached_message) {
        std::fprintf(stderr, "brltool: node %d did not let this watcher attach\n", node);
        close(c.fd);
        return 1;
    }
    const bool holds_keys = attached_message->holds_keys;
    const std::string caller = Printable(c.info.caller);
    std::string line = "Watching node " + std::to_string(node);
    if (!caller.empty()) line += " (" + caller + ", " + Printable(c.info.line) + ")";
    // Whose door it is, from the kernel rather than from what the door says,
    // when it is not this user's own.
    ucred door{};
    socklen_t door_len = sizeof door;
    if (getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &door, &door_len) == 0 && door.uid != geteuid())
        line += ", the door of " + UserName(door.uid);
    if (!holds_keys)
        line += ", watch only: " + UserName(attached_message->holder) + " holds the keys";
    line += "; " + std::string(kLeaveKeyName) + " leaves.\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);

    const sigset_t wait_mask = CatchStops();
    if (!OpenPageTerminal()) {
        std::fprintf(stderr, "brltool: watching a door needs a terminal\n");
        close(c.fd);
        return 1;
    }
    bool first_page = true;
    std::string how;
    Outcome outcome = Outcome::kLeft;
    for (bool running = true; running;) {
        pollfd fds[2] = {{c.fd, POLLIN, 0}, {LocalTerminalFd(), POLLIN, 0}};
        if (ppoll(fds, 2, nullptr, &wait_mask) < 0 && errno != EINTR) break;
        if (stop_signal != 0) break;
        // This terminal hung up (where su or runuser keep the SIGHUP to
        // themselves, it is the only word of it): leave as the leave key does
        // rather than wake on the dead terminal for ever.
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
        // Everything the door sent; only the latest page is drawn.
        std::optional<console::Page> latest;
        for (;;) {
            Message buffer(console::kMaxMessageBytes);
            const ssize_t n = recv(c.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            if (n <= 0) {
                outcome = Outcome::kLost;
                running = false;
                break;
            }
            const auto type = console::TypeOf(buffer.data(), static_cast<std::size_t>(n));
            if (type == console::Type::kPage) {
                if (auto page = console::DecodePage(buffer.data(), static_cast<std::size_t>(n)))
                    latest = std::move(page);
            } else if (type == console::Type::kEnded) {
                how = console::DecodeEnded(buffer.data(), static_cast<std::size_t>(n))
                          .value_or("the door ended");
                outcome = Outcome::kEnded;
                running = false;
                break;
            }
        }
        if (latest) {
            if (first_page) SetPageBells(latest->bells);
            first_page = false;
            Show(*latest);
        }
        if (!running) break;
        std::vector<std::uint16_t> words;
        for (const TypedKey& key : ReadTypedKeys()) {
            if (!key.is_key && !key.alt && key.code == kLeaveKey) {
                running = false;
                break;
            }
            if (!holds_keys) continue;
            if (auto word = BiosKeyWord(key.is_key, key.code, key.alt)) words.push_back(*word);
        }
        // A door too busy to take the keys loses them, as a full keyboard
        // buffer would.
        for (std::size_t at = 0; at < words.size(); at += console::kMaxKeysPerMessage) {
            const std::vector<std::uint16_t> part(
                words.begin() + static_cast<std::ptrdiff_t>(at),
                words.begin() + static_cast<std::ptrdiff_t>(
                                    std::min(words.size(), at + console::kMaxKeysPerMessage)));
            const Message keys = console::EncodeKeys(part);
            send(c.fd, keys.data(), keys.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }
    ClosePageTerminal(outcome != Outcome::kLeft);
    close(c.fd);
    switch (outcome) {
        case Outcome::kLeft:
            std::printf("Left node %d; the door goes on.\n", node);
            return 0;
        case Outcome::kEnded:
            std::printf("Node %d: %s.\n", node, Printable(how).c_str());
            return 0;
        case Outcome::kLost:
            break;
    }
    std::printf("Node %d: the door went away without saying how (it may have been killed).\n",
                node);
    return 1;
}

}  // namespace host
