#include "platform/pc/machine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/clock.h"
#include "platform/dos/event_log.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/uart.h"

namespace pc {
namespace {

using detail::Pic;

struct Machine {
    std::array<InterruptHandler, 256> vectors{};
    std::vector<HostPump*> pumps;
    MachineCounters counters;
    MachineModel model;
    std::array<std::uint8_t, 10> config_table{};
    std::size_t heap_budget = kDefaultHeapBytes;
    std::size_t heap_used = 0;
    std::uint64_t wait_windows = 0;
    // Idle detection for wait windows: when something last happened, and
    // when the program last came to a window.
    std::chrono::steady_clock::time_point last_activity{};
    std::chrono::steady_clock::time_point last_window{};
    bool delivered = false;  // an interrupt was delivered since the last wait window
    // Something moved or was delivered since the program last said it had
    // nothing to do: it may not have looked at it yet.
    bool news_since_idle = false;
    // DOS seconds a second of host sleep takes (0 until measured).
    double clock_rate = 0;
    // UARTs on offer for direct register access, in the order offered.
    std::vector<Uart*> direct_offers;
    // What an idle wait hands poll(), kept from one wait to the next so
    // that a wait allocates nothing: the pumps as the wait began, their
    // descriptors, and where each pump's descriptors end.
    std::vector<HostPump*> waiting_pumps;
    std::vector<pollfd> poll_fds;
    std::vector<std::size_t> poll_ends;
    bool in_wait = false;
};

Machine g_machine;

// How long a polling program spins on its wait windows with nothing
// happening before they start to sleep.
constexpr auto kSpinTime = std::chrono::milliseconds(2);

inline Machine& M() {
    return g_machine;
}

// The slave's output drives the master's request line 2. It is driven again
// only when something it depends on changed since it was last driven.
inline void UpdateCascade() {
    detail::Core& c = detail::g_core;
    if (!c.cascade_changed) return;
    c.cascade_changed = false;
    if (c.master.SetLine(2, c.slave.Pending() >= 0)) c.requests_changed = true;
}

// The master acknowledged line 2: the slave's request behind it, as
// AcknowledgeNext returns it.
[[gnu::noinline]] int AcknowledgeCascade() {
    detail::Core& c = detail::g_core;
    int sline = c.slave.Pending();
    if (sline < 0) {
        // Spurious: the slave dropped its request. The master still
        // acknowledges; a spurious IRQ 7 of the slave is what a PC sees.
        c.master.irr &= static_cast<std::uint8_t>(~0x04);
        return -1;
    }
    c.master.Acknowledge(2);
    c.slave.Acknowledge(sline);
    c.cascade_changed = true;
    UpdateCascade();
    return kSlaveVectorBase + sline;
}

// Takes the next interrupt the controllers would raise: the vector number,
// or -1 when none is pending.
inline int AcknowledgeNext() {
    detail::Core& c = detail::g_core;
    UpdateCascade();
    int line = c.master.Pending();
    if (line < 0) return -1;
    if (line == 2) return AcknowledgeCascade();
    c.master.Acknowledge(line);
    return kMasterVectorBase + line;
}

void ApplyModelTable() {
    Machine& m = M();
    m.config_table = {8, 0, m.model.config_model, m.model.config_submodel, 0, 0, 0, 0, 0, 0};
    // Feature byte 1: bit 6 second 8259 present, bit 5 real-time clock.
    m.config_table[5] = 0x60;
}

// The earliest time a pump has asked to run again.
std::chrono::steady_clock::time_point EarliestDeadline(const std::vector<HostPump*>& pumps) {
    auto earliest = std::chrono::steady_clock::time_point::max();
    for (HostPump* p : pumps) earliest = std::min(earliest, p->WakeBy());
    return earliest;
}

bool PumpAll() {
    bool any = false;
    // A pump may remove itself: walk by index.
    std::vector<HostPump*>& pumps = M().pumps;
    for (std::size_t i = 0; i < pumps.size(); ++i) any |= pumps[i]->Pump();
    return any;
}

// Work inside the machine that can go on without waiting: received bytes
// a device has room for, an interrupt the controllers would deliver, a key
// in the BIOS buffer.
// Keys count only where the program polls for them: a program that is
// busy elsewhere would otherwise keep the machine spinning.
bool AnythingPending(bool keys) {
    if (detail::g_core.interrupt_flag && detail::g_core.requests_changed) return true;
    if (keys && KeyBufferFree() < kKeyBufferKeys) return true;
    for (HostPump* p : M().pumps)
        if (p->Pending()) return true;
    return false;
}

}  // namespace

namespace detail {

namespace {
// An address with no device: reads FFh, takes writes and loses them.
class OpenBus final : public IoDevice {
  public:
    std::uint8_t IoRead(std::uint16_t) override { return 0xFF; }
    void IoWrite(std::uint16_t, std::uint8_t) override {}
};
}  // namespace

constinit OpenBus g_open_bus;

namespace {
constexpr IoPage EmptyPage() {
    IoPage page{};
    for (IoDevice*& slot : page.device) slot = &g_open_bus;
    return page;
}
constexpr Core PowerOnCore() {
    Core core{};
    for (IoPage*& page : core.io_pages) page = &g_empty_page;
    return core;
}
}  // namespace

// Both are in place before any constructor runs, so that a device touched
// from another file's start-up finds the open bus.
constinit IoPage g_empty_page = EmptyPage();
constinit Core g_core = PowerOnCore();

}  // namespace detail

void DummyInterruptHandler() {}

InterruptHandler GetVector(std::uint8_t vector) {
    return M().vectors[vector];
}

void SetVector(std::uint8_t vector, InterruptHandler handler) {
    M().vectors[vector] = handler;
}

namespace {

// Picks the direct UART again after the bus or the offers changed: the one
// offered last whose eight addresses all lead to it.
void RefreshDirectUart() {
    detail::Core& c = detail::g_core;
    c.direct_base = detail::kNoDirectBase;
    c.direct_uart = nullptr;
    const std::vector<Uart*>& offers = M().direct_offers;
    for (auto it = offers.rbegin(); it != offers.rend(); ++it) {
        Uart* uart = *it;
        const std::uint32_t base = uart->Base();
        if (base + 8 > 0x10000) continue;
        bool whole = true;
        for (std::uint32_t a = base; a < base + 8; ++a)
            whole &= detail::DeviceAt(static_cast<std::uint16_t>(a)) == uart;
        if (whole) {
            c.direct_base = base;
            c.direct_uart = uart;
            return;
        }
    }
}

}  // namespace

std::uint8_t detail::PicPorts::IoRead(std::uint16_t port) {
    const Core& c = g_core;
    switch (port) {
        case kMasterMask:
            return c.master.imr;
        case kSlaveMask:
            return c.slave.imr;
        case kMasterCommand:
            return c.master.irr;
        case kSlaveCommand:
            return c.slave.irr;
    }
    return 0xFF;
}

void detail::PicPorts::IoWrite(std::uint16_t port, std::uint8_t value) {
    Write(port, value);
}

constinit detail::PicPorts detail::g_pic_ports;

std::uint8_t detail::ReadThroughTable(std::uint16_t port) {
    return DeviceAt(port)->IoRead(port);
}

void detail::WriteThroughTable(std::uint16_t port, std::uint8_t value) {
    DeviceAt(port)->IoWrite(port, value);
}

void detail::OfferDirectUart(Uart* uart) {
    std::vector<Uart*>& offers = M().direct_offers;
    offers.erase(std::remove(offers.begin(), offers.end(), uart), offers.end());
    offers.push_back(uart);
    RefreshDirectUart();
}

void detail::WithdrawDirectUart(Uart* uart) {
    std::vector<Uart*>& offers = M().direct_offers;
    offers.erase(std::remove(offers.begin(), offers.end(), uart), offers.end());
    RefreshDirectUart();
}

void AttachIo(std::uint16_t first, std::uint16_t count, IoDevice* device) {
    if (device == nullptr) device = &detail::g_open_bus;
    for (std::uint32_t a = first; a < static_cast<std::uint32_t>(first) + count && a <= 0xFFFF;
         ++a) {
        detail::IoPage*& page = detail::g_core.io_pages[a >> 8];
        if (page == &detail::g_empty_page) page = new detail::IoPage(detail::g_empty_page);
        page->device[a & 0xFF] = device;
    }
    RefreshDirectUart();
}

void DetachIo(IoDevice* device) {
    for (detail::IoPage*& page : detail::g_core.io_pages) {
        if (page == &detail::g_empty_page) continue;
        bool used = false;
        for (IoDevice*& slot : page->device) {
            if (slot == device) slot = &detail::g_open_bus;
            used |= slot != &detail::g_open_bus;
        }
        if (!used) {
            delete page;
            page = &detail::g_empty_page;
        }
    }
    RefreshDirectUart();
}

PicState MasterPic() {
    UpdateCascade();
    const Pic& p = detail::g_core.master;
    return {p.imr, p.irr, p.isr};
}

PicState SlavePic() {
    const Pic& p = detail::g_core.slave;
    return {p.imr, p.irr, p.isr};
}

void AddPump(HostPump* pump) {
    auto& pumps = M().pumps;
    if (std::find(pumps.begin(), pumps.end(), pump) == pumps.end()) pumps.push_back(pump);
}

void RemovePump(HostPump* pump) {
    auto& pumps = M().pumps;
    pumps.erase(std::remove(pumps.begin(), pumps.end(), pump), pumps.end());
}

bool detail::Deliverable() {
    Pic master = g_core.master;
    if (g_core.cascade_changed) master.SetLine(2, g_core.slave.Pending() >= 0);
    return master.Pending() >= 0;
}

void detail::DeliverPending() {
    Machine& m = M();
    // A handler runs with the flag off, so its own In/Out windows deliver
    // nothing unless it turns interrupts back on itself.
    while (g_core.interrupt_flag) {
        int vector = AcknowledgeNext();
        if (vector < 0) {
            g_core.requests_changed = false;
            break;
        }
        // What the acknowledged request leaves behind has lower priority and
        // waits for its end of interrupt: nothing is deliverable until then,
        // or until a new request or mask.
        g_core.requests_changed = false;
        assert(!Deliverable());
        ++m.counters.interrupts_delivered;
        m.delivered = true;
        m.news_since_idle = true;
        g_core.interrupt_flag = false;
        InterruptHandler h = m.vectors[static_cast<std::uint8_t>(vector)];
        if (h) h();
        g_core.interrupt_flag = true;  // IRET
        if (!g_core.requests_changed) break;
    }
}

namespace {

// Sleeps until a descriptor turns ready, the deadline or the earliest pump
// deadline, whichever comes first (deadline max: no limit of its own).
// True when the wait ran to its deadline (no descriptor turned ready).
bool SleepUntil(std::chrono::steady_clock::time_point deadline) {
    Machine& m = M();
    // A pump's BeforeIdle or AddPollFds never waits itself.
    assert(!m.in_wait);
    m.in_wait = true;
    // The pumps as the wait begins: one may leave in BeforeIdle.
    std::vector<HostPump*>& pumps = m.waiting_pumps;
    pumps = m.pumps;
    for (HostPump* p : pumps) p->BeforeIdle();
    std::vector<pollfd>& fds = m.poll_fds;
    std::vector<std::size_t>& ends = m.poll_ends;
    fds.clear();
    ends.clear();
    for (HostPump* p : pumps) {
        p->AddPollFds(fds);
        ends.push_back(fds.size());
    }
    ++m.counters.idle_waits;
    deadline = std::min(deadline, EarliestDeadline(pumps));
    int ready;
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        ready = ::ppoll(fds.data(), fds.size(), nullptr, nullptr);
    } else {
        // To the nanosecond: a paced line at 115200 baud needs a byte every
        // 86.8 us.
        auto wait = std::max<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now(),
                                                       std::chrono::nanoseconds(0));
        const timespec limit{static_cast<time_t>(wait.count() / 1000000000),
                             static_cast<long>(wait.count() % 1000000000)};
        ready = ::ppoll(fds.data(), fds.size(), &limit, nullptr);
    }
    if (ready >= 0) {
        std::size_t begin = 0;
        for (std::size_t i = 0; i < pumps.size(); ++i) {
            pumps[i]->Polled(fds.data() + begin, ends[i] - begin);
            begin = ends[i];
        }
    }
    m.in_wait = false;
    return ready == 0;
}

// The pumps and the interrupts they raise after an idle wait. When the wait
// ran to its time, nothing from outside ended it: the paced devices may run
// ahead, so that a wake moves a whole piece of their bytes.
bool PumpAfterWait(bool ran_to_time) {
    if (!ran_to_time) {
        const bool moved = PumpAll();
        InterruptWindow();
        return moved;
    }
    RunAheadTurn turn;
    const bool moved = PumpAll();
    InterruptWindow();
    return moved;
}

}  // namespace

bool IdleWait(int timeout_ms) {
    // A negative timeout waits without a limit of its own.
    return SleepUntil(timeout_ms < 0 ? std::chrono::steady_clock::time_point::max()
                                     : std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(timeout_ms));
}

std::uint64_t WaitWindows() {
    return M().wait_windows;
}

void WaitWindow() {
    Machine& m = M();
    ++m.wait_windows;
    bool moved = PumpAll();
    InterruptWindow();
    // The time is taken once per window, not per event.
    auto now = std::chrono::steady_clock::now();
    // Only a program that keeps coming back to its windows is polling. One
    // that comes back after a spell of its own work (reading its files,
    // building a screen) starts its spin afresh: it has just been busy, and
    // sleeping now would only hold up what it is about to send.
    const bool polling = now - m.last_window < kSpinTime;
    m.last_window = now;
    if (!polling) m.last_activity = now;
    if (moved || m.delivered || AnythingPending(false)) {
        m.news_since_idle |= moved;
        m.delivered = false;
        m.last_activity = now;
        return;
    }
    // Spin briefly after the last activity, so that a reply that is already
    // on its way is seen at once; then wait in poll(). A byte on a line or a
    // key ends the wait at once; the timeout only paces what has no
    // descriptor (the clock, modem-line polling), so after a longer quiet
    // spell the wait grows to keep an idle program's wake-ups few.
    // A pump with a deadline has said when its next work comes, so there is
    // nothing to spin for: a paced line that spun between its bytes would
    // keep a core busy for the whole of a slow screen. Nor is there a need
    // to look in early: the wait runs to that deadline, within the longer
    // timeout, so that a slow paced line wakes the program once for each
    // run of its bytes.
    auto quiet = now - m.last_activity;
    const bool deadline = EarliestDeadline(m.pumps) != std::chrono::steady_clock::time_point::max();
    if (quiet < kSpinTime && !deadline) return;
    const bool ran_to_time = IdleWait(quiet < std::chrono::milliseconds(100) && !deadline ? 5 : 20);
    // The sleep was this window's own: the program's next window comes
    // straight after it and is still the same polling loop, not a return
    // from work, so it sleeps again rather than spinning afresh.
    m.last_window = std::chrono::steady_clock::now();
    if (PumpAfterWait(ran_to_time)) {
        m.last_activity = m.last_window;
        m.news_since_idle = true;
    }
    m.delivered = false;
}

void PumpHost() {
    if (PumpAll()) M().news_since_idle = true;
    InterruptWindow();
}

bool IdleUntil(std::chrono::steady_clock::time_point deadline) {
    Machine& m = M();
    ++m.wait_windows;
    // No pump before the sleep: the program's own windows have just pumped,
    // what they left in the lines' buffers counts as pending, and a byte
    // still in a descriptor ends the sleep at once.
    InterruptWindow();
    bool slept = false;
    const bool news = m.news_since_idle;
    m.news_since_idle = false;
    if (!news && !m.delivered && !AnythingPending(true) &&
        deadline > std::chrono::steady_clock::now()) {
        slept = SleepUntil(deadline);
        m.news_since_idle = PumpAfterWait(slept);
    }
    m.delivered = false;
    // The program said what it waits for: its next windows need no guess.
    m.last_activity = m.last_window = std::chrono::steady_clock::now();
    return slept;
}

MachineCounters Counters() {
    return M().counters;
}

void IdleTicks(std::uint32_t ticks) {
    if (!dos::CurrentClock().Runs()) {
        WaitWindow();
        return;
    }
    // The tick count follows the DOS clock, the sleep the host's timers.
    // They agree on a real host; a clock set to run fast (a test's faketime)
    // makes more DOS time pass in a sleep than asked for, so the machine
    // learns from each sleep that ran out how much DOS time it took and
    // shortens the next ones by as much. Until it knows, a sleep is short.
    Machine& m = M();
    using Seconds = std::chrono::duration<double>;
    Seconds wait(static_cast<double>(ticks) * 65536.0 / 1193180.0);
    wait = m.clock_rate > 0 ? wait / m.clock_rate : std::min(wait, Seconds(0.1));
    const double before = dos::SecondsSinceMidnight(dos::Now());
    const bool ran_out =
        IdleUntil(std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait));
    const double passed = dos::SecondsSinceMidnight(dos::Now()) - before;
    if (ran_out && passed > 0 && wait.count() > 0.001)
        m.clock_rate = std::clamp(passed / wait.count(), 1.0, 1000.0);
}

std::uint32_t BiosTicks() {
    WaitWindow();
    return BiosTicksNow();
}

std::uint32_t BiosTicksNow() {
    dos::DateTime t = dos::Now();
    // Ticks since midnight: the PIT divides 1193180 Hz by 65536. Work in
    // hundredths of a second to stay in integers.
    std::uint64_t hundredths =
        (static_cast<std::uint64_t>(t.hour) * 3600 + t.minute * 60 + t.second) * 100 +
        static_cast<std::uint64_t>(t.hundredths);
    std::uint64_t ticks = hundredths * 1193180ull / (65536ull * 100ull);
    if (ticks >= kTicksPerDay) ticks = kTicksPerDay - 1;
    return static_cast<std::uint32_t>(ticks);
}

MachineModel AtModel() {
    return MachineModel{};
}

MachineModel Ps2Model() {
    MachineModel m;
    m.config_submodel = 0x04;
    return m;
}

void SetMachineModel(const MachineModel& model) {
    M().model = model;
    ApplyModelTable();
}

std::uint8_t ModelByte() {
    return M().model.model_byte;
}

bool SystemConfiguration(const std::uint8_t** table) {
    if (!M().model.has_config_service) return false;
    *table = M().config_table.data();
    return true;
}

namespace {
// Each block carries its size in front, so HeapFree can give it back.
struct BlockHeader {
    std::size_t size;
    std::max_align_t align_pad;
};
}  // namespace

void* HeapAllocate(std::size_t bytes) {
    Machine& m = M();
    if (bytes > m.heap_budget - std::min(m.heap_used, m.heap_budget)) return nullptr;
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
    if (!h) return nullptr;
    h->size = bytes;
    m.heap_used += bytes;
    return h + 1;
}

void HeapFree(void* block) {
    if (!block) return;
    auto* h = static_cast<BlockHeader*>(block) - 1;
    M().heap_used -= h->size;
    std::free(h);
}

std::size_t HeapFreeBytes() {
    const Machine& m = M();
    return m.heap_used >= m.heap_budget ? 0 : m.heap_budget - m.heap_used;
}

void SetHeapBudget(std::size_t bytes) {
    M().heap_budget = bytes;
}

void ResetMachine() {
    Machine& m = M();
    detail::Core& c = detail::g_core;
    c.interrupt_flag = true;
    c.requests_changed = true;
    c.cascade_changed = true;
    m.vectors.fill(&DummyInterruptHandler);
    for (detail::IoPage*& page : c.io_pages) {
        if (page != &detail::g_empty_page) delete page;
        page = &detail::g_empty_page;
    }
    c.master = Pic{};
    c.slave = Pic{};
    c.master.imr = 0xB8;
    c.slave.imr = 0xFF;
    m.pumps.clear();
    m.direct_offers.clear();
    m.counters = {};
    // A program just started is busy: its first windows do not sleep.
    m.last_activity = m.last_window = std::chrono::steady_clock::now();
    m.model = AtModel();
    ApplyModelTable();
    m.heap_budget = kDefaultHeapBytes;
    // Blocks still held keep their count; a reset does not free them.
    AttachIo(kMasterCommand, 2, &detail::g_pic_ports);
    AttachIo(kSlaveCommand, 2, &detail::g_pic_ports);
}

void ConfigureFromEnvironment() {
    const char* machine = std::getenv("BRL_MACHINE");
    if (machine != nullptr && *machine != '\0') {
        std::string v(machine);
        for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (v == "ps2") {
            SetMachineModel(Ps2Model());
        } else if (v == "at") {
            SetMachineModel(AtModel());
        } else {
            dos::RefuseSetting("BRL_MACHINE", machine, "at or ps2", "at");
        }
    }
    const char* heap = std::getenv("BRL_HEAP");
    if (heap != nullptr && *heap != '\0') {
        // Digits only: strtoull would take "-1" as a huge budget.
        const std::string_view value(heap);
        std::uint64_t n = 0;
        bool ok = value.size() <= 10 && value.find_first_not_of("0123456789") == value.npos;
        for (char c : value) n = n * 10 + static_cast<std::uint64_t>(c - '0');
        ok = ok && n > 0 && n <= kMaxHeapBytes;
        if (ok) {
            SetHeapBudget(static_cast<std::size_t>(n));
        } else {
            dos::RefuseSetting("BRL_HEAP", value,
                               "a number of bytes from 1 to " + std::to_string(kMaxHeapBytes),
                               std::to_string(kDefaultHeapBytes));
        }
    }
}

namespace {
// The machine is in its power-on state before main runs.
struct PowerOn {
    PowerOn() { ResetMachine(); }
} g_power_on;
}  // namespace

}  // namespace pc
