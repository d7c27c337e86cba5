// Figures for the serial driver, run by hand:
//
//   bench_serial throughput [MiB] [general]
//                                   bytes through WriteChar to a socket, as the
//                                   door sends them (MB/s, wall clock); with
//                                   general, the UART on its general path, to
//                                   show what the fast path buys
//   bench_serial idle [seconds]     CPU of a program polling an idle port the
//                                   way the door's key loop does (getrusage)
//   bench_serial pace [seconds]     a paced line (,pace) sending without a
//                                   break at 2400 and 38400 baud, on a 16550A
//                                   with its FIFO and on an 8250: CPU of the
//                                   process and the bytes a second the caller
//                                   gets, against the line's 8N1 rate
//
// The port is COM1 on a 16550A model whose line is one end of a socketpair;
// a second thread plays the caller on the other end. The line is the
// descriptor backend a BBS's socket gets (fd:N).
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/lines/line_fd.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"

namespace {

struct Rig {
    int sv[2];
    lines::FdLine* line;
    pc::Uart* uart;
    serial::ComPort* port = nullptr;

    explicit Rig(pc::UartModel model = pc::UartModel::k16550A, bool pace = false,
                 std::uint32_t baud = 115200, pc::UartPath path = pc::UartPath::kFast) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(1);
        pc::ResetMachine();
        line = new lines::FdLine(sv[0], sv[0]);
        uart = new pc::Uart(model, 0x3F8, 4, path);
        uart->Connect(line);
        uart->Plug();
        uart->Write(2, 0xC1);  // the BBS left the FIFO on
        uart->SetPacing(pace);
        serial::StartSerialLayer();
        serial::PortOps.OpenPort(port, 0, 1000, 1000);
        if (serial::SerialStatus != 0) {
            std::fprintf(stderr, "open failed: %u\n", serial::SerialStatus);
            std::exit(1);
        }
        serial::PortOps.SetLineFormat(port, baud, 0, 8, 1);
    }
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Throughput(long mib, pc::UartPath path) {
    Rig rig(pc::UartModel::k16550A, false, 115200, path);
    const std::size_t total = static_cast<std::size_t>(mib) << 20;
    std::atomic<std::size_t> received{0};
    std::atomic<bool> ordered{true};
    std::thread caller([&] {
        char buf[65536];
        std::size_t got = 0;
        while (got < total) {
            ssize_t n = ::recv(rig.sv[1], buf, sizeof buf, 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (static_cast<unsigned char>(buf[i]) != (got + static_cast<std::size_t>(i)) % 251)
                    ordered = false;
            got += static_cast<std::size_t>(n);
            received = got;
        }
    });
    auto start = std::chrono::steady_clock::now();
    double cpu0 = CpuSeconds();
    for (std::size_t i = 0; i < total; ++i) {
        if (serial::OutputFree(rig.port) == 0) serial::WaitOutputDrained(rig.port, 100);
        serial::PortOps.WriteChar(rig.port, static_cast<std::uint8_t>(i % 251));
    }
    while (rig.port->OutCount > 0 || received < total) {
        serial::WaitOutputDrained(rig.port, 100);
        pc::WaitWindow();
        if (received >= total) break;
    }
    double wall = Seconds(std::chrono::steady_clock::now() - start);
    double cpu = CpuSeconds() - cpu0;
    caller.join();
    std::printf("throughput: %zu bytes in %.3f s = %.2f MB/s (%.2f MiB/s), cpu %.3f s, %s\n", total,
                wall, static_cast<double>(total) / wall / 1e6,
                static_cast<double>(total) / wall / (1 << 20), cpu,
                ordered && received == total ? "all bytes in order" : "BYTES LOST OR REORDERED");
    serial::CloseAllPorts();
    return ordered && received == total ? 0 : 1;
}

int Idle(double seconds) {
    Rig rig;
    auto start = std::chrono::steady_clock::now();
    double cpu0 = CpuSeconds();
    std::uint64_t polls = 0;
    // The door's key loop: carrier, a byte from the caller, the tick count.
    while (Seconds(std::chrono::steady_clock::now() - start) < seconds) {
        if (!serial::CarrierPresent(rig.port)) break;
        if (serial::PortOps.HasInput(rig.port)) {
            std::uint8_t b;
            serial::PortOps.ReadChar(rig.port, b);
        }
        (void)pc::BiosTicks();
        ++polls;
    }
    double wall = Seconds(std::chrono::steady_clock::now() - start);
    double cpu = CpuSeconds() - cpu0;
    pc::MachineCounters counters = pc::Counters();
    std::printf(
        "idle: %.1f s polling, cpu %.3f s = %.2f %% of one core, %llu polls, %llu idle waits, "
        "%llu interrupts\n",
        wall, cpu, 100.0 * cpu / wall, static_cast<unsigned long long>(polls),
        static_cast<unsigned long long>(counters.idle_waits),
        static_cast<unsigned long long>(counters.interrupts_delivered));
    serial::CloseAllPorts();
    return 0;
}

// Sends without a break for the given time, as the door sends a long
// screen, and reports what the caller got and what it cost.
void PaceOne(pc::UartModel model, std::uint32_t baud, double seconds) {
    Rig rig(model, true, baud);
    std::atomic<std::size_t> received{0};
    std::atomic<bool> done{false};
    std::thread caller([&] {
        char buf[4096];
        while (!done) {
            ssize_t n = ::recv(rig.sv[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                received += static_cast<std::size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The first second's bytes fill the rings and buffers; measure after.
    auto warm_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::size_t i = 0;
    while (std::chrono::steady_clock::now() < warm_up) {
        if (serial::OutputFree(rig.port) == 0) serial::WaitOutputDrained(rig.port, 100);
        serial::PortOps.WriteChar(rig.port, static_cast<std::uint8_t>(i++));
    }
    const std::size_t received0 = received;
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds();
    const pc::MachineCounters counters0 = pc::Counters();
    while (Seconds(std::chrono::steady_clock::now() - start) < seconds) {
        if (serial::OutputFree(rig.port) == 0) serial::WaitOutputDrained(rig.port, 100);
        serial::PortOps.WriteChar(rig.port, static_cast<std::uint8_t>(i++));
    }
    const double wall = Seconds(std::chrono::steady_clock::now() - start);
    const double cpu = CpuSeconds() - cpu0;
    const std::size_t got = received - received0;
    const pc::MachineCounters counters = pc::Counters();
    done = true;
    caller.join();
    const double line_rate = baud / 10.0;
    std::printf(
        "pace: %-6s %5u baud: cpu %6.2f %% of one core, %8.1f bytes/s of %6.0f (%5.1f %%), "
        "%llu idle waits, %llu interrupts\n",
        pc::UartModelName(model), baud, 100.0 * cpu / wall, static_cast<double>(got) / wall,
        line_rate, 100.0 * static_cast<double>(got) / wall / line_rate,
        static_cast<unsigned long long>(counters.idle_waits - counters0.idle_waits),
        static_cast<unsigned long long>(counters.interrupts_delivered -
                                        counters0.interrupts_delivered));
    serial::CloseAllPorts();
    rig.uart->Unplug();
}

int Pace(double seconds) {
    for (pc::UartModel model : {pc::UartModel::k16550A, pc::UartModel::k8250})
        for (std::uint32_t baud : {2400u, 38400u}) PaceOne(model, baud, seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "throughput";
    if (what == "throughput") {
        const bool general = argc > 3 && std::string(argv[3]) == "general";
        return Throughput(argc > 2 ? std::atol(argv[2]) : 16,
                          general ? pc::UartPath::kGeneral : pc::UartPath::kFast);
    }
    if (what == "idle") return Idle(argc > 2 ? std::atof(argv[2]) : 10.0);
    if (what == "pace") return Pace(argc > 2 ? std::atof(argv[2]) : 3.0);
    std::fprintf(stderr, "usage: %s throughput [MiB] [general] | idle [seconds] | pace [seconds]\n",
                 argv[0]);
    return 2;
}
