// A megabyte each way through the driver at once, over a socketpair: the
// caller's end is a thread with plain blocking I/O, the port's end is the
// descriptor line. No byte may be lost, doubled or reordered.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <tuple>

#include "platform/lines/line_fd.h"
#include "platform/pc/uart.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "serial_fixture.h"

namespace {

using serial::PortOps;

constexpr std::size_t kTotal = 1 << 20;

// Two different patterns, each with a period that is no power of two, so a
// lost or repeated block shows.
std::uint8_t ToCaller(std::size_t i) {
    return static_cast<std::uint8_t>(i * 7 % 251);
}
std::uint8_t FromCaller(std::size_t i) {
    return static_cast<std::uint8_t>((i * 13 + 5) % 241);
}

struct Chip {
    const char* name;
    pc::UartModel model;
    bool fifo;
};
void PrintTo(const Chip& c, std::ostream* os) {
    *os << c.name;
}

class LoopbackTest : public serial_test::SerialTest,
                     public ::testing::WithParamInterface<std::tuple<Chip, pc::UartPath>> {
  protected:
    static const Chip& TheChip() { return std::get<0>(GetParam()); }
};

TEST_P(LoopbackTest, AMegabyteEachWayArrivesWhole) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    lines::FdLine line(sv[0], sv[0]);
    pc::Uart uart(TheChip().model, 0x3F8, 4, std::get<1>(GetParam()));
    uart.Connect(&line);
    uart.Plug();
    if (TheChip().fifo) uart.Write(2, 0xC1);

    serial::ComPort* port = nullptr;
    PortOps.OpenPortWithLine(port, 0, 115200, 0, 8, 1, 2048, 4096, 0x0047);
    ASSERT_EQ(serial::SerialStatus, 0);

    std::size_t caller_bad = kTotal, caller_got = 0;
    std::thread caller([&] {
        // Writes everything from one thread while reading in another, so
        // that neither direction waits for the other.
        std::thread writer([&] {
            std::vector<std::uint8_t> buf(kTotal);
            for (std::size_t i = 0; i < kTotal; ++i) buf[i] = FromCaller(i);
            std::size_t off = 0;
            while (off < kTotal) {
                ssize_t n = ::send(sv[1], buf.data() + off, kTotal - off, MSG_NOSIGNAL);
                if (n <= 0) return;
                off += static_cast<std::size_t>(n);
            }
        });
        std::vector<std::uint8_t> buf(65536);
        while (caller_got < kTotal) {
            ssize_t n = ::recv(sv[1], buf.data(), buf.size(), 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (buf[static_cast<std::size_t>(i)] !=
                        ToCaller(caller_got + static_cast<std::size_t>(i)) &&
                    caller_bad == kTotal)
                    caller_bad = caller_got + static_cast<std::size_t>(i);
            caller_got += static_cast<std::size_t>(n);
        }
        writer.join();
    });

    std::size_t sent = 0, got = 0, bad = kTotal;
    bool lost = false;
    while (sent < kTotal || got < kTotal || port->OutCount > 0) {
        while (sent < kTotal && serial::OutputFree(port) > 0)
            PortOps.WriteChar(port, ToCaller(sent++));
        while (PortOps.HasInput(port)) {
            std::uint8_t b = 0;
            PortOps.ReadChar(port, b);
            if (serial::SerialStatus != 0) lost = true;
            if (b != FromCaller(got) && bad == kTotal) bad = got;
            ++got;
        }
        pc::WaitWindow();
    }
    serial::WaitOutputDrained(port, 100);
    line.Flush(2000);
    caller.join();

    EXPECT_FALSE(lost);
    EXPECT_EQ(port->LostCount, 0);
    EXPECT_EQ(got, kTotal);
    EXPECT_EQ(bad, kTotal) << "first wrong byte from the caller";
    EXPECT_EQ(caller_got, kTotal);
    EXPECT_EQ(caller_bad, kTotal) << "first wrong byte to the caller";
    PortOps.ClosePort(port);
    line.Release();
    ::close(sv[1]);
}

// The 8250 has no scratch register, so its service skips the interrupt
// enable rewrite; the 16550A moves sixteen bytes an interrupt.
INSTANTIATE_TEST_SUITE_P(
    Uarts, LoopbackTest,
    ::testing::Combine(::testing::Values(Chip{"Uart8250", pc::UartModel::k8250, false},
                                         Chip{"Uart16450", pc::UartModel::k16450, false},
                                         Chip{"Uart16550AWithFifo", pc::UartModel::k16550A, true}),
                       uart_paths::kBoth),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               uart_paths::PathName(std::get<1>(info.param));
    });

}  // namespace
