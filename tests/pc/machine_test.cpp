#include "platform/pc/machine.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos/clock.h"

namespace {

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override { pc::ResetMachine(); }
    void TearDown() override {
        dos::SetClock(nullptr);
        pc::ResetMachine();
    }
};

int g_hits[16];
template <int N>
void CountingHandler() {
    ++g_hits[N];
    pc::Out(N < 8 ? pc::kMasterCommand : pc::kSlaveCommand, 0x20);
    if (N >= 8) pc::Out(pc::kMasterCommand, 0x20);
}

// A pump that has something to do at a known time.
class DeadlinePump : public pc::HostPump {
  public:
    bool Pump() override { return std::exchange(news, false); }
    std::chrono::steady_clock::time_point NextDeadline() override { return deadline; }
    bool news = false;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

TEST_F(MachineTest, APumpsDeadlineEndsTheIdleWaitAndTheSpin) {
    DeadlinePump pump;
    pc::AddPump(&pump);
    const auto start = std::chrono::steady_clock::now();
    pump.deadline = start;
    pc::IdleWait(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4))
        << "the deadline, not the timeout, ended the wait";
    EXPECT_EQ(pc::Counters().idle_waits, 1u);

    // Right after news the machine would spin; with the pump's next work at
    // a known time it waits for that instead.
    pump.news = true;
    pc::WaitWindow();
    EXPECT_EQ(pc::Counters().idle_waits, 1u);
    pump.deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    pc::WaitWindow();
    EXPECT_EQ(pc::Counters().idle_waits, 2u);
    pc::RemovePump(&pump);
}

// A pump with a descriptor and a deadline that notes whether each of its
// turns let the paced devices run ahead.
class WatchingPump : public DeadlinePump {
  public:
    explicit WatchingPump(int fd) : fd_(fd) {}
    bool Pump() override {
        turns.push_back(pc::MayRunAhead());
        return DeadlinePump::Pump();
    }
    void AddPollFds(std::vector<pollfd>& fds) override { fds.push_back({fd_, POLLIN, 0}); }
    std::vector<bool> turns;

  private:
    int fd_;
};

// The paced devices run ahead only in the turn after an idle wait that ran
// to its time: not when a byte from outside ended the wait, and never in
// the program's own windows.
TEST_F(MachineTest, OnlyAWaitThatRanToItsTimeLetsDevicesRunAhead) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    WatchingPump pump(pipe_fds[0]);
    pc::AddPump(&pump);
    pump.deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    EXPECT_TRUE(pc::IdleUntil(std::chrono::steady_clock::time_point::max()));
    ASSERT_EQ(pump.turns, std::vector<bool>{true}) << "the deadline ended the wait";

    ASSERT_EQ(write(pipe_fds[1], "k", 1), 1);
    pump.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    EXPECT_FALSE(pc::IdleUntil(std::chrono::steady_clock::time_point::max()));
    EXPECT_EQ(pump.turns, (std::vector<bool>{true, false})) << "a byte ended the wait";

    pc::PumpHost();
    EXPECT_EQ(pump.turns.back(), false);
    EXPECT_FALSE(pc::MayRunAhead());
    pc::RemovePump(&pump);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST_F(MachineTest, WindowsSleepWhileTheProgramPollsNotAfterItsOwnWork) {
    // A program that comes to a window after a spell of work of its own
    // (longer than the spin) is not polling: no sleep.
    pc::WaitWindow();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pc::WaitWindow();
    EXPECT_EQ(pc::Counters().idle_waits, 0u);
    // One that keeps polling with nothing happening sleeps soon.
    const auto start = std::chrono::steady_clock::now();
    while (pc::Counters().idle_waits == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
        pc::WaitWindow();
    EXPECT_EQ(pc::Counters().idle_waits, 1u);
}

TEST_F(MachineTest, AbsentPortsReadFF) {
    EXPECT_EQ(pc::In(0x3F8), 0xFF);
    EXPECT_EQ(pc::In(0x5228), 0xFF);
}

TEST_F(MachineTest, InterruptsWaitForTheFlagAndTheMask) {
    g_hits[4] = 0;
    pc::SetVector(0x0C, &CountingHandler<4>);
    pc::Out(pc::kMasterMask, pc::In(pc::kMasterMask) & ~0x10);
    bool was = pc::DisableInterrupts();
    EXPECT_TRUE(was);
    pc::SetIrqLine(4, true);
    pc::In(0x80);  // a window with the flag off delivers nothing
    EXPECT_EQ(g_hits[4], 0);
    pc::RestoreInterrupts(was);
    EXPECT_EQ(g_hits[4], 1);
    // A line that stays high raises no second request (edge-triggered).
    pc::In(0x80);
    EXPECT_EQ(g_hits[4], 1);
    pc::SetIrqLine(4, false);
    pc::Out(pc::kMasterMask, pc::In(pc::kMasterMask) | 0x10);
    pc::SetIrqLine(4, true);
    pc::In(0x80);
    EXPECT_EQ(g_hits[4], 0 + 1) << "masked request waits";
    pc::Out(pc::kMasterMask, pc::In(pc::kMasterMask) & ~0x10);
    EXPECT_EQ(g_hits[4], 2);
}

TEST_F(MachineTest, CascadedIrqGoesThroughMasterLineTwo) {
    g_hits[10] = 0;
    pc::SetVector(0x72, &CountingHandler<10>);
    pc::Out(pc::kMasterMask, pc::In(pc::kMasterMask) | 0x04);
    pc::Out(pc::kSlaveMask, 0xFF & ~0x04);
    pc::SetIrqLine(10, true);
    pc::In(0x80);
    EXPECT_EQ(g_hits[10], 0) << "master line 2 is masked";
    pc::Out(pc::kMasterMask, pc::In(pc::kMasterMask) & ~0x04);
    EXPECT_EQ(g_hits[10], 1);
    EXPECT_EQ(pc::MasterPic().in_service, 0);
    EXPECT_EQ(pc::SlavePic().in_service, 0);
}

std::vector<int> g_order;
template <int N, bool kEnds = true>
void OrderHandler() {
    g_order.push_back(N);
    if (!kEnds) return;
    pc::Out(N < 8 ? pc::kMasterCommand : pc::kSlaveCommand, 0x20);
    if (N >= 8) pc::Out(pc::kMasterCommand, 0x20);
}

// Requests latched together come one after another in priority order (the
// slave's through master line 2 before lines 3 and 4), each as the one
// before it ends; a handler that has not ended its interrupt holds back the
// lower ones until its end of interrupt is written.
TEST_F(MachineTest, WaitingRequestsComeInPriorityOrderAsEachEnds) {
    for (bool third_ends : {true, false}) {
        SCOPED_TRACE(third_ends ? "every handler ends its interrupt" : "IRQ 3 does not");
        pc::ResetMachine();
        g_order.clear();
        pc::SetVector(0x0B, third_ends ? &OrderHandler<3> : &OrderHandler<3, false>);
        pc::SetVector(0x0C, &OrderHandler<4>);
        pc::SetVector(0x72, &OrderHandler<10>);
        pc::Out(pc::kMasterMask, 0xFF & ~(0x04 | 0x08 | 0x10));
        pc::Out(pc::kSlaveMask, 0xFF & ~0x04);
        bool was = pc::DisableInterrupts();
        pc::SetIrqLine(4, true);
        pc::SetIrqLine(10, true);
        pc::SetIrqLine(3, true);
        pc::RestoreInterrupts(was);
        if (third_ends) {
            EXPECT_EQ(g_order, (std::vector<int>{10, 3, 4}));
            continue;
        }
        EXPECT_EQ(g_order, (std::vector<int>{10, 3}));
        pc::In(0x80);
        EXPECT_EQ(g_order.size(), 2u) << "IRQ 4 waits for IRQ 3's end";
        pc::Out(pc::kMasterCommand, 0x20);
        EXPECT_EQ(g_order, (std::vector<int>{10, 3, 4}));
        EXPECT_EQ(pc::MasterPic().in_service, 0);
    }
}

TEST_F(MachineTest, TicksCountFromMidnight) {
    dos::ManualClock clock({2026, 12, 20, 0, 0, 10, 0});
    dos::SetClock(&clock);
    EXPECT_EQ(pc::BiosTicks(), 182u);  // 10 s * 18.2065
    clock.Set({2026, 12, 20, 23, 59, 59, 99});
    EXPECT_EQ(pc::BiosTicks(), pc::kTicksPerDay - 1);
    clock.Set({2026, 12, 21, 0, 0, 0, 0});
    EXPECT_EQ(pc::BiosTicks(), 0u);
}

TEST_F(MachineTest, HeapReportsFailureAndFreeBytes) {
    pc::SetHeapBudget(1000);
    void* a = pc::HeapAllocate(600);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pc::HeapFreeBytes(), 400u);
    EXPECT_EQ(pc::HeapAllocate(401), nullptr);
    pc::HeapFree(a);
    EXPECT_EQ(pc::HeapFreeBytes(), 1000u);
}

TEST_F(MachineTest, ModelAndConfigurationTable) {
    const std::uint8_t* table = nullptr;
    ASSERT_TRUE(pc::SystemConfiguration(&table));
    EXPECT_EQ(table[2], 0xFC);
    EXPECT_EQ(table[3], 0x01);
    pc::SetMachineModel(pc::Ps2Model());
    ASSERT_TRUE(pc::SystemConfiguration(&table));
    EXPECT_EQ(table[3], 0x04);
    pc::MachineModel none = pc::AtModel();
    none.has_config_service = false;
    pc::SetMachineModel(none);
    const std::uint8_t* untouched = nullptr;
    EXPECT_FALSE(pc::SystemConfiguration(&untouched));
    EXPECT_EQ(untouched, nullptr);
}

}  // namespace
