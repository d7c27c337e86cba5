/*
 * Keeps the table of base address, IRQ and vector for each COM port, and probes a base address to
 * tell which kind of UART answers there. PortDefaults starts as a copy of constant values;
 * AssignPortResources changes single fields of it, while ApplyPs2Mode replaces a whole COM3 or
 * COM4 entry and so overwrites what was assigned to it earlier. The probes take only a base
 * address and work on the UART's registers directly, without touching the table.
 */
#include "serial/uart_detect.h"

#include "platform/pc/machine.h"
#include "platform/pc/uart_registers.h"
#include "serial/serial_status.h"

namespace serial {

using namespace pc::uart_map;

namespace {
constexpr std::array<PortResources, kComPortCount> kStartDefaults{{
    {0x3F8, 4, 0x0C},
    {0x2F8, 3, 0x0B},
    {0x3E8, 4, 0x0C},
    {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B},
    {0x4228, 3, 0x0B},
    {0x5220, 3, 0x0B},
    {0x5228, 3, 0x0B},
}};

// FIFO control values.
constexpr std::uint8_t kFifoOff = 0x00;
constexpr std::uint8_t kFifoOnLevel14 = kFcrEnable | kFcrTrigger14;

std::uint8_t Reg(std::uint16_t base, std::uint16_t offset) {
    return pc::In(static_cast<std::uint16_t>(base + offset));
}
void SetReg(std::uint16_t base, std::uint16_t offset, std::uint8_t value) {
    pc::Out(static_cast<std::uint16_t>(base + offset), value);
}
}  // namespace

std::array<PortResources, kComPortCount> PortDefaults = kStartDefaults;
const std::array<PortResources, 2> kPs2Com34{{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};
const std::array<PortResources, 2> kAtCom34{{{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}}};
std::uint8_t Ps2Mode = kDefaultPs2Mode;

void ResetPortDefaults() {
    PortDefaults = kStartDefaults;
}

void ApplyPs2Mode(std::uint8_t index) {
    if (index != 2 && index != 3) return;
    // Stays null only on the path that returns, so the copy below has a set to read. Index 3
    // (COM4) takes element 3 - 2 = 1.
    const std::array<PortResources, 2>* set = nullptr;
    switch (Ps2Mode) {
        case 0:
            set = &kPs2Com34;
            break;
        case 1:
            set = &kAtCom34;
            break;
        case 2:
            set = IsPs2Machine() ? &kPs2Com34 : &kAtCom34;
            break;
        default:
            return;
    }
    PortDefaults[index] = (*set)[index - 2];
}

void AssignPortResources(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                         std::uint8_t vector) {
    SerialStatus = 0;
    // The table has eight entries; anything else would write past it.
    if (index >= kComPortCount) return;
    PortResources& entry = PortDefaults[index];
    // Zero means "keep", so a field cannot be set to 0 here: (2, 0x3E8, 0, 0) moves COM3's base
    // and leaves its IRQ and vector.
    if (base != 0) entry.Base = base;
    if (irq != 0) entry.Irq = irq;
    if (vector != 0) entry.Vector = vector;
}

bool IsPs2Machine() {
    if (pc::ModelByte() > 0xFC) return false;
    const std::uint8_t* table = nullptr;
    if (!pc::SystemConfiguration(&table) || table == nullptr) return false;
    // The table opens with a two-byte length, so model and submodel sit at offsets 2 and 3. Model
    // FCh with submodel 4 passes the last test, with submodel 1 it does not; F8h passes with any
    // submodel below 80h.
    std::uint8_t model = table[2];
    std::uint8_t submodel = table[3];
    if (submodel & 0x80) return false;
    return model < 0xFC || (model == 0xFC && submodel > 3);
}

bool UartLooksSane(std::uint16_t base) {
    // Reads only. An address where nothing answers typically reads FFh, which fails the first
    // test.
    return (Reg(base, kRegInterruptEnable) & 0xF0) == 0 &&
           (Reg(base, kRegInterruptId) & 0x30) == 0 && (Reg(base, kRegModemControl) & 0xE0) == 0;
}

bool UartResponds(std::uint16_t base) {
    std::uint8_t saved = Reg(base, kRegInterruptEnable);
    SetReg(base, kRegInterruptEnable, 0);
    std::uint8_t readback = Reg(base, kRegInterruptEnable);
    // Put back before the verdict, whatever was read.
    SetReg(base, kRegInterruptEnable, saved);
    return readback == 0;
}

std::uint8_t ClassifyUart(std::uint16_t base, bool with_checks) {
    // The read-only test comes first, so an address that fails it is never written to.
    if (with_checks && (!UartLooksSane(base) || !UartResponds(base))) return kNoUart;

    std::uint8_t scratch = Reg(base, kRegScratch);
    SetReg(base, kRegScratch, 0xF0);
    if (Reg(base, kRegScratch) != 0xF0) return kUart8250B;
    SetReg(base, kRegScratch, scratch);

    std::uint8_t before = Reg(base, kRegInterruptId);
    // Offset 2 is interrupt identification when read and FIFO control when written, so this write
    // turns the FIFO on and the next read shows whether it took.
    SetReg(base, kRegInterruptId, kFifoOnLevel14);
    std::uint8_t after = Reg(base, kRegInterruptId);
    // Switched off again only if it was not already on before the probe.
    if ((before & kIirFifoBits) != kIirFifoBits) {
        SetReg(base, kRegInterruptId, kFcrEnable);
        SetReg(base, kRegInterruptId, kFifoOff);
    }
    switch (after & kIirFifoBits) {
        case kIirFifoWorking:
            return kUart16550A;
        case kIirFifoUnusable:
            return kUart16550;
        default:
            // 40h alone is no value of this family: treat it as no working
            // FIFO, like 00h.
            return kUart16450;
    }
}

void SetUartFifo(std::uint16_t base, bool on, std::uint8_t level) {
    // The enable bit goes first because a 16550 ignores the other FIFO control bits while it is
    // clear.
    SetReg(base, kRegInterruptId, kFcrEnable);
    std::uint8_t control = kFifoOff;
    if (on) {
        // Rounds down to a level the chip offers: 10 gives 8, and 0 gives 1.
        const std::uint8_t trigger = level < 4    ? kFcrTrigger1
                                     : level < 8  ? kFcrTrigger4
                                     : level < 14 ? kFcrTrigger8
                                                  : kFcrTrigger14;
        control = kFcrEnable | trigger;
    }
    SetReg(base, kRegInterruptId, control);
}

}  // namespace serial
