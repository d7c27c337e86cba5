// Every port still open when the program ends is closed once, by the
// serial layer's end-of-program handler, with DTR and RTS left as the door
// left them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "platform/dos/exit_chain.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "serial_fixture.h"
#include "uart_rig.h"

namespace {

using serial::ComPort;
using serial::PortOps;

// What the child reports through its pipe.
struct ExitReport {
    // Indexed by a port's ListIndex, which counts from 1, hence the extra element.
    int closes_of_list_entry[serial::kOpenPortSlots + 1];
    int entries_left;
    bool dtr1, rts1, dtr2, rts2;
};

// Exit handlers take no arguments, so the descriptor, the report and the rigs reach WriteReport
// through globals.
int g_report_fd = -1;
ExitReport g_report;
serial_test::UartRig* g_rigs[2];

void CountingClose(ComPort*& port) {
    // The index is read before the real close, which takes the pointer by reference.
    ++g_report.closes_of_list_entry[port->ListIndex];
    serial::uart::ClosePort(port);
}

// Registered before the serial layer, so it runs after the ports are closed.
void WriteReport() {
    for (int i = 1; i <= serial::kOpenPortSlots; ++i)
        if (serial::OpenPortList[static_cast<std::size_t>(i)]) ++g_report.entries_left;
    g_report.dtr1 = g_rigs[0]->line.Dtr();
    g_report.rts1 = g_rigs[0]->line.Rts();
    g_report.dtr2 = g_rigs[1]->line.Dtr();
    g_report.rts2 = g_rigs[1]->line.Rts();
    ssize_t n = ::write(g_report_fd, &g_report, sizeof g_report);
    (void)n;
}

[[noreturn]] void ChildVisit(int fd, bool by_halt, pc::UartPath path) {
    g_report_fd = fd;
    std::memset(&g_report, 0, sizeof g_report);
    pc::ResetMachine();
    dos::ResetExitChain();
    serial::ResetPortDefaults();
    serial_test::UartRig com1{pc::UartModel::k16550A, 0x3F8, 4, path};
    serial_test::UartRig com2{pc::UartModel::k16450, 0x2F8, 3, path};
    g_rigs[0] = &com1;
    g_rigs[1] = &com2;
    dos::AddExitHandler(&WriteReport);
    serial::StartSerialLayer();

    ComPort* first = nullptr;
    ComPort* second = nullptr;
    PortOps.OpenPort(first, 0, 2148, 4096);
    PortOps.OpenPort(second, 1, 1000, 1000);
    // _Exit skips the exit handlers, so no report is written and the parent's size check fails.
    if (!first || !second) std::_Exit(3);
    serial::ClearPortOptions(first, 0x30);  // the door's port: keep the caller
    serial::SetDtr(first, true);
    serial::SetRts(first, true);
    PortOps.SetModemLines(second, true, true);  // default options: hangs up on close
    // Replacing the close operation on both ports counts each close made through it, while the
    // real close still runs.
    first->CloseOperation = &CountingClose;
    second->CloseOperation = &CountingClose;
    if (by_halt) dos::Halt(0);
    std::exit(0);
}

// Ending by a return from main or by Halt, on each of the model's paths.
class ExitCloseTest : public serial_test::SerialTest,
                      public ::testing::WithParamInterface<std::tuple<bool, pc::UartPath>> {};

TEST_P(ExitCloseTest, ClosesEachOpenPortOnce) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        ChildVisit(fds[1], std::get<0>(GetParam()), std::get<1>(GetParam()));
    }
    ::close(fds[1]);
    ExitReport report{};
    ssize_t got = ::read(fds[0], &report, sizeof report);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
    EXPECT_EQ(report.closes_of_list_entry[1], 1);
    EXPECT_EQ(report.closes_of_list_entry[2], 1);
    for (int i = 3; i <= serial::kOpenPortSlots; ++i) EXPECT_EQ(report.closes_of_list_entry[i], 0);
    EXPECT_EQ(report.entries_left, 0);
    EXPECT_TRUE(report.dtr1);
    EXPECT_TRUE(report.rts1);
    EXPECT_FALSE(report.dtr2);
    EXPECT_FALSE(report.rts2);
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitCloseTest,
                         ::testing::Combine(::testing::Values(false, true), uart_paths::kBoth),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Halt"
                                                                        : "ReturnFromMain") +
                                    "_" + uart_paths::PathName(std::get<1>(info.param));
                         });

}  // namespace
