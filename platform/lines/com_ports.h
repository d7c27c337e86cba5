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
//   telnet:...             telnet spoken over fd:, stdio, tcp: or listen:
// followed by optional overrides: ,base=3E8h ,irq=4 ,uart=16450 ,pace, and
// the caller's character set: ,utf8 (or ,charset=utf8) for a UTF-8 terminal,
// ,charset=auto to ask the terminal, ,charset=cp437 (the default) for the PC
// set as it is (see charset_layer.h).
// Without overrides COMn sits at the standard address and IRQ of a PC and is
// a 16550A with its FIFO on (trigger level 14), as a BBS leaves a modern
// port; a tty's UART starts with the tty's speed and format and its DTR and
// RTS. A port with no line has no UART at all: its addresses read FFh.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lines/charset_layer.h"
#include "platform/lines/line_listen.h"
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
};

struct ComSetting {
    enum class Kind { kTty, kFd, kStdio, kTcp, kListen };
    Kind kind = Kind::kStdio;
    bool telnet = false;
    std::string path;  // tty
    int fd = -1;       // fd
    std::string host;  // tcp: host; listen: address (empty: every address)
    std::string port;  // tcp, listen
    LineCharset charset = LineCharset::kCp437;
    ComOptions options;
};

// Parses one BRL_COMn value; false with a reason.
bool ParseComSetting(std::string_view text, ComSetting* setting, std::string* error);

// Parses one BRL_COMn value as the door uses it: an option it cannot take is
// left out (the line goes on with that option's default, so the caller is
// still served) and its reason added to dropped; false with a reason only
// when the line itself is bad.
bool ParseComSettingKeepingLine(std::string_view text, ComSetting* setting, std::string* error,
                                std::vector<std::string>* dropped);

// Configures every port from BRL_COM1..8: opens the lines (waiting for the
// caller of a listen: line, with a note on standard error), puts the UARTs
// on the bus and joins them to the machine's pumps. Returns one line per
// problem (a bad setting, a line that cannot be opened, an option left
// out); a port whose line is bad or cannot be opened has no UART. Registers an end-of-program
// handler that pushes out what the lines still hold and puts inherited handles back as found. With
// stop_requested, a request to stop (see ListenLine::WaitForCaller) ends the wait for a caller and
// the configuring: the ports not yet wired stay without a line.
//
// A listen: line takes its caller only on caller_port (an index; kAnyPort:
// on every port). On any other port, kNoPort for all of them, nothing listens:
// the port's UART sits on a line nobody is on (no carrier, what is sent
// vanishes), so that a door that cannot serve never takes a caller.
constexpr int kAnyPort = -2, kNoPort = -1;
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
// The caller's character set on the port's line: kAuto while the terminal is
// still being asked; kCp437 for a port without a line.
LineCharset ComCharset(int index);

// Ends every question to a caller's terminal still unanswered, as the PC
// set ("ended" in the visit log's line-charset), so that the visit's own end
// is logged after it.
void EndCharsetQuestions();

// "COM2 has no line: set BRL_COM2, for example BRL_COM2=tty:/dev/ttyS1"
std::string NoLineHint(int index);

// Pushes out what every line holds (waiting at most timeout_ms for each) and
// puts inherited handles back; the UARTs stay.
void FlushComLines(int timeout_ms);
// Releases every line and takes every UART off the bus.
void ReleaseComPorts();

}  // namespace lines
