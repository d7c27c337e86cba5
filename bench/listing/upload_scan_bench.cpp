// The cost of a scan of the upload log follows the records inside the 24-hour
// window, not the size of the log: the scan reads from the newest record back
// and stops at the first older one. Compares a log of 1 000 000 records with
// 100 of them inside the window against a log of 100 records.
//
// Run: build/bench/listing/bench_listing
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "listing/upload_log.h"
#include "platform/dos/clock.h"

namespace {

struct CountVisits : listing::UploadVisitor {
    long visits = 0;
    void Visit(const dos::Text&, std::int32_t) override { ++visits; }
};

// A log of total records whose newest `recent` lie inside the window of a
// clock standing at 20 December 2026, 12:00.
std::string MakeLog(const std::string& dir, long total, long recent) {
    std::filesystem::create_directories(dir);
    std::string path = dir + "/UPLOAD.DAT";
    FILE* f = std::fopen(path.c_str(), "wb");
    bbs::UploadEntry old_entry, new_entry;
    for (auto* e : {&old_entry, &new_entry}) {
        e->SetFileName("C:\\FILES\\UPLOAD.ZIP");
        e->SetConference(1);
    }
    old_entry.SetUploadDate("11-01-26");
    old_entry.SetUploadTime("08:00:00");
    new_entry.SetUploadDate("12-20-26");
    new_entry.SetUploadTime("11:00:00");
    for (long k = 0; k < total; ++k) {
        const auto& e = k < total - recent ? old_entry : new_entry;
        std::fwrite(e.Bytes().data(), 1, e.kSize, f);
    }
    std::fclose(f);
    return dir;
}

void Scan(benchmark::State& state, long total, long recent) {
    char tmpl[] = "/tmp/brl-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    const std::string dir = MakeLog(root + "/DATA", total, recent);
    dos::ManualClock clock({2026, 12, 20, 12, 0, 0, 0});
    dos::SetClock(&clock);
    long visits = 0;
    for (auto _ : state) {
        listing::UploadLog log;
        listing::OpenUploadLog(log, dir);
        CountVisits v;
        listing::ScanUploadLog(log, v);
        listing::CloseUploadLog(log);
        visits = v.visits;
    }
    state.counters["visited"] = static_cast<double>(visits);
    state.counters["log_records"] = static_cast<double>(total);
    dos::SetClock(nullptr);
    std::filesystem::remove_all(root);
}

void BM_ScanLargeLog(benchmark::State& state) {
    // The oldest record is outside the window, so 100 entries are visited.
    Scan(state, 1000000, 100);
}
void BM_ScanSmallLog(benchmark::State& state) {
    // Record 0 is never visited: 100 records inside the window, 99 visits.
    Scan(state, 100, 100);
}

BENCHMARK(BM_ScanLargeLog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanSmallLog)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
