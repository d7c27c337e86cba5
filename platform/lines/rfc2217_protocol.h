// The Telnet COM-PORT-OPTION (RFC 2217) as a client of a port server speaks
// it: what the door's UART asks of the serial port at the far end, and what
// the server tells of the modem's lines. No I/O here: the line behind it
// (line_rfc2217.h) carries the messages in telnet subnegotiations, and this
// code only turns wishes and messages into messages and states, so it can be
// driven byte by byte from a test or a fuzzer.
//
// A message is the bytes between IAC SB 44 and IAC SE, without the option
// byte and with doubled IACs taken as one (libtelnet does both): a command
// byte and its value. The client sends commands 0..12; the server answers
// each with the command plus 100 and sends NOTIFY-LINESTATE (106),
// NOTIFY-MODEMSTATE (107) and FLOWCONTROL-SUSPEND/RESUME (108, 109) on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lines::rfc2217 {

constexpr std::uint8_t kComPortOption = 44;

// Client-to-server commands; the server's answers are these plus 100.
enum Command : std::uint8_t {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values the client uses.
enum Control : std::uint8_t {
    kBreakOn = 5,
    kBreakOff = 6,
    kDtrOn = 8,
    kDtrOff = 9,
    kRtsOn = 11,
    kRtsOff = 12,
};

// PURGE-DATA values: the server's buffer of what came from the serial port,
// of what goes to it, or both.
enum Purge : std::uint8_t { kPurgeReceived = 1, kPurgeToSend = 2, kPurgeBoth = 3 };

// Modem state bits: the 8250's modem status register, bit for bit.
constexpr std::uint8_t kDcd = 0x80, kRi = 0x40, kDsr = 0x20, kCts = 0x10;
constexpr std::uint8_t kDeltaDcd = 0x08, kTrailingRi = 0x04, kDeltaDsr = 0x02, kDeltaCts = 0x01;
// The modem state the client asks to be told (SET-MODEMSTATE-MASK).
constexpr std::uint8_t kModemStateMask = 0xFB;
// Line state: break detected.
constexpr std::uint8_t kLineBreak = 0x10;

// One message from the server, as far as a client acts on it.
struct ServerMessage {
    enum class Kind {
        kIgnored,     // not a server message, too short, or nothing to act on
        kAnswer,      // the answer to one of our commands (command, value)
        kModemState,  // NOTIFY-MODEMSTATE (value: the state byte)
        kLineState,   // NOTIFY-LINESTATE (value: the state byte)
        kSuspend,     // FLOWCONTROL-SUSPEND: send no data until resumed
        kResume,      // FLOWCONTROL-RESUME
    };
    Kind kind = Kind::kIgnored;
    std::uint8_t command = 0;  // for kAnswer: the client command answered
    std::uint32_t value = 0;   // the value: 4 bytes in network order for a rate, else 1
};

// Decodes one message (see above). Never reads outside [data, data + size).
ServerMessage DecodeServerMessage(const std::uint8_t* data, std::size_t size);

// The message of a client command: the command byte and its value (a rate
// takes 4 bytes in network order, every other value 1 byte).
std::string CommandMessage(Command command, std::uint32_t value);

// The rate, data size, parity and stop size for a UART's divisor and line
// control (as pc::LineBackend::SetLineFormat has them): the standard rate
// nearest 115200 / divisor, as a tty takes it; parity 1 none, 2 odd, 3 even,
// 4 mark, 5 space; stop size 1 one, 2 two, 3 one and a half.
struct LineFormat {
    std::uint32_t rate = 0;
    std::uint8_t data_size = 8, parity = 1, stop_size = 1;
};
LineFormat FormatFor(std::uint16_t divisor, std::uint8_t line_control);

// The client's side of the option for one connection: what the UART wants,
// what has been said to the server, whether the server is still there, and
// the modem's lines as it last told them.
//
// Until the server agrees to the option, nothing is sent; the UART's wishes
// are kept and all go out when it agrees, and after that every change goes
// out as it comes. A server that refuses (DONT), or does not answer within
// kAnswerWithin, leaves a plain telnet line: nothing of the option is sent
// and the lines stay as a connected line's. While the option is on, a server
// that has sent nothing for kQuietBefore is asked for its rate, and one that
// then stays silent for kQuietBefore more is gone: the carrier is lost.
class ComPortClient {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kAnswerWithin = std::chrono::seconds(5);
    static constexpr auto kQuietBefore = std::chrono::seconds(5);

    enum class State { kAsking, kOn, kRefused, kNoAnswer, kSilent };

    // The negotiation starts at now (when the line may first read the
    // server's answer).
    void Start(Clock::time_point now);
    State Current() const { return state_; }

    // The server's word on the option: DO (agreed) or DONT (refused); WILL
    // and WONT are its own side and change nothing here.
    void ServerSaid(std::uint8_t telnet_command, Clock::time_point now);
    // Anything at all came from the server.
    void Heard(Clock::time_point now);
    // One COM-PORT-OPTION message from the server.
    void Received(const std::uint8_t* data, std::size_t size, Clock::time_point now);
    // The time has come for what NextDeadline named.
    void Tick(Clock::time_point now);
    // When Tick must run at the latest; time_point::max() for never.
    Clock::time_point NextDeadline() const;

    // What the UART drives.
    void SetFormat(std::uint16_t divisor, std::uint8_t line_control);
    void SetOutputs(bool dtr, bool rts);
    // A break ends no sooner than a character time (at the line's rate) after
    // it began, so that the far end's modem sees it however soon the UART
    // ends it; until its end has been sent, HoldsData says so and the line
    // takes no data, which would otherwise overtake it.
    void SetBreak(bool on, Clock::time_point now);
    bool HoldsData() const { return break_off_due_ != Clock::time_point::max(); }
    void Purge(bool received, bool to_send);

    // The messages to send, oldest first; taking them empties the list.
    std::vector<std::string> TakeMessages();

    // The modem's lines for the UART (kDcd, kRi, kDsr, kCts): those of a
    // connected line without modem lines until the server reports a carrier,
    // and the server's from then on. A change the
    // server reports only in a delta bit (a line that went and came back
    // between two notifications) is shown as the line's other level first:
    // each call then moves on by one step, and Moved counts on.
    std::uint8_t ModemLines();
    // Moves on whenever ModemLines may answer something new.
    const std::uint32_t* Moved() const { return &moved_; }
    // Breaks the server reported and the line has not taken yet.
    int TakeBreaks();
    // The server asked for no more data until it resumes.
    bool Suspended() const { return suspended_; }

  private:
    void SendAll();
    void SayFormat();
    void SayOutputs();
    void Send(Command command, std::uint32_t value) {
        messages_.push_back(CommandMessage(command, value));
    }
    void ModemState(std::uint8_t state);

    State state_ = State::kAsking;
    Clock::time_point asked_at_{};
    Clock::time_point heard_at_{};
    bool probed_ = false;
    std::vector<std::string> messages_;

    // What the UART wants, and whether it has been said.
    bool format_wanted_ = false, outputs_wanted_ = false;
    LineFormat format_{}, format_sent_{};
    bool format_said_ = false;
    bool dtr_ = true, rts_ = true, dtr_sent_ = true, rts_sent_ = true, outputs_said_ = false;
    bool break_ = false, break_said_ = false;
    Clock::time_point break_on_at_{};
    Clock::time_point break_off_due_ = Clock::time_point::max();

    // The modem's lines: until the server tells them, those of a line with
    // someone on it. steps_ holds the levels still to be shown (the last is
    // the one the server reported).
    std::uint8_t lines_ = kDcd | kDsr | kCts;
    bool carrier_seen_ = false;
    std::uint8_t steps_[4] = {};
    int step_count_ = 0;
    std::uint32_t moved_ = 0;
    int breaks_ = 0;
    bool suspended_ = false;
};

}  // namespace lines::rfc2217
