#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/lines/com_ports.h"
#include "platform/lines/line_fd.h"
#include "platform/lines/line_listen.h"
#include "platform/lines/line_stdio.h"
#include "platform/lines/line_tcp.h"
#include "platform/pc/machine.h"
#include "tests/lines/line_harness.h"

namespace {

using namespace lines_test;
constexpr std::uint16_t kCom1 = 0x3F8;

// Reads what the far end of a line has been sent, until n bytes or quiet.
std::string ReadPeer(int fd, std::size_t n) {
    std::string got;
    char buf[65536];
    while (got.size() < n) {
        // Keep the machine's pumps going while the peer waits.
        pc::WaitWindow();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            if (!PumpUntil([&] {
                    pollfd q{fd, POLLIN, 0};
                    return poll(&q, 1, 0) > 0;
                }))
                break;
        }
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

class FdLinesTest : public ::testing::Test {
  protected:
    void SetUp() override { pc::ResetMachine(); }
    void TearDown() override {
        lines::ReleaseComPorts();
        pc::ResetMachine();
        for (int fd : close_) close(fd);
    }
    int Keep(int fd) {
        close_.push_back(fd);
        return fd;
    }
    std::vector<int> close_;
};

// Both kinds of descriptor an inherited line can be: a socket and a pipe
// pair (what stdio often is).
TEST_F(FdLinesTest, InheritedLinesCarryBytesBothWaysAndAreLeftAsFound) {
    for (bool socket_line : {true, false}) {
        SCOPED_TRACE(socket_line ? "socketpair" : "pipes");
        int door_in, door_out, peer_in, peer_out;
        if (socket_line) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            door_in = door_out = Keep(sv[0]);
            peer_in = peer_out = Keep(sv[1]);
        } else {
            int to_door[2], from_door[2];
            ASSERT_EQ(pipe(to_door), 0);
            ASSERT_EQ(pipe(from_door), 0);
            door_in = Keep(to_door[0]);
            peer_out = Keep(to_door[1]);
            peer_in = Keep(from_door[0]);
            door_out = Keep(from_door[1]);
        }
        int flags_before = fcntl(door_in, F_GETFL);
        auto line = std::make_unique<lines::FdLine>(door_in, door_out);
        lines::FdLine* fd_line = line.get();
        EXPECT_TRUE(fcntl(door_in, F_GETFD) & FD_CLOEXEC);
        lines::AttachOwnedComLine(0, std::move(line), {});
        // Out: more than one buffer's worth, every byte value.
        std::string out = Pattern(3 * lines::FdLine::kBufferBytes + 17);
        std::string in = Pattern(100000).substr(1);
        ASSERT_TRUE(SendBytes(kCom1, out.substr(0, 1000)));
        EXPECT_EQ(ReadPeer(peer_in, 1000), out.substr(0, 1000));
        // Both ways at once: the peer writes while the door sends.
        ASSERT_EQ(write(peer_out, in.data(), 50000), 50000);
        std::string peer_got;
        for (std::size_t at = 1000; at < out.size(); at += 20000) {
            std::string chunk = out.substr(at, 20000);
            ASSERT_TRUE(SendBytes(kCom1, chunk));
            peer_got += ReadPeer(peer_in, chunk.size());
        }
        EXPECT_TRUE(peer_got == out.substr(1000)) << "sent bytes lost or reordered";
        EXPECT_TRUE(ReceiveBytes(kCom1, 50000) == in.substr(0, 50000));
        EXPECT_TRUE(Reg(kCom1, pc::uart_map::kRegModemStatus) & 0x80);
        lines::ReleaseComPorts();
        EXPECT_EQ(fcntl(door_in, F_GETFL), flags_before) << "blocking mode put back";
        (void)fd_line;
        // Released, not shut down: the descriptor still works for the BBS.
        ASSERT_EQ(write(peer_out, "k", 1), 1);
        char c = 0;
        EXPECT_EQ(read(door_in, &c, 1), 1);
        EXPECT_EQ(write(door_out, "b", 1), 1);
    }
}

// A line that the machine's idle wait found with nothing to read is not
// asked again on every window, yet what the caller sends next is still
// taken: at once after the next wait, whose poll sees it, and soon by a
// program that keeps busy without waiting at all.
TEST_F(FdLinesTest, LineFoundIdleByAWaitStillTakesWhatComesNext) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Keep(sv[0]);
    Keep(sv[1]);
    pc::Uart* uart =
        lines::AttachOwnedComLine(0, std::make_unique<lines::FdLine>(sv[0], sv[0]), {});
    ASSERT_NE(uart, nullptr);

    pc::IdleWait(0);  // finds the line idle
    ASSERT_EQ(write(sv[1], "a", 1), 1);
    pc::IdleWait(10000);  // ends as the byte turns readable
    uart->Pump();
    EXPECT_EQ(uart->ReceiveWaiting(), 1) << "the wait's poll saw the byte";
    EXPECT_EQ(Reg(kCom1, pc::uart_map::kRegData), 'a');

    pc::IdleWait(0);
    ASSERT_EQ(write(sv[1], "b", 1), 1);
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (uart->ReceiveWaiting() == 0 && std::chrono::steady_clock::now() < give_up) uart->Pump();
    EXPECT_EQ(uart->ReceiveWaiting(), 1) << "a busy program's pumps take the byte";
    EXPECT_EQ(Reg(kCom1, pc::uart_map::kRegData), 'b');
}

TEST_F(FdLinesTest, EndOfFileOrResetIsCarrierLoss) {
    struct Case {
        const char* name;
        bool reset;
    };
    for (Case c : {Case{"end of file", false}, Case{"reset", true}}) {
        SCOPED_TRACE(c.name);
        pc::ResetMachine();
        // A TCP pair, so that a reset can be made.
        int lfd = Keep(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(lfd, 1), 0);
        socklen_t len = sizeof addr;
        getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
        std::string error;
        auto line =
            lines::ConnectTcpLine("127.0.0.1", std::to_string(ntohs(addr.sin_port)), &error);
        ASSERT_NE(line, nullptr) << error;
        int peer = accept(lfd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        lines::AttachOwnedComLine(0, std::move(line), {});
        pc::Out(kCom1 + 1, 0x08);  // modem status interrupt enabled (IIR shows it)
        EXPECT_EQ(Reg(kCom1, pc::uart_map::kRegModemStatus) & 0xB0, 0xB0);
        if (c.reset) {
            linger l{1, 0};
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ASSERT_EQ(write(peer, "bye", 3), 3);
        close(peer);
        // Bytes before an orderly end still arrive; a reset may drop them.
        if (!c.reset) {
            EXPECT_EQ(ReceiveBytes(kCom1, 3), "bye");
        }
        std::uint8_t msr = WaitCarrierLoss(kCom1);
        EXPECT_EQ(msr & 0xF0, 0x30) << "DSR and CTS stay, DCD goes";
        EXPECT_TRUE(msr & 0x08) << "DDCD";
        // Bytes sent into a line with no carrier vanish without holding the
        // transmitter.
        EXPECT_TRUE(SendBytes(kCom1, std::string(1000, 'x')));
        lines::ReleaseComPorts();
    }
}

// A caller on pipes (a stdio door) is gone when either pipe ends.
TEST_F(FdLinesTest, PipeLineEndsWhenEitherSideCloses) {
    for (bool reader_goes : {false, true}) {
        SCOPED_TRACE(reader_goes ? "the caller stops reading" : "the caller stops writing");
        pc::ResetMachine();
        int to_door[2], from_door[2];
        ASSERT_EQ(pipe(to_door), 0);
        ASSERT_EQ(pipe(from_door), 0);
        Keep(to_door[0]);
        Keep(from_door[1]);
        lines::AttachOwnedComLine(0, std::make_unique<lines::FdLine>(to_door[0], from_door[1]), {});
        close(reader_goes ? from_door[0] : to_door[1]);
        if (reader_goes) SendBytes(kCom1, "anyone there?");
        EXPECT_EQ(WaitCarrierLoss(kCom1) & 0x88, 0x08);
        close(reader_goes ? to_door[1] : from_door[0]);
        lines::ReleaseComPorts();
    }
}

// The send buffer moves what still waits to its front once it reaches its
// end, and grows for a sender that ignored CanSend; either way the peer gets
// every byte in order.
TEST_F(FdLinesTest, QueuedBytesKeepTheirOrderAsTheBufferRefills) {
    for (bool asks_first : {true, false}) {
        SCOPED_TRACE(asks_first ? "sender asks CanSend" : "sender ignores CanSend");
        int to_door[2], from_door[2];
        ASSERT_EQ(pipe(to_door), 0);
        ASSERT_EQ(pipe(from_door), 0);
        Keep(to_door[0]);
        Keep(to_door[1]);
        Keep(from_door[1]);
        const int peer = Keep(from_door[0]);
        ASSERT_EQ(fcntl(peer, F_SETFL, O_NONBLOCK), 0);
        // A small pipe, so that the line writes part of what waits.
        ASSERT_GT(fcntl(from_door[1], F_SETPIPE_SZ, 4096), 0);
        lines::FdLine line(to_door[0], from_door[1]);
        const std::string out = Pattern(3 * lines::FdLine::kBufferBytes);
        std::string got;
        char buf[4096];
        for (std::size_t sent = 0; sent < out.size();) {
            while (sent < out.size() && (!asks_first || line.CanSend()))
                line.Send(static_cast<std::uint8_t>(out[sent++]));
            line.Pump();
            ssize_t n = read(peer, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        for (int turn = 0; got.size() < out.size() && turn < 1000; ++turn) {
            line.Pump();
            ssize_t n = read(peer, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(got == out) << "queued bytes lost or reordered";
        EXPECT_FALSE(line.Lost());
    }
}

TEST_F(FdLinesTest, ListenWaitsForOneCallerAndTcpConnects) {
    std::string error;
    auto listen = lines::ListenLine::Open("127.0.0.1", "0", &error);
    ASSERT_NE(listen, nullptr) << error;
    int port = listen->Port();
    ASSERT_GT(port, 0);
    EXPECT_FALSE(listen->WaitForCaller(10)) << "nobody there yet";
    lines::ListenLine* l = listen.get();
    lines::AttachOwnedComLine(0, std::move(listen), {});
    EXPECT_FALSE(Reg(kCom1, pc::uart_map::kRegModemStatus) & 0x80)
        << "no carrier before the caller";
    // The caller connects through the tcp line of a second port.
    auto caller = lines::ConnectTcpLine("127.0.0.1", std::to_string(port), &error);
    ASSERT_NE(caller, nullptr) << error;
    lines::AttachOwnedComLine(1, std::move(caller), {});
    EXPECT_TRUE(PumpUntil([&] { return Reg(kCom1, pc::uart_map::kRegModemStatus) & 0x80; }));
    EXPECT_TRUE(l->Connected());
    ASSERT_TRUE(SendBytes(0x2F8, "hello door"));
    EXPECT_EQ(ReceiveBytes(kCom1, 10), "hello door");
    ASSERT_TRUE(SendBytes(kCom1, "hello caller"));
    EXPECT_EQ(ReceiveBytes(0x2F8, 12), "hello caller");
    // A second caller finds nobody listening.
    EXPECT_EQ(lines::ConnectTcpLine("127.0.0.1", std::to_string(port), &error), nullptr);
    // Dropping DTR on a connection the door made hangs up: the other side
    // loses its carrier.
    pc::Out(kCom1 + 4, 0x02);
    EXPECT_EQ(WaitCarrierLoss(0x2F8) & 0x88, 0x08);
    EXPECT_FALSE(lines::ConnectTcpLine("127.0.0.1", "1", &error)) << "refused";
    EXPECT_FALSE(error.empty());
}

// An IPv4 address of this machine that is not a loopback one; empty when
// there is none (a machine with only lo).
std::string OutsideAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (ntohl(in->sin_addr.s_addr) >> 24 == 127) continue;
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
    freeifaddrs(list);
    return found;
}

// True when a connection from here to address:port is taken.
bool Connects(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    if (fd >= 0) close(fd);
    freeaddrinfo(found);
    return ok;
}

// Whether this machine has the IPv6 loopback (some containers do without).
bool HasIpv6Loopback() {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// listen: without an address takes this machine's own callers only, on both
// loopback addresses; 0.0.0.0 and :: take callers from the network too.
TEST_F(FdLinesTest, ListenWithoutAnAddressTakesOnlyThisMachinesCallers) {
    const std::string outside = OutsideAddress();
    const bool ipv6 = HasIpv6Loopback();
    struct Case {
        std::string listen_on, caller_from;
        bool taken;
    } cases[] = {
        {"", "127.0.0.1", true},     {"", "::1", true},     {"", outside, false},
        {"0.0.0.0", outside, true},  {"::", outside, true}, {"::", "::1", true},
        {"::1", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        if (c.caller_from.empty()) continue;  // no outside address to try from
        if (!ipv6 && (c.caller_from.find(':') != std::string::npos ||
                      c.listen_on.find(':') != std::string::npos))
            continue;
        SCOPED_TRACE("listen on '" + c.listen_on + "', caller from " + c.caller_from);
        std::string error;
        auto listen = lines::ListenLine::Open(c.listen_on, "0", &error);
        ASSERT_NE(listen, nullptr) << error;
        EXPECT_EQ(Connects(c.caller_from, listen->Port()), c.taken);
        EXPECT_EQ(listen->WaitForCaller(c.taken ? 2000 : 50), c.taken);
    }
}

// listen: without an address refuses a port that another program holds on
// either loopback address, naming that address: that program would take the
// callers who dial it. A port or service the resolver does not know is said
// so in the sysop's words.
TEST_F(FdLinesTest, ListenRefusesALoopbackAddressAnotherProgramHolds) {
    const bool ipv6 = HasIpv6Loopback();
    for (const std::string held : {"127.0.0.1", "::1"}) {
        if (held == "::1" && !ipv6) continue;
        SCOPED_TRACE("another program on " + held);
        std::string error;
        auto other = lines::ListenLine::Open(held, "0", &error);
        ASSERT_NE(other, nullptr) << error;
        const std::string port = std::to_string(other->Port());
        EXPECT_EQ(lines::ListenLine::Open("", port, &error), nullptr);
        const std::string address = held == "::1" ? "[::1]:" + port : held + ":" + port;
        EXPECT_EQ(error, "listen " + address + ": " + std::strerror(EADDRINUSE));
        EXPECT_TRUE(Connects(held, other->Port())) << "the other program still has it";
        EXPECT_TRUE(other->WaitForCaller(2000));
    }
    const struct {
        std::string address, port, error;
    } bad[] = {
        {"::1", "x",
         "listen [::1]:x: the port x is neither a number 0..65535 nor a service name of "
         "/etc/services"},
        {"", "no-such-service",
         "listen 127.0.0.1:no-such-service: the port no-such-service is neither a number "
         "0..65535 nor a service name of /etc/services"},
    };
    for (const auto& c : bad) {
        std::string error;
        EXPECT_EQ(lines::ListenLine::Open(c.address, c.port, &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    EXPECT_EQ(lines::ConnectTcpLine("::1", "x", &error), nullptr);
    EXPECT_EQ(error,
              "[::1]:x: the port x is neither a number 1..65535 nor a service name of "
              "/etc/services");
}

}  // namespace
