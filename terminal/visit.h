// What the output to the caller and to the local screen knows of the visit
// in progress, and all it knows of the door: the caller's port, the
// emulation, the capture file, the tracked output position and a few flags
// of the caller's records. The door's state is the visit and is attached
// before the program starts. Until a visit is attached the output has no
// caller (nothing is sent or captured) and a pause in coded text goes on at
// once.
#pragma once

#include <cassert>
#include <cstdint>

#include "platform/dos/files.h"
#include "platform/dos/text.h"

namespace serial {
struct ComPort;
}

namespace terminal {

struct Visit {
    serial::ComPort* Port = nullptr;        // null while none is open; always null in local mode
    dos::Text Emulation;                    // "ANS" or "ASC"
    std::uint8_t ScreenBottom = 25;         // last row of the local screen
    std::uint8_t CursorX = 1, CursorY = 1;  // the tracked output position, screen coordinates
    // The capture file, open exactly while capture is on. CaptureName is the
    // DOS name it was opened under, for the failure report.
    dos::TextWriter CaptureFile;
    dos::Text CaptureName;

    // The bytes that hold LocalMode and CaptureOn, for a visit whose records
    // keep each flag as one byte (0 off): the output, which asks both for
    // every character, then reads them there. While null it asks LocalMode
    // and CaptureOn.
    const std::uint8_t* LocalModeByte = nullptr;
    const std::uint8_t* CaptureOnByte = nullptr;

    virtual ~Visit() = default;

    // The caller's flags as the visit's records hold them.
    virtual bool LocalMode() const { return false; }
    virtual bool CaptureOn() const { return false; }
    virtual bool StatusLinesShown() const { return false; }
    virtual bool NoLocalColour() const { return false; }

    // LocalMode and CaptureOn, read from their bytes where the visit points
    // at them.
    bool LocalModeNow() const {
        const bool on = LocalModeByte != nullptr ? *LocalModeByte != 0 : LocalMode();
        assert(on == LocalMode());
        return on;
    }
    bool CaptureOnNow() const {
        const bool on = CaptureOnByte != nullptr ? *CaptureOnByte != 0 : CaptureOn();
        assert(on == CaptureOn());
        return on;
    }

    // The pause byte of coded text: waits until the caller or the sysop
    // lets the text go on.
    virtual void Pause() {}
};

namespace detail {
extern Visit* attached_visit;
}

// The visit the output works for. Asked for each character shown, so it is
// inline.
inline Visit& CurrentVisit() {
    return *detail::attached_visit;
}
void AttachVisit(Visit& visit);

}  // namespace terminal
