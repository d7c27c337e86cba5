/*
 * Turns the BRL_COMn settings into emulated serial ports. A setting's text is parsed into a
 * ComSetting through two tables, one for the kinds of line and one for the options; the line is
 * opened, wrapped in its telnet, charset and recording layers, and given to a UART at its I/O
 * address and IRQ. The table behind Ports() keeps each port's UART, chain and facts, and the
 * lookups by index read from it. A port's UART must go before the line it talks to, and bytes
 * still held in the layers are flushed from the UART's side downwards before the descriptors are
 * released.
 */
#include "platform/lines/com_ports.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/dos/event_log.h"
#include "platform/dos/exit_chain.h"
#include "platform/lines/charset_layer.h"
#include "platform/lines/line_fd.h"
#include "platform/lines/line_listen.h"
#include "platform/lines/line_rfc2217.h"
#include "platform/lines/line_stdio.h"
#include "platform/lines/line_tcp.h"
#include "platform/lines/line_tty.h"
#include "platform/lines/peer_address.h"
#include "platform/lines/recording_layer.h"
#include "platform/lines/telnet_layer.h"
#include "platform/pc/machine.h"

namespace lines {
namespace {

// Base address and IRQ by zero-based index, COM1 first. IRQs are shared: COM1 and COM3 both have
// 4, so doors using both at once need an irq= option on one of them.
constexpr ComResources kStandard[kComPorts] = {
    {0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
    {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
};

// Indexed by the port's index less 2: COM3 (index 2) takes the first entry, COM4 the second.
constexpr ComResources kPs2Com34[2] = {{0x3220, 3}, {0x3228, 3}};

// What INT 15h C0h says: a model below FCh, or FCh with a submodel above 3
// (the PS/2 Models 50 and 60), is a PS/2.
bool MachineIsPs2() {
    // A model byte of FDh or more settles the matter without asking the BIOS for its table.
    if (pc::ModelByte() > 0xFC) return false;
    const std::uint8_t* table = nullptr;
    if (!pc::SystemConfiguration(&table) || table == nullptr) return false;
    // The table begins with a length word, so the model is at offset 2 and the submodel at 3.
    const std::uint8_t model = table[2], submodel = table[3];
    // A submodel with its top bit set is turned down first; FCh with 81h would otherwise pass the
    // test for a submodel above 3.
    if (submodel & 0x80) return false;
    return model < 0xFC || (model == 0xFC && submodel > 3);
}

// One port. The raw pointers lead into the chain that line heads and own nothing; owned is empty
// when the caller of AttachComLine keeps the line. Destruction runs from the last member up, so
// the UART goes before the chain, but assigning a new Port works from the first member down, which
// is why the code resets uart by hand before it does so.
struct Port {
    std::unique_ptr<pc::LineBackend> owned;  // the head of the chain, when owned
    pc::LineBackend* line = nullptr;
    FdLine* host_line = nullptr;  // the descriptors underneath, when there are any
    ListenLine* listen = nullptr;
    RecordingLayer* recording = nullptr;
    CharsetLayer* charset = nullptr;
    TelnetLayer* telnet = nullptr;
    std::unique_ptr<pc::Uart> uart;
    ComLineFacts facts;
};

std::array<Port, kComPorts>& Ports() {
    // Allocated and not deleted, so no static destructor takes the ports away before FlushAtExit
    // has run.
    static auto* ports = new std::array<Port, kComPorts>();  // lives to the very end
    return *ports;
}

bool ValidIndex(int index) {
    return index >= 0 && index < kComPorts;
}

// Set when the first port is attached, so that attaching more ports does not register the handler
// again.
bool g_exit_handler = false;
void FlushAtExit() {
    // The 2000 ms are handed to each port's line in turn, not shared between them.
    FlushComLines(2000);
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for a negative char, so bytes from 80h up go through unsigned char
    // first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// 3E8h or 0x3E8 in hexadecimal, else decimal.
bool ParseNumber(std::string_view text, unsigned long* value) {
    // strtoul needs a terminated string, which a string_view does not promise; hence the copy.
    std::string t(text);
    int radix = 10;
    // The suffix is looked at before the prefix: "3E8h" loses its h and "0x3E8" its 0x, and both
    // are read in radix 16 as 1000. A bare "0x" is too short for the second branch and fails as a
    // decimal number at the x.
    if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) {
        t.pop_back();
        radix = 16;
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t = t.substr(2);
        radix = 16;
    }
    // A lone "h" is empty by now, and strtoul would report an empty string as 0 read to its end.
    if (t.empty()) return false;
    char* end = nullptr;
    *value = std::strtoul(t.c_str(), &end, radix);
    // The number must use up the text, so "12x" fails. A number too large comes back as ULONG_MAX,
    // which the callers refuse with their own upper bounds.
    return end && *end == '\0';
}

// Splits HOST:PORT at the last colon; [v6]:port loses its brackets.
void SplitHostPort(std::string_view text, std::string* host, std::string* port) {
    // [ADDR]:PORT, for IPv6 addresses: the brackets keep their colons apart
    // from the port's.
    if (!text.empty() && text.front() == '[') {
        // "[::1]:23" gives host "::1" and port "23", and "[::1]" alone an empty port. When
        // something other than a colon follows the bracket, the text falls through to the split at
        // the last colon.
        const auto close = text.find(']');
        if (close != std::string_view::npos &&
            (close + 1 == text.size() || text[close + 1] == ':')) {
            *host = std::string(text.substr(1, close - 1));
            *port = close + 1 < text.size() ? std::string(text.substr(close + 2)) : std::string();
            return;
        }
    }
    // The last colon, so an IPv6 address without brackets still splits: "::1:23" is host "::1" and
    // port "23".
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        // A lone word is the port. That suits "listen:2323"; ParseConnection refuses it because
        // the host is empty.
        host->clear();
        *port = std::string(text);
        return;
    }
    *host = std::string(text.substr(0, colon));
    *port = std::string(text.substr(colon + 1));
}

// A numeric port must fit in 16 bits (the resolver would quietly keep only
// the low ones); a name is left to the resolver as a service name.
bool PortInRange(const std::string& port, unsigned long lowest) {
    if (port.empty()) return false;
    // A leading sign counts as an attempt at a number, so that "-1" is refused below and not
    // passed on as a service name.
    if (!std::isdigit(static_cast<unsigned char>(port[0])) && port[0] != '-' && port[0] != '+')
        return true;
    // Five digits at most keep strtoul far from overflow; "99999" gets through here and fails the
    // range test.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long n = std::strtoul(port.c_str(), nullptr, 10);
    return n >= lowest && n <= 65535;
}

using Kind = ComSetting::Kind;

// What follows "tty:", "fd:", ... is read into the setting; false with a reason.
bool ParseTty(std::string_view argument, ComSetting* s, std::string* why) {
    if (argument.empty()) {
        *why = "tty: needs a device path";
        return false;
    }
    s->path = std::string(argument);
    return true;
}

bool ParseFd(std::string_view argument, ComSetting* s, std::string* why) {
    unsigned long n = 0;
    // ParseNumber's hexadecimal forms work here as well: fd:10h is descriptor 16. The upper bound
    // also makes the cast to int exact.
    if (argument.empty() || !ParseNumber(argument, &n) || n > 65535) {
        *why = "fd: needs a descriptor number";
        return false;
    }
    s->fd = static_cast<int>(n);
    return true;
}

// HOST:PORT of a connection made at start-up, for the kind named.
bool ParseConnection(std::string_view kind, std::string_view argument, ComSetting* s,
                     std::string* why) {
    SplitHostPort(argument, &s->host, &s->port);
    if (s->host.empty() || s->port.empty())
        *why = std::string(kind) + ": needs HOST:PORT";
    else if (!PortInRange(s->port, 1))
        *why = std::string(kind) + ": needs a port of 1..65535";
    // Success is judged by why still being empty, so the caller must hand in an empty string, as
    // ParseComSetting does.
    return why->empty();
}

bool ParseTcp(std::string_view argument, ComSetting* s, std::string* why) {
    return ParseConnection("tcp", argument, s, why);
}

bool ParseRfc2217(std::string_view argument, ComSetting* s, std::string* why) {
    return ParseConnection("rfc2217", argument, s, why);
}

bool ParseListen(std::string_view argument, ComSetting* s, std::string* why) {
    SplitHostPort(argument, &s->host, &s->port);
    if (s->port.empty())
        *why = "listen: needs a port";
    else if (!PortInRange(s->port, 0))
        *why = "listen: needs a port of 0..65535 (0: any free port)";
    return why->empty();
}

using LineOpener = std::unique_ptr<pc::LineBackend> (*)(const ComSetting& s, std::string* error,
                                                        StopCheck stop_requested);

// The openers share one signature so that the table can hold them; those that do not wait for a
// peer leave the stop check unnamed.
std::unique_ptr<pc::LineBackend> OpenTty(const ComSetting& s, std::string* error, StopCheck) {
    return TtyLine::Open(s.path, error);
}

std::unique_ptr<pc::LineBackend> OpenFd(const ComSetting& s, std::string* error, StopCheck) {
    return OpenInheritedLine(s.fd, error);
}

std::unique_ptr<pc::LineBackend> OpenStdio(const ComSetting&, std::string*, StopCheck) {
    return OpenStdioLine();
}

std::unique_ptr<pc::LineBackend> OpenTcp(const ComSetting& s, std::string* error,
                                         StopCheck stop_requested) {
    return ConnectTcpLine(s.host, s.port, error, stop_requested);
}

std::unique_ptr<pc::LineBackend> OpenRfc2217(const ComSetting& s, std::string* error,
                                             StopCheck stop_requested) {
    // Telnet is the option's carrier: without libtelnet the server is
    // never asked.
    if (!TelnetAvailable(error)) return nullptr;
    return Rfc2217Line::Connect(s.host, s.port, error, stop_requested);
}

std::unique_ptr<pc::LineBackend> OpenListen(const ComSetting& s, std::string* error,
                                            StopCheck stop_requested) {
    auto listen = ListenLine::Open(s.host, s.port, error);
    if (!listen) return nullptr;
    // The port is asked of the open line and not taken from the setting, where 0 stands for any
    // free port and would tell the sysop nothing.
    std::fprintf(stderr, "Waiting for a caller on port %d\n", listen->Port());
    if (!listen->WaitForCaller(-1, stop_requested)) {
        // The wait reports only that it failed, so the stop check is asked once more to tell a
        // requested stop from a real failure.
        if (error)
            *error = stop_requested && stop_requested() ? "stopped while waiting for a caller"
                                                        : "the wait for a caller failed";
        return nullptr;  // the listening socket goes with it
    }
    return listen;
}

// One kind of line: what BRL_COMn calls it, what follows its name, how it is
// opened and what it is to the rest of the door.
struct LineKindRow {
    Kind kind;
    std::string_view name;            // before the colon, in any case
    std::string_view form;            // as a refused line lists the kinds
    bool takes_argument = true;       // false: the name alone ("stdio")
    std::string_view no_telnet = {};  // why telnet: cannot go in front of it; empty: it can
    bool raises_sigpipe = true;       // written with write(): a vanished reader would raise SIGPIPE
    bool waits_for_caller = false;    // opened, it waits for its caller (listen:)
    std::string_view who = {};        // as `brltool who` names it; empty: by what the fd is
    bool (*parse)(std::string_view argument, ComSetting* s, std::string* why) = nullptr;
    LineOpener open = nullptr;
};

// In the order of Kind.
constexpr LineKindRow kLineKinds[] = {
    {.kind = Kind::kTty,
     .name = "tty",
     .form = "tty:PATH",
     .no_telnet = "telnet: goes in front of a socket line, not a tty",
     .who = "tty",
     .parse = &ParseTty,
     .open = &OpenTty},
    {.kind = Kind::kFd, .name = "fd", .form = "fd:N", .parse = &ParseFd, .open = &OpenFd},
    {.kind = Kind::kStdio,
     .name = "stdio",
     .form = "stdio",
     .takes_argument = false,
     .who = "stdio",
     .open = &OpenStdio},
    {.kind = Kind::kTcp,
     .name = "tcp",
     .form = "tcp:HOST:PORT",
     .raises_sigpipe = false,
     .who = "socket",
     .parse = &ParseTcp,
     .open = &OpenTcp},
    {.kind = Kind::kListen,
     .name = "listen",
     .form = "listen:[ADDR:]PORT",
     .raises_sigpipe = false,
     .waits_for_caller = true,
     .who = "socket",
     .parse = &ParseListen,
     .open = &OpenListen},
    {.kind = Kind::kRfc2217,
     .name = "rfc2217",
     .form = "rfc2217:HOST:PORT",
     .no_telnet = "rfc2217: speaks telnet itself; write it without telnet:",
     .raises_sigpipe = false,
     .who = "rfc2217",
     .parse = &ParseRfc2217,
     .open = &OpenRfc2217},
};

// Runs at compile time. RowOf uses the kind's number as an index, so a row out of order would open
// the wrong sort of line; a row without an opener would be a call through null in OpenComLine.
constexpr bool RowsFollowTheKinds() {
    for (std::size_t i = 0; i < std::size(kLineKinds); ++i) {
        if (kLineKinds[i].kind != static_cast<Kind>(i) || !kLineKinds[i].open) return false;
    }
    return true;
}
static_assert(RowsFollowTheKinds(), "one row for each kind of line, in the order of Kind");

const LineKindRow& RowOf(Kind kind) {
    return kLineKinds[static_cast<std::size_t>(kind)];
}

// The line in front of the options: "telnet:" and a kind with its argument.
bool ParseLine(std::string_view text, std::string_view head, ComSetting* s, std::string* why) {
    // The prefix is taken in any case, and substr simply yields less for a shorter head.
    // "Telnet:tcp:bbs:23" goes on as "tcp:bbs:23" with the telnet flag set.
    if (Lower(head.substr(0, 7)) == "telnet:") {
        s->telnet = true;
        head.remove_prefix(7);
    }
    // Only the first colon separates the kind from its argument: "tcp:bbs:23" is kind "tcp" with
    // argument "bbs:23", which the kind's parser splits further.
    const auto colon = head.find(':');
    const bool has_argument = colon != std::string_view::npos;
    const std::string name = Lower(head.substr(0, colon));
    // Cut from the original text and not from the lowered name, because device paths are case
    // sensitive.
    const std::string_view argument = has_argument ? head.substr(colon + 1) : std::string_view();
    for (const LineKindRow& row : kLineKinds) {
        // "stdio:x" matches no row and ends as an unknown line. "tty" without a colon does match,
        // and its parser then explains that the path is missing.
        if (row.name != name || (has_argument && !row.takes_argument)) continue;
        s->kind = row.kind;
        if (row.parse && !row.parse(argument, s, why)) return false;
        // Checked after the argument, so a faulty argument is reported before the quarrel with
        // telnet:.
        if (s->telnet && !row.no_telnet.empty()) {
            *why = std::string(row.no_telnet);
            return false;
        }
        return true;
    }
    *why = "unknown line \"" + std::string(head) + "\" (";
    for (const LineKindRow& row : kLineKinds) {
        if (row.kind != kLineKinds[0].kind) *why += ", ";
        *why += row.form;
    }
    *why += ")";
    // A device named by its path alone is a tty: line without its kind.
    if (!s->telnet && !head.empty() && head[0] == '/')
        *why += "; for this device write tty:" + std::string(text);
    return false;
}

// The options after the line. set takes the value (empty for an option
// without one) and says whether it is good; used names what the line has for
// the option, for the note that refuses a value.
struct OptionRow {
    // One option. set must leave the setting as it was when it returns false, because used then
    // reads the setting to say what stays in force.
    std::string_view name;
    bool takes_value;           // name=VALUE; else the name alone
    std::string_view accepted;  // as the note that refuses a value names what is accepted
    bool (*set)(std::string_view value, ComSetting* s);
    std::string (*used)(const ComSetting& s);
};

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", value);
    return text;
}

std::string CharsetUsed(const ComSetting& s) {
    // The wait is shown only where it matters and differs from the default: "charset=auto" for 500
    // ms, "charset=auto:2000" for two seconds.
    std::string used = std::string("charset=") + LineCharsetName(s.charset);
    if (s.charset == LineCharset::kAuto && s.charset_wait != CharsetLayer::kProbeWait)
        used += ":" + std::to_string(s.charset_wait.count());
    return used;
}

// auto:MS, the milliseconds charset=auto waits for the terminal's answer:
// decimal digits only, within the layer's bounds.
bool ParseCharsetWait(std::string_view ms, std::chrono::milliseconds* wait) {
    // With at most five characters, all of them digits, stol can neither throw nor overflow.
    if (ms.empty() || ms.size() > 5 || ms.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const std::chrono::milliseconds w(std::stol(std::string(ms)));
    // Both bounds are included: 100 and 10000 pass, 99 and 10001 do not. The caller's wait is
    // written only after this test, so a refused value leaves the earlier one standing.
    if (w < CharsetLayer::kShortestProbeWait || w > CharsetLayer::kLongestProbeWait) return false;
    *wait = w;
    return true;
}

constexpr OptionRow kOptions[] = {
    {"base", true, "base=an I/O address of 1h..FFF8h, such as 3E8h",
     [](std::string_view value, ComSetting* s) {
         unsigned long n = 0;
         // Zero is refused because a base of 0 means "not set" to AttachComLine. A UART takes
         // eight addresses, so FFF8h is the highest base whose last register, at FFFFh, is still
         // within the I/O space.
         if (!ParseNumber(value, &n) || n == 0 || n > 0xFFF8) return false;
         s->options.base = static_cast<std::uint16_t>(n);
         return true;
     },
     [](const ComSetting& s) {
         return s.options.base ? "base=" + Hex(s.options.base)
                               : std::string("the standard address");
     }},
    {"irq", true, "irq=0..15",
     [](std::string_view value, ComSetting* s) {
         unsigned long n = 0;
         // IRQ 0 is a valid value here, so "not set" is a negative number and not zero as for the
         // base.
         if (!ParseNumber(value, &n) || n > 15) return false;
         s->options.irq = static_cast<int>(n);
         return true;
     },
     [](const ComSetting& s) {
         return s.options.irq >= 0 ? "irq=" + std::to_string(s.options.irq)
                                   : std::string("the standard IRQ");
     }},
    {"uart", true, "uart=8250, 16450, 16550 or 16550A",
     [](std::string_view value, ComSetting* s) {
         return pc::ParseUartModel(value, &s->options.model);
     },
     [](const ComSetting& s) { return std::string("uart=") + pc::UartModelName(s.options.model); }},
    {"pace", false, "pace, without a value",
     [](std::string_view, ComSetting* s) {
         s->options.pace = true;
         return true;
     },
     [](const ComSetting& s) { return std::string(s.options.pace ? "pace" : "no pacing"); }},
    {"utf8", false, "utf8, without a value",
     [](std::string_view, ComSetting* s) {
         // Writes the same field as charset=, so the later of the two options wins:
         // ",utf8,charset=cp437" ends in the PC set.
         s->charset = LineCharset::kUtf8;
         return true;
     },
     &CharsetUsed},
    {"charset", true, "charset=utf8, cp437, auto or auto:MS (MS from 100 to 10000)",
     [](std::string_view value, ComSetting* s) {
         const std::string v = Lower(value);
         if (v == "utf8" || v == "utf-8") {
             s->charset = LineCharset::kUtf8;
         } else if (v == "auto") {
             s->charset = LineCharset::kAuto;
             // Plain auto puts the default wait back, so it also undoes an earlier auto:MS on the
             // same line.
             s->charset_wait = CharsetLayer::kProbeWait;
         } else if (v.starts_with("auto:")) {
             // The wait is read before the charset is changed, so that "auto:5" is refused with
             // both fields untouched. For "auto:2000" the part after the fifth character, "2000",
             // is what is read.
             if (!ParseCharsetWait(std::string_view(v).substr(5), &s->charset_wait)) return false;
             s->charset = LineCharset::kAuto;
         } else if (v == "cp437")
             s->charset = LineCharset::kCp437;
         else
             return false;
         return true;
     },
     &CharsetUsed},
};

// One option: set, or refused with what is accepted and what the line uses.
void ParseOption(std::string_view option, ComSetting* s) {
    const auto eq = option.find('=');
    const bool has_value = eq != std::string_view::npos;
    const std::string name = Lower(option.substr(0, eq));
    const std::string_view value = has_value ? option.substr(eq + 1) : std::string_view();
    for (const OptionRow& row : kOptions) {
        if (row.name != name) continue;
        // A value where none belongs ("pace=1") and a missing one ("irq") are refused in the same
        // way as a bad value.
        if (has_value == row.takes_value && row.set(value, s)) return;
        // used reads the setting as it stands at this option: for ",irq=5,irq=99" the note says
        // that irq=5 is used.
        s->refused.push_back({std::string(option), std::string(row.accepted), row.used(*s)});
        return;
    }
    std::string names = "the options ";
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        // Commas between the names and "or" before the last one: "the options base=, irq=, uart=,
        // pace, utf8 or charset=".
        if (i > 0) names += i + 1 == std::size(kOptions) ? " or " : ", ";
        names += kOptions[i].name;
        if (kOptions[i].takes_value) names += "=";
    }
    // An unknown option does not cost the port its line; it is noted and the rest of the options
    // are still read.
    s->refused.push_back({std::string(option), names, "the line without " + std::string(option)});
}

// A line is composed UART <-> recording <-> charset <-> telnet <-> descriptors.
RecordingLayer* RecordingOf(pc::LineBackend* line) {
    return dynamic_cast<RecordingLayer*>(line);
}
CharsetLayer* CharsetOf(pc::LineBackend* line) {
    // The recording layer is stepped over if there is one. A chain without a charset layer gives
    // null, as dynamic_cast does for another type or for null.
    if (auto* r = RecordingOf(line)) line = r->Inner();
    return dynamic_cast<CharsetLayer*>(line);
}
TelnetLayer* TelnetOf(pc::LineBackend* line) {
    if (auto* r = RecordingOf(line)) line = r->Inner();
    if (auto* c = CharsetOf(line)) line = c->Inner();
    return dynamic_cast<TelnetLayer*>(line);
}
// Peels the layers from the UART's side in the order they were put on, so what is left is the line
// that has the descriptors. A line without layers is returned as it is.
pc::LineBackend* Underneath(pc::LineBackend* line) {
    if (auto* r = RecordingOf(line)) line = r->Inner();
    if (auto* c = CharsetOf(line)) line = c->Inner();
    if (auto* t = dynamic_cast<TelnetLayer*>(line)) return t->Inner();
    return line;
}

// A port whose listen: line takes no caller: nobody is on it.
class VacantLine : public pc::LineBackend {
  public:
    // Ready to send at all times, with the byte then dropped, so a door writing to the empty port
    // does not hang on its transmitter.
    bool CanSend() override { return true; }
    void Send(std::uint8_t) override {}
    std::size_t Receive(std::uint8_t*, std::uint8_t*, std::size_t) override { return 0; }
    // CTS and DSR are up but carrier detect is not: the modem is there and nobody has called.
    std::uint8_t ModemInputs() override { return kCts | kDsr; }
};

// The caller's character set in the visit log: set by the line's setting, or
// chosen by the terminal's answer to the question of charset=auto.
void LogCharset(int index, LineCharset chosen, std::string_view why, int column) {
    const std::string line = "COM" + std::to_string(index + 1);
    // Only an answer from the terminal brings a column; for the other reasons the field is left
    // out of the event.
    if (why == "answer") {
        dos::LogEvent(dos::LogLevel::kInfo, "line-charset",
                      {{"line", line},
                       {"charset", LineCharsetName(chosen)},
                       {"by", why},
                       {"column", column}});
    } else {
        dos::LogEvent(dos::LogLevel::kInfo, "line-charset",
                      {{"line", line}, {"charset", LineCharsetName(chosen)}, {"by", why}});
    }
}

}  // namespace

ComResources StandardComResources(int index) {
    // No address and no IRQ for an index out of range, told apart from a real entry by the -1.
    if (!ValidIndex(index)) return ComResources{0, -1};
    // A PS/2 has COM3 and COM4 in its own places, where a program that asks
    // the BIOS what machine it runs on will look for them.
    if ((index == 2 || index == 3) && MachineIsPs2()) return kPs2Com34[index - 2];
    return kStandard[index];
}

bool ParseComSetting(std::string_view text, ComSetting* setting, std::string* error) {
    // Filled in locally, so a line that is refused leaves the caller's setting unchanged.
    ComSetting s;
    // The first comma ends the line, also within a device path; the options start behind it.
    const std::string_view head = text.substr(0, text.find(','));
    std::string why;
    if (!ParseLine(text, head, &s, &why)) {
        if (error) *error = why;
        return false;
    }
    std::string_view options = head.size() < text.size() ? text.substr(head.size() + 1) : "";
    while (!options.empty()) {
        const std::string_view option = options.substr(0, options.find(','));
        // Takes the option and its comma off the front. In "irq=5,pace" six characters go first;
        // then "pace" has no comma behind it, and min keeps the removal at four.
        options.remove_prefix(std::min(options.size(), option.size() + 1));
        if (!option.empty()) ParseOption(option, &s);
    }
    *setting = std::move(s);
    // Refused options do not make this false: they wait in the setting's refused list for
    // ConfigureComPorts to report, and the line is used without them.
    return true;
}

std::unique_ptr<pc::LineBackend> OpenComLine(const ComSetting& s, std::string* error,
                                             StopCheck stop_requested) {
    // Before the line is opened: a caller is never taken (or kept waiting)
    // on a line that cannot speak telnet, nor given its bytes raw.
    if (s.telnet && !TelnetAvailable(error)) return nullptr;
    std::unique_ptr<pc::LineBackend> line = RowOf(s.kind).open(s, error, stop_requested);
    // The chain is built from the descriptors outwards, telnet first, so that the charset layer
    // above it sees the caller's bytes without telnet commands among them.
    if (line && s.telnet) line = std::make_unique<TelnetLayer>(std::move(line));
    if (line && s.charset != LineCharset::kCp437)
        line = std::make_unique<CharsetLayer>(std::move(line), s.charset, CharsetLayer::Clock{},
                                              s.charset_wait);
    return line;
}

ComSettings ReadComSettings() {
    ComSettings settings;
    for (int i = 0; i < kComPorts; ++i) {
        ComPortSetting& port = settings[static_cast<std::size_t>(i)];
        port.name = "BRL_COM" + std::to_string(i + 1);
        const char* value = std::getenv(port.name.c_str());
        // An unset variable and an empty one come to the same: no line and no problem to report.
        port.value = value ? value : "";
        if (!port.value.empty())
            port.has_line = ParseComSetting(port.value, &port.line, &port.problem);
    }
    return settings;
}

bool WaitsForCaller(const ComSetting& setting) {
    return RowOf(setting.kind).waits_for_caller;
}

std::string LineKindName(const ComPortSetting& setting) {
    if (!setting.has_line) return "none";
    const ComSetting& s = setting.line;
    // telnet: wins over the kind underneath, so telnet:tcp: is "telnet" and not "socket".
    if (s.telnet) return "telnet";
    const LineKindRow& row = RowOf(s.kind);
    if (!row.who.empty()) return std::string(row.who);
    struct stat st {};
    // Only fd: lines get this far, having no fixed name. What is not a socket, or cannot be
    // examined, is called "tty".
    return fstat(s.fd, &st) == 0 && S_ISSOCK(st.st_mode) ? "socket" : "tty";
}

pc::Uart* AttachOwnedComLine(int index, std::unique_ptr<pc::LineBackend> line,
                             const ComOptions& options) {
    pc::Uart* uart = AttachComLine(index, line.get(), options);
    // Ownership is stored only after the attach, which empties the Port and would destroy the line
    // with it. Without a UART the line is not stored and goes when this function returns.
    if (uart) Ports()[static_cast<std::size_t>(index)].owned = std::move(line);
    return uart;
}

pc::Uart* AttachComLine(int index, pc::LineBackend* line, const ComOptions& options) {
    if (!ValidIndex(index)) return nullptr;
    Port& p = Ports()[static_cast<std::size_t>(index)];
    // The old UART goes before the line it talks to; the assignment below would destroy the owned
    // chain first. The descriptors are released in between, while the chain still exists.
    p.uart.reset();
    if (p.host_line) p.host_line->Release(0);
    p = Port{};
    // A null line is the way to detach a port: what was there has just been cleared, and nothing
    // replaces it.
    if (!line) return nullptr;
    ComResources std_res = StandardComResources(index);
    std::uint16_t base = options.base ? options.base : std_res.base;
    int irq = options.irq >= 0 ? options.irq : std_res.irq;
    p.uart = std::make_unique<pc::Uart>(options.model, base, irq, options.uart_path);
    p.line = line;
    p.recording = RecordingOf(line);
    p.charset = CharsetOf(line);
    p.telnet = TelnetOf(line);
    // An rfc2217: line is its own telnet layer, so it turns up in p.telnet and not underneath it.
    if (auto* port_server = dynamic_cast<Rfc2217Line*>(p.telnet))
        port_server->SetLineName("COM" + std::to_string(index + 1));
    // A set fixed by the setting is logged at once. With auto nothing is known yet, so the log
    // entry waits for the handler, which is in place before the UART can send the byte that starts
    // the question.
    if (p.charset && p.charset->Current() != LineCharset::kAuto) {
        LogCharset(index, p.charset->Current(), "setting", 0);
    } else if (p.charset) {
        p.charset->OnChoice([index](LineCharset chosen, std::string_view why, int column) {
            LogCharset(index, chosen, why, column);
        });
    }
    pc::LineBackend* under = Underneath(line);
    p.host_line = dynamic_cast<FdLine*>(under);
    p.listen = dynamic_cast<ListenLine*>(under);
    // Keeps a listen: line in one field only, so that FlushComLines does not release it twice.
    if (p.listen) p.host_line = nullptr;
    // For listen: the peer is on the accepted connection, not on the listening line; there may be
    // no connection, hence the null test that follows.
    FdLine* connection = p.listen ? p.listen->Connection() : p.host_line;
    if (connection && connection->IsSocket()) p.facts.peer = PeerAddress(connection->ReadFd());
    // The state the BBS left the port in: DTR and RTS up, 9600 8N1, the
    // FIFO on; a tty's own speed, format and lines.
    std::uint8_t mcr = pc::uart_map::kMcrDtr | pc::uart_map::kMcrRts;
    if (auto* tty = dynamic_cast<TtyLine*>(under)) {
        p.uart->PresetLineFormat(tty->FoundDivisor(), tty->FoundLineControl());
        // A tty's DTR and RTS replace the default of both up, so that taking over the port does
        // not raise a line that was found down.
        mcr = static_cast<std::uint8_t>((tty->FoundDtr() ? pc::uart_map::kMcrDtr : 0) |
                                        (tty->FoundRts() ? pc::uart_map::kMcrRts : 0));
        p.facts.is_controlling_terminal = tty->IsControllingTerminal();
    }
    if (p.host_line && p.host_line->ReadFd() == STDIN_FILENO) p.facts.uses_stdio = true;
    // An inherited tty or standard input may be the process's own terminal.
    if (p.host_line && !p.host_line->IsSocket() && tcgetpgrp(p.host_line->ReadFd()) >= 0)
        p.facts.is_controlling_terminal = true;
    // The presets go in before Connect and Plug, so the state is complete by the time the UART has
    // its line and is on the bus.
    p.uart->PresetModemControl(mcr);
    p.uart->PresetFifo(14);
    p.uart->SetPacing(options.pace);
    p.uart->Connect(line);
    p.uart->Plug();
    p.facts.present = true;
    if (!g_exit_handler) {
        dos::AddExitHandler(&FlushAtExit);
        g_exit_handler = true;
    }
    // The table owns the UART; the pointer holds until this port is attached again or
    // ReleaseComPorts runs.
    return p.uart.get();
}

std::vector<std::string> ConfigureComPorts(const ComSettings& settings, StopCheck stop_requested,
                                           int caller_port, bool recordable) {
    if (stop_requested) SetFlushStop(stop_requested);
    std::vector<std::string> problems;
    for (int i = 0; i < kComPorts; ++i) {
        const ComPortSetting& port = settings[static_cast<std::size_t>(i)];
        if (port.value.empty()) continue;
        if (!port.has_line) {
            // The returned list has refused and failed lines, while refused options go through
            // RefuseSetting and are not in it.
            problems.push_back(port.name + "=" + port.value + ": " + port.problem);
            dos::LogEvent(dos::LogLevel::kWarning, "setting-refused",
                          {{"setting", port.name},
                           {"value", port.value},
                           {"problem", port.problem},
                           {"using", "no line"}});
            continue;
        }
        const ComSetting& setting = port.line;
        for (const RefusedComOption& refused : setting.refused)
            dos::RefuseSetting(port.name, port.value, refused.accepted, refused.used);
        // When the visit is for one port, the other listen: ports are not opened, as each would
        // block here waiting for its own caller. They get a UART with nobody on it, so the door
        // still finds the port.
        if (WaitsForCaller(setting) && caller_port != kAnyPort && caller_port != i) {
            AttachOwnedComLine(i, std::make_unique<VacantLine>(), setting.options);
            continue;
        }
        // A vanished reader is carrier loss, not a signal.
        if (RowOf(setting.kind).raises_sigpipe) signal(SIGPIPE, SIG_IGN);
        std::string error;
        auto line = OpenComLine(setting, &error, stop_requested);
        if (!line) {
            problems.push_back(port.name + ": " + error);
            dos::LogEvent(dos::LogLevel::kWarning, "line-failed",
                          {{"setting", port.name}, {"value", port.value}, {"problem", error}});
            // A failed line normally leaves the other ports to be tried; after a stop request the
            // rest stay without a line.
            if (stop_requested && stop_requested()) break;
            continue;
        }
        // Put on last and so next to the UART: it sees the bytes as the door does, in the PC set
        // and without telnet framing.
        if (recordable) line = std::make_unique<RecordingLayer>(std::move(line));
        AttachOwnedComLine(i, std::move(line), setting.options);
    }
    return problems;
}

std::vector<std::string> ConfigureComPortsFromEnvironment(StopCheck stop_requested,
                                                          int caller_port) {
    return ConfigureComPorts(ReadComSettings(), stop_requested, caller_port);
}

pc::Uart* ComUart(int index) {
    return ValidIndex(index) ? Ports()[static_cast<std::size_t>(index)].uart.get() : nullptr;
}

pc::LineBackend* ComLine(int index) {
    return ValidIndex(index) ? Ports()[static_cast<std::size_t>(index)].line : nullptr;
}

// Returns a copy, which stays as it is when the port is attached again or released.
ComLineFacts ComLineFactsFor(int index) {
    return ValidIndex(index) ? Ports()[static_cast<std::size_t>(index)].facts : ComLineFacts{};
}

RecordingLayer* ComRecording(int index) {
    return ValidIndex(index) ? Ports()[static_cast<std::size_t>(index)].recording : nullptr;
}

LineCharset ComCharset(int index) {
    if (!ValidIndex(index)) return LineCharset::kCp437;
    const Port& p = Ports()[static_cast<std::size_t>(index)];
    // No charset layer means the PC set goes straight through. With a layer this can be kAuto, as
    // long as the terminal has not been heard.
    return p.charset ? p.charset->Current() : LineCharset::kCp437;
}

void EndCharsetQuestions() {
    for (Port& p : Ports()) {
        if (p.charset) p.charset->EndQuestion();
    }
}

std::string NoLineHint(int index) {
    std::string n = std::to_string(index + 1);
    // The index is used both ways because COM ports count from 1 and the devices from 0: index 1
    // suggests BRL_COM2=tty:/dev/ttyS1.
    return "COM" + n + " has no line: set BRL_COM" + n + ", for example BRL_COM" + n +
           "=tty:/dev/ttyS" + std::to_string(index);
}

void FlushComLines(int timeout_ms) {
    for (Port& p : Ports()) {
        // From the top down: what the charset layer lets go lands in the telnet layer, and what
        // that lets go lands in the line, which therefore has to be released after both.
        if (p.charset) p.charset->FlushToInner();
        if (p.telnet) p.telnet->FlushToInner();
        if (p.host_line) p.host_line->Release(timeout_ms);
        if (p.listen) p.listen->Release(timeout_ms);
        // Last: the line's own last bytes are in it.
        if (p.recording) p.recording->Flush();
    }
}

void ReleaseComPorts() {
    // With a timeout of 0, unlike the flush at exit, and while the layers still exist to hand
    // their bytes down.
    FlushComLines(0);
    for (Port& p : Ports()) {
        // As in AttachComLine, the UART goes first: emptying the Port destroys the owned chain
        // before it would reach the UART.
        p.uart.reset();
        p = Port{};
    }
}

}  // namespace lines
