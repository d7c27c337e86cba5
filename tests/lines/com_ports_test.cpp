/*
 * Checks how the text of a COM setting is parsed, how a line becomes a UART at an address and IRQ
 * of the emulated PC, and what is reported when that fails. Parsing has two outcomes for bad text:
 * a bad line rejects the whole setting with a message, while a bad option is listed as refused and
 * the rest stands. The attaching tests look at the result both through the UART object and through
 * port reads, where FFh means that nothing answers. Ports and machine are global, so the fixture
 * cleans them around each test.
 */
#include "platform/lines/com_ports.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/pc/uart_memory_line.h"

namespace {

using lines::ComSetting;

class ComPortsTest : public ::testing::Test {
  protected:
    void SetUp() override { pc::ResetMachine(); }
    // Runs after a failed ASSERT as well, so no port stays attached for the next test. Lines that
    // are local to a test body are already destroyed by then, which is why those tests release the
    // ports themselves.
    void TearDown() override {
        lines::ReleaseComPorts();
        pc::ResetMachine();
    }
};

TEST_F(ComPortsTest, SettingsParse) {
    struct Case {
        const char* text;
        ComSetting::Kind kind;
        bool telnet;
        const char* what;  // path, host or fd as text
        // Kept as text, because a service name such as telnet is accepted as well as a number.
        const char* port;
        // 0 here and -1 for the IRQ mean not given; the standard place is filled in when the line
        // is attached.
        std::uint16_t base;
        int irq;
        pc::UartModel model;
        bool pace;
    };
    using K = ComSetting::Kind;
    using M = pc::UartModel;
    // A telnet: prefix sets only the flag, and the kind is that of the line behind it. Brackets
    // around an IPv6 address are removed, so [::1]:2323 gives ::1 and 2323, while a zone such as
    // %eth0 stays. Addresses are hexadecimal in either spelling, 3E8h or 0x2f8.
    const Case cases[] = {
        {"tty:/dev/ttyS1", K::kTty, false, "/dev/ttyS1", "", 0, -1, M::k16550A, false},
        {"fd:3", K::kFd, false, "3", "", 0, -1, M::k16550A, false},
        {"telnet:fd:5,uart=16450", K::kFd, true, "5", "", 0, -1, M::k16450, false},
        {"stdio,pace", K::kStdio, false, "", "", 0, -1, M::k16550A, true},
        {"tcp:bbs.example:23", K::kTcp, false, "bbs.example", "23", 0, -1, M::k16550A, false},
        {"tcp:[::1]:2323", K::kTcp, false, "::1", "2323", 0, -1, M::k16550A, false},
        {"listen:2323", K::kListen, false, "", "2323", 0, -1, M::k16550A, false},
        {"TELNET:listen:127.0.0.1:0,base=3E8h,irq=4,uart=8250,pace", K::kListen, true, "127.0.0.1",
         "0", 0x3E8, 4, M::k8250, true},
        {"fd:4,base=0x2f8,irq=10", K::kFd, false, "4", "", 0x2F8, 10, M::k16550A, false},
        {"tcp:localhost:65535", K::kTcp, false, "localhost", "65535", 0, -1, M::k16550A, false},
        {"tcp:localhost:telnet", K::kTcp, false, "localhost", "telnet", 0, -1, M::k16550A, false},
        {"listen:65535", K::kListen, false, "", "65535", 0, -1, M::k16550A, false},
        {"listen:0.0.0.0:2323", K::kListen, false, "0.0.0.0", "2323", 0, -1, M::k16550A, false},
        {"telnet:listen:[::]:2323", K::kListen, true, "::", "2323", 0, -1, M::k16550A, false},
        {"tcp:[fe80::1%eth0]:23", K::kTcp, false, "fe80::1%eth0", "23", 0, -1, M::k16550A, false},
        {"rfc2217:ports.example:3001", K::kRfc2217, false, "ports.example", "3001", 0, -1,
         M::k16550A, false},
        {"RFC2217:[::1]:7000,uart=16550", K::kRfc2217, false, "::1", "7000", 0, -1, M::k16550,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ComSetting s;
        std::string error;
        ASSERT_TRUE(lines::ParseComSetting(c.text, &s, &error)) << error;
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.telnet, c.telnet);
        // One column serves three fields, picked by kind. For stdio the host is compared, and it
        // must be empty.
        std::string what = c.kind == K::kTty  ? s.path
                           : c.kind == K::kFd ? std::to_string(s.fd)
                                              : s.host;
        EXPECT_EQ(what, c.what);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.options.base, c.base);
        EXPECT_EQ(s.options.irq, c.irq);
        EXPECT_EQ(s.options.model, c.model);
        EXPECT_EQ(s.options.pace, c.pace);
    }
    // Good options do not rescue a bad line: listen:99999 fails with uart=8250 behind it.
    for (const char* bad :
         {"", "serial:/dev/ttyS0", "tty:", "telnet:tty:/dev/ttyS0", "fd:x", "tcp:nohost",
          "listen:", "stdio:1", "serial:/dev/ttyS0,pace", "listen:99999,uart=8250"}) {
        ComSetting s;
        std::string error;
        EXPECT_FALSE(lines::ParseComSetting(bad, &s, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // A port that does not fit in 16 bits is refused with its reason, not
    // cut down to another port; a device's bare path, with the setting that
    // names it.
    const struct {
        // 4294967319 is 2^32 + 23, so a port cut to 32 or 16 bits would quietly become 23, and
        // 65536 would become 0. For a bare device path, the suggested setting keeps the options:
        // ",pace" is repeated after tty:/dev/ttyUSB0.
        const char* text;
        const char* error;
    } bad_ports[] = {
        {"listen:99999", "listen: needs a port of 0..65535 (0: any free port)"},
        {"listen:127.0.0.1:65536", "listen: needs a port of 0..65535 (0: any free port)"},
        {"telnet:listen:4294967319", "listen: needs a port of 0..65535 (0: any free port)"},
        {"listen:-1", "listen: needs a port of 0..65535 (0: any free port)"},
        {"listen:[::1]", "listen: needs a port"},
        {"tcp:[::1]:", "tcp: needs HOST:PORT"},
        {"tcp:127.0.0.1:99999", "tcp: needs a port of 1..65535"},
        {"tcp:127.0.0.1:0", "tcp: needs a port of 1..65535"},
        {"tcp:127.0.0.1:23x", "tcp: needs a port of 1..65535"},
        {"rfc2217:ports.example", "rfc2217: needs HOST:PORT"},
        {"rfc2217:127.0.0.1:0", "rfc2217: needs a port of 1..65535"},
        {"telnet:rfc2217:127.0.0.1:3001",
         "rfc2217: speaks telnet itself; write it without telnet:"},
        {"/dev/ttyS0",
         "unknown line \"/dev/ttyS0\" (tty:PATH, fd:N, stdio, tcp:HOST:PORT, listen:[ADDR:]PORT, "
         "rfc2217:HOST:PORT); for this device write tty:/dev/ttyS0"},
        {"/dev/ttyUSB0,pace",
         "unknown line \"/dev/ttyUSB0\" (tty:PATH, fd:N, stdio, tcp:HOST:PORT, "
         "listen:[ADDR:]PORT, rfc2217:HOST:PORT); for this device write tty:/dev/ttyUSB0,pace"},
    };
    for (const auto& c : bad_ports) {
        ComSetting s;
        std::string error;
        EXPECT_FALSE(lines::ParseComSetting(c.text, &s, &error)) << c.text;
        // The whole message is compared, so a change of wording has to be made here too.
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// An option the line does not take is refused on its own, saying what is
// accepted and what the line uses instead; the line and its other options
// stand.
TEST_F(ComPortsTest, OptionsTheLineDoesNotTakeAreRefusedOneByOne) {
    using Refusal = std::array<std::string, 3>;  // option, accepted, used
    // The answer to an option whose name is unknown, which includes an empty name as in "=5".
    const std::string options = "the options base=, irq=, uart=, pace, utf8 or charset=";
    const std::string kCharsetAccepted =
        "charset=utf8, cp437, auto or auto:MS (MS from 100 to 10000)";
    // A base may be at most FFF8h because a UART takes eight ports: FFF8h + 7 is FFFFh, the last
    // one, and FFF9h would run past it. Empty options between commas are skipped, and upper or
    // lower case makes no difference.
    const struct {
        const char* text;
        // The value after all options: a refused one leaves the last accepted one in force, so
        // irq=4,irq=x stays at 4.
        int irq;
        bool pace;
        lines::LineCharset charset;
        // What is used instead is worded as of the moment of refusal. In irq=16,speed=9600,irq=4
        // the first is answered with the standard IRQ, although 4 is set later; in irq=4,irq=x the
        // answer is irq=4.
        std::vector<Refusal> refused;
    } cases[] = {
        {"stdio,uart=16650,pace",
         -1,
         true,
         lines::LineCharset::kCp437,
         {{"uart=16650", "uart=8250, 16450, 16550 or 16550A", "uart=16550A"}}},
        {"telnet:fd:3,irq=16,speed=9600,irq=4",
         4,
         false,
         lines::LineCharset::kCp437,
         {{"irq=16", "irq=0..15", "the standard IRQ"},
          {"speed=9600", options, "the line without speed=9600"}}},
        {"fd:3,irq=4,irq=x",
         4,
         false,
         lines::LineCharset::kCp437,
         {{"irq=x", "irq=0..15", "irq=4"}}},
        {"stdio,base=zz,base=0,base=0xFFF9",
         -1,
         false,
         lines::LineCharset::kCp437,
         {{"base=zz", "base=an I/O address of 1h..FFF8h, such as 3E8h", "the standard address"},
          {"base=0", "base=an I/O address of 1h..FFF8h, such as 3E8h", "the standard address"},
          {"base=0xFFF9", "base=an I/O address of 1h..FFF8h, such as 3E8h",
           "the standard address"}}},
        {"stdio,base=2f8h,base",
         -1,
         false,
         lines::LineCharset::kCp437,
         {{"base", "base=an I/O address of 1h..FFF8h, such as 3E8h", "base=2F8h"}}},
        {"stdio,pace=1",
         -1,
         false,
         lines::LineCharset::kCp437,
         {{"pace=1", "pace, without a value", "no pacing"}}},
        {"listen:127.0.0.1:0,charset=bogus",
         -1,
         false,
         lines::LineCharset::kCp437,
         {{"charset=bogus", kCharsetAccepted, "charset=cp437"}}},
        {"stdio,utf8,charset,utf8=1",
         -1,
         false,
         lines::LineCharset::kUtf8,
         {{"charset", kCharsetAccepted, "charset=utf8"},
          {"utf8=1", "utf8, without a value", "charset=utf8"}}},
        {"telnet:fd:3,charset=auto:50,charset=auto:abc,charset=auto:10001",
         -1,
         false,
         lines::LineCharset::kCp437,
         {{"charset=auto:50", kCharsetAccepted, "charset=cp437"},
          {"charset=auto:abc", kCharsetAccepted, "charset=cp437"},
          {"charset=auto:10001", kCharsetAccepted, "charset=cp437"}}},
        {"telnet:fd:3,charset=auto:1500,charset=auto:-5",
         -1,
         false,
         lines::LineCharset::kAuto,
         {{"charset=auto:-5", kCharsetAccepted, "charset=auto:1500"}}},
        {"stdio,=5",
         -1,
         false,
         lines::LineCharset::kCp437,
         {{"=5", options, "the line without =5"}}},
        {"fd:3,,PACE,Charset=UTF-8,", -1, true, lines::LineCharset::kUtf8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ComSetting s;
        std::string error;
        ASSERT_TRUE(lines::ParseComSetting(c.text, &s, &error)) << error;
        EXPECT_EQ(s.options.irq, c.irq);
        EXPECT_EQ(s.options.pace, c.pace);
        EXPECT_EQ(s.charset, c.charset);
        std::vector<Refusal> refused;
        // Copied into arrays, which compare with == and print when they differ.
        for (const auto& r : s.refused) refused.push_back({r.option, r.accepted, r.used});
        // Refusals are expected in the order of the text, one for each refused option, repeats
        // included.
        EXPECT_EQ(refused, c.refused);
    }
}

TEST_F(ComPortsTest, PortsSitAtTheStandardPlacesUnlessOverridden) {
    // IRQs are shared: COM1 and COM3 have 4, COM2 and COM4 have 3, and the four ports from COM5 on
    // all use 3.
    const lines::ComResources expected[] = {
        {0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
        {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
    };
    pc::MemoryLine lines[lines::kComPorts];
    for (int i = 0; i < lines::kComPorts; ++i) {
        EXPECT_EQ(pc::In(expected[i].base + 7), 0xFF) << "no line, no UART";
        pc::Uart* u = lines::AttachComLine(i, &lines[i]);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->Base(), expected[i].base) << "COM" << i + 1;
        EXPECT_EQ(u->Irq(), expected[i].irq) << "COM" << i + 1;
        // A value that reads back from the scratch register shows that a UART answers at this
        // address; an empty port would give FFh.
        pc::Out(expected[i].base + 7, 0x5A);
        EXPECT_EQ(pc::In(expected[i].base + 7), 0x5A);
    }
    lines::ComOptions o;
    o.base = 0x3E0;
    o.irq = 5;
    o.model = pc::UartModel::k8250;
    // Attaching COM3 a second time replaces its UART, so the port moves from 3E8h to 3E0h and
    // nothing is left behind.
    pc::Uart* u = lines::AttachComLine(2, &lines[2], o);
    EXPECT_EQ(u->Base(), 0x3E0);
    EXPECT_EQ(u->Irq(), 5);
    EXPECT_EQ(pc::In(0x3E8 + 7), 0xFF) << "the old place is empty again";
    EXPECT_EQ(pc::In(0x3E0 + 7), 0xFF) << "an 8250 has no scratch register";
    EXPECT_EQ(pc::In(0x3E0 + 4), 0x03) << "DTR and RTS up, as the BBS left them";
    // The two top bits of the interrupt identification register report a working FIFO, which an
    // 8250 does not have.
    EXPECT_EQ(pc::In(0x3E0 + 2) & 0xC0, 0x00);
    EXPECT_EQ(pc::In(0x3F8 + 2) & 0xC0, 0xC0) << "a 16550A starts with its FIFO on";
    // The modem control register reads DTR as up, yet the line has not been told so.
    EXPECT_FALSE(lines[2].Dtr()) << "attaching drives nothing";
    // Ports count from 0, so 8 is one past COM8 and gets no UART.
    EXPECT_EQ(lines::AttachComLine(8, &lines[0]), nullptr);
    // A null line takes the port away: its UART is gone and its addresses read FFh again.
    lines::AttachComLine(1, nullptr);
    EXPECT_EQ(lines::ComUart(1), nullptr);
    EXPECT_EQ(pc::In(0x2F8 + 5), 0xFF);
    lines::ReleaseComPorts();  // before the lines go
}

TEST_F(ComPortsTest, Com3AndCom4FollowTheMachineModel) {
    const struct {
        pc::MachineModel model;
        lines::ComResources com3, com4;
    } cases[] = {{pc::AtModel(), {0x3E8, 4}, {0x2E8, 3}},
                 {pc::Ps2Model(), {0x3220, 3}, {0x3228, 3}}};
    pc::MemoryLine lines[2];
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model.config_submodel));
        // Set before attaching, so that a port without an address of its own gets the place of
        // this model: COM3 goes to 3E8h with IRQ 4 on the AT, but to 3220h with IRQ 3 on the PS/2.
        pc::SetMachineModel(c.model);
        for (int i = 0; i < 2; ++i) {
            const lines::ComResources want = i == 0 ? c.com3 : c.com4;
            pc::Uart* u = lines::AttachComLine(2 + i, &lines[i]);
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(u->Base(), want.base);
            EXPECT_EQ(u->Irq(), want.irq);
            pc::Out(want.base + 7, 0x5A);
            EXPECT_EQ(pc::In(want.base + 7), 0x5A) << "COM" << 3 + i;
        }
        EXPECT_EQ(lines::StandardComResources(0).base, 0x3F8) << "COM1 is where it always is";
        // Frees the places before the next model is set, and on the last pass before the lines are
        // destroyed.
        lines::ReleaseComPorts();
    }
}

TEST_F(ComPortsTest, HintNamesTheSetting) {
    // The argument counts from 0 like the ttyS devices, the COM names from 1: port 1 is COM2,
    // BRL_COM2 and ttyS1.
    EXPECT_EQ(lines::NoLineHint(1),
              "COM2 has no line: set BRL_COM2, for example BRL_COM2=tty:/dev/ttyS1");
    EXPECT_EQ(lines::NoLineHint(0),
              "COM1 has no line: set BRL_COM1, for example BRL_COM1=tty:/dev/ttyS0");
}

TEST_F(ComPortsTest, EnvironmentConfiguresEachPortAndReportsProblems) {
    // Descriptor 0 is the test's own standard input, which is why the facts checked at the end
    // must say that the line uses stdio.
    setenv("BRL_COM1", "fd:0,uart=16450", 1);
    setenv("BRL_COM2", "bogus", 1);
    // Well formed, unlike bogus, so this one passes the parser and fails only when the line is
    // opened; 987 is taken to be a descriptor nobody has open.
    setenv("BRL_COM3", "fd:987", 1);
    auto problems = lines::ConfigureComPortsFromEnvironment();
    // Removed before the first ASSERT, so that an early return cannot leave them set for other
    // tests.
    unsetenv("BRL_COM1");
    unsetenv("BRL_COM2");
    unsetenv("BRL_COM3");
    // One problem for each bad port, in port order, and none for COM1.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("BRL_COM2"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("BRL_COM3"), std::string::npos) << problems[1];
    ASSERT_NE(lines::ComUart(0), nullptr);
    EXPECT_EQ(lines::ComUart(0)->Model(), pc::UartModel::k16450);
    // A port whose setting failed stays without a UART, and the ports around it are still
    // configured.
    EXPECT_EQ(lines::ComUart(1), nullptr);
    EXPECT_EQ(lines::ComUart(2), nullptr);
    EXPECT_TRUE(lines::ComLineFactsFor(0).uses_stdio);
    EXPECT_FALSE(lines::ComLineFactsFor(1).present);
}

}  // namespace
