// rfc2217:HOST:PORT: a modem on a serial port of a port server (ser2net,
// pyserial's port manager, any RFC 2217 server), reached over telnet with
// the COM-PORT-OPTION, so that the serial layer drives the far port as it
// drives a tty: the rate and format follow the UART's divisor and line
// control (the drop file's rate, 8N1), DTR and RTS its modem control, a break
// and an emptied FIFO reach the far port, and the modem's CTS, DSR, RI and
// DCD (with their changes) come back into the UART's modem status. The door
// is the telnet client (TelnetLayer's port-server side): it says WILL
// COM-PORT-OPTION at once and sends the port's settings when the server
// agrees. A server that refuses, or does not answer, leaves a plain telnet
// line (logged once, as line-control). The server closing the connection,
// or staying silent when asked (see rfc2217::ComPortClient), is the carrier
// lost. Nothing of the server's answer is read before the callers' input is
// let go (HoldCallerInput), so the negotiation starts then.
#pragma once

#include <memory>
#include <string>

#include "platform/lines/line_fd.h"
#include "platform/lines/line_listen.h"
#include "platform/lines/rfc2217_protocol.h"
#include "platform/lines/telnet_layer.h"

namespace lines {

class Rfc2217Line : public TelnetLayer {
  public:
    using Clock = rfc2217::ComPortClient::Clock;

    // Connects to host:port within kConnectWithin; null with a reason naming
    // the address. Only once TelnetAvailable() has said yes.
    static std::unique_ptr<Rfc2217Line> Connect(const std::string& host, const std::string& port,
                                                std::string* error,
                                                StopCheck stop_requested = nullptr);
    // Over a connection made already; server names it in the log.
    Rfc2217Line(std::unique_ptr<FdLine> connection, std::string server);

    // The port's name in the log ("COM1").
    void SetLineName(std::string name) { line_name_ = std::move(name); }
    rfc2217::ComPortClient::State ControlState() const { return client_.Current(); }

    bool CanSend() override;
    void Send(std::uint8_t byte) override;
    bool Gone() override;
    std::uint8_t ModemInputs() override;
    const std::uint32_t* ModemEpoch() override { return &epoch_; }
    void SetModemOutputs(bool dtr, bool rts) override;
    void SetLineFormat(std::uint16_t divisor, std::uint8_t line_control) override;
    void SetBreak(bool on) override;
    void Purge(bool received, bool to_send) override;
    bool Pump() override;
    Clock::time_point NextDeadline() override;

  protected:
    void Negotiation(std::uint8_t command, std::uint8_t option) override;
    void Subnegotiation(std::uint8_t option, const std::uint8_t* data, std::size_t size) override;

  private:
    // The option is spoken (or still asked for): the UART's wishes go to it.
    bool Controlled() const;
    bool SendMessages();
    // Logs what became of the option, once for each change.
    void Noticed();
    void Refresh();

    FdLine* connection_;
    std::string server_;
    std::string line_name_ = "COM?";
    rfc2217::ComPortClient client_;
    rfc2217::ComPortClient::State noticed_ = rfc2217::ComPortClient::State::kAsking;
    bool started_ = false;
    std::uint32_t epoch_ = 0;
};

}  // namespace lines
