#include "platform/lines/line_rfc2217.h"

#include "platform/dos/event_log.h"
#include "platform/lines/line_tcp.h"
#include "platform/lines/peer_address.h"

namespace lines {

using rfc2217::ComPortClient;

std::unique_ptr<Rfc2217Line> Rfc2217Line::Connect(const std::string& host, const std::string& port,
                                                  std::string* error, StopCheck stop_requested) {
    auto connection = ConnectTcpLine(host, port, error, stop_requested);
    if (!connection) return nullptr;
    return std::make_unique<Rfc2217Line>(std::move(connection), HostPortText(host, port));
}

Rfc2217Line::Rfc2217Line(std::unique_ptr<FdLine> connection, std::string server)
    : TelnetLayer(std::move(connection), PortServerClient{}),
      connection_(static_cast<FdLine*>(Inner())),
      server_(std::move(server)) {}

bool Rfc2217Line::Controlled() const {
    const auto state = client_.Current();
    return state == ComPortClient::State::kAsking || state == ComPortClient::State::kOn;
}

bool Rfc2217Line::Gone() {
    return client_.Current() == ComPortClient::State::kSilent || TelnetLayer::Gone();
}

bool Rfc2217Line::CanSend() {
    if (Gone()) return true;  // nobody is there: the byte vanishes
    // A break still being held, or a server that asked for a pause, takes no
    // data: the UART holds it, as a chip held by its modem lines would.
    if (client_.HoldsData() || client_.Suspended()) return false;
    return TelnetLayer::CanSend();
}

void Rfc2217Line::Send(std::uint8_t byte) {
    if (Gone()) return;
    TelnetLayer::Send(byte);
}

std::uint8_t Rfc2217Line::ModemInputs() {
    std::uint8_t lines;
    const auto state = client_.Current();
    if (state == ComPortClient::State::kOn || state == ComPortClient::State::kSilent) {
        lines = client_.ModemLines();
        if (connection_->Lost()) lines &= static_cast<std::uint8_t>(~kDcd);
        Refresh();
    } else {
        lines = connection_->ModemInputs();
    }
    return lines;
}

void Rfc2217Line::Refresh() {
    // Both only count on, so their sum moves whenever either does.
    epoch_ = *client_.Moved() + *connection_->ModemEpoch();
}

bool Rfc2217Line::SendMessages() {
    bool sent = false;
    for (const std::string& m : client_.TakeMessages()) {
        SendSubnegotiation(rfc2217::kComPortOption, m);
        sent = true;
    }
    if (sent) FlushToInner();
    return sent;
}

void Rfc2217Line::SetModemOutputs(bool dtr, bool rts) {
    if (!Controlled()) {
        // A plain telnet line: dropping DTR ends the connection, as on tcp:.
        TelnetLayer::SetModemOutputs(dtr, rts);
        return;
    }
    client_.SetOutputs(dtr, rts);
    SendMessages();
}

void Rfc2217Line::SetLineFormat(std::uint16_t divisor, std::uint8_t line_control) {
    client_.SetFormat(divisor, line_control);
    SendMessages();
}

void Rfc2217Line::SetBreak(bool on) {
    if (!Controlled()) {
        TelnetLayer::SetBreak(on);
        return;
    }
    client_.SetBreak(on, Clock::now());
    SendMessages();
}

void Rfc2217Line::Purge(bool received, bool to_send) {
    client_.Purge(received, to_send);
    SendMessages();
}

void Rfc2217Line::Negotiation(std::uint8_t command, std::uint8_t option) {
    if (option != rfc2217::kComPortOption || !started_) return;
    client_.ServerSaid(command, Clock::now());
    Noticed();
}

void Rfc2217Line::Subnegotiation(std::uint8_t option, const std::uint8_t* data, std::size_t size) {
    if (option != rfc2217::kComPortOption || !started_) return;
    client_.Received(data, size, Clock::now());
    // A break the server reports takes its place among the bytes around it.
    for (int breaks = client_.TakeBreaks(); breaks > 0; --breaks) ReceivedBreak();
}

void Rfc2217Line::Noticed() {
    const auto now = client_.Current();
    if (now == noticed_) return;
    noticed_ = now;
    const char* what = nullptr;
    const char* then = nullptr;
    switch (now) {
        case ComPortClient::State::kRefused:
            what = "refused";
            then = "plain telnet";
            break;
        case ComPortClient::State::kNoAnswer:
            what = "no-answer";
            then = "plain telnet";
            break;
        case ComPortClient::State::kSilent:
            what = "silent";
            then = "carrier lost";
            // Nobody answers there: what waits for it is dropped, not pushed.
            connection_->Disconnect();
            break;
        default:
            return;
    }
    dos::LogEvent(dos::LogLevel::kWarning, "line-control",
                  {{"line", line_name_}, {"server", server_}, {"control", what}, {"then", then}});
}

bool Rfc2217Line::Pump() {
    // The server's answers are read only once the callers' input may be:
    // the negotiation's time starts then.
    if (!started_ && !CallerInputHeld()) {
        started_ = true;
        client_.Start(Clock::now());
    }
    const std::uint64_t before_bytes = ReceivedBytes();
    bool moved = TelnetLayer::Pump();
    if (!started_) return moved;
    const auto now = Clock::now();
    if (ReceivedBytes() != before_bytes) client_.Heard(now);
    if (now >= client_.NextDeadline()) client_.Tick(now);
    Noticed();
    // What the server's agreement or the time asked for goes out now.
    if (SendMessages()) moved |= inner_->Pump();
    const std::uint32_t epoch = epoch_;
    Refresh();
    moved |= epoch != epoch_;
    return moved;
}

Rfc2217Line::Clock::time_point Rfc2217Line::NextDeadline() {
    const auto inner = TelnetLayer::NextDeadline();
    return started_ ? std::min(inner, client_.NextDeadline()) : inner;
}

}  // namespace lines
