#include "platform/lines/line_rfc2217.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/lines/com_ports.h"
#include "platform/lines/rfc2217_protocol.h"
#include "platform/pc/machine.h"
#include "tests/lines/line_harness.h"

namespace {

using namespace lines_test;
using namespace std::string_literals;
using lines::rfc2217::ComPortClient;
using lines::rfc2217::ServerMessage;
using State = ComPortClient::State;
using Clock = ComPortClient::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint8_t kDo = 253, kDont = 254;

std::string Msg(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

ServerMessage Decode(const std::string& m) {
    return lines::rfc2217::DecodeServerMessage(reinterpret_cast<const std::uint8_t*>(m.data()),
                                               m.size());
}

// Every server message the client acts on, and the short or unknown ones it
// leaves alone (the decoder reads nothing past what it was given: the
// sanitizer build would say so).
TEST(Rfc2217Decoding, ServerMessages) {
    using K = ServerMessage::Kind;
    const struct {
        std::string message;
        K kind;
        int command;
        std::uint32_t value;
    } cases[] = {
        {Msg({107, 0xB0}), K::kModemState, 0, 0xB0},
        {Msg({106, 0x10}), K::kLineState, 0, 0x10},
        {Msg({108}), K::kSuspend, 0, 0},
        {Msg({109}), K::kResume, 0, 0},
        {Msg({101, 0x00, 0x00, 0x09, 0x60}), K::kAnswer, 1, 2400},
        {Msg({101, 0x00, 0x01, 0xC2, 0x00}), K::kAnswer, 1, 115200},
        {Msg({105, 9}), K::kAnswer, 5, 9},
        {Msg({112, 3}), K::kAnswer, 12, 3},
        {Msg({100}) + "ser2net", K::kAnswer, 0, 0},
        {"", K::kIgnored, 0, 0},
        {Msg({107}), K::kIgnored, 0, 0},
        {Msg({101, 0, 0, 9}), K::kIgnored, 0, 0},
        {Msg({105}), K::kIgnored, 0, 0},
        {Msg({7, 0xB0}), K::kIgnored, 0, 0},  // a client's command, not the server's
        {Msg({113, 1}), K::kIgnored, 0, 0},
        {Msg({255, 1}), K::kIgnored, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.message));
        const ServerMessage m = Decode(c.message);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.command, c.command);
        EXPECT_EQ(m.value, c.value);
    }
}

// The UART's divisor and line control as the port's settings: the rate a tty
// would take for the divisor, and the word.
TEST(Rfc2217Decoding, LineFormats) {
    const struct {
        std::uint16_t divisor;
        std::uint8_t lcr;
        std::uint32_t rate;
        int data, parity, stop;
    } cases[] = {
        {48, 0x03, 2400, 8, 1, 1},  {12, 0x03, 9600, 8, 1, 1}, {3, 0x03, 38400, 8, 1, 1},
        {1, 0x03, 115200, 8, 1, 1}, {2, 0x03, 57600, 8, 1, 1}, {1047, 0x03, 110, 8, 1, 1},
        {12, 0x1A, 9600, 7, 3, 1},  {12, 0x0A, 9600, 7, 2, 1}, {12, 0x2B, 9600, 8, 4, 1},
        {12, 0x3B, 9600, 8, 5, 1},  {12, 0x07, 9600, 8, 1, 2}, {12, 0x04, 9600, 5, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.divisor << "/" << int(c.lcr));
        const auto f = lines::rfc2217::FormatFor(c.divisor, c.lcr);
        EXPECT_EQ(f.rate, c.rate);
        EXPECT_EQ(f.data_size, c.data);
        EXPECT_EQ(f.parity, c.parity);
        EXPECT_EQ(f.stop_size, c.stop);
    }
}

class Rfc2217Client : public ::testing::Test {
  protected:
    void SetUp() override { client.Start(t0); }
    std::vector<std::string> Sent() { return client.TakeMessages(); }
    void Hear(const std::string& m, Clock::time_point at) {
        client.Received(reinterpret_cast<const std::uint8_t*>(m.data()), m.size(), at);
    }

    Clock::time_point t0 = Clock::time_point() + seconds(1000);
    ComPortClient client;
};

// What the UART set before the server agreed goes out at once when it does,
// the masks first; after that only what changes.
TEST_F(Rfc2217Client, WishesWaitForTheServersAgreementThenChangesGoOut) {
    client.SetFormat(12, 0x03);
    client.SetOutputs(true, true);
    client.SetFormat(48, 0x03);  // the drop file's 2400 bps
    EXPECT_TRUE(Sent().empty()) << "nothing before the server agreed";
    client.ServerSaid(kDo, t0 + milliseconds(20));
    EXPECT_EQ(client.Current(), State::kOn);
    const std::vector<std::string> first = {
        Msg({11, 0xFB}), Msg({10, 0x10}), Msg({1, 0, 0, 0x09, 0x60}),
        Msg({2, 8}),     Msg({3, 1}),     Msg({4, 1}),
        Msg({5, 8}),     Msg({5, 11}),
    };
    EXPECT_EQ(Sent(), first);
    client.SetFormat(48, 0x03);
    client.SetOutputs(true, true);
    EXPECT_TRUE(Sent().empty()) << "nothing changed";
    client.SetOutputs(false, true);  // DTR dropped
    client.SetFormat(48, 0x1A);      // 7E1
    client.Purge(true, false);
    client.Purge(true, true);
    const std::vector<std::string> changes = {Msg({5, 9}), Msg({2, 7}), Msg({3, 3}), Msg({12, 1}),
                                              Msg({12, 3})};
    EXPECT_EQ(Sent(), changes);
    EXPECT_EQ(client.ModemLines(), 0xB0) << "a connected line until the server tells";
}

// A server that refuses the option, or never answers, leaves a plain line
// whose lines stay those of a connected one; nothing of the option is sent.
TEST_F(Rfc2217Client, RefusedOrUnansweredLeavesAPlainLine) {
    client.SetOutputs(true, true);
    client.ServerSaid(kDont, t0 + milliseconds(5));
    EXPECT_EQ(client.Current(), State::kRefused);
    client.SetFormat(12, 3);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(client.NextDeadline(), Clock::time_point::max());

    ComPortClient quiet;
    quiet.Start(t0);
    EXPECT_EQ(quiet.NextDeadline(), t0 + ComPortClient::kAnswerWithin);
    quiet.Tick(t0 + ComPortClient::kAnswerWithin - milliseconds(1));
    EXPECT_EQ(quiet.Current(), State::kAsking);
    quiet.Tick(t0 + ComPortClient::kAnswerWithin);
    EXPECT_EQ(quiet.Current(), State::kNoAnswer);
    quiet.ServerSaid(kDo, t0 + seconds(6));  // too late: the line is plain by now
    EXPECT_EQ(quiet.Current(), State::kNoAnswer);
    EXPECT_TRUE(quiet.TakeMessages().empty());
    EXPECT_EQ(quiet.ModemLines(), 0xB0);
}

// A server that goes quiet is asked for its rate; one that stays quiet is
// gone, which is the carrier lost. Any word from it puts the count back.
TEST_F(Rfc2217Client, ASilentServerIsAskedThenCountsAsCarrierLost) {
    client.ServerSaid(kDo, t0);
    Sent();
    const auto quiet = ComPortClient::kQuietBefore;
    EXPECT_EQ(client.NextDeadline(), t0 + quiet);
    client.Tick(t0 + quiet);
    EXPECT_EQ(Sent(), std::vector<std::string>{Msg({1, 0, 0, 0, 0})});
    Hear(Msg({101, 0, 0, 0x25, 0x80}), t0 + quiet + seconds(1));  // 9600
    client.Tick(t0 + 2 * quiet);
    EXPECT_EQ(client.Current(), State::kOn);
    EXPECT_TRUE(Sent().empty()) << "answered a second ago: not asked again yet";
    const auto heard = t0 + quiet + seconds(1);
    client.Tick(heard + quiet);
    EXPECT_EQ(Sent().size(), 1u);
    const std::uint32_t moved = *client.Moved();
    EXPECT_EQ(client.NextDeadline(), heard + 2 * quiet);
    client.Tick(heard + 2 * quiet);
    EXPECT_EQ(client.Current(), State::kSilent);
    EXPECT_NE(*client.Moved(), moved);
    EXPECT_EQ(client.ModemLines() & lines::rfc2217::kDcd, 0);
}

// The modem state byte is the MSR's: once the server has shown a carrier,
// its levels reach the UART, and a change the levels no longer show (a carrier that went and came
// back, a ring that stopped) is shown as one step the other way first.
TEST_F(Rfc2217Client, ModemStateReachesTheLinesWithChangesBetweenNotifications) {
    client.ServerSaid(kDo, t0);
    const struct {
        int state;
        std::vector<int> steps;
    } cases[] = {
        {0x00, {0xB0}},  // no carrier yet: a line without modem lines
        {0x30, {0xB0}},       {0xB0, {0xB0}}, {0x38, {0x30}},  // carrier lost (DCD off, delta DCD)
        {0xB8, {0xB0}},                                        // and back
        {0xB8, {0x30, 0xB0}},  // lost and back between two notifications
        {0xB4, {0xF0, 0xB0}},  // a ring that began and ended
        {0xF0, {0xF0}},        // ringing
        {0xB4, {0xB0}},        // its trailing edge seen
        {0x91, {0xA0, 0x90}},  // DSR off, and CTS flickered (delta CTS, same level)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Hear(Msg({107, c.state}), t0 + seconds(1));
        for (int step : c.steps) EXPECT_EQ(client.ModemLines(), step);
        EXPECT_EQ(client.ModemLines(), c.steps.back()) << "stays at the last";
    }
    Hear(Msg({107, 0x91}), t0 + seconds(1));
    EXPECT_EQ(client.ModemLines(), 0x80);
    EXPECT_EQ(client.ModemLines(), 0x90);
}

// A break lasts at least a character time at the line's rate however soon
// the UART ends it; meanwhile no data may overtake its end.
TEST_F(Rfc2217Client, ABreakIsHeldForACharacterTime) {
    client.SetFormat(384, 0x03);  // 300 bps: a character is 33 ms
    client.ServerSaid(kDo, t0);
    Sent();
    client.SetBreak(true, t0);
    client.SetBreak(false, t0 + milliseconds(1));
    EXPECT_EQ(Sent(), std::vector<std::string>{Msg({5, 5})});
    EXPECT_TRUE(client.HoldsData());
    EXPECT_LE(client.NextDeadline(), t0 + milliseconds(40));
    client.Tick(t0 + milliseconds(20));
    EXPECT_TRUE(Sent().empty());
    client.Tick(t0 + milliseconds(40));
    EXPECT_EQ(Sent(), std::vector<std::string>{Msg({5, 6})});
    EXPECT_FALSE(client.HoldsData());
    // A break set before the server agreed goes out with the rest.
    ComPortClient early;
    early.Start(t0);
    early.SetBreak(true, t0);
    early.ServerSaid(kDo, t0);
    EXPECT_EQ(early.TakeMessages().back(), Msg({5, 5}));
}

// The line on a socket whose other end the test plays as a port server: the
// door's UART drives the far port through the option, the data keeps its
// 0FFh bytes, and the modem's lines come back into the modem status.
class Rfc2217LineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server = fds[0];
        fcntl(server, F_SETFL, O_NONBLOCK);
        std::string why;
        ASSERT_TRUE(lines::TelnetAvailable(&why)) << why;
        auto owned = std::make_unique<lines::Rfc2217Line>(
            std::make_unique<lines::FdLine>(dos::UniqueFd(fds[1])), "test:1");
        line = owned.get();
        lines::AttachOwnedComLine(0, std::move(owned), {});
    }
    void TearDown() override {
        lines::ReleaseComPorts();
        if (server >= 0) close(server);
        pc::ResetMachine();
    }

    // Reads what the door sent; its data and its COM-PORT messages apart.
    void Take() {
        char buf[4096];
        ssize_t n;
        while ((n = read(server, buf, sizeof buf)) > 0) wire.append(buf, std::size_t(n));
        for (;;) {
            if (pos >= wire.size()) return;
            const unsigned char b = wire[pos];
            if (b != 0xFF) {
                data.push_back(char(b));
                ++pos;
                continue;
            }
            if (pos + 1 >= wire.size()) return;
            const unsigned char cmd = wire[pos + 1];
            if (cmd == 0xFF) {
                data.push_back('\xFF');
                pos += 2;
            } else if (cmd >= 251 && cmd <= 254) {
                if (pos + 2 >= wire.size()) return;
                negotiations.push_back(wire.substr(pos + 1, 2));
                pos += 3;
            } else if (cmd == 0xFA) {
                const auto end = wire.find("\xFF\xF0", pos);
                if (end == std::string::npos) return;
                std::string body = wire.substr(pos + 3, end - pos - 3);
                std::string plain;
                for (std::size_t i = 0; i < body.size(); ++i) {
                    plain.push_back(body[i]);
                    if (body[i] == '\xFF' && i + 1 < body.size() && body[i + 1] == '\xFF') ++i;
                }
                if (wire[pos + 2] == 44) messages.push_back(plain);
                pos = end + 2;
            } else {
                pos += 2;
            }
        }
    }
    bool WaitFor(const std::string& message) {
        return PumpUntil([&] {
            Take();
            for (const auto& m : messages)
                if (m == message) return true;
            return false;
        });
    }
    void Say(const std::string& bytes) {
        ASSERT_EQ(write(server, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void Agree() {
        Say("\xFF\xFD\x2C"s);
        ASSERT_TRUE(WaitFor(Msg({11, 0xFB})));
    }
    void SetDivisor(std::uint16_t divisor, std::uint8_t lcr) {
        pc::Out(kCom1 + 3, 0x80);
        pc::Out(kCom1, divisor & 0xFF);
        pc::Out(kCom1 + 1, divisor >> 8);
        pc::Out(kCom1 + 3, lcr);
    }

    int server = -1;
    lines::Rfc2217Line* line = nullptr;
    std::string wire, data;
    std::size_t pos = 0;
    std::vector<std::string> negotiations, messages;
};

TEST_F(Rfc2217LineTest, TheUartDrivesTheFarPortAndTheModemLinesComeBack) {
    // The offers, before anything else: the option first.
    ASSERT_TRUE(PumpUntil([&] {
        Take();
        return negotiations.size() >= 5;
    }));
    EXPECT_EQ(negotiations[0], "\xFB\x2C"s) << "WILL COM-PORT-OPTION";
    EXPECT_EQ(std::vector<std::string>(negotiations.begin() + 1, negotiations.end()),
              (std::vector<std::string>{"\xFB\x00"s, "\xFD\x00"s, "\xFB\x03"s, "\xFD\x03"s}));
    SetDivisor(48, 0x03);      // 2400 8N1, as the door sets it
    pc::Out(kCom1 + 4, 0x0B);  // DTR, RTS, OUT2
    Agree();
    ASSERT_TRUE(WaitFor(Msg({5, 11})));
    const std::vector<std::string> first = {
        Msg({11, 0xFB}), Msg({10, 0x10}), Msg({1, 0, 0, 0x09, 0x60}),
        Msg({2, 8}),     Msg({3, 1}),     Msg({4, 1}),
        Msg({5, 8}),     Msg({5, 11}),
    };
    EXPECT_EQ(messages, first);
    // The server's echo is refused; its other options as a telnet line would.
    Say("\xFF\xFB\x01\xFF\xFD\x18"s);
    ASSERT_TRUE(PumpUntil([&] {
        Take();
        return negotiations.size() >= 7;
    }));
    EXPECT_EQ(negotiations[5], "\xFE\x01"s);
    EXPECT_EQ(negotiations[6], "\xFC\x18"s);

    // Data both ways, 0FFh doubled on the wire and whole at the UART, CR LF
    // as it is.
    ASSERT_TRUE(SendBytes(kCom1, "a\xFF\r\n"));
    ASSERT_TRUE(PumpUntil([&] {
        Take();
        return data.size() >= 4;
    }));
    EXPECT_EQ(data, "a\xFF\r\n");
    EXPECT_NE(wire.find("a\xFF\xFF\r\n"), std::string::npos);
    Say("x\xFF\xFFy\r\n\r\0"s);
    EXPECT_EQ(ReceiveBytes(kCom1, 7), "x\xFFy\r\n\r\0"s);

    // The modem's lines, with the change bits the UART keeps; the state byte
    // 0FFh itself doubled in the subnegotiation.
    Reg(kCom1, pc::uart_map::kRegModemStatus);
    Say("\xFF\xFA\x2C\x6B\xFF\xFF\xFF\xF0"s);
    ASSERT_TRUE(PumpUntil([&] { return Reg(kCom1, pc::uart_map::kRegModemStatus) & 0x40; }));
    Say("\xFF\xFA\x2C\x6B\x38\xFF\xF0"s);  // the carrier falls, the ring ends
    EXPECT_EQ(WaitCarrierLoss(kCom1), 0x30 | 0x08 | 0x04);

    // DTR dropped, a FIFO emptied.
    pc::Out(kCom1 + 4, 0x0A);
    EXPECT_TRUE(WaitFor(Msg({5, 9})));
    pc::Out(kCom1 + 2, 0xC3);
    EXPECT_TRUE(WaitFor(Msg({12, 1})));
    pc::Out(kCom1 + 2, 0xC7);
    EXPECT_TRUE(WaitFor(Msg({12, 3})));
}

// Refused, the line goes on as plain telnet: its data as before, a DTR drop
// ends the connection as on tcp:, and nothing of the option goes out.
TEST_F(Rfc2217LineTest, ARefusedOptionLeavesAPlainTelnetLine) {
    Say("\xFF\xFE\x2C"s);
    ASSERT_TRUE(PumpUntil([&] { return line->ControlState() == State::kRefused; }));
    SetDivisor(48, 0x03);
    ASSERT_TRUE(SendBytes(kCom1, "ok"));
    ASSERT_TRUE(PumpUntil([&] {
        Take();
        return data.size() >= 2;
    }));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Reg(kCom1, pc::uart_map::kRegModemStatus) & 0x80, 0x80);
    pc::Out(kCom1 + 4, 0x0A);
    EXPECT_EQ(WaitCarrierLoss(kCom1) & 0x88, 0x08);
}

// Nothing the server says is read while the callers' input is held; the
// server closing the connection is the carrier lost.
TEST_F(Rfc2217LineTest, HeldInputIsNotReadAndAClosedServerIsAHangUp) {
    lines::HoldCallerInput(true);
    Say("\xFF\xFD\x2C"s);
    for (int i = 0; i < 50; ++i) pc::WaitWindow();
    EXPECT_EQ(line->ControlState(), State::kAsking);
    lines::HoldCallerInput(false);
    Agree();
    Say("\xFF\xFA\x2C\x6B\xB0\xFF\xF0"s);
    close(server);
    server = -1;
    EXPECT_EQ(WaitCarrierLoss(kCom1) & 0x88, 0x08);
}

// A break the server reports reaches the UART where it came among the
// bytes, also when the bytes around it come in the same read; a break
// character is a NUL with the line status's break bit.
TEST_F(Rfc2217LineTest, AReportedBreakKeepsItsPlaceAmongTheBytes) {
    Agree();
    // A line state's break between a and b, a telnet break between b and c.
    Say("a\xFF\xFA\x2C\x6A\x10\xFF\xF0"
        "b\xFF\xF3\xFF\xFF"
        "c"s);
    std::string got;
    std::size_t bytes = 0;
    ASSERT_TRUE(PumpUntil([&] {
        const std::uint8_t lsr = Reg(kCom1, pc::uart_map::kRegLineStatus);
        if (lsr & pc::uart_map::kLsrDataReady) {
            got.push_back(static_cast<char>(Reg(kCom1, pc::uart_map::kRegData)));
            if (lsr & pc::uart_map::kLsrBreak) got += "<break>";
            ++bytes;
        }
        return bytes >= 6;
    }));
    EXPECT_EQ(got,
              "a\0<break>b\0<break>\xFF"
              "c"s);
}

// The server's words take effect in the order they come, also within one
// read: a modem state sent before the server agreed to the option is not
// acted on, one sent after it is.
TEST_F(Rfc2217LineTest, TheServersWordsTakeEffectInTheOrderTheyCome) {
    // The byte after them shows when the line has taken them all.
    Say("\xFF\xFA\x2C\x6B\x90\xFF\xF0\xFF\xFD\x2C"
        "a"s);
    ASSERT_TRUE(WaitFor(Msg({11, 0xFB})));
    EXPECT_EQ(ReceiveBytes(kCom1, 1), "a");
    EXPECT_EQ(Reg(kCom1, pc::uart_map::kRegModemStatus) & 0xF0, 0xB0);
    Say("\xFF\xFA\x2C\x6B\x90\xFF\xF0"
        "b"s);
    EXPECT_EQ(ReceiveBytes(kCom1, 1), "b");
    EXPECT_EQ(Reg(kCom1, pc::uart_map::kRegModemStatus) & 0xF0, 0x90);
}

}  // namespace
