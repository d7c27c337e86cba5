// A line backend held in memory, for tests: the test plays the caller and
// the modem. It pushes what the caller sends, reads what the UART sent, sets
// the modem inputs, drops the carrier, and can stop the line from taking
// bytes to show a stuck or slow caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pc/uart_line.h"

namespace pc {

class MemoryLine : public LineBackend {
  public:
    // ---- The test's side ----
    // Bytes from the caller, waiting until the UART has room for them.
    void PushReceived(std::string_view bytes);
    // One byte received with errors (kParityError, kFramingError, kBreak).
    void PushReceivedWithErrors(std::uint8_t byte, std::uint8_t errors);
    std::size_t ReceivedWaiting() const { return received_.size(); }

    // Everything the UART has sent and the test has not taken yet.
    const std::string& Sent() const { return sent_; }
    std::string TakeSent();

    // How many more bytes the line takes before it stops (a stuck line at
    // 0); unlimited by default. Taking sent bytes does not give room back:
    // set the limit again to let the line move on.
    void SetSendLimit(std::size_t bytes) { send_limit_ = bytes; }
    void ClearSendLimit() { send_limit_ = std::numeric_limits<std::size_t>::max(); }

    // Modem inputs as MSR bits (kCts kDsr kRi kDcd); connected by default.
    void SetModemInputs(std::uint8_t lines) {
        inputs_ = lines & 0xF0;
        ++epoch_;
    }
    std::uint8_t Inputs() const { return inputs_; }
    // The caller hangs up: DCD off, the other lines as they are.
    void DropCarrier() {
        inputs_ &= static_cast<std::uint8_t>(~kDcd);
        ++epoch_;
    }

    // What the UART drives.
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    bool BreakOn() const { return break_on_; }
    int BreaksSent() const { return breaks_; }
    std::uint16_t Divisor() const { return divisor_; }
    std::uint8_t LineControl() const { return line_control_; }
    int FormatChanges() const { return format_changes_; }

    // ---- LineBackend ----
    bool CanSend() override { return send_limit_ > 0; }
    void Send(std::uint8_t byte) override;
    std::size_t Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) override;
    bool ReceivePending() override { return !received_.empty(); }
    std::uint8_t ModemInputs() override { return inputs_; }
    const std::uint32_t* ModemEpoch() override { return &epoch_; }
    void SetModemOutputs(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
    }
    void SetLineFormat(std::uint16_t divisor, std::uint8_t line_control) override {
        divisor_ = divisor;
        line_control_ = line_control;
        ++format_changes_;
    }
    void SetBreak(bool on) override;

  private:
    std::deque<std::pair<std::uint8_t, std::uint8_t>> received_;
    std::string sent_;
    std::size_t send_limit_ = std::numeric_limits<std::size_t>::max();
    std::uint8_t inputs_ = kConnected;
    std::uint32_t epoch_ = 0;
    bool dtr_ = false, rts_ = false, break_on_ = false;
    int breaks_ = 0;
    std::uint16_t divisor_ = 0;
    std::uint8_t line_control_ = 0;
    int format_changes_ = 0;
};

}  // namespace pc
