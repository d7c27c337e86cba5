#include "platform/lines/com_ports.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/event_log.h"
#include "platform/dos/exit_chain.h"
#include "platform/lines/charset_layer.h"
#include "platform/lines/line_fd.h"
#include "platform/lines/line_listen.h"
#include "platform/lines/line_stdio.h"
#include "platform/lines/line_tcp.h"
#include "platform/lines/line_tty.h"
#include "platform/lines/peer_address.h"
#include "platform/lines/telnet_layer.h"
#include "platform/pc/machine.h"

namespace lines {
namespace {

constexpr ComResources kStandard[kComPorts] = {
    {0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
    {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
};

constexpr ComResources kPs2Com34[2] = {{0x3220, 3}, {0x3228, 3}};

// What INT 15h C0h says: a model below FCh, or FCh with a submodel above 3
// (the PS/2 Models 50 and 60), is a PS/2.
bool MachineIsPs2() {
    if (pc::ModelByte() > 0xFC) return false;
    const std::uint8_t* table = nullptr;
    if (!pc::SystemConfiguration(&table) || table == nullptr) return false;
    const std::uint8_t model = table[2], submodel = table[3];
    if (submodel & 0x80) return false;
    return model < 0xFC || (model == 0xFC && submodel > 3);
}

struct Port {
    std::unique_ptr<pc::LineBackend> owned;  // the head of the chain, when owned
    pc::LineBackend* line = nullptr;
    FdLine* host_line = nullptr;  // the descriptors underneath, when there are any
    ListenLine* listen = nullptr;
    CharsetLayer* charset = nullptr;
    TelnetLayer* telnet = nullptr;
    std::unique_ptr<pc::Uart> uart;
    ComLineFacts facts;
};

std::array<Port, kComPorts>& Ports() {
    static auto* ports = new std::array<Port, kComPorts>();  // lives to the very end
    return *ports;
}

bool ValidIndex(int index) {
    return index >= 0 && index < kComPorts;
}

bool g_exit_handler = false;
void FlushAtExit() {
    FlushComLines(2000);
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// 3E8h or 0x3E8 in hexadecimal, else decimal.
bool ParseNumber(std::string_view text, unsigned long* value) {
    std::string t(text);
    int radix = 10;
    if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) {
        t.pop_back();
        radix = 16;
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t = t.substr(2);
        radix = 16;
    }
    if (t.empty()) return false;
    char* end = nullptr;
    *value = std::strtoul(t.c_str(), &end, radix);
    return end && *end == '\0';
}

// Splits HOST:PORT at the last colon; [v6]:port loses its brackets.
void SplitHostPort(std::string_view text, std::string* host, std::string* port) {
    // [ADDR]:PORT, for IPv6 addresses: the brackets keep their colons apart
    // from the port's.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close != std::string_view::npos &&
            (close + 1 == text.size() || text[close + 1] == ':')) {
            *host = std::string(text.substr(1, close - 1));
            *port = close + 1 < text.size() ? std::string(text.substr(close + 2)) : std::string();
            return;
        }
    }
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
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
    if (!std::isdigit(static_cast<unsigned char>(port[0])) && port[0] != '-' && port[0] != '+')
        return true;
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long n = std::strtoul(port.c_str(), nullptr, 10);
    return n >= lowest && n <= 65535;
}

// A line is composed UART <-> charset <-> telnet <-> descriptors.
CharsetLayer* CharsetOf(pc::LineBackend* line) {
    return dynamic_cast<CharsetLayer*>(line);
}
TelnetLayer* TelnetOf(pc::LineBackend* line) {
    if (auto* c = CharsetOf(line)) line = c->Inner();
    return dynamic_cast<TelnetLayer*>(line);
}
pc::LineBackend* Underneath(pc::LineBackend* line) {
    if (auto* c = CharsetOf(line)) line = c->Inner();
    if (auto* t = dynamic_cast<TelnetLayer*>(line)) return t->Inner();
    return line;
}

// A port whose listen: line takes no caller: nobody is on it.
class VacantLine : public pc::LineBackend {
  public:
    bool CanSend() override { return true; }
    void Send(std::uint8_t) override {}
    std::size_t Receive(std::uint8_t*, std::uint8_t*, std::size_t) override { return 0; }
    std::uint8_t ModemInputs() override { return kCts | kDsr; }
};

// The caller's character set in the visit log: set by the line's setting, or
// chosen by the terminal's answer to the question of charset=auto.
void LogCharset(int index, LineCharset chosen, std::string_view why, int column) {
    const std::string line = "COM" + std::to_string(index + 1);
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
    if (!ValidIndex(index)) return ComResources{0, -1};
    // A PS/2 has COM3 and COM4 in its own places, where a program that asks
    // the BIOS what machine it runs on will look for them.
    if ((index == 2 || index == 3) && MachineIsPs2()) return kPs2Com34[index - 2];
    return kStandard[index];
}

bool ParseComSetting(std::string_view text, ComSetting* setting, std::string* error) {
    ComSetting s;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::string_view rest = text;
    std::string_view head = rest.substr(0, rest.find(','));
    std::string_view options =
        head.size() < rest.size() ? rest.substr(head.size() + 1) : std::string_view();
    if (Lower(head.substr(0, 7)) == "telnet:") {
        s.telnet = true;
        head.remove_prefix(7);
    }
    auto colon = head.find(':');
    std::string kind = Lower(head.substr(0, colon));
    std::string_view arg =
        colon == std::string_view::npos ? std::string_view() : head.substr(colon + 1);
    if (kind == "tty") {
        if (arg.empty()) return fail("tty: needs a device path");
        if (s.telnet) return fail("telnet: goes in front of a socket line, not a tty");
        s.kind = ComSetting::Kind::kTty;
        s.path = std::string(arg);
    } else if (kind == "fd") {
        unsigned long n = 0;
        if (arg.empty() || !ParseNumber(arg, &n) || n > 65535)
            return fail("fd: needs a descriptor number");
        s.kind = ComSetting::Kind::kFd;
        s.fd = static_cast<int>(n);
    } else if (kind == "stdio" && colon == std::string_view::npos) {
        s.kind = ComSetting::Kind::kStdio;
    } else if (kind == "tcp") {
        SplitHostPort(arg, &s.host, &s.port);
        if (s.host.empty() || s.port.empty()) return fail("tcp: needs HOST:PORT");
        if (!PortInRange(s.port, 1)) return fail("tcp: needs a port of 1..65535");
        s.kind = ComSetting::Kind::kTcp;
    } else if (kind == "listen") {
        SplitHostPort(arg, &s.host, &s.port);
        if (s.port.empty()) return fail("listen: needs a port");
        if (!PortInRange(s.port, 0))
            return fail("listen: needs a port of 0..65535 (0: any free port)");
        s.kind = ComSetting::Kind::kListen;
    } else {
        std::string why = "unknown line \"" + std::string(head) +
                          "\" (tty:PATH, fd:N, stdio, tcp:HOST:PORT, listen:[ADDR:]PORT)";
        // A device named by its path alone is a tty: line without its kind.
        if (!s.telnet && !head.empty() && head[0] == '/')
            why += "; for this device write tty:" + std::string(text);
        return fail(why);
    }
    while (!options.empty()) {
        std::string_view opt = options.substr(0, options.find(','));
        options.remove_prefix(std::min(options.size(), opt.size() + 1));
        auto eq = opt.find('=');
        std::string name = Lower(opt.substr(0, eq));
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : opt.substr(eq + 1);
        unsigned long n = 0;
        if (name == "base") {
            if (!ParseNumber(value, &n) || n == 0 || n > 0xFFF8)
                return fail("base= needs an I/O address such as 3E8h");
            s.options.base = static_cast<std::uint16_t>(n);
        } else if (name == "irq") {
            if (!ParseNumber(value, &n) || n > 15) return fail("irq= needs 0..15");
            s.options.irq = static_cast<int>(n);
        } else if (name == "uart") {
            if (!pc::ParseUartModel(value, &s.options.model))
                return fail("uart= needs 8250, 16450, 16550 or 16550A");
        } else if (name == "pace" && eq == std::string_view::npos) {
            s.options.pace = true;
        } else if (name == "utf8" && eq == std::string_view::npos) {
            s.charset = LineCharset::kUtf8;
        } else if (name == "charset") {
            const std::string v = Lower(value);
            if (v == "utf8" || v == "utf-8")
                s.charset = LineCharset::kUtf8;
            else if (v == "auto")
                s.charset = LineCharset::kAuto;
            else if (v == "cp437")
                s.charset = LineCharset::kCp437;
            else
                return fail("charset= needs utf8, cp437 or auto");
        } else if (!name.empty()) {
            return fail("unknown option \"" + std::string(opt) + "\"");
        }
    }
    *setting = s;
    return true;
}

std::unique_ptr<pc::LineBackend> OpenComLine(const ComSetting& s, std::string* error,
                                             StopCheck stop_requested) {
    // Before the line is opened: a caller is never taken (or kept waiting)
    // on a line that cannot speak telnet, nor given its bytes raw.
    if (s.telnet && !TelnetAvailable(error)) return nullptr;
    std::unique_ptr<pc::LineBackend> line;
    switch (s.kind) {
        case ComSetting::Kind::kTty:
            line = TtyLine::Open(s.path, error);
            break;
        case ComSetting::Kind::kFd:
            line = OpenInheritedLine(s.fd, error);
            break;
        case ComSetting::Kind::kStdio:
            line = OpenStdioLine();
            break;
        case ComSetting::Kind::kTcp:
            line = ConnectTcpLine(s.host, s.port, error);
            break;
        case ComSetting::Kind::kListen: {
            auto listen = ListenLine::Open(s.host, s.port, error);
            if (listen) {
                std::fprintf(stderr, "Waiting for a caller on port %d\n", listen->Port());
                if (!listen->WaitForCaller(-1, stop_requested)) {
                    if (error)
                        *error = stop_requested && stop_requested()
                                     ? "stopped while waiting for a caller"
                                     : "the wait for a caller failed";
                    return nullptr;  // the listening socket goes with it
                }
            }
            line = std::move(listen);
            break;
        }
    }
    if (line && s.telnet) line = std::make_unique<TelnetLayer>(std::move(line));
    if (line && s.charset != LineCharset::kCp437)
        line = std::make_unique<CharsetLayer>(std::move(line), s.charset);
    return line;
}

pc::Uart* AttachOwnedComLine(int index, std::unique_ptr<pc::LineBackend> line,
                             const ComOptions& options) {
    pc::Uart* uart = AttachComLine(index, line.get(), options);
    if (uart) Ports()[static_cast<std::size_t>(index)].owned = std::move(line);
    return uart;
}

pc::Uart* AttachComLine(int index, pc::LineBackend* line, const ComOptions& options) {
    if (!ValidIndex(index)) return nullptr;
    Port& p = Ports()[static_cast<std::size_t>(index)];
    p.uart.reset();
    if (p.host_line) p.host_line->Release(0);
    p = Port{};
    if (!line) return nullptr;
    ComResources std_res = StandardComResources(index);
    std::uint16_t base = options.base ? options.base : std_res.base;
    int irq = options.irq >= 0 ? options.irq : std_res.irq;
    p.uart = std::make_unique<pc::Uart>(options.model, base, irq);
    p.line = line;
    p.charset = CharsetOf(line);
    p.telnet = TelnetOf(line);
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
    if (p.listen) p.host_line = nullptr;
    FdLine* connection = p.listen ? p.listen->Connection() : p.host_line;
    if (connection && connection->IsSocket()) p.facts.peer = PeerAddress(connection->ReadFd());
    // The state the BBS left the port in: DTR and RTS up, 9600 8N1, the
    // FIFO on; a tty's own speed, format and lines.
    std::uint8_t mcr = pc::uart_map::kMcrDtr | pc::uart_map::kMcrRts;
    if (auto* tty = dynamic_cast<TtyLine*>(under)) {
        p.uart->PresetLineFormat(tty->FoundDivisor(), tty->FoundLineControl());
        mcr = static_cast<std::uint8_t>((tty->FoundDtr() ? pc::uart_map::kMcrDtr : 0) |
                                        (tty->FoundRts() ? pc::uart_map::kMcrRts : 0));
        p.facts.is_controlling_terminal = tty->IsControllingTerminal();
    }
    if (p.host_line && p.host_line->ReadFd() == STDIN_FILENO) p.facts.uses_stdio = true;
    // An inherited tty or standard input may be the process's own terminal.
    if (p.host_line && !p.host_line->IsSocket() && tcgetpgrp(p.host_line->ReadFd()) >= 0)
        p.facts.is_controlling_terminal = true;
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
    return p.uart.get();
}

bool ParseComSettingKeepingLine(std::string_view text, ComSetting* setting, std::string* error,
                                std::vector<std::string>* dropped) {
    const std::string_view head = text.substr(0, text.find(','));
    if (!ParseComSetting(head, setting, error)) return false;
    // Each option is tried on the line alone; those it takes are kept.
    std::string kept(head);
    std::string_view options = head.size() < text.size() ? text.substr(head.size() + 1) : "";
    while (!options.empty()) {
        const std::string_view opt = options.substr(0, options.find(','));
        options.remove_prefix(std::min(options.size(), opt.size() + 1));
        if (opt.empty()) continue;
        ComSetting trial;
        std::string why;
        const std::string with = std::string(head) + "," + std::string(opt);
        if (ParseComSetting(with, &trial, &why)) {
            kept += ",";
            kept += opt;
        } else if (dropped) {
            dropped->push_back(why);
        }
    }
    return ParseComSetting(kept, setting, error);
}

std::vector<std::string> ConfigureComPortsFromEnvironment(StopCheck stop_requested,
                                                          int caller_port) {
    std::vector<std::string> problems;
    for (int i = 0; i < kComPorts; ++i) {
        std::string name = "BRL_COM" + std::to_string(i + 1);
        const char* value = std::getenv(name.c_str());
        if (!value || !*value) continue;
        ComSetting setting;
        std::string error;
        std::vector<std::string> dropped;
        if (!ParseComSettingKeepingLine(value, &setting, &error, &dropped)) {
            problems.push_back(name + "=" + value + ": " + error);
            dos::LogEvent(
                dos::LogLevel::kWarning, "setting-refused",
                {{"setting", name}, {"value", value}, {"problem", error}, {"using", "no line"}});
            continue;
        }
        for (const std::string& why : dropped) {
            problems.push_back(name + "=" + value + ": " + why + "; the line goes on without it");
            dos::LogEvent(dos::LogLevel::kWarning, "setting-refused",
                          {{"setting", name},
                           {"value", value},
                           {"problem", why},
                           {"using", "the line without the option"}});
        }
        if (setting.kind == ComSetting::Kind::kListen && caller_port != kAnyPort &&
            caller_port != i) {
            AttachOwnedComLine(i, std::make_unique<VacantLine>(), setting.options);
            continue;
        }
        if (setting.kind != ComSetting::Kind::kTcp && setting.kind != ComSetting::Kind::kListen)
            signal(SIGPIPE, SIG_IGN);  // a vanished reader is carrier loss, not a signal
        auto line = OpenComLine(setting, &error, stop_requested);
        if (!line) {
            problems.push_back(name + ": " + error);
            dos::LogEvent(dos::LogLevel::kWarning, "line-failed",
                          {{"setting", name}, {"value", value}, {"problem", error}});
            if (stop_requested && stop_requested()) break;
            continue;
        }
        AttachOwnedComLine(i, std::move(line), setting.options);
    }
    return problems;
}

pc::Uart* ComUart(int index) {
    return ValidIndex(index) ? Ports()[static_cast<std::size_t>(index)].uart.get() : nullptr;
}

pc::LineBackend* ComLine(int index) {
    return ValidIndex(index) ? Ports()[static_cast<std::size_t>(index)].line : nullptr;
}

ComLineFacts ComLineFactsFor(int index) {
    return ValidIndex(index) ? Ports()[static_cast<std::size_t>(index)].facts : ComLineFacts{};
}

LineCharset ComCharset(int index) {
    if (!ValidIndex(index)) return LineCharset::kCp437;
    const Port& p = Ports()[static_cast<std::size_t>(index)];
    return p.charset ? p.charset->Current() : LineCharset::kCp437;
}

void EndCharsetQuestions() {
    for (Port& p : Ports()) {
        if (p.charset) p.charset->EndQuestion();
    }
}

std::string NoLineHint(int index) {
    std::string n = std::to_string(index + 1);
    return "COM" + n + " has no line: set BRL_COM" + n + ", for example BRL_COM" + n +
           "=tty:/dev/ttyS" + std::to_string(index);
}

void FlushComLines(int timeout_ms) {
    for (Port& p : Ports()) {
        if (p.charset) p.charset->FlushToInner();
        if (p.telnet) p.telnet->FlushToInner();
        if (p.host_line) p.host_line->Release(timeout_ms);
        if (p.listen) p.listen->Release(timeout_ms);
    }
}

void ReleaseComPorts() {
    FlushComLines(0);
    for (Port& p : Ports()) {
        p.uart.reset();
        p = Port{};
    }
}

}  // namespace lines
