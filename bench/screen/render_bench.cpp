// Measures the renderer of the sysop's terminal on a pty (xterm-256color, 80x25):
//  - a full page redraw: every cell of the page changed, then drawn;
//  - a burst of 10 000 single-cell changes made while the program is busy
//    (a host bridge keeps reporting traffic, so the machine never idles),
//    which the renderer must coalesce into few terminal writes.
// A thread drains the pty and counts the bytes and reads.
//
//   screen_render_bench [page-redraws]
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/view/local_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> g_bytes{0}, g_reads{0};
std::atomic<bool> g_stop{false};

void Drain(int master) {
    char buffer[65536];
    while (!g_stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        g_bytes += static_cast<std::uint64_t>(n);
        ++g_reads;
    }
}

// Keeps the machine from idling, as a line with traffic does.
class BusyLine : public pc::HostPump {
  public:
    bool Pump() override { return true; }
};

void FillPage(int round) {
    for (int cell = 0; cell < pc::kScreenColumns * pc::ScreenRows(); ++cell) {
        auto ch = static_cast<std::uint8_t>(0x21 + (cell + round) % 0xDE);
        auto attr = static_cast<std::uint8_t>(((cell / 7 + round) % 0x7F) | 0x01);
        pc::StoreVideoWord(pc::kColourSegment, static_cast<std::uint16_t>(cell * 2),
                           static_cast<std::uint16_t>(attr << 8 | ch));
    }
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Waits until the drainer has seen everything written so far.
void Settle() {
    std::uint64_t last = ~0ull;
    while (g_bytes != last) {
        last = g_bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int redraws = argc > 1 ? std::atoi(argv[1]) : 200;
    int master, slave;
    winsize size{25, 80, 0, 0};
    char name[256];
    if (openpty(&master, &slave, name, nullptr, &size) != 0) {
        std::perror("openpty");
        return 1;
    }
    setenv("TERM", "xterm-256color", 1);
    std::thread drainer(Drain, master);

    pc::ResetMachine();
    pc::InstallVideo(pc::VideoAdapter::kVga);
    view::LocalTerminalOptions options;
    options.view = view::LocalView::kNamedTty;
    options.tty_path = name;
    if (!view::OpenLocalTerminal(options)) {
        std::fprintf(stderr, "cannot open the pty %s as a terminal\n", name);
        return 1;
    }
    view::FlushLocalTerminal();
    Settle();

    // Full page redraws.
    std::uint64_t bytes0 = g_bytes, cells0 = view::LocalTerminalCounters().cells_sent;
    auto t0 = Clock::now();
    for (int round = 1; round <= redraws; ++round) {
        FillPage(round);
        view::FlushLocalTerminal();
    }
    auto t1 = Clock::now();
    Settle();
    std::printf("full page redraw: %d redraws, %.3f ms each, %.0f bytes each, %.0f cells each\n",
                redraws, Ms(t1 - t0) / redraws, double(g_bytes - bytes0) / redraws,
                double(view::LocalTerminalCounters().cells_sent - cells0) / redraws);

    // A burst of single-cell changes, each followed by a wait window.
    BusyLine line;
    pc::AddPump(&line);
    std::mt19937 random(42);
    view::RendererCounters before = view::LocalTerminalCounters();
    std::uint64_t bytes1 = g_bytes, reads1 = g_reads;
    auto t2 = Clock::now();
    constexpr int kChanges = 10000;
    for (int i = 0; i < kChanges; ++i) {
        auto cell = static_cast<std::uint16_t>(random() % 2000);
        pc::StoreVideoWord(pc::kColourSegment, static_cast<std::uint16_t>(cell * 2),
                           static_cast<std::uint16_t>(0x1E00 | (0x41 + i % 26)));
        pc::WaitWindow();
    }
    view::FlushLocalTerminal();
    auto t3 = Clock::now();
    pc::RemovePump(&line);
    Settle();
    view::RendererCounters after = view::LocalTerminalCounters();
    std::printf(
        "burst of %d single-cell changes: %.2f ms, %llu draws (terminal refreshes), %llu cells "
        "sent, %llu bytes, %llu pty reads\n",
        kChanges, Ms(t3 - t2), static_cast<unsigned long long>(after.draws - before.draws),
        static_cast<unsigned long long>(after.cells_sent - before.cells_sent),
        static_cast<unsigned long long>(g_bytes - bytes1),
        static_cast<unsigned long long>(g_reads - reads1));

    view::RestoreLocalTerminal();
    g_stop = true;
    drainer.join();
    close(slave);
    close(master);
    return 0;
}
