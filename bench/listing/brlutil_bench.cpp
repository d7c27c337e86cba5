// brlutil over an upload log whose records all lie inside the 24-hour
// window, against the floor of any scan that reads n afresh for every
// record (one seek to the end and one copy of the record from a block read
// ahead, in a process of its own) and against cat of the bulletin it wrote:
// what the utility costs a record beyond its size check, and its start.
//
//   bench_brlutil [--bin DIR] [--records N] [--rounds R]
//
// N records (default 100000) of the demo caller's conference, all listed;
// R runs of each program (default 21), medians shown; brlutil runs both
// confined, as shipped, and with BRL_SANDBOX=off. DIR is the build
// directory whose brlutil and brltool are run (default: the one this
// benchmark was built in), so that one benchmark measures two builds.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../host_figures.h"
#include "bbs/upload_entry.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_bin = BRL_BINARY_DIR;

using bench::LoadAverage;
using bench::Median;

// Writes UPLOAD.DAT: an old record 0 (never listed), then `records` uploads
// of conference 1 from ten minutes ago, with names of every shape the
// listing meets.
void WriteLog(const std::string& path, long records) {
    const std::time_t t = std::time(nullptr) - 600;
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%m-%d-%y", &tm);
    std::strftime(time, sizeof time, "%H:%M:%S", &tm);
    const char* names[] = {
        "C:\\FILES\\ANSIPACK.ZIP",        "D:DOORKIT.ZIP",
        "C:\\FILES\\README.1ST",          "C:\\FILES\\ARCHIVE.TAR.GZ",
        "C:\\FILES\\GAMES\\DOOMWADS.ZIP", "C:\\FILES\\UPLOADS\\LOGOS.ANS",
        "C:\\FILES\\TETRISCLONE.ZIP",     "C:\\FILES\\MUSIC.MOD",
        "C:\\FILES\\PKZ204G.EXE",         "C:\\FILES\\SYSOP\\NODELIST.A07",
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(records + 1) * bbs::UploadEntry::kSize);
    bbs::UploadEntry e;
    e.SetFileName("C:\\FILES\\OLDEST.ZIP");
    e.SetUploadDate("01-01-95");
    e.SetUploadTime("00:00:00");
    e.SetConference(1);
    bytes.insert(bytes.end(), e.Bytes().begin(), e.Bytes().end());
    e.SetUploadDate(date);
    e.SetUploadTime(time);
    for (long k = 0; k < records; ++k) {
        e.SetFileName(names[k % std::size(names)]);
        bytes.insert(bytes.end(), e.Bytes().begin(), e.Bytes().end());
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

struct Run {
    double wall_ms = 0, user_ms = 0, sys_ms = 0;
};

// Runs the program in dir with standard output to /dev/null; confined
// false runs brlutil without its confinement.
// Waits for the forked pid started at t0 and gives its times; the bench
// ends, naming what failed, unless it exited 0.
Run Reap(pid_t pid, Clock::time_point t0, const char* what) {
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Run r;
    r.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    r.user_ms = ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3;
    r.sys_ms = ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
    return r;
}

Run RunIn(const std::string& dir, const std::vector<std::string>& argv, bool confined = true) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        setenv("BRL_DRIVE_C", dir.c_str(), 1);
        setenv("SYSTEM", "C:\\BBS", 1);
        setenv("BRL_LOG", "off", 1);
        if (!confined) setenv("BRL_SANDBOX", "off", 1);
        execv(args[0], args.data());
        _exit(127);
    }
    return Reap(pid, t0, argv[0].c_str());
}

// The floor: a forked process that walks the log from its newest record
// back to record 1 as the scan does, with one seek to the end for the size
// and one copy of the record out of a block of up to 1024 records read at
// once, and writes nothing.
Run Floor(const std::string& log) {
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) _exit(1);
        constexpr long kSize = bbs::UploadEntry::kSize, kBlock = 1024;
        std::vector<unsigned char> block(kBlock * kSize);
        unsigned char record[kSize];
        long first = 0, held = 0;
        for (long step = 1;; ++step) {
            const off_t end = lseek(fd, 0, SEEK_END);
            if (end < 0) _exit(1);
            const long k = static_cast<long>(end) / kSize - step;
            if (k < 1) break;
            if (k < first || k >= first + held) {
                first = std::max(0L, k - kBlock + 1);
                const ssize_t got =
                    pread(fd, block.data(), static_cast<std::size_t>(k - first + 1) * kSize,
                          static_cast<off_t>(first * kSize));
                if (got < 0) _exit(1);
                held = got / kSize;
            }
            std::memcpy(record, block.data() + (k - first) * kSize, kSize);
            // The copy is used, as a scan uses it.
            asm volatile("" : : "r"(record) : "memory");
        }
        _exit(0);
    }
    return Reap(pid, t0, "the floor's scan");
}

struct Medians {
    double wall_ms, user_ms, sys_ms;
};

Medians Measure(const std::string& dir, const std::vector<std::string>& argv, int rounds,
                bool confined = true) {
    std::vector<double> wall, user, sys;
    RunIn(dir, argv, confined);  // the files in the page cache, the program's pages loaded
    for (int i = 0; i < rounds; ++i) {
        const Run r = RunIn(dir, argv, confined);
        wall.push_back(r.wall_ms);
        user.push_back(r.user_ms);
        sys.push_back(r.sys_ms);
    }
    return {Median(wall), Median(user), Median(sys)};
}

Medians MeasureFloor(const std::string& log, int rounds) {
    std::vector<double> wall, user, sys;
    Floor(log);
    for (int i = 0; i < rounds; ++i) {
        const Run r = Floor(log);
        wall.push_back(r.wall_ms);
        user.push_back(r.user_ms);
        sys.push_back(r.sys_ms);
    }
    return {Median(wall), Median(user), Median(sys)};
}

}  // namespace

int main(int argc, char** argv) {
    long records = 100000;
    int rounds = 21;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--bin") {
            const char* dir = argv[++i];
            char* full = realpath(dir, nullptr);
            g_bin = full ? full : dir;
            std::free(full);
        } else if (i + 1 < argc && a == "--records") {
            records = std::atol(argv[++i]);
        } else if (i + 1 < argc && a == "--rounds") {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_brlutil [--bin DIR] [--records N] [--rounds R]\n");
            return 2;
        }
    }
    if (records < 1 || rounds < 1) {
        std::fprintf(stderr, "bench_brlutil: --records and --rounds take numbers from 1\n");
        return 2;
    }
    char tmpl[] = "/tmp/brl-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    if (std::system((g_bin + "/tools/brltool demo " + dir + " > /dev/null").c_str()) != 0) return 1;
    // The bulletin without a logo: the listing box alone.
    {
        std::ofstream cfg(dir + "/BRL.CFG", std::ios::binary);
        cfg << "*DEST:BULLETIN.TXT\r\n*COLOR1:@X09\r\n*COLOR2:@X0E\r\n*COLOR3:@X0F\r\n";
    }
    const std::string brlutil = g_bin + "/programs/brlutil/brlutil";
    const std::string log = dir + "/BBS/DATA/UPLOAD.DAT";

    std::printf("brlutil, %d rounds each, medians; load before %s\n", rounds,
                LoadAverage().c_str());
    WriteLog(log, 1);
    const Medians start = Measure(dir, {brlutil, "1", "1"}, rounds);
    WriteLog(log, records);
    const Medians util = Measure(dir, {brlutil, "1", "1"}, rounds);
    const Medians free = Measure(dir, {brlutil, "1", "1"}, rounds, false);
    struct stat st {};
    stat((dir + "/BULLETIN.TXT").c_str(), &st);
    const Medians cat = Measure(dir, {"/bin/cat", "BULLETIN.TXT"}, rounds);
    const Medians floor = MeasureFloor(log, rounds);

    std::printf("  %ld records in the window, bulletin of %lld bytes\n", records,
                static_cast<long long>(st.st_size));
    std::printf("  %-32s %9.2f ms  (user %.2f, system %.2f)\n", "brlutil", util.wall_ms,
                util.user_ms, util.sys_ms);
    std::printf("  %-32s %9.2f ms  (user %.2f, system %.2f)\n", "brlutil, BRL_SANDBOX=off",
                free.wall_ms, free.user_ms, free.sys_ms);
    std::printf("  %-32s %9.2f ms  (user %.2f, system %.2f)\n", "floor: a seek and a copy a record",
                floor.wall_ms, floor.user_ms, floor.sys_ms);
    std::printf("  %-32s %9.2f ms\n", "cat of the bulletin", cat.wall_ms);
    std::printf("  %-32s %9.2fx (%.2fx with BRL_SANDBOX=off)\n", "brlutil against the floor",
                util.wall_ms / floor.wall_ms, free.wall_ms / floor.wall_ms);
    std::printf("  %-32s %9.1fx (%.1fx with BRL_SANDBOX=off)\n", "brlutil against cat",
                util.wall_ms / cat.wall_ms, free.wall_ms / cat.wall_ms);
    std::printf("  %-32s %9.2f ms\n", "brlutil on a log of one upload", start.wall_ms);
    std::printf("  %-32s %9.0f ns\n", "a record beyond the start-up",
                (util.wall_ms - start.wall_ms) * 1e6 / static_cast<double>(records));
    std::printf("load after %s\n", LoadAverage().c_str());
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
