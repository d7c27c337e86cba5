#include "platform/console/console_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "platform/console/console_protocol.h"
#include "platform/dos/event_log.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/unique_fd.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "platform/sandbox/keeper.h"

namespace console {
namespace {

using Clock = std::chrono::steady_clock;

// Sysops rarely watch one node from more than a couple of terminals; the
// limits bound what the door keeps for them, in all and for each user, so
// that no user's connections can crowd out another's.
constexpr std::size_t kMaxWatchers = 8;
constexpr std::size_t kMaxConnections = 16;
constexpr std::size_t kMaxPerUser = 4;
// Keys the holder typed ahead of the door's polls; more are dropped, as a
// PC drops keys typed into a full buffer.
constexpr std::size_t kMaxPendingKeys = 64;
// A door that finds its node's lock taken tries again this often before it
// leaves the node to the other door (a watcher may hold the lock for a
// moment while it removes a dead door's socket).
constexpr int kLockTries = 20;
constexpr auto kLockRetry = std::chrono::milliseconds(5);
// The most the ending waits in all for watchers to take the last page; a
// watcher that was already behind (stopped, say) is not waited for at all.
constexpr auto kClosingWait = std::chrono::milliseconds(100);
// While no idle wait shows the machine sleeping, the sockets are looked at
// on every so many pumps: a busy door pumps thousands of times a second.
constexpr std::uint64_t kBusyPumpsPerLook = 256;

struct Watcher {
    dos::UniqueFd fd;
    uid_t uid = 0;
    pid_t pid = 0;
    Clock::time_point connected{};  // a connection that asks nothing goes after a while
    bool attached = false;
    bool holds_keys = false;
    std::uint64_t page_sent = 0;  // sequence number of the last page it took
    bool blocked = false;         // its socket was full: wait for room
};

class ConsolePump : public pc::HostPump {
  public:
    bool Pump() override;
    void AddPollFds(std::vector<pollfd>& fds) override;
    void BeforeIdle() override;
    void Polled(const pollfd* fds, std::size_t count) override;
    Clock::time_point NextDeadline() override;
    bool Pending() override;
};

struct Console {
    int node = 0;
    dos::UniqueFd listen_fd;
    dos::UniqueFd lock_fd;  // the node's lock, held while the door runs
    std::string socket_path, lock_path;
    RunDirectory dir;
    ConsoleFactsSource facts = nullptr;
    ConsoleOptions options;
    std::vector<Watcher> watchers;
    int attached = 0;
    // The latest page as sent, and what it was built from.
    std::vector<std::uint8_t> page;
    std::uint64_t page_sequence = 0;
    std::uint64_t page_generation = ~0ull;
    std::uint64_t page_bells = ~0ull;
    Clock::time_point page_time{};
    std::deque<std::uint16_t> keys;
    // The pace keys may come at: what may come now, and when it was reckoned.
    double key_allowance = 0;
    Clock::time_point key_time{};
    std::string ending;
    std::uint64_t pumps = 0;
    std::uint64_t idle_waits_seen = ~0ull;
    // The idle wait whose poll last told what it found on the sockets, and
    // whether it found anything.
    std::uint64_t idle_wait_polled = ~0ull;
    bool polled_ready = false;
    bool pump_added = false;
    bool claimed = false;  // the lock is this door's
    bool waiting = false;  // for the caller: the page says so
    bool page_waiting = false;
    ConsoleCounters counters;
    ConsolePump pump;
};

Console& C() {
    static Console console;
    return console;
}

// Sends one whole message or nothing; never blocks, never raises SIGPIPE.
// 1 sent, 0 no room now, -1 the watcher is gone.
int SendMessage(int fd, const std::vector<std::uint8_t>& message) {
    for (;;) {
        ssize_t n = send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return 1;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return 0;
        return -1;
    }
}

bool PeerInGroup(int fd, gid_t primary, gid_t group) {
    if (primary == group) return true;
    gid_t groups[256];
    socklen_t len = sizeof groups;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &len) != 0) return false;
    const std::size_t n = len / sizeof(gid_t);
    return std::find(groups, groups + n, group) != groups + n;
}

// The peer may watch: the door's own user, root, or a member of the run
// directory's group when the directory grants its group access.
bool PeerAllowed(int fd, uid_t* peer_uid, pid_t* peer_pid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *peer_uid = cred.uid;
    *peer_pid = cred.pid;
    if (cred.uid == geteuid() || cred.uid == 0) return true;
    const Console& c = C();
    return c.dir.group_access && PeerInGroup(fd, cred.gid, c.dir.gid);
}

protocol::Info CurrentInfo() {
    const Console& c = C();
    protocol::Info info;
    info.node = c.node;
    info.pid = getpid();
    info.uid = geteuid();
    if (c.facts != nullptr) {
        const ConsoleFacts facts = c.facts();
        info.caller = facts.caller;
        info.minutes_left = facts.minutes_left;
        info.visit_seconds = facts.visit_seconds;
        info.line = facts.line;
        info.recorded = facts.recorded;
    }
    info.waiting = c.waiting;
    info.watchers = c.attached;
    for (const Watcher& w : c.watchers) {
        if (!w.holds_keys) continue;
        info.keys_held = true;
        info.keys_holder = w.uid;
    }
    return info;
}

void Refuse(dos::UniqueFd fd, protocol::Refusal reason, uid_t peer_uid) {
    Console& c = C();
    protocol::Refused refused;
    refused.reason = reason;
    refused.door_uid = geteuid();
    refused.group_access = c.dir.group_access;
    refused.group = c.dir.gid;
    refused.peer_uid = peer_uid;
    SendMessage(fd.get(), protocol::EncodeRefused(refused));
    ++c.counters.refused;
}

void AcceptWatchers() {
    Console& c = C();
    for (;;) {
        dos::UniqueFd fd(
            accept4(c.listen_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        uid_t uid = static_cast<uid_t>(-1);
        pid_t pid = 0;
        if (!PeerAllowed(fd.get(), &uid, &pid)) {
            Refuse(std::move(fd), protocol::Refusal::kNotAllowed, uid);
            continue;
        }
        const auto users = std::count_if(c.watchers.begin(), c.watchers.end(),
                                         [uid](const Watcher& w) { return w.uid == uid; });
        if (c.watchers.size() >= kMaxConnections ||
            static_cast<std::size_t>(users) >= kMaxPerUser) {
            Refuse(std::move(fd), protocol::Refusal::kTooManyWatchers, uid);
            continue;
        }
        if (SendMessage(fd.get(), protocol::EncodeInfo(CurrentInfo())) != 1) continue;
        Watcher w;
        w.fd = std::move(fd);
        w.uid = uid;
        w.pid = pid;
        w.connected = c.options.now();
        c.watchers.push_back(std::move(w));
    }
}

void LogWatcher(std::string_view event, const Watcher& w) {
    dos::LogEvent(dos::LogLevel::kNotice, event,
                  {{"node", C().node}, {"uid", w.uid}, {"pid", w.pid}, {"keys", w.holds_keys}});
}

Clock::time_point HelloDeadline(const Watcher& w) {
    return w.connected + std::chrono::milliseconds(C().options.hello_timeout_ms);
}

// A connection has not asked to watch in time.
bool HelloDue() {
    const Console& c = C();
    if (c.watchers.empty()) return false;
    const Clock::time_point now = c.options.now();
    return std::any_of(c.watchers.begin(), c.watchers.end(),
                       [now](const Watcher& w) { return !w.attached && now >= HelloDeadline(w); });
}

// What a watcher sees while the door waits for its caller: the PC's screen
// is blank until the visit starts.
protocol::Page WaitingPage() {
    protocol::Page page;
    page.cells.assign(static_cast<std::size_t>(page.rows) * pc::kRowBytes, 0);
    for (std::size_t i = 0; i < page.cells.size(); i += 2) {
        page.cells[i] = ' ';
        page.cells[i + 1] = 0x07;
    }
    const std::string text = "Node " + std::to_string(C().node) + ": waiting for a caller";
    const std::size_t row = 12, column = (protocol::kColumns - text.size()) / 2;
    for (std::size_t k = 0; k < text.size(); ++k)
        page.cells[(row * protocol::kColumns + column + k) * 2] =
            static_cast<std::uint8_t>(text[k]);
    page.cursor_start = 0x20;  // no cursor
    return page;
}

// A page of the PC as it is now.
std::vector<std::uint8_t> EncodeCurrentPage() {
    if (C().waiting) return protocol::EncodePage(WaitingPage());
    protocol::Page page;
    page.rows = std::clamp(pc::ScreenRows(), 1, protocol::kMaxRows);
    const pc::CursorState cursor = pc::Cursor();
    page.cursor_row = cursor.row;
    page.cursor_column = cursor.column;
    page.cursor_start = cursor.start_line;
    page.cursor_end = cursor.end_line;
    page.bells = static_cast<std::uint32_t>(pc::ConsoleBells());
    const std::uint8_t* memory = pc::VideoMemory(pc::DisplaySegment());
    page.cells.assign(memory, memory + static_cast<std::size_t>(page.rows) * pc::kRowBytes);
    return protocol::EncodePage(page);
}

bool PageChanged() {
    const Console& c = C();
    return c.page_generation != pc::VideoGeneration() || c.page_bells != pc::ConsoleBells() ||
           c.page_waiting != c.waiting;
}

Clock::time_point NextPageDue() {
    const Console& c = C();
    return c.page_time + std::chrono::milliseconds(c.options.frame_interval_ms);
}

// Takes the page as it is now when it changed; a page that is the same as
// the last one sent keeps its sequence number, so nobody gets it twice.
void RefreshPage() {
    Console& c = C();
    c.page_generation = pc::VideoGeneration();
    c.page_bells = pc::ConsoleBells();
    c.page_waiting = c.waiting;
    c.page_time = Clock::now();
    std::vector<std::uint8_t> page = EncodeCurrentPage();
    if (page == c.page) return;
    c.page = std::move(page);
    ++c.page_sequence;
    ++c.counters.pages_built;
}

void DropWatcher(std::size_t index) {
    Console& c = C();
    if (c.watchers[index].attached) {
        --c.attached;
        LogWatcher("watch-detach", c.watchers[index]);
    }
    c.watchers.erase(c.watchers.begin() + static_cast<std::ptrdiff_t>(index));
}

// Hands the latest page to every attached watcher that has not had it; a
// watcher whose socket was full is tried again only when the sockets are
// looked at (its room shows in the idle wait), and then gets the latest.
void SendPages(bool looking) {
    Console& c = C();
    for (std::size_t i = 0; i < c.watchers.size();) {
        Watcher& w = c.watchers[i];
        if (!w.attached || w.page_sent == c.page_sequence || (w.blocked && !looking)) {
            ++i;
            continue;
        }
        const int sent = SendMessage(w.fd.get(), c.page);
        if (sent < 0) {
            DropWatcher(i);
            continue;
        }
        w.blocked = sent == 0;
        if (sent == 1) {
            w.page_sent = c.page_sequence;
            ++c.counters.pages_sent;
        }
        ++i;
    }
}

// False when the node has as many watchers as it takes (the watcher is told).
bool Attach(Watcher& w) {
    Console& c = C();
    if (w.attached) return true;
    if (static_cast<std::size_t>(c.attached) >= kMaxWatchers) {
        protocol::Refused refused;
        refused.reason = protocol::Refusal::kTooManyWatchers;
        refused.peer_uid = w.uid;
        SendMessage(w.fd.get(), protocol::EncodeRefused(refused));
        ++c.counters.refused;
        return false;
    }
    w.attached = true;
    ++c.attached;
    const auto holder = std::find_if(c.watchers.begin(), c.watchers.end(),
                                     [](const Watcher& x) { return x.holds_keys; });
    protocol::Attached answer;
    if (holder == c.watchers.end()) {
        w.holds_keys = true;
        answer.holds_keys = true;
    } else {
        answer.holder = holder->uid;
    }
    SendMessage(w.fd.get(), protocol::EncodeAttached(answer));
    LogWatcher("watch-attach", w);
    // A new watcher starts with the page as it is now.
    if (c.page.empty() || PageChanged()) RefreshPage();
    w.page_sent = 0;
    return true;
}

// Keys come in at most at the options' pace: a burst at once, then so many
// a second; what comes faster is dropped, as keys typed into a full buffer.
void TakeKeys(const std::vector<std::uint16_t>& words) {
    Console& c = C();
    const Clock::time_point now = c.options.now();
    const double seconds = std::chrono::duration<double>(now - c.key_time).count();
    c.key_time = now;
    c.key_allowance = std::min<double>(c.options.key_burst,
                                       c.key_allowance + seconds * c.options.keys_per_second);
    for (std::uint16_t word : words) {
        if (c.keys.size() >= kMaxPendingKeys || c.key_allowance < 1) {
            ++c.counters.keys_dropped;
            continue;
        }
        c.key_allowance -= 1;
        c.keys.push_back(word);
        ++c.counters.keys;
    }
}

// Reads what a watcher sent; false when it has gone or spoke out of turn.
bool ReadWatcher(Watcher& w) {
    std::uint8_t buffer[protocol::kMaxMessageBytes];
    for (;;) {
        const ssize_t n = recv(w.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        const protocol::FromWatcher m =
            protocol::DecodeFromWatcher(buffer, static_cast<std::size_t>(n), w.attached);
        switch (m.kind) {
            case protocol::FromWatcher::Kind::kWatch:
                if (!Attach(w)) return false;
                break;
            case protocol::FromWatcher::Kind::kKeys:
                if (w.holds_keys) TakeKeys(m.keys);
                break;
            case protocol::FromWatcher::Kind::kOutOfTurn:
                return false;
        }
    }
}

// Accepts, reads and sends; true when keys came in.
bool ServiceSockets() {
    Console& c = C();
    const std::uint64_t keys_before = c.counters.keys;
    AcceptWatchers();
    const Clock::time_point now = c.options.now();
    for (std::size_t i = 0; i < c.watchers.size();) {
        Watcher& w = c.watchers[i];
        if (!ReadWatcher(w)) {
            DropWatcher(i);
            continue;
        }
        if (!w.attached && now >= HelloDeadline(w)) {
            ++c.counters.idle_dropped;
            DropWatcher(i);
            continue;
        }
        ++i;
    }
    return c.counters.keys != keys_before;
}

// Keys the BIOS buffer had no room for wait here.
bool FeedKeys() {
    Console& c = C();
    bool fed = false;
    while (!c.keys.empty() && pc::PushKey(c.keys.front())) {
        c.keys.pop_front();
        fed = true;
    }
    return fed;
}

void SendPageIfDue(bool looking) {
    Console& c = C();
    if (c.attached == 0) return;
    if (PageChanged() && Clock::now() >= NextPageDue()) RefreshPage();
    SendPages(looking);
}

bool ConsolePump::Pump() {
    Console& c = C();
    if (!c.listen_fd) return false;
    bool moved = FeedKeys();
    // The sockets are looked at after every idle wait (one of them may be
    // what ended it) unless its poll found them all idle, and now and then
    // while the door is busy; a busy door without watchers pays no system
    // call on most pumps.
    const std::uint64_t waits = pc::Counters().idle_waits;
    bool looking;
    if (waits != c.idle_waits_seen) {
        c.idle_waits_seen = waits;
        looking = c.idle_wait_polled != waits || c.polled_ready;
    } else {
        looking = ++c.pumps % kBusyPumpsPerLook == 0;
    }
    looking |= HelloDue();
    if (looking) {
        moved |= ServiceSockets();
        moved |= FeedKeys();
    }
    SendPageIfDue(looking);
    return moved;
}

void ConsolePump::AddPollFds(std::vector<pollfd>& fds) {
    const Console& c = C();
    if (!c.listen_fd) return;
    fds.push_back(pollfd{c.listen_fd.get(), POLLIN, 0});
    for (const Watcher& w : c.watchers)
        fds.push_back(
            pollfd{w.fd.get(), static_cast<short>(POLLIN | (w.blocked ? POLLOUT : 0)), 0});
}

// Keys the holder typed that still wait for room in the keyboard buffer.
bool ConsolePump::Pending() {
    return !C().keys.empty();
}

void ConsolePump::BeforeIdle() {
    SendPageIfDue(false);
}

void ConsolePump::Polled(const pollfd* fds, std::size_t count) {
    Console& c = C();
    c.idle_wait_polled = pc::Counters().idle_waits;
    c.polled_ready = false;
    for (std::size_t i = 0; i < count; ++i) c.polled_ready |= fds[i].revents != 0;
}

// The next page due, and the first connection that must ask by then; the
// options' clock may be another than the machine's (tests), so a deadline
// of its own is taken as a time from now.
Clock::time_point ConsolePump::NextDeadline() {
    const Console& c = C();
    if (!c.listen_fd) return Clock::time_point::max();
    Clock::time_point next = Clock::time_point::max();
    if (c.attached > 0 && PageChanged()) next = NextPageDue();
    const Clock::time_point now = c.options.now();
    for (const Watcher& w : c.watchers) {
        if (w.attached) continue;
        const auto left = std::max(HelloDeadline(w) - now, Clock::duration::zero());
        next = std::min(next, Clock::now() + left);
    }
    return next;
}

// Takes the node's lock, which a running door holds for as long as it runs:
// the descriptor, or -1 with why (held: another door has it). The node's
// directory and its lock file are made anew when a watcher removed them
// meanwhile.
dos::UniqueFd LockNode(const RunDirectory& dir, int node, std::string* why, bool* held) {
    *held = false;
    const std::string path = NodeLockPath(dir.path, node);
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        if (!PrepareNodeDirectory(dir, node, why)) {
            *why = NodeDirectoryPath(dir.path, node) + ": " + *why;
            return {};
        }
        dos::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == ENOENT) continue;  // the directory went meanwhile
            *why = path + ": " + std::strerror(errno);
            return {};
        }
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            fd.reset();
            *held = true;
            *why = path + ": a running door holds the node";
            std::this_thread::sleep_for(kLockRetry);
            continue;
        }
        *held = false;
        struct stat held_file {
        }, named{};
        if (fstat(fd.get(), &held_file) == 0 && stat(path.c_str(), &named) == 0 &&
            held_file.st_ino == named.st_ino && held_file.st_dev == named.st_dev)
            return fd;
        // Removed and perhaps made again by someone else: try again.
    }
    return {};
}

// The process holding a lock file, from the kernel's table of locks.
std::optional<NodeHolder> LockHolder(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    FILE* f = std::fopen("/proc/locks", "re");
    if (f == nullptr) return std::nullopt;
    std::optional<NodeHolder> holder;
    char line[256];
    // "1: FLOCK  ADVISORY  WRITE 4242 08:02:1311 0 EOF": pid, then the
    // device's major and minor (hex) and the inode.
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char kind[16];
        long pid = 0;
        unsigned major_number = 0, minor_number = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major_number,
                        &minor_number, &inode) != 5)
            continue;
        if (std::strcmp(kind, "FLOCK") != 0 || inode != st.st_ino ||
            major_number != major(st.st_dev) || minor_number != minor(st.st_dev) || pid <= 0)
            continue;
        struct stat proc {};
        NodeHolder h;
        h.pid = static_cast<pid_t>(pid);
        if (stat(("/proc/" + std::to_string(pid)).c_str(), &proc) != 0) continue;
        h.uid = proc.st_uid;
        holder = h;
        break;
    }
    std::fclose(f);
    return holder;
}

dos::UniqueFd Listen(const std::string& path, bool group_access, std::string* why) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        *why = "the path is too long for a socket";
        return {};
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    dos::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        *why = std::strerror(errno);
        return {};
    }
    // A socket left by a door that was killed: the lock says nobody runs here.
    unlink(path.c_str());
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), static_cast<int>(kMaxConnections)) != 0) {
        *why = std::strerror(errno);
        return {};
    }
    // Connecting needs write access to the socket; the credentials decide in
    // the end, the mode only keeps others from knocking.
    chmod(path.c_str(), group_access ? 0770 : 0700);
    // Pages are sent whole or not at all: a small send buffer keeps a slow
    // watcher at most a few pages behind the door.
    const int buffer = 4 * static_cast<int>(protocol::kMaxMessageBytes);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    return fd;
}

// Lets the node go: its socket, lock file and directory removed while the
// lock is still held, so that no door starting meanwhile loses anything.
void ReleaseNode() {
    Console& c = C();
    if (!c.lock_fd) return;
    // A confined door has its keeper remove them.
    if (!c.socket_path.empty()) sandbox::RemoveNodeFile(c.socket_path);
    sandbox::RemoveNodeFile(c.lock_path);
    sandbox::RemoveNodeFile(NodeDirectoryPath(c.dir.path, c.node));
    c.lock_fd.reset();
    c.claimed = false;
}

void AddExitHandlerOnce() {
    static bool exit_handler_added = false;
    if (!exit_handler_added) {
        dos::AddExitHandler(CloseConsole);
        exit_handler_added = true;
    }
}

}  // namespace

NodeClaim ClaimNode(int node, const RunDirectory& dir) {
    Console& c = C();
    NodeClaim claim;
    if (c.claimed && c.node == node && c.dir.path == dir.path) {
        claim.result = NodeClaim::Result::kTaken;
        return claim;
    }
    CloseConsole();
    if (dir.path.empty()) {
        claim.why = "no run directory for the node's console";
        return claim;
    }
    bool held = false;
    dos::UniqueFd lock_fd = LockNode(dir, node, &claim.why, &held);
    if (!lock_fd) {
        claim.result = held ? NodeClaim::Result::kHeld : NodeClaim::Result::kUnavailable;
        if (held) claim.holder = LockHolder(NodeLockPath(dir.path, node));
        return claim;
    }
    c = Console{};
    c.node = node;
    c.dir = dir;
    c.lock_fd = std::move(lock_fd);
    c.lock_path = NodeLockPath(dir.path, node);
    c.claimed = true;
    AddExitHandlerOnce();
    claim.result = NodeClaim::Result::kTaken;
    return claim;
}

std::string SecondDoorRefusal(int node, const NodeClaim& claim) {
    std::string text = "Node " + std::to_string(node) + " already has a running door";
    if (claim.holder) {
        const passwd* p = getpwuid(claim.holder->uid);
        text +=
            " (process " + std::to_string(claim.holder->pid) + " of " +
            (p != nullptr ? std::string(p->pw_name) : "uid " + std::to_string(claim.holder->uid)) +
            ")";
    }
    return text + "; this door is not started, and that one goes on";
}

std::vector<std::string> OfferConsole(int node, ConsoleFactsSource facts, const RunDirectory& dir,
                                      const ConsoleOptions& options) {
    std::vector<std::string> problems;
    if (Console& c = C(); c.listen_fd && c.node == node && c.dir.path == dir.path) {
        c.facts = facts;
        c.options = options;
        return problems;
    }
    if (C().listen_fd) CloseConsole();
    const NodeClaim claim = ClaimNode(node, dir);
    if (claim.result != NodeClaim::Result::kTaken) {
        problems.push_back(claim.why + "; this door cannot be watched");
        return problems;
    }
    Console& c = C();
    std::string why;
    const std::string socket_path = NodeSocketPath(dir.path, node);
    dos::UniqueFd listen_fd = Listen(socket_path, dir.group_access, &why);
    if (!listen_fd) {
        problems.push_back(socket_path + ": " + why + "; this door cannot be watched");
        return problems;
    }
    c.listen_fd = std::move(listen_fd);
    c.socket_path = socket_path;
    c.facts = facts;
    c.options = options;
    c.key_allowance = options.key_burst;
    c.key_time = options.now();
    pc::AddPump(&c.pump);
    c.pump_added = true;
    return problems;
}

void AddConsolePollFds(std::vector<pollfd>& fds) {
    C().pump.AddPollFds(fds);
}

void ServeConsole() {
    Console& c = C();
    if (!c.listen_fd) return;
    ServiceSockets();
    if (c.waiting) c.keys.clear();  // no visit to take them
    SendPageIfDue(true);
}

void NoteWaitingForCaller(bool waiting) {
    C().waiting = waiting;
}

Clock::time_point ConsoleDeadline() {
    return C().pump.NextDeadline();
}

void NoteVisitEnding(std::string_view how) {
    C().ending = std::string(how);
}

void CloseConsole() {
    Console& c = C();
    if (!c.listen_fd) {
        ReleaseNode();
        return;
    }
    // New connections fail from here on.
    sandbox::RemoveNodeFile(c.socket_path);
    c.listen_fd.reset();
    if (c.pump_added) pc::RemovePump(&c.pump);
    c.pump_added = false;

    std::string how = c.ending;
    if (how.empty())
        how = dos::ExitStatus() == 0 ? "the door ended"
                                     : "the door ended with a runtime error (exit status " +
                                           std::to_string(dos::ExitStatus()) + ")";
    if (c.attached > 0 && PageChanged()) RefreshPage();
    const std::vector<std::uint8_t> ended = protocol::EncodeEnded(how);
    const auto give_up = Clock::now() + kClosingWait;
    for (Watcher& w : c.watchers) {
        if (!w.attached) continue;
        bool page_due = w.page_sent != c.page_sequence && !c.page.empty();
        bool ended_due = true;
        while (page_due || ended_due) {
            const int sent = SendMessage(w.fd.get(), page_due ? c.page : ended);
            if (sent < 0) break;
            if (sent == 1) {
                if (page_due) {
                    page_due = false;
                    ++c.counters.pages_sent;
                } else {
                    ended_due = false;
                }
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
            if (w.blocked || left.count() <= 0) break;
            pollfd p{w.fd.get(), POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        }
    }
    for (Watcher& w : c.watchers) {
        if (w.attached) LogWatcher("watch-detach", w);
    }
    c.watchers.clear();
    c.attached = 0;
    ReleaseNode();
    c.socket_path.clear();
}

std::vector<std::string> ConsoleNodeFiles() {
    const Console& c = C();
    if (!c.lock_fd) return {};
    return {c.socket_path, c.lock_path, NodeDirectoryPath(c.dir.path, c.node)};
}

std::string ConsoleSocketPath() {
    return C().socket_path;
}

ConsoleCounters ConsoleCountersNow() {
    return C().counters;
}

}  // namespace console
