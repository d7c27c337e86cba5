#include "platform/host/telnet_layer.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/com_ports.h"
#include "platform/host/line_listen.h"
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
        host::ReleaseComPorts();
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.door_gets);
        auto inner = std::make_unique<pc::MemoryLine>();
        pc::MemoryLine* wire = inner.get();
        host::TelnetLayer telnet(std::move(inner));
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
        auto listen = host::ListenLine::Open("127.0.0.1", "0", &error);
        ASSERT_NE(listen, nullptr) << error;
        std::string command = std::string("python3 ") + BRL_TELNET_PEER + " " +
                              std::to_string(listen->Port()) + " " + c.mode;
        FILE* peer = popen(command.c_str(), "r");
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(listen->WaitForCaller(10000));
        host::AttachOwnedComLine(0, std::make_unique<host::TelnetLayer>(std::move(listen)), {});
        // What the door reads, with received breaks marked.
        std::string got;
        PumpUntil([&] {
            std::uint8_t lsr = Reg(kCom1, pc::uart_reg::kLineStatus);
            if (lsr & 0x01) {
                char b = static_cast<char>(Reg(kCom1, pc::uart_reg::kData));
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
        host::ReleaseComPorts();
    }
}

}  // namespace
