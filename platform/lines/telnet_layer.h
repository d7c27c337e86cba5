// Telnet in front of a socket line (telnet:fd:3, telnet:listen:2323), spoken
// through libtelnet.
//
// Towards the caller: every 0FFh the door sends is doubled; while the client
// has not agreed to binary transmission, a CR that no LF follows goes out as
// CR NUL. A break from the UART goes out as IAC BREAK.
// From the caller: commands and negotiations are taken out; CR NUL and CR LF
// become CR; IAC BREAK becomes a received break.
// As soon as it is put in front of a line (which has its caller by then) the
// layer offers to echo and to suppress go-ahead, so the client sends each key
// as it is typed and leaves the echo to the door, offers binary transmission
// and asks for it from the client. Every other option is refused.
//
// A line whose far end is a port server (rfc2217:, line_rfc2217.h) takes the
// layer the other way round: the door is the client, the bytes are a serial
// line's both ways (0FFh doubled, nothing else changed: no CR NUL, no CR LF
// taken as CR), binary transmission and suppressed go-ahead are asked for in
// both directions, the server's echo is refused, and the port option's
// negotiation and messages go to the line that speaks it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/lines/line_layer.h"

struct telnet_t;
union telnet_event_t;

namespace lines {

struct TelnetLibrary;

// Whether libtelnet, which a layer needs, can be loaded (and loads it);
// when not, why says so in one line naming the library.
bool TelnetAvailable(std::string* why);

class TelnetLayer : public LineLayer {
  public:
    // Only once TelnetAvailable() has said yes.
    explicit TelnetLayer(std::unique_ptr<pc::LineBackend> inner);
    ~TelnetLayer() override;
    TelnetLayer(const TelnetLayer&) = delete;
    TelnetLayer& operator=(const TelnetLayer&) = delete;

    // Whether the client agreed to binary transmission towards it.
    bool BinaryOut() const { return binary_out_; }
    // Moves everything encoded so far into the inner line.
    void FlushToInner();

    bool CanSend() override {
        return raw_out_.size() + (encoded_out_.size() - encoded_pos_) < kLimit;
    }
    void Send(std::uint8_t byte) override { raw_out_.push_back(byte); }
    std::size_t Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) override;
    bool ReceivePending() override { return in_pos_ < in_.size() || inner_->ReceivePending(); }
    void SetModemOutputs(bool dtr, bool rts) override;
    void SetBreak(bool on) override;
    bool Pump() override;
    void AddPollFds(std::vector<pollfd>& fds) override;
    void BeforeIdle() override;

  protected:
    // The door as a port server's client, with the COM-PORT-OPTION offered.
    struct PortServerClient {};
    TelnetLayer(std::unique_ptr<pc::LineBackend> inner, PortServerClient);
    // The far end's DO, DONT, WILL or WONT for an option, as it comes (also a
    // refusal that answers our own request, which libtelnet keeps to itself).
    virtual void Negotiation(std::uint8_t command, std::uint8_t option) {
        (void)command;
        (void)option;
    }
    // A subnegotiation of an option, between IAC SB option and IAC SE, its
    // IACs undoubled.
    virtual void Subnegotiation(std::uint8_t option, const std::uint8_t* data, std::size_t size) {
        (void)option;
        (void)data;
        (void)size;
    }
    // Sends one subnegotiation (its IACs doubled), behind the data so far.
    void SendSubnegotiation(std::uint8_t option, const std::string& data);
    // Bytes waiting to be encoded or to go to the inner line.
    std::size_t Waiting() const { return raw_out_.size() + (encoded_out_.size() - encoded_pos_); }
    // A received break for the UART.
    void ReceivedBreak();
    // Bytes taken from the inner line so far, commands included.
    std::uint64_t ReceivedBytes() const { return received_; }

  private:
    static constexpr std::size_t kLimit = 16384;
    // Encoded bytes beyond which no more is read from the caller.
    static constexpr std::size_t kAnswerLimit = 4 * kLimit;
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void Encode();
    void Decoded(const char* data, std::size_t size);
    void ReceiveFromInner();
    // libtelnet starts inflating everything that follows a client's
    // IAC SB COMPRESS2 IAC SE, though compression was never negotiated;
    // such a subnegotiation is changed here to one that is ignored. Scans
    // the bytes up to and including the first negotiation's option byte
    // (*negotiated then set, its option in *option), or all of them: returns
    // how many.
    std::size_t KeepCompressionOff(std::uint8_t* bytes, std::size_t size, bool* negotiated,
                                   std::uint8_t* option);

    const TelnetLibrary* lib_;
    telnet_t* telnet_ = nullptr;
    std::string raw_out_;      // bytes from the UART, not yet encoded
    std::string encoded_out_;  // telnet bytes for the inner line
    std::size_t encoded_pos_ = 0;
    std::vector<std::uint8_t> in_;  // decoded bytes for the UART
    std::vector<std::uint8_t> in_errors_;
    std::size_t in_pos_ = 0;
    bool after_cr_ = false;
    // Where the caller's bytes stand in the command framing.
    enum class Scan : std::uint8_t { kData, kIac, kOption, kSbOption, kSb, kSbIac };
    Scan scan_ = Scan::kData;
    std::uint8_t scan_command_ = 0;
    bool binary_out_ = false;
    bool port_client_ = false;
    std::uint64_t received_ = 0;
};

}  // namespace lines
