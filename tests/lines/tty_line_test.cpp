#include "platform/lines/line_tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/lines/com_ports.h"
#include "platform/pc/machine.h"
#include "tests/lines/line_harness.h"

namespace {

using namespace lines_test;
constexpr std::uint16_t kCom2 = 0x2F8;

// A pty pair: the door gets the tty end by name, the test holds the other
// end as the caller's modem would. A Linux pty keeps the speed, the stop bits
// and the parity sense the door sets, but always reports 8 data bits without
// parity; those two are left out of the checks.
class TtyLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine();
        char name[128] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // The port as the BBS left it: 2400 baud, 2 stop bits.
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        t.c_cflag |= CSTOPB;
        cfsetispeed(&t, B2400);
        cfsetospeed(&t, B2400);
        tcsetattr(slave_, TCSANOW, &t);
        std::string error;
        auto line = lines::TtyLine::Open(path_, &error);
        ASSERT_NE(line, nullptr) << error;
        lines::AttachOwnedComLine(1, std::move(line), {});
    }
    void TearDown() override {
        lines::ReleaseComPorts();
        pc::ResetMachine();
        if (master_ >= 0) close(master_);
        close(slave_);
    }
    termios FarEnd() {
        termios t{};
        tcgetattr(master_, &t);  // a pty master reports its tty's settings
        return t;
    }
    void Program(std::uint16_t divisor, std::uint8_t lcr) {
        pc::Out(kCom2 + 3, 0x80);
        pc::Out(kCom2 + 0, static_cast<std::uint8_t>(divisor & 0xFF));
        pc::Out(kCom2 + 1, static_cast<std::uint8_t>(divisor >> 8));
        pc::Out(kCom2 + 3, lcr);
    }

    int master_ = -1, slave_ = -1;
    std::string path_;
};

TEST_F(TtyLineTest, UartStartsAsTheTtyWasAndItsFormatReachesTheTty) {
    pc::Uart* uart = lines::ComUart(1);
    EXPECT_EQ(uart->Divisor(), 48) << "2400 baud";
    EXPECT_EQ(pc::In(kCom2 + 3), 0x07) << "8 data bits, no parity, 2 stop bits";
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        speed_t speed;
        tcflag_t set;  // of CSTOPB PARODD CMSPAR
    };
    const Case cases[] = {
        {1047, 0x1B, B110, 0},                // 110 8E1
        {12, 0x03, B9600, 0},                 // 9600 8N1
        {1, 0x0F, B115200, CSTOPB | PARODD},  // 115200 8O2
        {3, 0x2A, B38400, PARODD | CMSPAR},   // 38400 7M1
        {6, 0x3C, B19200, CSTOPB | CMSPAR},   // 19200 5S2 (space)
        {96, 0x03, B1200, 0},                 // 1200 8N1
        {0, 0x03, B50, 0},                    // divisor 0: the slowest rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.divisor << " " << std::hex << int(c.lcr));
        Program(c.divisor, c.lcr);
        termios t = FarEnd();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR), c.set);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO)) << "raw while the door has it";
    }
    // A pty has no modem lines: DTR off shows as speed 0, the hang-up.
    pc::Out(kCom2 + 4, 0x0A);
    termios off = FarEnd();
    EXPECT_EQ(cfgetospeed(&off), B0);
    pc::Out(kCom2 + 4, 0x0B);
    termios on = FarEnd();
    EXPECT_EQ(cfgetospeed(&on), B50);
    // Released, the tty has its old settings again.
    lines::ReleaseComPorts();
    termios back = FarEnd();
    EXPECT_EQ(cfgetospeed(&back), B2400);
    EXPECT_EQ(back.c_cflag & (CSTOPB | PARODD | CMSPAR), static_cast<tcflag_t>(CSTOPB));
}

TEST_F(TtyLineTest, BytesPassUnchangedAndHangUpIsCarrierLoss) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    ASSERT_EQ(write(master_, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    EXPECT_TRUE(ReceiveBytes(kCom2, all.size()) == all);
    ASSERT_TRUE(SendBytes(kCom2, all));
    std::string got;
    PumpUntil([&] {
        char buf[512];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        return got.size() >= all.size();
    });
    EXPECT_TRUE(got == all) << "no CR/LF translation, every byte value";
    EXPECT_TRUE(pc::In(kCom2 + 6) & 0x80);
    close(master_);
    master_ = -1;
    std::uint8_t msr = WaitCarrierLoss(kCom2);
    EXPECT_EQ(msr & 0x88, 0x08) << "DCD off with its change bit";
}

// A stdio door started on the caller's pty: the tty is raw while the door
// has it (keys one at a time, no echo, no newline translation), and as it
// was afterwards.
TEST(InheritedTty, IsRawWhileTheDoorHasIt) {
    pc::ResetMachine();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    int slave_out = dup(slave);  // standard output on the same tty
    termios before{};
    tcgetattr(slave, &before);
    ASSERT_TRUE(before.c_lflag & ICANON);
    lines::AttachOwnedComLine(0, std::make_unique<lines::FdLine>(slave, slave_out), {});
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_oflag & OPOST);
    ASSERT_EQ(write(master, "k", 1), 1);  // one key, no Enter
    EXPECT_EQ(ReceiveBytes(0x3F8, 1), "k");
    ASSERT_TRUE(SendBytes(0x3F8, "a\nb"));
    std::string got;
    PumpUntil([&] {
        char buf[64];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        return got.size() >= 3;
    });
    EXPECT_EQ(got, "a\nb");
    lines::ReleaseComPorts();
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    pc::ResetMachine();
    close(slave_out);
    close(slave);
    close(master);
}

}  // namespace
