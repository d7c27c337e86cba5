// The telnet layer in both directions, with the caller's bytes and the
// door's arriving in pieces of any size and in any order.
//
// From the caller: whatever the split, the door gets the same bytes as when
// the whole stream comes in one piece. Towards the caller: a telnet client
// decodes exactly what the door sent (leaving aside NUL bytes, which a bare
// CR gains on a line without binary transmission).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// libtelnet.h needs size_t before it.
#include <libtelnet.h>

#include "fuzz/fuzz_support.h"
#include "platform/lines/telnet_layer.h"
#include "platform/pc/uart_memory_line.h"

namespace {

using pc::LineBackend;

// What the door receives, a break shown as the two bytes 0, 1.
void TakeReceived(lines::TelnetLayer& telnet, std::string& got, std::size_t max) {
    std::uint8_t bytes[512], errors[512] = {};
    if (max > sizeof bytes) max = sizeof bytes;
    std::size_t n = telnet.Receive(bytes, errors, max);
    if (n > max) __builtin_trap();
    for (std::size_t i = 0; i < n; ++i) {
        if (errors[i] & ~LineBackend::kBreak) __builtin_trap();
        got.push_back(static_cast<char>(bytes[i]));
        if (errors[i])
            got.push_back('\1');
        else if (bytes[i] == 0)
            got.push_back('\0');
    }
}

// A caller's telnet client that only listens.
struct Client {
    Client() { telnet = telnet_init(nullptr, &Client::OnEvent, 0, this); }
    ~Client() { telnet_free(telnet); }
    static void OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
        if (ev->type == TELNET_EV_DATA)
            static_cast<Client*>(self)->data.append(ev->data.buffer, ev->data.size);
    }
    void Feed(const std::string& bytes) {
        if (!bytes.empty()) telnet_recv(telnet, bytes.data(), bytes.size());
    }
    telnet_t* telnet;
    std::string data;
};

// Without NUL bytes: a bare CR goes out as CR NUL while binary transmission
// is off, and which CR was bare depends on how the door's bytes were cut.
std::string WithoutNul(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\0') out.push_back(c);
    return out;
}

// Everything of a stream that arrives whole.
std::string DecodeWhole(const std::string& stream) {
    auto inner = std::make_unique<pc::MemoryLine>();
    pc::MemoryLine* wire = inner.get();
    lines::TelnetLayer telnet(std::move(inner));
    wire->PushReceived(stream);
    std::string got;
    for (int quiet = 0; quiet < 3;) {
        std::size_t before = got.size();
        telnet.Pump();
        TakeReceived(telnet, got, 512);
        wire->TakeSent();
        quiet = got.size() == before && wire->ReceivedWaiting() == 0 ? quiet + 1 : 0;
    }
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    auto inner = std::make_unique<pc::MemoryLine>();
    pc::MemoryLine* wire = inner.get();
    std::string from_caller, door_got, door_sent;
    Client client;
    {
        lines::TelnetLayer telnet(std::move(inner));
        while (!in.Empty()) {
            std::uint8_t op = in.Byte();
            std::size_t n = 1 + (op >> 3);
            switch (op & 7) {
                case 0:
                case 1: {  // the caller sends a piece
                    std::string piece = in.Bytes(n);
                    from_caller += piece;
                    wire->PushReceived(piece);
                    break;
                }
                case 2: {  // the door sends a piece, as far as the line takes it
                    std::string piece = in.Bytes(n);
                    for (char c : piece) {
                        if (!telnet.CanSend()) break;
                        telnet.Send(static_cast<std::uint8_t>(c));
                        door_sent.push_back(c);
                    }
                    break;
                }
                case 3:
                    telnet.Pump();
                    break;
                case 4:
                    TakeReceived(telnet, door_got, n);
                    break;
                case 5:  // the caller stops reading, or reads again
                    if (op & 8)
                        wire->SetSendLimit(op >> 4);
                    else
                        wire->ClearSendLimit();
                    break;
                case 6:
                    client.Feed(wire->TakeSent());
                    break;
                case 7:
                    telnet.FlushToInner();
                    break;
            }
        }
        // The caller reads everything: all that waits goes both ways.
        wire->ClearSendLimit();
        for (int quiet = 0; quiet < 3;) {
            std::size_t before = door_got.size() + client.data.size();
            telnet.Pump();
            telnet.FlushToInner();
            TakeReceived(telnet, door_got, 512);
            client.Feed(wire->TakeSent());
            bool idle =
                door_got.size() + client.data.size() == before && wire->ReceivedWaiting() == 0;
            quiet = idle ? quiet + 1 : 0;
        }
    }
    if (door_got != DecodeWhole(from_caller)) __builtin_trap();
    if (WithoutNul(client.data) != WithoutNul(door_sent)) __builtin_trap();
    return 0;
}
