// The caller's character set layer in both directions, with the caller's
// bytes and the door's arriving in pieces of any size, a line that stops
// taking bytes, and (for charset=auto) time passing.
//
// The first input byte chooses utf8 or auto. With utf8: whatever the split,
// the door gets the same bytes as when the caller's stream comes in one piece,
// and what went to the caller decodes back to exactly what the door sent.
// With auto: the door's bytes go out only after the question (and its wipe,
// once asked), translated in the set that was chosen, also when the door
// holds the caller's input for a while. Both: a read never gives more than
// asked for.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dos/cp437.h"
#include "platform/lines/charset_layer.h"
#include "platform/lines/line_fd.h"
#include "platform/pc/uart_memory_line.h"

namespace {

using lines::CharsetLayer;
using lines::LineCharset;
using Clock = std::chrono::steady_clock;

struct Rig {
    explicit Rig(LineCharset charset, Clock::time_point* now) {
        auto inner = std::make_unique<pc::MemoryLine>();
        wire = inner.get();
        layer = std::make_unique<CharsetLayer>(std::move(inner), charset, [now] { return *now; });
    }
    pc::MemoryLine* wire;
    std::unique_ptr<CharsetLayer> layer;
};

void TakeReceived(CharsetLayer& layer, std::string& got, std::size_t max) {
    std::uint8_t bytes[512], errors[512] = {};
    if (max > sizeof bytes) max = sizeof bytes;
    const std::size_t n = layer.Receive(bytes, errors, max);
    if (n > max) __builtin_trap();
    for (std::size_t i = 0; i < n; ++i) {
        if (errors[i]) __builtin_trap();  // nothing arrived damaged
        got.push_back(static_cast<char>(bytes[i]));
    }
}

// The door's bytes as a line in the given set carries them.
std::string Translated(const std::string& door, LineCharset charset) {
    if (charset != LineCharset::kUtf8) return door;
    std::string out;
    for (char c : door) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80)
            out.push_back(c);
        else
            out += dos::Cp437Utf8(b);
    }
    return out;
}

// Everything of a caller's stream that arrives whole.
std::string DecodeWhole(const std::string& stream) {
    Clock::time_point now{};
    Rig rig(LineCharset::kUtf8, &now);
    rig.wire->PushReceived(stream);
    std::string got;
    for (std::size_t before = 1; before != got.size() || rig.wire->ReceivedWaiting() > 0;) {
        before = got.size();
        rig.layer->Pump();
        TakeReceived(*rig.layer, got, 512);
    }
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const LineCharset charset = in.Byte() & 1 ? LineCharset::kAuto : LineCharset::kUtf8;
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    Rig rig(charset, &now);
    std::string from_caller, door_got, door_sent, line;
    bool asked = false;
    while (!in.Empty()) {
        const std::uint8_t op = in.Byte();
        const std::size_t n = 1 + (op >> 3);
        switch (op & 7) {
            case 0:
            case 1: {  // the caller sends a piece
                const std::string piece = in.Bytes(n);
                from_caller += piece;
                rig.wire->PushReceived(piece);
                break;
            }
            case 2:  // the door sends a piece, as far as the line takes it
                for (char c : in.Bytes(n)) {
                    asked |= charset == LineCharset::kAuto;
                    if (!rig.layer->CanSend()) break;
                    rig.layer->Send(static_cast<std::uint8_t>(c));
                    door_sent.push_back(c);
                }
                break;
            case 3:
                rig.layer->Pump();
                break;
            case 4:
                TakeReceived(*rig.layer, door_got, n);
                break;
            case 5:  // the caller stops reading, or reads again
                if (op & 8)
                    rig.wire->SetSendLimit(op >> 4);
                else
                    rig.wire->ClearSendLimit();
                break;
            case 6:
                line += rig.wire->TakeSent();
                break;
            case 7:  // time passes while the terminal is asked, the door
                     // holding the caller's input or letting it go meanwhile
                if (charset == LineCharset::kAuto) now += std::chrono::milliseconds(40 * n);
                if (op & 8) lines::HoldCallerInput(!lines::CallerInputHeld());
                break;
        }
    }
    // Everything waiting goes both ways.
    lines::HoldCallerInput(false);
    rig.wire->ClearSendLimit();
    rig.layer->FlushToInner();
    for (std::size_t before = 1; before != door_got.size() || rig.wire->ReceivedWaiting() > 0;) {
        before = door_got.size();
        rig.layer->Pump();
        TakeReceived(*rig.layer, door_got, 512);
    }
    line += rig.wire->TakeSent();
    const LineCharset chosen = rig.layer->Current();
    if (chosen == LineCharset::kAuto) __builtin_trap();  // the flush ends any question
    // Once asked (the line always has a carrier here), the question and
    // its wipe come first, whether an answer, the time or the flush ended it.
    const std::string expected =
        asked ? std::string(CharsetLayer::kProbe) + std::string(CharsetLayer::kWipe) : "";
    if (charset == LineCharset::kUtf8) {
        if (door_got != DecodeWhole(from_caller)) __builtin_trap();
        // The caller's terminal reads back exactly the door's bytes.
        Rig back(LineCharset::kUtf8, &now);
        back.wire->PushReceived(line);
        std::string decoded;
        for (std::size_t before = 1; before != decoded.size();) {
            before = decoded.size();
            TakeReceived(*back.layer, decoded, 512);
        }
        if (decoded != door_sent) __builtin_trap();
    } else if (line != expected + Translated(door_sent, chosen)) {
        __builtin_trap();
    }
    return 0;
}
