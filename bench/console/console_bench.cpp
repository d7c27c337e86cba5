// What a watcher costs the door: the real brldoor with a caller on a socket
// waits at the pause, headless, and its CPU time is taken over the same
// stretch
//   - with nobody watching,
//   - with `brltool watch 1` attached on a terminal (a pty read by this
//     program, as a terminal emulator would),
//   - with that watcher stopped (SIGSTOP), so that it reads nothing,
// and the watcher's own CPU time beside it. With the path of another build's
// brldoor, that door's pause is measured too, for a before-and-after.
// Usage: bench_console [seconds-per-stretch] [other-brldoor]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Bin(const char* rel) {
    return std::string(BRL_BINARY_DIR) + "/" + rel;
}

std::string MakeBbs() {
    char tmpl[] = "/tmp/brl-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string cmd = Bin("tools/brltool") + " demo " + dir + " > /dev/null";
    if (std::system(cmd.c_str()) != 0) std::exit(1);
    return dir;
}

void CommonEnvironment(const std::string& dir) {
    setenv("BRL_DRIVE_C", dir.c_str(), 1);
    setenv("SYSTEM", "C:\\BBS", 1);
    setenv("BRL_RUN", (dir + "/run").c_str(), 1);
    setenv("BRL_LOG", "off", 1);
}

pid_t StartDoor(const std::string& dir, int* caller,
                const std::string& door = Bin("programs/brldoor/brldoor")) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        CommonEnvironment(dir);
        setenv("BRL_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
        execl(door.c_str(), door.c_str(), "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    *caller = sv[0];
    return pid;
}

// brltool watch 1 on a pty of its own, 80x25; the pty's master in *terminal.
pid_t StartWatcher(const std::string& dir, int* terminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = forkpty(terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        CommonEnvironment(dir);
        setenv("TERM", "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        const std::string tool = Bin("tools/brltool");
        execl(tool.c_str(), tool.c_str(), "watch", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The CPU time a process has used, in seconds, to the nanosecond.
double CpuSeconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    schedstat >> ns;
    return ns / 1e9;
}

// Reads (and drops) what comes on the descriptors for the given time; true
// when the needle came on the first of them (when there is one).
bool Drain(const std::vector<int>& fds, double seconds, const std::string& needle = {}) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back(pollfd{fd, POLLIN, 0});
    std::string seen;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (poll(polls.data(), polls.size(), std::max(left, 1)) <= 0) continue;
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (!(polls[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[65536];
            const ssize_t n = read(polls[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                polls[i].fd = -1;
                continue;
            }
            if (i == 0 && !needle.empty()) {
                seen.append(buffer, static_cast<std::size_t>(n));
                if (seen.find(needle) != std::string::npos) return true;
            }
        }
    }
    return needle.empty();
}

struct Stretch {
    double door = 0, watcher = 0, wall = 0;
};

Stretch Measure(pid_t door, pid_t watcher, const std::vector<int>& fds, double seconds) {
    const double door0 = CpuSeconds(door), watcher0 = watcher > 0 ? CpuSeconds(watcher) : 0;
    const auto t0 = Clock::now();
    Drain(fds, seconds);
    Stretch s;
    s.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    s.door = CpuSeconds(door) - door0;
    if (watcher > 0) s.watcher = CpuSeconds(watcher) - watcher0;
    return s;
}

void Print(const char* what, const Stretch& s, bool watcher) {
    std::printf("%-32s door %.2f ms/s (%.3f %% of one core)", what, s.door * 1e3 / s.wall,
                100.0 * s.door / s.wall);
    if (watcher) std::printf(", watcher %.2f ms/s", s.watcher * 1e3 / s.wall);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    signal(SIGPIPE, SIG_IGN);
    if (argc > 2) {
        const std::string other_dir = MakeBbs();
        int other_caller = -1;
        const pid_t other = StartDoor(other_dir, &other_caller, argv[2]);
        if (!Drain({other_caller}, 20, "Space to Resume")) return 1;
        Drain({other_caller}, 0.5);
        Print("the other door at the pause:", Measure(other, 0, {other_caller}, seconds), false);
        kill(other, SIGTERM);
        int status = 0;
        waitpid(other, &status, 0);
        close(other_caller);
        std::system(("rm -rf " + other_dir).c_str());
    }
    const std::string dir = MakeBbs();
    int caller = -1;
    const pid_t door = StartDoor(dir, &caller);
    if (!Drain({caller}, 20, "Space to Resume")) return 1;
    Drain({caller}, 0.5);  // settled at the pause

    const Stretch alone = Measure(door, 0, {caller}, seconds);
    Print("at the pause, nobody watching:", alone, false);

    int terminal = -1;
    const pid_t watcher = StartWatcher(dir, &terminal);
    if (!Drain({terminal, caller}, 20, "Space to Resume")) return 1;
    Drain({terminal, caller}, 0.5);
    const Stretch watched = Measure(door, watcher, {terminal, caller}, seconds);
    Print("at the pause, watched:", watched, true);

    kill(watcher, SIGSTOP);
    const Stretch stopped = Measure(door, 0, {caller}, seconds);
    Print("at the pause, watcher stopped:", stopped, false);
    kill(watcher, SIGCONT);
    Drain({terminal, caller}, 0.5);

    std::printf("watched / alone: %.2f\n", watched.door / alone.door);
    if (write(caller, " ", 1) != 1) return 1;
    int status = 0;
    waitpid(door, &status, 0);
    Drain({terminal}, 1);
    waitpid(watcher, &status, 0);
    close(caller);
    close(terminal);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
