#include "platform/lines/telnet_layer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/lines/com_ports.h"
#include "platform/lines/line_listen.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart_memory_line.h"
#include "tests/lines/line_harness.h"

namespace {

using namespace lines_test;
using namespace std::string_literals;
constexpr std::uint16_t kCom1 = 0x3F8;

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

class TelnetTest : public ::testing::Test {
  protected:
    void SetUp() override { pc::ResetMachine(); }
    void TearDown() override {
        lines::ReleaseComPorts();
        pc::ResetMachine();
    }
};

// The decoder keeps its state across reads: a CR LF, an IAC pair or a
// command split between two reads comes out as if it had come in one.
TEST(TelnetDecoding, StateCarriesAcrossReads) {
    struct Case {
        std::vector<std::string> reads;
        std::string door_gets;  // with a received break shown as '#'
    };
    const Case cases[] = {
        {{"a\r", "\nb"}, "a\rb"},
        {{"a\r", "\0b"s}, "a\rb"},
        {{"x\r\r\n"}, "x\r\r"},
        {{"\r", "\r", "\n", "\n"}, "\r\r\n"},
        {{"\xFF", "\xFFz"}, "\xFFz"},
        {{"\xFF\xFD", "\x18y"}, "y"},
        {{"p\xFF\xFA\x18\x01", "\xFF\xF0q"}, "pq"},
        {{"b\xFF",
          "\xF3"
          "c"},
         "b#c"},
        // A client cannot switch on compression of its bytes by itself.
        {{"\xFF\xFA\x56\xFF\xF0", "abc"}, "abc"},
        {{"\xFF\xFA", "\x56\xFF", "\xF0x\r\n"}, "x\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.door_gets);
        auto inner = std::make_unique<pc::MemoryLine>();
        pc::MemoryLine* wire = inner.get();
        lines::TelnetLayer telnet(std::move(inner));
        std::string got;
        for (const std::string& r : c.reads) {
            wire->PushReceived(r);
            telnet.Pump();
            std::uint8_t bytes[64], errors[64] = {};
            std::size_t n = telnet.Receive(bytes, errors, sizeof bytes);
            for (std::size_t i = 0; i < n; ++i)
                got += errors[i] & pc::LineBackend::kBreak ? '#' : static_cast<char>(bytes[i]);
        }
        EXPECT_EQ(got, c.door_gets);
    }
}

// A telnet client in another process talks to the door's COM1 through
// telnet:listen:. Both ways the escapes are handled; CR NUL goes out only to
// a client that refused binary.
TEST_F(TelnetTest, ClientAndDoorExchangeEscapedBytes) {
    struct Case {
        const char* mode;
        std::string door_sends_as;  // what the client sees of "A\xFFB\r\nC\rDEND"
    };
    const Case cases[] = {
        {"binary",
         "A\xFF\xFF"
         "B\r\nC\rDEND"s},
        {"plain",
         "A\xFF\xFF"
         "B\r\nC\r\0DEND"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string error;
        auto listen = lines::ListenLine::Open("127.0.0.1", "0", &error);
        ASSERT_NE(listen, nullptr) << error;
        std::string command = std::string("python3 ") + BRL_TELNET_PEER + " " +
                              std::to_string(listen->Port()) + " " + c.mode;
        FILE* peer = popen(command.c_str(), "r");
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(listen->WaitForCaller(10000));
        lines::AttachOwnedComLine(0, std::make_unique<lines::TelnetLayer>(std::move(listen)), {});
        // What the door reads, with received breaks marked.
        std::string got;
        PumpUntil([&] {
            std::uint8_t lsr = Reg(kCom1, pc::uart_map::kRegLineStatus);
            if (lsr & 0x01) {
                char b = static_cast<char>(Reg(kCom1, pc::uart_map::kRegData));
                got += (lsr & 0x10) ? std::string("<BRK>") : std::string(1, b);
            }
            return got.size() >= 3 && got.compare(got.size() - 3, 3, "END") == 0;
        });
        EXPECT_EQ(got, std::string("x\xFFy\rz\r<BRK>w\rEND"));
        ASSERT_TRUE(SendBytes(kCom1, std::string("A\xFF"
                                                 "B\r\nC\rDEND")));
        // The client reports once it has seen the marker; keep the line
        // moving until then.
        EXPECT_TRUE(PumpUntil([&] {
            pollfd p{fileno(peer), POLLIN, 0};
            return poll(&p, 1, 0) > 0;
        }));
        std::string report;
        char buf[4096];
        while (fgets(buf, sizeof buf, peer)) report += buf;
        pclose(peer);
        EXPECT_NE(report.find("NEG fb01 fb03 fb00 fd00"), std::string::npos) << report;
        EXPECT_NE(report.find("DATA " + Hex(c.door_sends_as) + "\n"), std::string::npos)
            << report << "expected " << Hex(c.door_sends_as);
        lines::ReleaseComPorts();
    }
}

// The system's own telnet client, on a pty as a caller would run it. Once the
// negotiation is done it must be in character mode (a key goes out before
// Enter, so no line mode) with the door's echo, and binary both ways: 0FFh
// reaches its screen whole and a typed 0FFh reaches the door whole.
TEST_F(TelnetTest, ARealClientTypesByteByByteAndBinaryBothWays) {
    if (std::system("command -v telnet >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no telnet client installed (Debian: inetutils-telnet)";
    std::string error;
    auto listen = lines::ListenLine::Open("127.0.0.1", "0", &error);
    ASSERT_NE(listen, nullptr) << error;
    std::string port = std::to_string(listen->Port());
    int master = -1;
    pid_t client = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(client, 0);
    if (client == 0) {
        setenv("TERM", "dumb", 1);
        execlp("telnet", "telnet", "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string screen;  // what the client shows
    auto watch_screen = [&] {
        char buf[512];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            screen.append(buf, static_cast<std::size_t>(n));
    };
    ASSERT_TRUE(listen->WaitForCaller(10000));
    auto layer = std::make_unique<lines::TelnetLayer>(std::move(listen));
    lines::TelnetLayer* telnet = layer.get();
    lines::AttachOwnedComLine(0, std::move(layer), {});

    EXPECT_TRUE(PumpUntil([&] {
        watch_screen();
        return telnet->BinaryOut();
    }));
    ASSERT_TRUE(SendBytes(kCom1, "<\xFF>"));
    EXPECT_TRUE(PumpUntil([&] {
        watch_screen();
        return screen.find("<\xFF>") != std::string::npos;
    })) << screen;

    std::string got;
    auto door_reads = [&](std::size_t n) {
        return PumpUntil([&] {
            watch_screen();
            if (Reg(kCom1, pc::uart_map::kRegLineStatus) & 0x01)
                got.push_back(static_cast<char>(Reg(kCom1, pc::uart_map::kRegData)));
            return got.size() >= n;
        });
    };
    ASSERT_EQ(write(master, "a", 1), 1);
    EXPECT_TRUE(door_reads(1)) << "a key without Enter never left the client";
    ASSERT_EQ(write(master, "\xFF\r", 2), 2);
    EXPECT_TRUE(door_reads(3));
    // Nothing after the CR: no NUL or LF reaches the door.
    got += ReceiveBytes(kCom1, 1, 300);
    EXPECT_EQ(got, "a\xFF\r");
    // The door echoes; the client must not have shown the key itself.
    EXPECT_EQ(screen.find('a', screen.find("<\xFF>")), std::string::npos) << screen;

    lines::ReleaseComPorts();
    int status = 0;
    for (int i = 0; i < 500 && waitpid(client, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(client, &status, WNOHANG) == 0) {
        kill(client, SIGKILL);
        waitpid(client, &status, 0);
    }
    close(master);
}

}  // namespace
