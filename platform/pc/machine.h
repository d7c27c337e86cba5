// The software PC the DOS-era code runs on: the CPU's interrupt flag and
// vector table, the I/O bus, the 8259 interrupt-controller pair, the BIOS
// tick count, the model byte with the INT 15h system-configuration table,
// and the heap arena.
//
// Everything runs on one thread. Devices raise request lines into the 8259s;
// pending interrupts are delivered only at interrupt windows (after In/Out,
// when interrupts are turned back on, when the tick count is read and when
// the keyboard is polled) and only while the interrupt flag is on. Delivery
// clears the flag, calls the vector's handler and sets the flag again on
// return, as INT and IRET do.
//
// Host bridges (line backends, the sysop's terminal) join as pumps: each
// window gives them a chance to move bytes, and when the program keeps
// polling with nothing to do, the machine blocks in poll() on their file
// descriptors for a few milliseconds so that an idle program uses no CPU.
#pragma once

#include <poll.h>

#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class Uart;

// ---- CPU ---------------------------------------------------------------

using InterruptHandler = void (*)();

// Clears the interrupt flag and returns whether it was set.
inline bool DisableInterrupts();
// Puts the flag back as DisableInterrupts found it; turning it on is an
// interrupt window.
inline void RestoreInterrupts(bool previous);
// Sets the flag (STI); an interrupt window.
inline void EnableInterrupts();
inline bool InterruptsEnabled();

InterruptHandler GetVector(std::uint8_t vector);
void SetVector(std::uint8_t vector, InterruptHandler handler);

// ---- I/O bus -----------------------------------------------------------

// A device seen through I/O port addresses.
class IoDevice {
  public:
    virtual ~IoDevice() = default;
    virtual std::uint8_t IoRead(std::uint16_t port) = 0;
    virtual void IoWrite(std::uint16_t port, std::uint8_t value) = 0;
};

// Maps count addresses from first to the device. Later maps win.
void AttachIo(std::uint16_t first, std::uint16_t count, IoDevice* device);
// Removes every address of the device.
void DetachIo(IoDevice* device);

// Reads a port; an address with no device reads FFh. An interrupt window.
inline std::uint8_t In(std::uint16_t port);
// Writes a port; writes to an address with no device are lost. An interrupt window.
inline void Out(std::uint16_t port, std::uint8_t value);
// Out without the window, for code that runs with the interrupt flag off.
inline void OutFlagOff(std::uint16_t port, std::uint8_t value);

// ---- 8259 pair ---------------------------------------------------------

constexpr std::uint16_t kMasterCommand = 0x20;
constexpr std::uint16_t kMasterMask = 0x21;
constexpr std::uint16_t kSlaveCommand = 0xA0;
constexpr std::uint16_t kSlaveMask = 0xA1;
constexpr std::uint8_t kMasterVectorBase = 0x08;
constexpr std::uint8_t kSlaveVectorBase = 0x70;

// Drives request line irq (0..15). The controllers are edge-triggered, as
// the PC programs them: a request is latched when the line goes high.
inline void SetIrqLine(int irq, bool high);

// Controller state, for tests and diagnostics.
struct PicState {
    std::uint8_t mask = 0, request = 0, in_service = 0;
};
PicState MasterPic();
PicState SlavePic();

// ---- Interrupt windows and host pumps ----------------------------------

class HostPump {
  public:
    virtual ~HostPump() = default;
    // Moves bytes between the host and the device; true when anything moved
    // or changed (which keeps the machine from idling).
    virtual bool Pump() = 0;
    // Adds the descriptors whose readiness should end an idle wait.
    virtual void AddPollFds(std::vector<pollfd>& fds) { (void)fds; }
    // Called once before the machine blocks in an idle wait (a renderer
    // flushes the screen here).
    virtual void BeforeIdle() {}
    // After an idle wait that poll() ended, by a descriptor or by its time:
    // what it found on the descriptors this pump added (count of them, in
    // the order added). A pump need not look again at once at a descriptor
    // poll found idle. Not called when the wait was interrupted.
    virtual void Polled(const pollfd* fds, std::size_t count) {
        (void)fds;
        (void)count;
    }
    // When the pump next has work although no descriptor turns ready (a
    // paced transmitter's next byte, say): an idle wait ends then at the
    // latest. time_point::max() when it has no such time.
    virtual std::chrono::steady_clock::time_point NextDeadline() {
        return std::chrono::steady_clock::time_point::max();
    }
    // The latest time the machine must run it again: NextDeadline, or
    // later where waking at every deadline would cost more than it gives
    // (a paced line takes a FIFO-load of bytes at a time).
    virtual std::chrono::steady_clock::time_point WakeBy() { return NextDeadline(); }
    // True while the pump holds work it can do without waiting for a
    // descriptor or a deadline (received bytes a device has room for): the
    // machine does not sleep then.
    virtual bool Pending() { return false; }
};

// Anything outside the devices that ends idle waits (a watcher's socket,
// say) joins the same way: a HostPump whose AddPollFds names its
// descriptors, whose Pump does its work when they turn ready, and whose
// NextDeadline tells when it wants to run without them.
void AddPump(HostPump* pump);
void RemovePump(HostPump* pump);

// Delivers pending interrupts when the flag is on. Called by In, Out,
// RestoreInterrupts and EnableInterrupts. A window with no request line
// changed since the last one costs a compare.
inline void InterruptWindow();

// A window at a place where the program polls and waits (tick reads, the
// keyboard): pumps the host bridges, delivers interrupts, and when nothing
// has happened for a while and nothing is pending inside the machine,
// blocks in poll() for a few milliseconds. While a pump has a deadline the
// wait does not spin first: it sleeps until the deadline or a descriptor,
// whichever comes first.
void WaitWindow();

// One turn of the host bridges without waiting: what the lines hold goes
// out, what has come in is taken, interrupts are delivered. A program calls
// it after output the caller should see before a spell of its own work (a
// real UART would be sending meanwhile).
void PumpHost();

// The program has nothing to do until the deadline unless a byte or a key
// comes: it sleeps until then, a descriptor turns ready or a pump's own
// deadline comes, but only when nothing is pending anywhere inside the
// machine (received bytes, interrupts, keys). Then pumps and delivers as a
// wait window does. A polling loop that knows what it waits for calls this
// once per turn that found nothing.
// True when it slept to the deadline.
bool IdleUntil(std::chrono::steady_clock::time_point deadline);

// Blocks until a pump's descriptor is ready, the earliest pump deadline
// comes or the timeout passes, after giving the pumps their BeforeIdle
// call. Used by WaitWindow. True when the wait ran to its time (no
// descriptor turned ready and no signal came).
bool IdleWait(int timeout_ms);

// Whether a paced device may run ahead of the clock now, by its own bound
// (a UART: four FIFO-loads of line time, at most 20 ms), rather than leave
// its next byte for a later wake: only in the turn of the pumps and of the
// interrupts they raise that follows an idle wait which ran to its time, so
// that nothing from outside (a caller's byte, a key) is waiting, and what
// the device does early goes to the host in one piece. The program sees its
// device's own time as ever (each byte its character time, each interrupt
// at its byte); only the host's clock is behind it, by less than the bound.
inline bool MayRunAhead();

// While one lives, paced devices may run ahead (see MayRunAhead): the
// machine holds one over the turn after an idle wait that ran to its time.
class RunAheadTurn {
  public:
    RunAheadTurn();
    ~RunAheadTurn();
    RunAheadTurn(const RunAheadTurn&) = delete;
    RunAheadTurn& operator=(const RunAheadTurn&) = delete;

  private:
    bool previous_;
};

// Wait windows so far; a device that hands the program work a piece at a
// time counts its turns in them.
std::uint64_t WaitWindows();

// Counts of what the machine did; for tests and benchmarks.
struct MachineCounters {
    std::uint64_t interrupts_delivered = 0;
    std::uint64_t idle_waits = 0;
};
MachineCounters Counters();

// ---- BIOS tick count ---------------------------------------------------

constexpr std::uint32_t kTicksPerDay = 0x1800B0;  // 1573040

// The count at 0040:006Ch: ticks since local midnight (1193180/65536 a
// second), taken from the DOS clock at the moment it is read and back to 0
// at midnight. A wait window.
std::uint32_t BiosTicks();
// The same count without the wait window, for host bridges that need the
// time from inside a pump.
std::uint32_t BiosTicksNow();
// IdleUntil the count has moved on by ticks; on a clock that does not run by
// itself (a test's), a plain wait window.
void IdleTicks(std::uint32_t ticks);

// ---- Model byte and INT 15h C0h ----------------------------------------

// The machine's identity as the BIOS reports it.
struct MachineModel {
    std::uint8_t model_byte = 0xFC;  // F000:FFFEh
    bool has_config_service = true;  // INT 15h C0h answers
    std::uint8_t config_model = 0xFC;
    std::uint8_t config_submodel = 0x01;
};
MachineModel AtModel();   // a PC/AT: FCh, submodel 01h
MachineModel Ps2Model();  // a PS/2 Model 50: FCh, submodel 04h

void SetMachineModel(const MachineModel& model);
std::uint8_t ModelByte();
// INT 15h service C0h: on success (carry clear) points table at the
// system-configuration table (bytes 0-1 its length, 2 model, 3 submodel,
// 4 BIOS revision, 5 feature byte) and returns true; on failure leaves
// table alone and returns false.
bool SystemConfiguration(const std::uint8_t** table);

// ---- Heap arena --------------------------------------------------------

constexpr std::size_t kDefaultHeapBytes = 655360;
// The largest budget BRL_HEAP takes: far beyond any PC the door was made
// for, and still a count the status line's free memory can show.
constexpr std::size_t kMaxHeapBytes = 4294967295u;

// Allocates from the arena; null when the budget would be exceeded.
void* HeapAllocate(std::size_t bytes);
void HeapFree(void* block);
std::size_t HeapFreeBytes();
void SetHeapBudget(std::size_t bytes);

// ---- Whole machine -----------------------------------------------------

// Puts the machine in its power-on state: interrupt flag on, vectors at the
// BIOS's dummy handler, no devices, masks B8h/FFh, AT model, default heap
// budget, no pumps. The settings BRL_MACHINE and BRL_HEAP are applied by
// ConfigureFromEnvironment.
void ResetMachine();
void ConfigureFromEnvironment();

// The handler every vector holds at power-on; it returns at once.
void DummyInterruptHandler();

// ---- Inline fast paths ---------------------------------------------------

namespace detail {

// The I/O bus is decoded in pages of 256 addresses. A page with no device
// attached is the shared empty page, whose every address is the open bus, so
// a decode never has to test for a missing page or device.
struct IoPage {
    IoDevice* device[256];
};

// Every address of it is the open bus (machine.cpp): it reads FFh and loses
// what is written.
extern IoPage g_empty_page;

// One 8259: request, in-service and mask registers, fully nested priority
// (line 0 highest), non-specific end of interrupt.
struct Pic {
    std::uint8_t irr = 0, isr = 0, imr = 0;
    std::uint8_t levels = 0;  // current level of each request line

    // Sets the line's level; true on a rising edge (a new request latched).
    bool SetLine(int line, bool high) {
        return SetBit(static_cast<std::uint8_t>(1u << line), high);
    }
    bool SetBit(std::uint8_t bit, bool high) {
        const bool rising = high && !(levels & bit);
        if (rising) irr |= bit;
        if (high)
            levels |= bit;
        else
            levels &= static_cast<std::uint8_t>(~bit);
        return rising;
    }
    // The line that would be acknowledged next, or -1: the highest-priority
    // line among those requesting and those in service, when it requests.
    int Pending() const {
        const unsigned ready = irr & static_cast<std::uint8_t>(~imr);
        const unsigned both = ready | isr;
        if (both == 0) return -1;
        const int line = __builtin_ctz(both);
        return (isr >> line) & 1 ? -1 : line;
    }
    void Acknowledge(int line) {
        const auto bit = static_cast<std::uint8_t>(1u << line);
        irr &= static_cast<std::uint8_t>(~bit);
        isr |= bit;
    }
    // Ends the highest-priority interrupt in service (the lowest set bit);
    // true when one was in service.
    bool EndOfInterrupt() {
        if (isr == 0) return false;
        isr &= static_cast<std::uint8_t>(isr - 1);
        return true;
    }
};

constexpr std::uint32_t kNoDirectBase = 0x10000;

struct Core {
    bool interrupt_flag = true;
    // Something that can make a request deliverable happened since the
    // controllers were last found with nothing to deliver (or last
    // acknowledged a request, which leaves nothing deliverable behind it): a
    // request latched, a mask written, an interrupt ended with a request
    // waiting. While it is clear, a window has nothing to deliver.
    bool requests_changed = false;
    // The slave's state (or line 2 of the master) changed since the
    // master's line 2 was last driven from the slave's output.
    bool cascade_changed = true;
    Pic master, slave;
    IoPage* io_pages[256];
    // A UART whose eight registers all sit at direct_base on the bus, so
    // that register accesses to it can skip the table and the virtual call
    // (InRegister, OutRegister in uart.h). kNoDirectBase, which no 16-bit
    // base equals, when there is none.
    std::uint32_t direct_base = kNoDirectBase;
    Uart* direct_uart = nullptr;
    bool run_ahead = false;  // see MayRunAhead
};
extern Core g_core;

void DeliverPending();
// Whether a window with the flag on would deliver something now; leaves the
// controllers as they are. For the debug checks of requests_changed.
bool Deliverable();

// The controllers' own ports (masks at 21h/A1h, commands at 20h/A0h). A
// write that reaches them is decided inline in Out, so that an end of
// interrupt costs no call.
class PicPorts final : public IoDevice {
  public:
    std::uint8_t IoRead(std::uint16_t port) override;
    void IoWrite(std::uint16_t port, std::uint8_t value) override;
    void Write(std::uint16_t port, std::uint8_t value) {
        Core& c = g_core;
        switch (port) {
            case kMasterMask:
                c.master.imr = value;
                c.requests_changed = true;
                break;
            case kSlaveMask:
                c.slave.imr = value;
                c.requests_changed = true;
                c.cascade_changed = true;
                break;
            case kMasterCommand:
                // Ending an interrupt lets a waiting request through; with
                // none waiting (the cascade included) there is nothing new.
                if (value == 0x20 && c.master.EndOfInterrupt() &&
                    ((c.master.irr & static_cast<std::uint8_t>(~c.master.imr)) != 0 ||
                     c.cascade_changed))
                    c.requests_changed = true;
                break;
            case kSlaveCommand:
                if (value == 0x20 && c.slave.EndOfInterrupt()) {
                    c.requests_changed = true;
                    c.cascade_changed = true;
                }
                break;
        }
    }
};
extern PicPorts g_pic_ports;

// A plugged UART offers itself for direct access, and withdraws before it
// leaves the bus. Of the UARTs on offer, the one offered last whose eight
// addresses all still lead to it is the direct one; the bus checks again
// after every attach and detach.
void OfferDirectUart(Uart* uart);
void WithdrawDirectUart(Uart* uart);

inline IoDevice* DeviceAt(std::uint16_t port) {
    return g_core.io_pages[port >> 8]->device[port & 0xFF];
}

// The table and the device's virtual call, out of line, for the accesses
// that mostly go a shorter way (InRegister, OutRegister): their callers then
// carry nothing for the rare case. No interrupt window.
[[gnu::noinline]] std::uint8_t ReadThroughTable(std::uint16_t port);
[[gnu::noinline]] void WriteThroughTable(std::uint16_t port, std::uint8_t value);

}  // namespace detail

inline void InterruptWindow() {
    assert(!detail::g_core.interrupt_flag || detail::g_core.requests_changed ||
           !detail::Deliverable());
    if (detail::g_core.interrupt_flag && detail::g_core.requests_changed) detail::DeliverPending();
}

inline bool DisableInterrupts() {
    const bool previous = detail::g_core.interrupt_flag;
    detail::g_core.interrupt_flag = false;
    return previous;
}

inline void RestoreInterrupts(bool previous) {
    detail::g_core.interrupt_flag = previous;
    if (previous) InterruptWindow();
}

inline void EnableInterrupts() {
    RestoreInterrupts(true);
}

inline bool InterruptsEnabled() {
    return detail::g_core.interrupt_flag;
}

inline bool MayRunAhead() {
    return detail::g_core.run_ahead;
}

inline RunAheadTurn::RunAheadTurn() : previous_(detail::g_core.run_ahead) {
    detail::g_core.run_ahead = true;
}

inline RunAheadTurn::~RunAheadTurn() {
    detail::g_core.run_ahead = previous_;
}

// A request line decoded once, for a device that drives it again and again:
// the controller it enters, its bit there, and whether it is the cascade
// (master line 2) or a slave's line. SetIrqPin then does what SetIrqLine
// does for that line.
struct IrqPin {
    detail::Pic* pic = nullptr;  // null for a line outside 0..15
    std::uint8_t bit = 0;
    bool cascade = false;
};

inline IrqPin DecodeIrqPin(int irq) {
    if (irq < 0 || irq > 15) return {};
    detail::Core& core = detail::g_core;
    return {irq < 8 ? &core.master : &core.slave, static_cast<std::uint8_t>(1u << (irq & 7)),
            irq >= 8 || irq == 2};
}

// The pin must name a line of the controllers (pic not null).
inline void SetIrqPin(const IrqPin& pin, bool high) {
    detail::Core& core = detail::g_core;
    assert(pin.pic != nullptr);
    // Line 2 of the master is the slave's output; whoever drives it, the
    // cascade is looked at again before the next acknowledgement.
    if (pin.cascade) core.cascade_changed = true;
    if (pin.pic->SetBit(pin.bit, high)) core.requests_changed = true;
}

inline void SetIrqLine(int irq, bool high) {
    if (irq < 0 || irq > 15) return;
    SetIrqPin(DecodeIrqPin(irq), high);
}

inline std::uint8_t In(std::uint16_t port) {
    const std::uint8_t value = detail::DeviceAt(port)->IoRead(port);
    InterruptWindow();
    return value;
}

namespace detail {
// The write of Out, without its window.
inline void WritePort(std::uint16_t port, std::uint8_t value) {
    IoDevice* device = DeviceAt(port);
    if (device == &g_pic_ports)
        g_pic_ports.Write(port, value);
    else
        device->IoWrite(port, value);
}
}  // namespace detail

// With the flag off (an interrupt service ending its interrupt) the window
// after the write could deliver nothing.
inline void OutFlagOff(std::uint16_t port, std::uint8_t value) {
    assert(!InterruptsEnabled());
    detail::WritePort(port, value);
}

inline void Out(std::uint16_t port, std::uint8_t value) {
    detail::WritePort(port, value);
    InterruptWindow();
}

}  // namespace pc
