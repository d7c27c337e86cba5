#include "platform/console/console_client.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/console/run_directory.h"
#include "platform/dos/unique_fd.h"
#include "platform/sandbox/confinement.h"
#include "platform/view/local_terminal.h"

namespace console {
namespace {

using Clock = std::chrono::steady_clock;
using Message = std::vector<std::uint8_t>;

// How long watch waits for a door to answer and to let it attach: a door
// never waits for anything, so only a stopped one or one on a host loaded
// far beyond its cores takes this long.
constexpr int kWatchAnswerMs = 10000;
// How soon a connection the door's full backlog turned away is tried again.
constexpr auto kConnectRetry = std::chrono::milliseconds(20);

std::string GroupName(gid_t gid) {
    if (const group* g = getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Starts a connection to a node's socket without waiting: the errno of a
// failure, or 0 with the connected descriptor in *fd. A door's listening
// socket takes a connection into its backlog whether or not the door runs
// now; EAGAIN says the backlog is full.
int StartConnect(const std::string& path, dos::UniqueFd* fd) {
    fd->reset();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    dos::UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) return errno;
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        *fd = std::move(s);
        return 0;
    }
    return errno == EWOULDBLOCK ? EAGAIN : errno;
}

// Connects, trying again while the door's backlog is full, until the deadline.
int ConnectBy(const std::string& path, Clock::time_point deadline, dos::UniqueFd* fd) {
    for (;;) {
        const int err = StartConnect(path, fd);
        if (err != EAGAIN || Clock::now() + kConnectRetry > deadline) return err;
        poll(nullptr, 0, static_cast<int>(kConnectRetry.count()));
    }
}

// The whole message waiting on the socket now, in *message (empty unless
// one came): what recv returned.
ssize_t ReceiveNow(int fd, Message* message) {
    message->resize(protocol::kMaxMessageBytes);
    const ssize_t n = recv(fd, message->data(), message->size(), MSG_DONTWAIT);
    message->resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return n;
}

// One whole message, waiting at most until the deadline. Nothing on end of
// file, error or timeout.
std::optional<Message> Receive(int fd, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, MillisecondsUntil(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    Message message;
    if (ReceiveNow(fd, &message) <= 0) return std::nullopt;
    return message;
}

// The process and user behind a connected socket, from the kernel.
std::optional<ucred> PeerOf(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.pid <= 0)
        return std::nullopt;
    return peer;
}

// Whether a process is stopped (by SIGSTOP, a terminal's Ctrl-Z or a tracer).
bool ProcessStopped(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char text[512];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // The state follows the name in parentheses, which may hold anything.
    const char* close_paren = std::strrchr(text, ')');
    return close_paren != nullptr && close_paren[1] == ' ' &&
           (close_paren[2] == 'T' || close_paren[2] == 't');
}

// The nodes whose sockets listen in dir, from the kernel's table of Unix
// sockets, which any user may read: it tells what a run directory holds
// when the directory itself cannot be read. Nothing when the table cannot
// be read.
std::optional<std::vector<int>> ListeningNodesIn(const std::string& dir) {
    FILE* f = std::fopen("/proc/net/unix", "re");
    if (f == nullptr) return std::nullopt;
    std::vector<int> nodes;
    char line[512];
    // Num RefCount Protocol Flags Type St Inode Path; a listening socket
    // has the accepting flag 00010000.
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long flags = 0;
        char path[sizeof line];
        if (std::sscanf(line, "%*s %*s %*s %lx %*s %*s %*s %511s", &flags, path) != 2) continue;
        if ((flags & 0x10000) == 0) continue;
        if (const int node = NodeOfSocketPath(dir, path); node != 0) nodes.push_back(node);
    }
    std::fclose(f);
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

// Why this user cannot look into a run directory, from its owner and mode.
std::string WhyUnreadable(const std::string& dir) {
    const std::string me = UserName(geteuid());
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return dir + " cannot be read: " + std::strerror(errno);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string why = dir + " (" + UserName(st.st_uid) + ":" + GroupName(st.st_gid) + ", mode " +
                      mode + ") cannot be read by " + me + ": ";
    if ((st.st_mode & 0050) == 0050)
        return why + "it is open to " + (st.st_uid == 0 ? "" : UserName(st.st_uid) + ", ") +
               "root and the group " + GroupName(st.st_gid) + ", and " + me +
               " is not in that group";
    return why + (st.st_uid == 0 ? "it is open to root only"
                                 : "it is open to " + UserName(st.st_uid) + " and root only");
}

// Whether this user may list a run directory, and whether it may reach a
// socket in it by its name.
bool Readable(const std::string& dir) {
    return faccessat(AT_FDCWD, dir.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
}

bool Searchable(const std::string& dir) {
    return faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) == 0;
}

// Removes the socket, lock file and directory of a door that is gone. Only
// while holding the node's lock: a door starting on the node takes the lock
// before it makes its socket, so nothing of a live door is removed. A node
// directory left empty goes too.
void RemoveIfGone(const std::string& dir, int node) {
    const std::string lock_path = NodeLockPath(dir, node);
    const dos::UniqueFd fd(open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        rmdir(NodeDirectoryPath(dir, node).c_str());
        return;
    }
    struct stat held {
    }, named{};
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && fstat(fd.get(), &held) == 0 &&
        stat(lock_path.c_str(), &named) == 0 && held.st_ino == named.st_ino) {
        unlink(NodeSocketPath(dir, node).c_str());
        unlink(lock_path.c_str());
        rmdir(NodeDirectoryPath(dir, node).c_str());
    }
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

// What the kernel tells of the door behind a connection, in place of what
// the door says of itself: its node from the socket's path, its process and
// user from the connection. A door whose socket or node directory belongs to
// another user than the process listening on it is not believed (note says
// why): whoever made them, that process is not the door they were made for.
bool BelieveDoor(const std::string& dir, int node, int fd, protocol::Info* info,
                 std::string* note) {
    const std::string path = NodeSocketPath(dir, node);
    const std::string where = "node " + std::to_string(node) + " (" + path + ")";
    const auto peer = PeerOf(fd);
    if (!peer) {
        *note = where + ": the kernel does not tell which process listens there; not listed";
        return false;
    }
    struct stat node_dir {
    }, socket_file{};
    if (lstat(NodeDirectoryPath(dir, node).c_str(), &node_dir) != 0 ||
        lstat(path.c_str(), &socket_file) != 0 || !S_ISDIR(node_dir.st_mode) ||
        !S_ISSOCK(socket_file.st_mode) || node_dir.st_uid != peer->uid ||
        socket_file.st_uid != peer->uid) {
        *note = where +
                ": not listed: its socket or directory is not owned by the user of the process "
                "listening on it (" +
                std::to_string(peer->pid) + " of " + UserName(peer->uid) + ")";
        return false;
    }
    info->node = node;
    info->pid = peer->pid;
    info->uid = peer->uid;
    return true;
}

struct Connection {
    dos::UniqueFd fd;
    protocol::Info info;
};

// How soon watch asks again a door that had as many connections as it takes:
// those that ask for nothing are let go within a few seconds.
constexpr auto kBusyRetry = std::chrono::milliseconds(250);

// Connects and takes the door's first word by the deadline: Info, or a
// refusal (the reason in error); a door with as many connections as it
// takes is asked again until the deadline. gone: nobody listens there.
bool Open(const std::string& dir, int node, Clock::time_point deadline, Connection* c,
          std::string* error, bool* gone) {
    const std::string path = NodeSocketPath(dir, node);
    *gone = false;
    for (;;) {
        const int err = ConnectBy(path, deadline, &c->fd);
        if (err != 0) {
            *gone = err == ECONNREFUSED || err == ENOENT;
            *error = err == EAGAIN ? "node " + std::to_string(node) + " (" + path +
                                         ") did not take the connection: its door may be stopped"
                                   : ConnectFailure(node, path, err);
            return false;
        }
        const auto first = Receive(c->fd.get(), deadline);
        std::optional<protocol::Info> info;
        if (first) info = protocol::DecodeInfo(first->data(), first->size());
        if (info) {
            c->info = *info;
            if (BelieveDoor(dir, node, c->fd.get(), &c->info, error)) return true;
            break;
        }
        std::optional<protocol::Refused> refused;
        if (first) refused = protocol::DecodeRefused(first->data(), first->size());
        if (refused && refused->reason == protocol::Refusal::kTooManyWatchers &&
            Clock::now() + kBusyRetry < deadline) {
            c->fd.reset();
            poll(nullptr, 0, static_cast<int>(kBusyRetry.count()));
            continue;
        }
        if (refused) {
            *error = RefusalText(node, *refused);
        } else {
            *error = "node " + std::to_string(node) + " (" + path + ") did not answer";
            if (const auto peer = PeerOf(c->fd.get()))
                *error += std::string(": its door, process ") + std::to_string(peer->pid) +
                          (ProcessStopped(peer->pid) ? ", is stopped" : ", may be stopped");
        }
        break;
    }
    c->fd.reset();
    return false;
}

// Finds the node in the run directories: the first door there that answers.
bool OpenNode(int node, Connection* c, std::string* error) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWatchAnswerMs);
    std::string first_error;
    std::vector<std::string> unreadable;
    for (const std::string& dir : RunDirectoriesToSearch()) {
        if (!Searchable(dir)) {
            // Its sockets cannot be reached; the kernel still tells whether
            // one of them is this node's.
            const auto listening = ListeningNodesIn(dir);
            if (listening && std::binary_search(listening->begin(), listening->end(), node)) {
                if (first_error.empty())
                    first_error = "node " + std::to_string(node) + " has a door in " + dir +
                                  ", but " + WhyUnreadable(dir);
            } else {
                unreadable.push_back(dir);
            }
            continue;
        }
        struct stat st {};
        if (lstat(NodeSocketPath(dir, node).c_str(), &st) != 0) continue;
        std::string why;
        bool gone = false;
        if (Open(dir, node, deadline, c, &why, &gone)) return true;
        if (gone) {
            RemoveIfGone(dir, node);
            continue;
        }
        if (first_error.empty()) first_error = why;
    }
    if (!first_error.empty()) {
        *error = first_error;
        return false;
    }
    *error = "no door can be seen on node " + std::to_string(node) +
             " (brltool who lists the doors you may watch)";
    for (const std::string& dir : unreadable) *error += "; " + WhyUnreadable(dir);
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

void Show(const protocol::Page& page) {
    pc::CursorState cursor;
    cursor.row = page.cursor_row;
    cursor.column = page.cursor_column;
    cursor.start_line = page.cursor_start;
    cursor.end_line = page.cursor_end;
    view::ShowPage(page.cells.data(), page.rows, cursor, page.bells);
}

enum class Outcome { kLeft, kEnded, kLost };

// A UTF-8 sequence starting at text[at]: its length, or 0 when it is broken
// or a C1 control (which a terminal takes as one).
std::size_t Utf8Printable(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t n = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(k) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code < 0xA0) return 0;  // C1 controls
    return n;
}

}  // namespace

std::string UserName(uid_t uid) {
    if (const passwd* p = getpwuid(uid)) return p->pw_name;
    return "uid " + std::to_string(uid);
}

std::string Visible(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        if (const std::size_t n = c >= 0x80 ? Utf8Printable(text, at) : 0; n != 0) {
            out.append(text.substr(at, n));
            at += n;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += escaped;
        ++at;
    }
    return out;
}

std::string RefusalText(int node, const protocol::Refused& r) {
    const std::string where = "node " + std::to_string(node);
    if (r.reason == protocol::Refusal::kTooManyWatchers)
        return where + " has as many watchers as it takes; try again when one has left";
    std::string who = "its door's user (" + UserName(r.door_uid) + ") and root";
    if (r.group_access)
        who = "its door's user (" + UserName(r.door_uid) + "), root and the group " +
              GroupName(r.group);
    return where + " may be watched only by " + who + "; you are " + UserName(r.peer_uid);
}

std::string WatchBanner(int node, const protocol::Info& info, const protocol::Attached& attached) {
    std::string line = "Watching node " + std::to_string(node);
    const std::string caller = view::Cp437Glyphs(info.caller);
    if (info.waiting)
        line += " (waiting for a caller)";
    else if (!caller.empty())
        line += " (" + caller + ", " + view::Cp437Glyphs(info.line) + ")";
    if (info.uid != geteuid()) line += ", the door of " + UserName(info.uid);
    if (!attached.holds_keys)
        line += ", watch only: " + UserName(attached.holder) + " holds the keys";
    return Visible(line + "; " + kLeaveKeyName + " leaves.") + "\n";
}

bool TakeDoorMessage(const std::uint8_t* data, std::size_t size,
                     std::optional<protocol::Page>* latest, std::string* how) {
    const auto type = protocol::TypeOf(data, size);
    if (type == protocol::Type::kPage) {
        if (auto page = protocol::DecodePage(data, size)) *latest = std::move(page);
    } else if (type == protocol::Type::kEnded) {
        *how = protocol::DecodeEnded(data, size).value_or("the door ended");
        return true;
    }
    return false;
}

std::string EndedLine(int node, std::string_view how) {
    return "Node " + std::to_string(node) + ": " + view::Cp437Glyphs(how) + ".\n";
}

namespace {

// One node's socket as the listing asks it.
struct Asking {
    std::string dir, path;
    int node = 0;
    dos::UniqueFd fd;
    bool started = false;  // connected, waiting for the answer
    bool done = false;
    Clock::time_point next_try{};
    std::optional<ucred> peer;  // the kernel's word on it, when it was busy
    std::optional<DoorOnNode> listed;
    std::string note;
};

// What a door said first, or its silence, as the listing keeps it.
// A door with as many connections as it takes is asked again a little later
// (its connections that ask for nothing are let go within seconds), until
// the listing's deadline.
void Settle(Asking& a, const std::optional<Message>& first) {
    if (first) {
        const auto refused = protocol::DecodeRefused(first->data(), first->size());
        if (refused && refused->reason == protocol::Refusal::kTooManyWatchers) {
            a.peer = PeerOf(a.fd.get());
            a.fd.reset();
            a.started = false;
            a.next_try = Clock::now() + kBusyRetry;
            return;
        }
    }
    a.done = true;
    if (first) {
        if (auto info = protocol::DecodeInfo(first->data(), first->size())) {
            if (BelieveDoor(a.dir, a.node, a.fd.get(), &*info, &a.note))
                a.listed = DoorOnNode{a.path, true, false, *info};
        } else if (auto refused = protocol::DecodeRefused(first->data(), first->size())) {
            a.note = RefusalText(a.node, *refused);
        } else {
            a.note = "node " + std::to_string(a.node) + " (" + a.path + ") answered malformed";
        }
    }
    // No message: the door closed the connection as it ended; it is not listed.
    a.fd.reset();
}

// A door that has not answered by the deadline is listed as such, with what
// the kernel tells of it.
void GiveUp(Asking& a) {
    DoorOnNode door;
    door.socket_path = a.path;
    door.answered = false;
    door.info.node = a.node;
    if (a.fd) a.peer = PeerOf(a.fd.get());
    a.fd.reset();
    if (const auto& peer = a.peer) {
        door.info.pid = peer->pid;
        door.info.uid = peer->uid;
        door.stopped = ProcessStopped(peer->pid);
    }
    a.listed = door;
    a.done = true;
}

// How many connections the listing keeps open at once, within the
// process's limit on descriptors.
std::size_t OpenAtOnce() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
    return limit.rlim_cur > 64 ? static_cast<std::size_t>(limit.rlim_cur - 32) : 16;
}

// The nodes of every run directory to ask; a run directory this user cannot
// read is noted when it hides doors, or kept in unreadable for when nothing
// is found at all.
std::vector<Asking> FindDoors(DoorList* list, std::vector<std::string>* unreadable) {
    std::vector<Asking> asks;
    for (const std::string& dir : RunDirectoriesToSearch()) {
        if (!Readable(dir)) {
            // Said only when it hides doors; when the kernel's table cannot
            // tell, only when nothing else is found.
            const auto listening = ListeningNodesIn(dir);
            if (!listening) {
                unreadable->push_back(WhyUnreadable(dir) + "; a door there cannot be seen");
            } else if (!listening->empty()) {
                const std::size_t n = listening->size();
                list->notes.push_back(WhyUnreadable(dir) + "; it holds " + std::to_string(n) +
                                      (n == 1 ? " door" : " doors") + " that cannot be seen");
            }
            continue;
        }
        for (int node : NodesIn(dir)) {
            const std::string path = NodeSocketPath(dir, node);
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) {
                RemoveIfGone(dir, node);  // a lock file or directory left behind
                continue;
            }
            Asking a;
            a.dir = dir;
            a.path = path;
            a.node = node;
            asks.push_back(std::move(a));
        }
    }
    return asks;
}

// Starts the connections that may start now (within at_once open, a full
// backlog tried again later); the time to look again at the latest.
Clock::time_point StartAsking(std::vector<Asking>& asks, std::size_t at_once, std::size_t* open,
                              Clock::time_point now, Clock::time_point wake) {
    for (Asking& a : asks) {
        if (a.done || a.started) continue;
        if (a.next_try > now || *open >= at_once) {
            wake = std::min(wake, std::max(a.next_try, now + kConnectRetry));
            continue;
        }
        const int err = StartConnect(a.path, &a.fd);
        if (err == 0) {
            a.started = true;
            ++*open;
        } else if (err == EAGAIN || err == EMFILE || err == ENFILE) {
            a.next_try = now + kConnectRetry;  // its backlog is full, or ours
            wake = std::min(wake, a.next_try);
        } else if (err == ECONNREFUSED || err == ENOENT) {
            a.done = true;  // nobody listens: a door that is gone
            RemoveIfGone(a.dir, a.node);
        } else {
            a.done = true;
            a.note = ConnectFailure(a.node, a.path, err);
        }
    }
    return wake;
}

// Asks every door at once; each answers when it can, and the listing waits
// for them together until the deadline.
void AskAll(std::vector<Asking>& asks, Clock::time_point deadline) {
    const std::size_t at_once = OpenAtOnce();
    std::size_t open = 0;
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point wake = StartAsking(asks, at_once, &open, now, deadline);
        fds.clear();
        which.clear();
        bool waiting = false;
        for (std::size_t i = 0; i < asks.size(); ++i) {
            if (asks[i].done) continue;
            waiting = true;
            if (!asks[i].started) continue;
            fds.push_back(pollfd{asks[i].fd.get(), POLLIN, 0});
            which.push_back(i);
        }
        if (!waiting || now >= deadline) break;
        const int ready = poll(fds.data(), fds.size(), MillisecondsUntil(wake));
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Asking& a = asks[which[k]];
            Message message;
            const ssize_t n = ReceiveNow(a.fd.get(), &message);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            Settle(a, n > 0 ? std::optional<Message>(std::move(message)) : std::nullopt);
            --open;
        }
    }
}

// The listing as the doors left it: those that did not answer listed as
// such, the notes after them.
void Summarise(std::vector<Asking>& asks, std::vector<std::string>& unreadable, DoorList* list) {
    for (Asking& a : asks) {
        if (!a.done) GiveUp(a);
        if (a.listed) list->doors.push_back(std::move(*a.listed));
        if (!a.note.empty()) list->notes.push_back(a.note);
    }
    if (list->doors.empty())
        for (std::string& note : unreadable) list->notes.push_back(std::move(note));
}

// Asks the door to let this watcher attach: its answer, or nothing with the
// reason in error.
std::optional<protocol::Attached> AttachTo(int node, const Connection& c, std::string* error) {
    const Message watch = protocol::EncodeWatch();
    std::optional<Message> answer;
    if (send(c.fd.get(), watch.data(), watch.size(), MSG_NOSIGNAL) >= 0)
        answer = Receive(c.fd.get(), Clock::now() + std::chrono::milliseconds(kWatchAnswerMs));
    std::optional<protocol::Attached> attached;
    if (answer) attached = protocol::DecodeAttached(answer->data(), answer->size());
    if (attached) return attached;
    std::optional<protocol::Refused> refused;
    if (answer) refused = protocol::DecodeRefused(answer->data(), answer->size());
    *error = refused ? RefusalText(node, *refused)
                     : "node " + std::to_string(node) + " did not let this watcher attach";
    return std::nullopt;
}

// Everything the door sent by now; the latest page in latest. kLeft while
// the door goes on.
Outcome TakeDoorsMessages(int fd, std::optional<protocol::Page>* latest, std::string* how) {
    Message message;
    for (;;) {
        const ssize_t n = ReceiveNow(fd, &message);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return Outcome::kLeft;
        if (n <= 0) return Outcome::kLost;
        if (TakeDoorMessage(message.data(), message.size(), latest, how)) return Outcome::kEnded;
    }
}

// The keys typed here, to the door when this watcher holds them; true when
// the leave key was among them. A door too busy to take the keys loses them,
// as a full keyboard buffer would.
bool SendTypedKeys(int fd, bool holds_keys) {
    bool leave = false;
    std::vector<std::uint16_t> words;
    for (const view::TypedKey& key : view::ReadTypedKeys()) {
        if (!key.is_key && !key.alt && key.code == kLeaveKey) {
            leave = true;
            break;
        }
        if (!holds_keys) continue;
        if (auto word = view::BiosKeyWord(key.is_key, key.code, key.alt)) words.push_back(*word);
    }
    for (std::size_t at = 0; at < words.size(); at += protocol::kMaxKeysPerMessage) {
        const std::vector<std::uint16_t> part(
            words.begin() + static_cast<std::ptrdiff_t>(at),
            words.begin() + static_cast<std::ptrdiff_t>(
                                std::min(words.size(), at + protocol::kMaxKeysPerMessage)));
        const Message keys = protocol::EncodeKeys(part);
        send(fd, keys.data(), keys.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    return leave;
}

// Draws the door's pages and sends the keys until the leave key, a stop
// signal, this terminal's hang-up or the door's end.
Outcome WatchLoop(const Connection& c, bool holds_keys, const sigset_t& wait_mask,
                  std::string* how) {
    bool first_page = true;
    for (;;) {
        pollfd fds[2] = {{c.fd.get(), POLLIN, 0}, {view::LocalTerminalFd(), POLLIN, 0}};
        if (ppoll(fds, 2, nullptr, &wait_mask) < 0 && errno != EINTR) return Outcome::kLeft;
        if (stop_signal != 0) return Outcome::kLeft;
        // This terminal hung up (where su or runuser keep the SIGHUP to
        // themselves, it is the only word of it): leave as the leave key does
        // rather than wake on the dead terminal for ever.
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Outcome::kLeft;
        // Only the latest page is drawn.
        std::optional<protocol::Page> latest;
        const Outcome outcome = TakeDoorsMessages(c.fd.get(), &latest, how);
        if (latest) {
            if (first_page) view::SetPageBells(latest->bells);
            first_page = false;
            Show(*latest);
        }
        if (outcome != Outcome::kLeft) return outcome;
        if (SendTypedKeys(c.fd.get(), holds_keys)) return Outcome::kLeft;
    }
}

// The last line: how the watching ended; the exit status.
int TellOutcome(int node, Outcome outcome, const std::string& how) {
    switch (outcome) {
        case Outcome::kLeft:
            std::printf("Left node %d; the door goes on.\n", node);
            return 0;
        case Outcome::kEnded:
            std::fputs(EndedLine(node, how).c_str(), stdout);
            return 0;
        case Outcome::kLost:
            break;
    }
    std::printf("Node %d: the door went away without saying how (it may have been killed).\n",
                node);
    return 1;
}

int Fail(const std::string& error) {
    std::fprintf(stderr, "brltool: %s\n", Visible(error).c_str());
    return 1;
}

}  // namespace

DoorList ListDoors(int wait_ms) {
    DoorList list;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    std::vector<std::string> unreadable;
    std::vector<Asking> asks = FindDoors(&list, &unreadable);
    AskAll(asks, deadline);
    Summarise(asks, unreadable, &list);
    return list;
}

int WatchNode(int node) {
    Connection c;
    std::string error;
    if (!OpenNode(node, &c, &error)) return Fail(error);
    // Whether the node may be watched is told first; attaching needs a terminal.
    if (!dos::UniqueFd(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)))
        return Fail("watching a door needs a terminal");
    const auto attached = AttachTo(node, c, &error);
    if (!attached) return Fail(error);
    std::fputs(WatchBanner(node, c.info, *attached).c_str(), stdout);
    std::fflush(stdout);

    const sigset_t wait_mask = CatchStops();
    const bool confine = sandbox::ConfinementWanted();
    if (!view::OpenPageTerminal()) return Fail("watching a door needs a terminal");
    // From here on the watcher draws what a door sends, and a door may be a
    // broken-into one: it keeps its terminal and the node's socket, no file.
    if (confine) sandbox::Confine({}, sandbox::Profile::kWatcher);
    std::string how;
    const Outcome outcome = WatchLoop(c, attached->holds_keys, wait_mask, &how);
    view::ClosePageTerminal(outcome != Outcome::kLeft);
    c.fd.reset();
    return TellOutcome(node, outcome, how);
}

}  // namespace console
