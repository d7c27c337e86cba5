// The PC's COM ports: which UART sits where, and what its pins reach.
//
// BRL_COM1 .. BRL_COM8 choose a line for each port:
//   tty:PATH               a serial port, modem or pty
//   fd:N                   a socket or tty handed down by the BBS (a tty is made
//                          raw, its speed and modem lines are left to the BBS:
//                          name it with tty: for the door to drive them)
//   stdio                  the caller on standard input and output
//   tcp:HOST:PORT          a connection made at start-up
//   listen:[ADDR:]PORT     one caller, waited for at start-up (the door goes on
//                          only once the caller is there)
//   rfc2217:HOST:PORT      a modem on a port server's serial port, driven
//                          through the Telnet COM-PORT-OPTION (line_rfc2217.h)
//   telnet:...             telnet spoken over fd:, stdio, tcp: or listen:
// followed by optional overrides: ,base=3E8h ,irq=4 ,uart=16450 ,pace, and
// the caller's character set: ,utf8 (or ,charset=utf8) for a UTF-8 terminal,
// ,charset=auto to ask the terminal (auto:MS waits MS milliseconds for its
// answer, 100 to 10000; half a second by default), ,charset=cp437 (the default) for the PC
// set as it is (see charset_layer.h). An option the line does not take is
// refused on its own and the line goes on with that option's default.
// Without overrides COMn sits at the standard address and IRQ of a PC and is
// a 16550A with its FIFO on (trigger level 14), as a BBS leaves a modern
// port; a tty's UART starts with the tty's speed and format and its DTR and
// RTS. A port with no line has no UART at all: its addresses read FFh.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lines/charset_layer.h"
#include "platform/lines/line_listen.h"
#include "platform/lines/recording_layer.h"
#include "platform/pc/uart.h"
#include "platform/pc/uart_line.h"

namespace lines {

constexpr int kComPorts = 8;

struct ComResources {
    std::uint16_t base;
    int irq;
};
// COM1 3F8h/4, COM2 2F8h/3, COM3 3E8h/4, COM4 2E8h/3, COM5 4220h/3,
// COM6 4228h/3, COM7 5220h/3, COM8 5228h/3 (index 0 = COM1); on a machine
// the BIOS reports as a PS/2, COM3 3220h/3 and COM4 3228h/3. The machine's
// model must be set before the ports are wired.
ComResources StandardComResources(int index);

// Where the UART sits and what it is.
struct ComOptions {
    std::uint16_t base = 0;  // 0: the standard address
    int irq = -1;            // -1: the standard IRQ
    pc::UartModel model = pc::UartModel::k16550A;
    bool pace = false;
    pc::UartPath uart_path = pc::UartPath::kFast;  // how the chip answers its registers
};

// An option a line does not take: the line goes on with what it had for
// that option (the default, unless the option was given well before), and
// the sysop is told once, as for every other bad setting.
struct RefusedComOption {
    std::string option;    // as written, "uart=16650"
    std::string accepted;  // "uart=8250, 16450, 16550 or 16550A"
    std::string used;      // "uart=16550A"
};

struct ComSetting {
    // Each kind has one row in com_ports.cpp's table of lines (its name, what
    // follows it, how it is opened and what it is to `brltool who`); adding
    // a kind is its enumerator here and its row there.
    enum class Kind { kTty, kFd, kStdio, kTcp, kListen, kRfc2217 };
    Kind kind = Kind::kStdio;
    bool telnet = false;
    std::string path;  // tty
    int fd = -1;       // fd
    std::string host;  // tcp, rfc2217: host; listen: address (empty: every address)
    std::string port;  // tcp, listen, rfc2217
    LineCharset charset = LineCharset::kCp437;
    // How long charset=auto waits for the terminal's answer (auto:MS).
    std::chrono::milliseconds charset_wait = CharsetLayer::kProbeWait;
    ComOptions options;
    std::vector<RefusedComOption> refused;  // in the order written
};

// Parses one BRL_COMn value: false with a reason when the line itself is bad
// (the port gets no line); an option the line does not take is listed in
// refused and leaves the rest as they are.
bool ParseComSetting(std::string_view text, ComSetting* setting, std::string* error);

// One port's BRL_COMn as the door reads it, once, at its start: every part
// of the door that asks about the caller's line takes it from here.
struct ComPortSetting {
    std::string name;   // "BRL_COM1"
    std::string value;  // as set; empty when unset
    bool has_line = false;
    ComSetting line;      // when has_line
    std::string problem;  // why a set value gives no line
};
using ComSettings = std::array<ComPortSetting, kComPorts>;

// Reads and parses BRL_COM1..8; reports nothing (ConfigureComPorts does).
ComSettings ReadComSettings();

// Whether the line waits for its caller at start-up (listen:).
bool WaitsForCaller(const ComSetting& setting);

// The caller's line as `brltool who` names it: "tty", "stdio", "socket",
// "telnet" or "rfc2217" ("none" for a port without a line). An inherited descriptor is
// named by what it is.
std::string LineKindName(const ComPortSetting& setting);

// Configures every port from its setting: opens the lines (waiting for the
// caller of a listen: line, with a note on standard error), puts the UARTs
// on the bus and joins them to the machine's pumps. Returns one line per
// bad line or line that cannot be opened (a port so has no UART); each option
// a line does not take is refused as a setting is (dos::RefuseSetting) and the
// line goes on without it. Registers an end-of-program handler that pushes
// out what the lines still hold and puts inherited handles back as found.
// With stop_requested, a request to stop (see ListenLine::WaitForCaller) ends
// the wait for a caller and the configuring: the ports not yet wired stay
// without a line; and at the end, the lines' last flush does not wait for a
// caller who does not read (SetFlushStop).
//
// A listen: line takes its caller only on caller_port (an index; kAnyPort:
// on every port). On any other port, kNoPort for all of them, nothing listens:
// the port's UART sits on a line nobody is on (no carrier, what is sent
// vanishes), so that a door that cannot serve never takes a caller.
//
// With recordable, each line that opens gets a recording layer in front
// (recording_layer.h), which records once it is started (StartRecording on
// ComRecording).
constexpr int kAnyPort = -2, kNoPort = -1;
std::vector<std::string> ConfigureComPorts(const ComSettings& settings,
                                           StopCheck stop_requested = nullptr,
                                           int caller_port = kAnyPort, bool recordable = false);
// The same from BRL_COM1..8 as they are now (for tests and tools).
std::vector<std::string> ConfigureComPortsFromEnvironment(StopCheck stop_requested = nullptr,
                                                          int caller_port = kAnyPort);

// Opens the line a setting names; null with a reason (also when a listen:
// line's wait was ended by stop_requested).
std::unique_ptr<pc::LineBackend> OpenComLine(const ComSetting& setting, std::string* error,
                                             StopCheck stop_requested = nullptr);

// Puts a UART for COM index+1 on the bus with the given line behind it (for
// tests and tools). AttachComLine leaves the line to the caller; the owned
// form keeps it. Replaces what the port had. Returns the UART.
pc::Uart* AttachComLine(int index, pc::LineBackend* line, const ComOptions& options = {});
pc::Uart* AttachOwnedComLine(int index, std::unique_ptr<pc::LineBackend> line,
                             const ComOptions& options = {});

// The port's UART, or null when the port has no line.
pc::Uart* ComUart(int index);
pc::LineBackend* ComLine(int index);

// What the door needs to know about the caller's line.
struct ComLineFacts {
    bool present = false;
    bool uses_stdio = false;               // standard input/output are the caller's
    bool is_controlling_terminal = false;  // the line is the process's own terminal
    std::string peer;  // the caller's address and port on a network socket, else empty
};
ComLineFacts ComLineFactsFor(int index);
// The recording layer in front of the port's line, or null when it has none.
RecordingLayer* ComRecording(int index);

// The caller's character set on the port's line: kAuto while the terminal is
// still being asked; kCp437 for a port without a line.
LineCharset ComCharset(int index);

// Ends every question to a caller's terminal still unanswered, as the PC
// set ("ended" in the visit log's line-charset), so that the visit's own end
// is logged after it.
void EndCharsetQuestions();

// "COM2 has no line: set BRL_COM2, for example BRL_COM2=tty:/dev/ttyS1"
std::string NoLineHint(int index);

// Pushes out what every line holds (waiting at most timeout_ms for each),
// writes what the recordings still gather and puts inherited handles back;
// the UARTs stay.
void FlushComLines(int timeout_ms);
// Releases every line and takes every UART off the bus.
void ReleaseComPorts();

}  // namespace lines
