// What a port server sends an rfc2217: line, through the telnet layer and
// the COM-PORT-OPTION client into a 16550A's registers, arriving in pieces
// of any size. A modem state sets only the modem status bits it names (the
// lines it reports, and a change only where a line moved or the state names
// the change), and the chip's lines come to the last state reported once the
// carrier has been seen; nothing outside the modem status and the line
// status's break bit changes; and whatever the split, the UART receives the
// same bytes and breaks, in the same order, ends with the same modem lines,
// and the door sends the server the same bytes as when the stream comes in
// one piece.
//
// The input's first byte picks the form. Bit 0 clear, the harness frames
// what the fuzzer picks as a well-behaved server would (data with its 0FFh
// doubled, negotiations, subnegotiations of the option and of others,
// commands) and also checks the result against what that server said; set,
// the bytes go as they are. Bit 1 puts the chip on its general path in place
// of the fast one the door's wired ports take. Each op byte then takes
// 1 + (op >> 3) bytes for its piece; op 5 is a cut: what came before it is
// read by the door before what follows.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/lines/line_fd.h"
#include "platform/lines/line_rfc2217.h"
#include "platform/pc/uart.h"

namespace {

namespace map = pc::uart_map;
constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDo = 253, kDont = 254;
constexpr std::uint8_t kOption = lines::rfc2217::kComPortOption;

// What the UART received: each byte, a break as the two bytes 0, 1 and any
// other byte 0 as 0, 0.
struct Result {
    std::string received;
    std::string sent;                   // what the door sent the server, but the option's messages
    std::vector<std::string> messages;  // the option's messages it sent
    std::uint8_t lines = 0;             // the modem lines at the end
    std::uint8_t deltas = 0;            // every change bit the modem status showed
    std::uint8_t lsr_seen = 0;          // every error bit the line status showed
    lines::rfc2217::ComPortClient::State state{};
};

std::string Escaped(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        out.push_back(c);
        if (static_cast<std::uint8_t>(c) == kIac) out.push_back(static_cast<char>(kIac));
    }
    return out;
}

std::string Subnegotiation(std::uint8_t option, const std::string& body) {
    return std::string{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)} +
           Escaped(body) + std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
}

// A door's COM1 on an rfc2217: line whose server end is a socket.
class Port {
  public:
    explicit Port(pc::UartPath path) : uart_(pc::UartModel::k16550A, 0x3F8, -1, path) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
        server_ = fds[0];
        fcntl(server_, F_SETFL, O_NONBLOCK);
        line_ = std::make_unique<lines::Rfc2217Line>(
            std::make_unique<lines::FdLine>(dos::UniqueFd(fds[1])), "fuzz:1");
        uart_.Connect(line_.get());
        uart_.Write(map::kRegInterruptId, 0x01);  // the FIFO on, a trigger of one byte
        regs_ = uart_.Registers();
        FUZZ_FAIL_IF(regs_.msr_lines & 0x0F);
    }
    ~Port() {
        uart_.Connect(nullptr);
        line_.reset();
        close(server_);
    }

    void Say(const std::string& bytes) {
        if (!bytes.empty() &&
            write(server_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            abort();
    }

    // Pumps until the line has taken everything, reading the chip as a
    // polled driver would.
    void Settle() {
        for (int quiet = 0; quiet < 2;) {
            const std::size_t before = result_.received.size();
            const std::uint8_t lines = result_.lines;
            uart_.Pump();
            Read();
            TakeSent();
            quiet = result_.received.size() == before && result_.lines == lines ? quiet + 1 : 0;
        }
    }

    Result Finish() {
        Settle();
        result_.state = line_->ControlState();
        SplitSent();
        return result_;
    }

  private:
    void Read() {
        for (;;) {
            const std::uint8_t msr = uart_.Read(map::kRegModemStatus);
            result_.lines = msr & 0xF0;
            result_.deltas |= msr & 0x0F;
            const std::uint8_t lsr = uart_.Read(map::kRegLineStatus);
            result_.lsr_seen |= lsr & 0x1E;
            CheckRegisters();
            if (!(lsr & map::kLsrDataReady)) return;
            const char byte = static_cast<char>(uart_.Read(map::kRegData));
            result_.received.push_back(byte);
            if (lsr & map::kLsrBreak)
                result_.received.push_back('\1');
            else if (byte == 0)
                result_.received.push_back('\0');
        }
    }
    // Only the modem status and the line status may move.
    void CheckRegisters() const {
        const pc::UartRegisters& r = uart_.Registers();
        FUZZ_FAIL_IF(r.dll != regs_.dll || r.dlm != regs_.dlm || r.ier != regs_.ier ||
                     r.fcr != regs_.fcr || r.lcr != regs_.lcr || r.mcr != regs_.mcr ||
                     r.scr != regs_.scr);
        FUZZ_FAIL_IF(r.lsr_errors & ~map::kLsrBreak);
    }
    // The option's messages the door sent apart from the rest: the line
    // sends them when a pump ends, the telnet library its answers at once.
    void SplitSent() {
        const std::string wire = std::move(result_.sent);
        result_.sent.clear();
        for (std::size_t at = 0; at < wire.size();) {
            if (wire.compare(at, 3,
                             std::string{static_cast<char>(kIac), static_cast<char>(kSb),
                                         static_cast<char>(kOption)}) == 0) {
                std::string body;
                at += 3;
                for (;;) {
                    FUZZ_FAIL_IF(at + 1 >= wire.size());  // the door sends it whole
                    const std::uint8_t b = static_cast<std::uint8_t>(wire[at]);
                    if (b == kIac && static_cast<std::uint8_t>(wire[at + 1]) == kSe) break;
                    body.push_back(wire[at]);
                    at += b == kIac ? 2 : 1;
                }
                result_.messages.push_back(body);
                at += 2;
            } else {
                result_.sent.push_back(wire[at++]);
            }
        }
    }
    void TakeSent() {
        char buf[4096];
        ssize_t n;
        while ((n = read(server_, buf, sizeof buf)) > 0)
            result_.sent.append(buf, static_cast<std::size_t>(n));
    }

    int server_ = -1;
    std::unique_ptr<lines::Rfc2217Line> line_;
    pc::Uart uart_;
    pc::UartRegisters regs_;
    Result result_;
};

// What a well-behaved server said, as the line should take it.
struct Expected {
    using State = lines::rfc2217::ComPortClient::State;
    State state = State::kAsking;
    bool carrier_seen = false;
    std::uint8_t lines = 0xB0;  // a connected line's until a carrier is reported
    std::uint8_t deltas = 0;    // the change bits a driver may see
    std::string received;

    void Negotiation(std::uint8_t command, std::uint8_t option) {
        if (option != kOption) return;
        if (command == kDo && state == State::kAsking) state = State::kOn;
        if (command == kDont && (state == State::kAsking || state == State::kOn)) {
            // A plain telnet line again: a connected line's lines.
            state = State::kRefused;
            Lines(0xB0);
        }
    }
    void Message(const std::string& body) {
        if (state != State::kOn || body.size() < 2) return;
        const std::uint8_t value = static_cast<std::uint8_t>(body[1]);
        if (static_cast<std::uint8_t>(body[0]) == 106 && (value & 0x10))
            received += std::string("\0\1", 2);
        if (static_cast<std::uint8_t>(body[0]) != 107) return;
        const std::uint8_t levels = value & 0xF0;
        if (!carrier_seen && !(levels & 0x80)) return;
        carrier_seen = true;
        Lines(levels);
        deltas |= value & 0x0F;
    }
    // The lines the chip shows move to levels: each line that moved may show
    // its change.
    void Lines(std::uint8_t levels) {
        const std::uint8_t moved = levels ^ lines;
        if (moved & 0x80) deltas |= 0x08;
        if (moved & 0x20) deltas |= 0x02;
        if (moved & 0x10) deltas |= 0x01;
        if (moved & 0x40) deltas |= 0x04;  // a ring that ends
        lines = levels;
    }
};

Result Run(const std::vector<std::string>& pieces, pc::UartPath path) {
    Port port(path);
    for (const std::string& piece : pieces) {
        port.Say(piece);
        port.Settle();
    }
    return port.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool telnet = [] {
        std::string why;
        return lines::TelnetAvailable(&why);
    }();
    if (!telnet) abort();
    fuzz::Input in(data, size);
    const std::uint8_t mode = in.Byte();
    const bool framed = (mode & 1) == 0;
    std::vector<std::string> pieces(1);
    Expected expected;
    while (!in.Empty()) {
        const std::uint8_t op = in.Byte();
        const std::size_t n = 1 + (op >> 3);
        std::string& piece = pieces.back();
        if ((op & 7) == 5) {
            pieces.emplace_back();
            continue;
        }
        if (!framed) {
            piece += in.Bytes(n);
            continue;
        }
        switch (op & 7) {
            case 0: {  // data
                const std::string bytes = in.Bytes(n);
                piece += Escaped(bytes);
                for (char c : bytes) {
                    expected.received.push_back(c);
                    if (c == 0) expected.received.push_back('\0');
                }
                break;
            }
            case 1: {  // a negotiation: of the option, or of another
                const std::uint8_t which = in.Byte();
                const std::uint8_t command = static_cast<std::uint8_t>(kWill + (which & 3));
                const std::uint8_t option = (which & 4) ? kOption : in.Byte();
                piece += std::string{static_cast<char>(kIac), static_cast<char>(command),
                                     static_cast<char>(option)};
                expected.Negotiation(command, option);
                break;
            }
            case 2: {  // any message of the option
                const std::string body = in.Bytes(n);
                piece += Subnegotiation(kOption, body);
                expected.Message(body);
                break;
            }
            case 3: {  // a modem state
                const std::string body{static_cast<char>(107), static_cast<char>(in.Byte())};
                piece += Subnegotiation(kOption, body);
                expected.Message(body);
                break;
            }
            case 4: {  // another option's subnegotiation
                std::uint8_t option = in.Byte();
                if (option == kOption) ++option;
                piece += Subnegotiation(option, in.Bytes(n));
                break;
            }
            case 6: {  // a command: no operation, go ahead, or a break
                static constexpr std::uint8_t kCommands[] = {241, 249, 243};
                const std::uint8_t command = kCommands[in.Byte() % 3];
                piece += std::string{static_cast<char>(kIac), static_cast<char>(command)};
                if (command == 243) expected.received += std::string("\0\1", 2);
                break;
            }
            case 7: {  // a line state
                const std::string body{static_cast<char>(106), static_cast<char>(in.Byte())};
                piece += Subnegotiation(kOption, body);
                expected.Message(body);
                break;
            }
        }
    }
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    // The chip on the path the door's wired ports take, or on the general one.
    const pc::UartPath path = (mode & 2) ? pc::UartPath::kGeneral : pc::UartPath::kFast;
    const Result split = Run(pieces, path);
    const Result one = Run({whole}, path);
    FUZZ_FAIL_IF(split.received != one.received || split.sent != one.sent ||
                 split.lines != one.lines || split.state != one.state);
    // The option's messages go out when a pump ends, unless the server has
    // refused the option by then: a server that agrees and refuses within
    // one read is told nothing.
    FUZZ_FAIL_IF(one.state == Expected::State::kOn && split.messages != one.messages);
    for (const Result* r : {&split, &one}) {
        FUZZ_FAIL_IF(r->lsr_seen & ~map::kLsrBreak);
        if (!framed) continue;
        FUZZ_FAIL_IF(r->received != expected.received || r->state != expected.state);
        FUZZ_FAIL_IF(r->state == Expected::State::kOn && r->lines != expected.lines);
        FUZZ_FAIL_IF(r->deltas & ~expected.deltas);
    }
    return 0;
}
