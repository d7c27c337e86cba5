// Figures of the real brldoor process with a caller on a socket:
//   - process start to the first byte at the caller;
//   - CPU used while the door waits at the pause for 10 seconds;
//   - the caller's Space to the door's reaction (the first erasure back);
//   - throughput of a large colour-coded logo to the caller.
// Usage: bench_door [seconds-at-pause] [logo-kilobytes]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::string Bin(const char* rel) {
    return std::string(BRL_BINARY_DIR) + "/" + rel;
}

// A demo BBS with a caller on COM1; the logo holds kilobytes of coded text.
std::string MakeBbs(int logo_kilobytes) {
    char tmpl[] = "/tmp/brl-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string cmd = Bin("tools/brltool") + " demo " + dir + " > /dev/null";
    if (std::system(cmd.c_str()) != 0) std::exit(1);
    if (logo_kilobytes > 0) {
        std::ofstream logo(dir + "/BIG.ANS", std::ios::binary);
        const std::string line =
            "@X1EColour @X02coded @X0Blogo @X4Fline @X07with a little text in it, "
            "@X0Aand @X0Cmore @X0Dcolour@X07.";
        long written = 0;
        while (written < logo_kilobytes * 1000L) {
            logo << line << "\r\n";
            written += static_cast<long>(line.size()) + 2;
        }
        std::ofstream cfg(dir + "/BRL.CFG", std::ios::binary | std::ios::app);
        cfg << "*LOGO:BIG.ANS\r\n";
    }
    return dir;
}

struct Door {
    pid_t pid = -1;
    int sock = -1;
    Clock::time_point started;
};

Door StartDoor(const std::string& dir) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(1);
    Door d;
    d.started = Clock::now();
    d.pid = fork();
    if (d.pid == 0) {
        close(sv[0]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("BRL_DRIVE_C", dir.c_str(), 1);
        setenv("SYSTEM", "C:\\BBS", 1);
        setenv("BRL_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
        const std::string door = Bin("programs/brldoor/brldoor");
        execl(door.c_str(), door.c_str(), "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    d.sock = sv[0];
    return d;
}

// Reads until the text has arrived (or the door is gone); returns the bytes read.
long ReadUntil(int fd, const std::string& needle, Clock::time_point* first = nullptr) {
    std::string tail;
    long total = 0;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return -1;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return -1;
        if (total == 0 && first) *first = Clock::now();
        total += n;
        tail.append(buf, static_cast<std::size_t>(n));
        if (tail.find(needle) != std::string::npos) return total;
        if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
    }
}

double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    std::size_t at = s.rfind(')');
    if (at == std::string::npos) return 0;
    std::string rest = s.substr(at + 2);
    unsigned long utime = 0, stime = 0;
    int field = 3;
    std::size_t pos = 0;
    while (field < 14 && pos != std::string::npos) {
        pos = rest.find(' ', pos) + 1;
        ++field;
    }
    std::sscanf(rest.c_str() + pos, "%lu %lu", &utime, &stime);
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    const int pause_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int logo_kb = argc > 2 ? std::atoi(argv[2]) : 2000;
    signal(SIGPIPE, SIG_IGN);

    // Start-up, the pause and the reaction to Space, with the demo's logo.
    const std::string dir = MakeBbs(0);
    Door d = StartDoor(dir);
    Clock::time_point first{};
    if (ReadUntil(d.sock, "Space to Resume", &first) < 0) return 1;
    std::printf("start to first byte at the caller: %.1f ms\n", Seconds(d.started, first) * 1e3);

    usleep(200000);  // settled at the pause
    const double cpu0 = CpuSeconds(d.pid);
    const auto wait0 = Clock::now();
    sleep(static_cast<unsigned>(pause_seconds));
    const double cpu = CpuSeconds(d.pid) - cpu0;
    const double wall = Seconds(wait0, Clock::now());
    std::printf("CPU while waiting at the pause: %.3f s in %.1f s = %.2f %% of one core\n", cpu,
                wall, 100.0 * cpu / wall);

    const auto space = Clock::now();
    if (write(d.sock, " ", 1) != 1) return 1;
    if (ReadUntil(d.sock, "\b") < 0) return 1;
    std::printf("caller's Space to the door's reaction: %.2f ms\n",
                Seconds(space, Clock::now()) * 1e3);
    int status = 0;
    waitpid(d.pid, &status, 0);
    close(d.sock);

    // A large coded logo to a socket caller.
    const std::string big = MakeBbs(logo_kb);
    Door b = StartDoor(big);
    const auto t0 = Clock::now();
    const long bytes = ReadUntil(b.sock, "Space to Resume");
    const double secs = Seconds(t0, Clock::now());
    if (bytes < 0) return 1;
    std::printf("coded logo of %d kB to the caller: %ld bytes in %.2f s = %.2f MB/s\n", logo_kb,
                bytes, secs, static_cast<double>(bytes) / secs / 1e6);
    kill(b.pid, SIGTERM);
    waitpid(b.pid, &status, 0);
    close(b.sock);
    std::system(("rm -rf " + dir + " " + big).c_str());
    return 0;
}
