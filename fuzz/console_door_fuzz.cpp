// What the door takes from a watcher on its node's socket: packets of any
// bytes, from a watcher that has attached or not yet. Only the watch request
// (its type byte alone) attaches, keys come only from an attached watcher and
// never more than the message holds, each word as it was sent, and anything
// else ends the connection.
//
// The input is the packets one after another, each a length byte and that
// many bytes (a length of 0FFh takes the rest of the input).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/console/console_protocol.h"

namespace {

namespace protocol = console::protocol;
using Kind = protocol::FromWatcher::Kind;

void Check(const std::string& packet, bool attached) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(packet.data());
    const std::size_t size = packet.size();
    const protocol::FromWatcher m = protocol::DecodeFromWatcher(data, size, attached);
    const bool watch = size == 1 && data[0] == static_cast<std::uint8_t>(protocol::Type::kWatch);
    FUZZ_FAIL_IF((m.kind == Kind::kWatch) != watch);
    if (m.kind != Kind::kKeys) {
        FUZZ_FAIL_IF(!m.keys.empty());
        return;
    }
    // Keys: from an attached watcher, a count and exactly that many words.
    FUZZ_FAIL_IF(!attached || size < 2 ||
                 data[0] != static_cast<std::uint8_t>(protocol::Type::kKeys));
    FUZZ_FAIL_IF(m.keys.size() > protocol::kMaxKeysPerMessage || m.keys.size() > (size - 2) / 2 ||
                 m.keys.size() != data[1] || size != 2 + 2 * m.keys.size());
    for (std::size_t i = 0; i < m.keys.size(); ++i)
        FUZZ_FAIL_IF(m.keys[i] != (data[2 + 2 * i] | data[3 + 2 * i] << 8));
    // The message is the one the watcher's own encoder makes of those keys.
    const std::vector<std::uint8_t> again = protocol::EncodeKeys(m.keys);
    FUZZ_FAIL_IF(std::string(again.begin(), again.end()) != packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    bool attached = false;
    while (!in.Empty()) {
        const std::uint8_t n = in.Byte();
        const std::string packet = n == 0xFF ? in.Rest() : in.Bytes(n);
        Check(packet, attached);
        const auto m = protocol::DecodeFromWatcher(
            reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(), attached);
        // As the door does: a watch request attaches; out of turn, the
        // connection ends, and the next packet is a new watcher's.
        if (m.kind == Kind::kWatch) attached = true;
        if (m.kind == Kind::kOutOfTurn) attached = false;
    }
    return 0;
}
