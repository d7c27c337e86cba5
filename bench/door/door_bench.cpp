// Figures of the real brldoor process with callers on sockets.
//
//   bench_door [--bin DIR] [S [KB]]         start-up, the pause, Space, a coded logo
//   bench_door [--bin DIR] --doors N        N doors at the pause: CPU together, PSS each
//   bench_door [--bin DIR] --pss N          N nodes at the pause: the PSS of each node's whole
//                                           process tree (the visit and its keeper), its parts,
//                                           against N idle sleep processes
//   bench_door [--bin DIR] --paced BAUD[,BAUD...]
//                                           paced lines on a socketpair and on TCP: the rate
//                                           against the line's, the longest gap, the CPU
//                                           against ideal writers' of 16 and 64 bytes a wake
//   bench_door [--bin DIR] --starts N       start to first byte against fork+exec of true
//   bench_door [--bin DIR] --stall          a caller who stops reading: the door's CPU and
//                                           wakes, and how soon a SIGTERM ends it
//   bench_door [--bin DIR] --typing N       N keys typed one by one at the pause, then a
//                                           flood of bytes: the door's CPU per caller byte
//                                           (run with BRL_SANDBOX=off for the unconfined door)
//   bench_door [--bin DIR] --record         a coded logo recorded (BRL_RECORD) and not: the
//                                           door's CPU for it each way, medians of --rounds,
//                                           and its wakes at the pause after
//
// Options: --seconds S (time measured at the pause, default 10), --logo KB
// (default 2000; 20 for --paced, 4000 for --record), --cpus N (pin the doors to the first N
// cores), --rounds N (paced lines: rounds of each, medians shown; default 1).
// DIR is the build directory whose brldoor and brltool are run (default: the
// one this benchmark was built in), so that one benchmark measures two builds
// side by side, or the directory of installed programs (/usr/bin once the
// package is installed).
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../host_figures.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string bin = BRL_BINARY_DIR;
    int seconds = 10;
    int logo_kb = -1;
    int doors = 0;
    int pss = 0;
    std::vector<int> paced;
    int rounds = 1;
    int starts = 0;
    int cpus = 0;
    bool stall = false;
    int typing = 0;
    bool record = false;
};
Options g;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A program of the build directory, or of an installed tree's bin directory
// (--bin /usr/bin for the packaged programs).
std::string Bin(const char* rel) {
    const char* slash = std::strrchr(rel, '/');
    const std::string installed = g.bin + "/" + (slash ? slash + 1 : rel);
    struct stat st {};
    if (stat((g.bin + "/CMakeCache.txt").c_str(), &st) != 0 && stat(installed.c_str(), &st) == 0)
        return installed;
    return g.bin + "/" + rel;
}

// A demo BBS with a caller on COM1; the logo holds kilobytes of coded text;
// baud, when not 0, is the caller's rate in the drop file.
std::string MakeBbs(int logo_kilobytes, int baud = 0) {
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
    if (baud > 0) {
        // The caller's rate, a 32-bit number at offset 1114 of SXDOOR.1.
        std::fstream drop(dir + "/BBS/NODE1/SXDOOR.1",
                          std::ios::binary | std::ios::in | std::ios::out);
        drop.seekp(1114);
        const unsigned char b[4] = {static_cast<unsigned char>(baud & 0xFF),
                                    static_cast<unsigned char>(baud >> 8 & 0xFF),
                                    static_cast<unsigned char>(baud >> 16 & 0xFF),
                                    static_cast<unsigned char>(baud >> 24 & 0xFF)};
        drop.write(reinterpret_cast<const char*>(b), 4);
    }
    return dir;
}

void Pin() {
    if (g.cpus <= 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0; c < g.cpus; ++c) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The kinds of line a caller's bytes can travel: a Unix socketpair, as a
// BBS on the same machine hands its door, or a TCP connection on the
// loopback, as a telnet BBS's.
enum class LineKind { kSocketPair, kTcp };

const char* KindName(LineKind kind) {
    return kind == LineKind::kSocketPair ? "socketpair" : "tcp";
}

// Two connected ends of a line of the kind: sv[0] the caller's, sv[1] the
// other's (the door's or a writer's).
void MakeLine(LineKind kind, int sv[2]) {
    if (kind == LineKind::kSocketPair) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(1);
        return;
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::exit(1);
    sv[0] = socket(AF_INET, SOCK_STREAM, 0);
    if (sv[0] < 0 || connect(sv[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        std::exit(1);
    sv[1] = accept(listener, nullptr, nullptr);
    if (sv[1] < 0) std::exit(1);
    close(listener);
}

struct Door {
    pid_t pid = -1;
    int sock = -1;
    Clock::time_point started;
};

// The directory the doors record their visits in; empty: no recordings.
std::string record_dir;

Door StartDoor(const std::string& dir, const std::string& options = "", int tag = 0,
               LineKind kind = LineKind::kSocketPair) {
    int sv[2];
    MakeLine(kind, sv);
    Door d;
    d.started = Clock::now();
    d.pid = fork();
    if (d.pid == 0) {
        close(sv[0]);
        Pin();
        if (chdir(dir.c_str()) != 0) _exit(127);
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("BRL_DRIVE_C", dir.c_str(), 1);
        setenv("SYSTEM", "C:\\BBS", 1);
        setenv("BRL_LOG", "off", 1);
        // Each door its own run directory: doors on one node would share it.
        const std::string run = dir + "/run" + std::to_string(tag);
        mkdir(run.c_str(), 0700);
        setenv("BRL_RUN", run.c_str(), 1);
        setenv("BRL_COM1", ("fd:" + std::to_string(sv[1]) + options).c_str(), 1);
        if (!record_dir.empty()) {
            // Large enough for the whole logo: the recording runs to the end.
            setenv("BRL_RECORD", record_dir.c_str(), 1);
            setenv("BRL_RECORD_MAX", "1G", 1);
        }
        const std::string door = Bin("programs/brldoor/brldoor");
        execl(door.c_str(), door.c_str(), "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    d.sock = sv[0];
    return d;
}

// When the caller's reads returned, and the bytes received by then.
struct Arrival {
    Clock::time_point at;
    long bytes;
};

// Reads until the text has arrived (or the door is gone); returns the bytes
// read. at_first runs as the first bytes arrive; arrivals, when given, gets
// one entry a read.
long ReadUntil(int fd, const std::string& needle, Clock::time_point* first = nullptr,
               const std::function<void()>& at_first = nullptr,
               std::vector<Arrival>* arrivals = nullptr) {
    std::string tail;
    long total = 0;
    static char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) return -1;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return -1;
        if (total == 0 && first) *first = Clock::now();
        if (total == 0 && at_first) at_first();
        total += n;
        if (arrivals) arrivals->push_back({Clock::now(), total});
        tail.append(buf, static_cast<std::size_t>(n));
        if (tail.find(needle) != std::string::npos) return total;
        if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
    }
}

// CPU time of the process so far, to the nanosecond (the scheduler's own
// count: the tick-based utime and stime of a door that wakes a few times a
// second would round to nothing).
double CpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    f >> ns;
    return static_cast<double>(ns) / 1e9;
}

// A process's PSS and its parts, in kB, from /proc/PID/smaps_rollup and
// (the heap) /proc/PID/smaps.
struct Pss {
    long total = 0, anon = 0, file = 0, heap = 0;
    Pss& operator+=(const Pss& o) {
        total += o.total;
        anon += o.anon;
        file += o.file;
        heap += o.heap;
        return *this;
    }
};

Pss PssOf(pid_t pid) {
    Pss p;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    while (rollup >> key) {
        long value = 0;
        if (key == "Pss:" && rollup >> value) p.total = value;
        if (key == "Pss_Anon:" && rollup >> value) p.anon = value;
        if (key == "Pss_File:" && rollup >> value) p.file = value;
        rollup.ignore(1 << 20, '\n');
    }
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    bool in_heap = false;
    while (std::getline(smaps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') != std::string::npos && line.find(' ') > line.find('-'))
            in_heap = line.size() >= 6 && line.compare(line.size() - 6, 6, "[heap]") == 0;
        else if (in_heap && line.rfind("Pss:", 0) == 0)
            p.heap += std::atol(line.c_str() + 4);
    }
    return p;
}

long PssKb(pid_t pid) {
    return PssOf(pid).total;
}

// The process's children (all its threads'), then theirs.
std::vector<pid_t> Descendants(pid_t pid) {
    std::vector<pid_t> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<pid_t> children;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(tasks + "/" + e->d_name + "/children");
            for (pid_t child; f >> child;) children.push_back(child);
        }
        closedir(dir);
    }
    for (pid_t child : children) {
        found.push_back(child);
        for (pid_t further : Descendants(child)) found.push_back(further);
    }
    return found;
}

void EndDoor(Door& d) {
    if (write(d.sock, " ", 1) != 1) kill(d.pid, SIGTERM);
    int status = 0;
    waitpid(d.pid, &status, 0);
    close(d.sock);
}

int Classic() {
    const int logo_kb = g.logo_kb < 0 ? 2000 : g.logo_kb;
    const std::string dir = MakeBbs(0);
    Door d = StartDoor(dir);
    Clock::time_point first{};
    if (ReadUntil(d.sock, "Space to Resume", &first) < 0) return 1;
    std::printf("start to first byte at the caller: %.1f ms\n", Seconds(d.started, first) * 1e3);

    usleep(200000);  // settled at the pause
    const double cpu0 = CpuSeconds(d.pid);
    const auto wait0 = Clock::now();
    sleep(static_cast<unsigned>(g.seconds));
    const double cpu = CpuSeconds(d.pid) - cpu0;
    const double wall = Seconds(wait0, Clock::now());
    std::printf("one door at the pause: %.3f s CPU in %.1f s = %.3f %% of one core\n", cpu, wall,
                100.0 * cpu / wall);

    const auto space = Clock::now();
    if (write(d.sock, " ", 1) != 1) return 1;
    if (ReadUntil(d.sock, "\b") < 0) return 1;
    std::printf("caller's Space to the door's reaction: %.2f ms\n",
                Seconds(space, Clock::now()) * 1e3);
    int status = 0;
    waitpid(d.pid, &status, 0);
    close(d.sock);

    const std::string big = MakeBbs(logo_kb);
    Door b = StartDoor(big);
    const auto t0 = Clock::now();
    const long bytes = ReadUntil(b.sock, "Space to Resume");
    const double secs = Seconds(t0, Clock::now());
    if (bytes < 0) return 1;
    std::printf("coded logo of %d kB to the caller: %ld bytes in %.2f s = %.2f MB/s\n", logo_kb,
                bytes, secs, static_cast<double>(bytes) / secs / 1e6);
    EndDoor(b);
    std::system(("rm -rf " + dir + " " + big).c_str());
    return 0;
}

int ManyDoors() {
    const std::string dir = MakeBbs(0);
    std::vector<Door> doors;
    for (int i = 0; i < g.doors; ++i) doors.push_back(StartDoor(dir, "", i));
    for (Door& d : doors)
        if (ReadUntil(d.sock, "Space to Resume") < 0) return 1;
    sleep(1);  // all settled at the pause
    double cpu0 = 0;
    for (Door& d : doors) cpu0 += CpuSeconds(d.pid);
    const auto t0 = Clock::now();
    sleep(static_cast<unsigned>(g.seconds));
    double cpu = -cpu0;
    for (Door& d : doors) cpu += CpuSeconds(d.pid);
    const double wall = Seconds(t0, Clock::now());
    long pss = 0;
    for (Door& d : doors) pss += PssKb(d.pid);
    std::printf(
        "%d doors at the pause: %.3f s CPU in %.1f s = %.3f %% of one core together, "
        "%.4f %% a door\n",
        g.doors, cpu, wall, 100.0 * cpu / wall, 100.0 * cpu / wall / g.doors);
    std::printf("%d doors at the pause: PSS %ld kB a door\n", g.doors, pss / g.doors);
    for (Door& d : doors) EndDoor(d);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}

// A node's memory: N doors at the pause (each with its keeper, if the build
// has one), and the PSS of each node's whole process tree, which shares the
// program's pages with every other node; beside it, N idle sleep processes.
int NodeMemory() {
    const std::string dir = MakeBbs(0);
    std::vector<Door> doors;
    for (int i = 0; i < g.pss; ++i) doors.push_back(StartDoor(dir, "", i));
    for (Door& d : doors)
        if (ReadUntil(d.sock, "Space to Resume") < 0) return 1;
    std::vector<pid_t> sleepers;
    for (int i = 0; i < g.pss; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
            _exit(127);
        }
        sleepers.push_back(pid);
    }
    sleep(2);  // all settled at the pause
    std::vector<double> node, visit, others, anon, file, heap;
    std::size_t most_processes = 0;
    for (Door& d : doors) {
        const Pss own = PssOf(d.pid);
        Pss rest;
        const std::vector<pid_t> below = Descendants(d.pid);
        most_processes = std::max(most_processes, below.size() + 1);
        for (pid_t p : below) rest += PssOf(p);
        Pss tree = own;
        tree += rest;
        node.push_back(static_cast<double>(tree.total));
        visit.push_back(static_cast<double>(own.total));
        others.push_back(static_cast<double>(rest.total));
        anon.push_back(static_cast<double>(tree.anon));
        file.push_back(static_cast<double>(tree.file));
        heap.push_back(static_cast<double>(tree.heap));
    }
    std::vector<double> idle;
    for (pid_t p : sleepers) idle.push_back(static_cast<double>(PssKb(p)));
    using bench::LoadAverage;
    using bench::Median;
    std::printf("%d nodes at the pause, up to %zu processes a node; load %s\n", g.pss,
                most_processes, LoadAverage().c_str());
    std::printf("  PSS of a node's process tree  %6.0f kB (median; %0.f to %.0f)\n", Median(node),
                *std::min_element(node.begin(), node.end()),
                *std::max_element(node.begin(), node.end()));
    std::printf("    the door (the visit)        %6.0f kB\n", Median(visit));
    std::printf("    its other processes (keeper)%6.0f kB\n", Median(others));
    std::printf("    anonymous / file / heap     %6.0f / %.0f / %.0f kB\n", Median(anon),
                Median(file), Median(heap));
    std::printf("  PSS of an idle sleep process  %6.0f kB\n", Median(idle));
    for (pid_t p : sleepers) kill(p, SIGTERM);
    for (pid_t p : sleepers) waitpid(p, nullptr, 0);
    for (Door& d : doors) EndDoor(d);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}

// The rate a caller saw: the least-squares slope of the bytes received
// against the time of each read, so that whether a line sends its pieces at
// the first byte's time or the last's does not count, nor how big the first
// and last pieces happen to be.
double ArrivalRate(const std::vector<Arrival>& arrivals) {
    if (arrivals.size() < 2) return 0;
    const Clock::time_point t0 = arrivals.front().at;
    double st = 0, sb = 0;
    for (const Arrival& a : arrivals) {
        st += Seconds(t0, a.at);
        sb += static_cast<double>(a.bytes);
    }
    const double n = static_cast<double>(arrivals.size());
    const double mt = st / n, mb = sb / n;
    double stt = 0, stb = 0;
    for (const Arrival& a : arrivals) {
        const double dt = Seconds(t0, a.at) - mt;
        stt += dt * dt;
        stb += dt * (static_cast<double>(a.bytes) - mb);
    }
    return stt > 0 ? stb / stt : 0;
}

// The longest time between two reads that brought bytes, in milliseconds.
double LongestGapMs(const std::vector<Arrival>& arrivals) {
    double longest = 0;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        longest = std::max(longest, Seconds(arrivals[i - 1].at, arrivals[i].at) * 1e3);
    return longest;
}

// What a writer that sends `load` bytes every `load` character times, each
// at its deadline (clock_nanosleep to an absolute time), costs for the same
// bytes at the same rate on the same kind of line: the floor for a paced
// line that wakes that often. Its CPU seconds; the gaps its caller saw.
struct WriterFigures {
    double cpu = 0;
    double gap_ms = 0;
};

WriterFigures IdealWriter(long bytes, int baud, int load, LineKind kind) {
    int sv[2];
    MakeLine(kind, sv);
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        Pin();
        std::vector<char> piece(static_cast<std::size_t>(load), 'x');
        const long load_ns = load * 10L * 1000000000L / baud;  // 10 bits a character
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (long sent = 0; sent < bytes; sent += load) {
            if (send(sv[1], piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
            next.tv_nsec += load_ns;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        _exit(0);
    }
    close(sv[1]);
    std::vector<Arrival> arrivals;
    static char buf[65536];
    long total = 0;
    for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;) {
        total += n;
        arrivals.push_back({Clock::now(), total});
    }
    close(sv[0]);
    rusage ru{};
    int status = 0;
    wait4(pid, &status, 0, &ru);
    WriterFigures f;
    f.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    f.gap_ms = LongestGapMs(arrivals);
    return f;
}

using bench::LoadAverage;
using bench::Median;

// One paced line: the rate the caller sees, the longest gap between its
// reads, the door's CPU from the first byte to the last (its start-up left
// out) as a share of a core, and the ideal writers' for the same bytes.
struct PacedRound {
    long bytes = 0;
    double rate = 0;
    double gap_ms = 0;
    double door_cpu = 0;  // % of one core
    double writer16_cpu = 0, writer64_cpu = 0;
    double writer64_gap_ms = 0;
};

bool RunPaced(int baud, int logo_kb, LineKind kind, PacedRound* round) {
    const std::string dir = MakeBbs(logo_kb, baud);
    Door d = StartDoor(dir, ",pace", 0, kind);
    Clock::time_point first{};
    double cpu_at_first = 0;
    std::vector<Arrival> arrivals;
    const long bytes = ReadUntil(
        d.sock, "Space to Resume", &first, [&] { cpu_at_first = CpuSeconds(d.pid); }, &arrivals);
    if (bytes < 0) return false;
    const double wall = Seconds(first, Clock::now());
    const double cpu = CpuSeconds(d.pid) - cpu_at_first;
    EndDoor(d);
    std::system(("rm -rf " + dir).c_str());
    const double line_seconds = static_cast<double>(bytes) / (baud / 10.0);
    round->bytes = bytes;
    round->rate = ArrivalRate(arrivals);
    round->gap_ms = LongestGapMs(arrivals);
    round->door_cpu = 100.0 * cpu / wall;
    const WriterFigures w16 = IdealWriter(bytes, baud, 16, kind);
    const WriterFigures w64 = IdealWriter(bytes, baud, 64, kind);
    round->writer16_cpu = 100.0 * w16.cpu / line_seconds;
    round->writer64_cpu = 100.0 * w64.cpu / line_seconds;
    round->writer64_gap_ms = w64.gap_ms;
    return true;
}

int Paced() {
    const int logo_kb = g.logo_kb < 0 ? 20 : g.logo_kb;
    const int rounds = std::max(1, g.rounds);
    std::printf(
        "paced lines, %d round%s each, medians (gap: the longest between two reads, median "
        "of rounds / worst); load before %s\n",
        rounds, rounds == 1 ? "" : "s", LoadAverage().c_str());
    std::printf("%7s %-10s %6s %9s %8s %11s %8s %8s %8s %9s %10s\n", "line", "kind", "bytes",
                "rate B/s", "error", "gap ms", "door", "16 B", "64 B", "door/64B", "64 B gap");
    for (int baud : g.paced) {
        for (LineKind kind : {LineKind::kSocketPair, LineKind::kTcp}) {
            std::vector<double> rate, gap, door, w16, w64, ratio, w64_gap;
            long bytes = 0;
            for (int r = 0; r < rounds; ++r) {
                PacedRound round;
                if (!RunPaced(baud, logo_kb, kind, &round)) return 1;
                bytes = round.bytes;
                rate.push_back(round.rate);
                gap.push_back(round.gap_ms);
                door.push_back(round.door_cpu);
                w16.push_back(round.writer16_cpu);
                w64.push_back(round.writer64_cpu);
                w64_gap.push_back(round.writer64_gap_ms);
                ratio.push_back(round.writer64_cpu > 0 ? round.door_cpu / round.writer64_cpu : 0);
            }
            const double line = baud / 10.0;
            const double median_rate = Median(rate);
            char gaps[32];
            std::snprintf(gaps, sizeof gaps, "%.1f/%.1f", Median(gap),
                          *std::max_element(gap.begin(), gap.end()));
            std::printf("%7d %-10s %6ld %9.1f %+7.3f%% %11s %7.2f%% %7.2f%% %7.2f%% %8.2fx %8.1f\n",
                        baud, KindName(kind), bytes, median_rate, 100.0 * (median_rate / line - 1),
                        gaps, Median(door), Median(w16), Median(w64), Median(ratio),
                        Median(w64_gap));
        }
    }
    std::printf(
        "(CPU: %% of one core; 16 B and 64 B: ideal writers waking once for that many "
        "bytes on the same kind of line)\n");
    std::printf("load after %s\n", LoadAverage().c_str());
    return 0;
}

int Starts() {
    const std::string dir = MakeBbs(0);
    std::vector<double> door, truth;
    const std::string load = bench::LoadAverage();
    for (int i = 0; i < g.starts; ++i) {
        Door d = StartDoor(dir, "", i);
        Clock::time_point first{};
        if (ReadUntil(d.sock, "\x1b", &first) < 0 && first == Clock::time_point{}) return 1;
        door.push_back(Seconds(d.started, first));
        kill(d.pid, SIGKILL);
        int status = 0;
        waitpid(d.pid, &status, 0);
        close(d.sock);

        const auto t0 = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            Pin();
            execl("/bin/true", "true", static_cast<char*>(nullptr));
            _exit(127);
        }
        waitpid(pid, &status, 0);
        truth.push_back(Seconds(t0, Clock::now()));
    }
    const double d = bench::Median(door), t = bench::Median(truth);
    std::printf(
        "start to first byte: %.2f ms; fork+exec+wait of /bin/true: %.2f ms; %.2fx (medians of "
        "%d; load before %s)\n",
        d * 1e3, t * 1e3, d / t, g.starts, load.c_str());
    std::system(("rm -rf " + dir).c_str());
    return 0;
}

// How often the process has gone to sleep of its own accord, and so been
// woken: its voluntary context switches.
long Wakes(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (f >> key) {
        if (key == "voluntary_ctxt_switches:") {
            long n = -1;
            f >> n;
            return n;
        }
        f.ignore(1 << 20, '\n');
    }
    return -1;
}

// A caller who stops reading while a big logo goes out: the door waits for
// room on the line until its limits end the visit, and should sleep meanwhile;
// a SIGTERM then ends it at once.
int Stall() {
    const std::string dir = MakeBbs(g.logo_kb < 0 ? 2000 : g.logo_kb);
    Door d = StartDoor(dir);
    pollfd p{d.sock, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return 1;
    sleep(1);  // the socket is full; the door waits
    const double cpu0 = CpuSeconds(d.pid);
    const long wakes0 = Wakes(d.pid);
    const auto t0 = Clock::now();
    sleep(static_cast<unsigned>(g.seconds));
    const double cpu = CpuSeconds(d.pid) - cpu0;
    const long wakes = Wakes(d.pid) - wakes0;
    const double wall = Seconds(t0, Clock::now());
    std::printf(
        "stalled caller (never reads): %.3f s CPU in %.1f s = %.2f %% of one core, %ld wakes "
        "(%.1f a second)\n",
        cpu, wall, 100.0 * cpu / wall, wakes, static_cast<double>(wakes) / wall);
    const auto asked = Clock::now();
    kill(d.pid, SIGTERM);
    int status = 0;
    waitpid(d.pid, &status, 0);
    std::printf("SIGTERM to the stalled door: ended in %.1f ms, exit status %d\n",
                Seconds(asked, Clock::now()) * 1e3, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    close(d.sock);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}

// The door's seccomp mode as /proc shows it: 2 when it is confined.
int SeccompMode(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (f >> key) {
        if (key == "Seccomp:") {
            int mode = -1;
            f >> mode;
            return mode;
        }
        f.ignore(1 << 20, '\n');
    }
    return -1;
}

// What the caller's bytes cost the door, keys one at a time (each wakes the
// door for itself, the most system calls per byte) and a flood (read in large
// batches). The pause takes any key but Space and Enter and waits on.
int Typing() {
    const std::string dir = MakeBbs(0);
    Door d = StartDoor(dir);
    if (ReadUntil(d.sock, "Space to Resume") < 0) return 1;
    usleep(200000);
    std::printf("door %s (Seccomp %d)\n", SeccompMode(d.pid) == 2 ? "confined" : "not confined",
                SeccompMode(d.pid));
    double cpu0 = CpuSeconds(d.pid);
    for (int i = 0; i < g.typing; ++i) {
        if (write(d.sock, "x", 1) != 1) return 1;
        usleep(500);
    }
    usleep(200000);
    double cpu = CpuSeconds(d.pid) - cpu0;
    std::printf("%d keys typed one by one: %.3f s CPU = %.2f us a key\n", g.typing, cpu,
                cpu * 1e6 / g.typing);
    const long flood = 20L << 20;
    std::string chunk(65536, 'x');
    cpu0 = CpuSeconds(d.pid);
    const auto t0 = Clock::now();
    for (long sent = 0; sent < flood;) {
        const ssize_t n = write(d.sock, chunk.data(), chunk.size());
        if (n <= 0) return 1;
        sent += n;
    }
    // The flood is taken in once the socket is empty again.
    for (int q = 1; q > 0;) {
        usleep(10000);
        if (ioctl(d.sock, TIOCOUTQ, &q) != 0) break;
    }
    cpu = CpuSeconds(d.pid) - cpu0;
    std::printf("a flood of %ld MB: %.3f s CPU in %.2f s = %.1f ns a byte\n", flood >> 20, cpu,
                Seconds(t0, Clock::now()), cpu * 1e9 / static_cast<double>(flood));
    EndDoor(d);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}

// A coded logo to a caller on a socket, recorded and not, one after the
// other in each round: the door's CPU from its first byte to the pause, and
// (with idle) its wakes in 3 s at the pause after.
struct LogoRun {
    double cpu = 0;  // seconds
    double mb_per_s = 0;
    long recorded = 0;     // bytes of the recording
    long idle_wakes = -1;  // at the pause
};

bool RunLogo(const std::string& dir, bool recorded, bool idle, LogoRun* run) {
    record_dir.clear();
    if (recorded) {
        record_dir = dir + "/recordings";
        std::system(("rm -rf " + record_dir + " && mkdir " + record_dir).c_str());
    }
    Door d = StartDoor(dir);
    Clock::time_point first{};
    double cpu_first = 0;
    const long bytes =
        ReadUntil(d.sock, "Space to Resume", &first, [&] { cpu_first = CpuSeconds(d.pid); });
    const auto done = Clock::now();
    if (bytes < 0) return false;
    run->cpu = CpuSeconds(d.pid) - cpu_first;
    run->mb_per_s = static_cast<double>(bytes) / Seconds(first, done) / 1e6;
    if (idle) {
        usleep(200000);  // settled at the pause
        const long wakes = Wakes(d.pid);
        sleep(3);
        run->idle_wakes = Wakes(d.pid) - wakes;
    }
    EndDoor(d);
    run->recorded = 0;
    if (recorded) {
        const std::string du = "du -sb " + record_dir;
        if (FILE* p = popen(du.c_str(), "r")) {
            if (std::fscanf(p, "%ld", &run->recorded) != 1) run->recorded = 0;
            pclose(p);
        }
    }
    record_dir.clear();
    return true;
}

int Record() {
    const int logo_kb = g.logo_kb < 0 ? 4000 : g.logo_kb;
    const std::string dir = MakeBbs(logo_kb);
    std::vector<double> plain_cpu, plain_rate, rec_cpu, rec_rate;
    long recorded = 0, plain_wakes = 0, rec_wakes = 0;
    for (int round = 0; round < std::max(1, g.rounds); ++round) {
        LogoRun plain, rec;
        const bool idle = round == 0;
        if (!RunLogo(dir, false, idle, &plain) || !RunLogo(dir, true, idle, &rec)) return 1;
        if (idle) {
            plain_wakes = plain.idle_wakes;
            rec_wakes = rec.idle_wakes;
        }
        plain_cpu.push_back(plain.cpu);
        plain_rate.push_back(plain.mb_per_s);
        rec_cpu.push_back(rec.cpu);
        rec_rate.push_back(rec.mb_per_s);
        recorded = rec.recorded;
    }
    const double plain = Median(plain_cpu), rec = Median(rec_cpu);
    std::printf("coded logo of %d kB, not recorded: door CPU %.3f s, %.2f MB/s\n", logo_kb, plain,
                Median(plain_rate));
    std::printf(
        "coded logo of %d kB, recorded:     door CPU %.3f s, %.2f MB/s, %ld bytes "
        "recorded\n",
        logo_kb, rec, Median(rec_rate), recorded);
    std::printf("recording adds %.1f %% to the door's CPU (medians of %d rounds; load %s)\n",
                100.0 * (rec - plain) / plain, std::max(1, g.rounds), LoadAverage().c_str());
    std::printf("at the pause for 3 s: %ld wakes not recorded, %ld recorded\n", plain_wakes,
                rec_wakes);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--bin") {
            // The doors run in their BBS directory: a relative DIR is taken from here.
            const char* dir = value();
            char* full = realpath(dir, nullptr);
            g.bin = full ? full : dir;
            std::free(full);
        } else if (a == "--seconds")
            g.seconds = std::atoi(value());
        else if (a == "--logo")
            g.logo_kb = std::atoi(value());
        else if (a == "--doors")
            g.doors = std::atoi(value());
        else if (a == "--pss")
            g.pss = std::atoi(value());
        else if (a == "--paced") {
            const std::string list = value();
            for (std::size_t at = 0; at < list.size();) {
                std::size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                const int baud = std::atoi(list.substr(at, comma - at).c_str());
                if (baud <= 0) {
                    std::fprintf(stderr, "--paced takes rates such as 38400,115200\n");
                    return 2;
                }
                g.paced.push_back(baud);
                at = comma + 1;
            }
        } else if (a == "--rounds")
            g.rounds = std::atoi(value());
        else if (a == "--starts")
            g.starts = std::atoi(value());
        else if (a == "--cpus")
            g.cpus = std::atoi(value());
        else if (a == "--stall")
            g.stall = true;
        else if (a == "--typing")
            g.typing = std::atoi(value());
        else if (a == "--record")
            g.record = true;
        else if (!a.empty() && a[0] != '-' && positional < 2)
            // The older form: [seconds-at-pause] [logo-kilobytes].
            (positional++ == 0 ? g.seconds : g.logo_kb) = std::atoi(a.c_str());
        else {
            std::fprintf(stderr,
                         "usage: bench_door [--bin DIR] [--seconds S] [--logo KB] [--cpus N] "
                         "[--rounds N] [--doors N | --pss N | --paced BAUD[,BAUD...] | --starts N "
                         "| --stall | "
                         "--typing N | --record]\n");
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (g.doors > 0) return ManyDoors();
    if (g.pss > 0) return NodeMemory();
    if (!g.paced.empty()) return Paced();
    if (g.starts > 0) return Starts();
    if (g.stall) return Stall();
    if (g.typing > 0) return Typing();
    if (g.record) return Record();
    return Classic();
}
