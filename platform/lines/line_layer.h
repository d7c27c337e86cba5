// A layer in front of another line (telnet, the caller's character set): it
// owns the line behind it, and every query it does not answer itself goes on
// to that line, so a layer overrides only what it changes.
#pragma once

#include <memory>
#include <utility>

#include "platform/pc/uart_line.h"

namespace lines {

class LineLayer : public pc::LineBackend {
  public:
    explicit LineLayer(std::unique_ptr<pc::LineBackend> inner) : inner_(std::move(inner)) {}
    LineLayer(const LineLayer&) = delete;
    LineLayer& operator=(const LineLayer&) = delete;

    pc::LineBackend* Inner() { return inner_.get(); }

    bool CanSend() override { return inner_->CanSend(); }
    void Send(std::uint8_t byte) override { inner_->Send(byte); }
    std::size_t Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) override {
        return inner_->Receive(bytes, errors, max);
    }
    bool ReceivePending() override { return inner_->ReceivePending(); }
    std::chrono::steady_clock::time_point NextDeadline() override { return inner_->NextDeadline(); }
    bool Gone() override { return inner_->Gone(); }
    std::uint8_t ModemInputs() override { return inner_->ModemInputs(); }
    const std::uint32_t* ModemEpoch() override { return inner_->ModemEpoch(); }
    void SetModemOutputs(bool dtr, bool rts) override { inner_->SetModemOutputs(dtr, rts); }
    void SetLineFormat(std::uint16_t divisor, std::uint8_t line_control) override {
        inner_->SetLineFormat(divisor, line_control);
    }
    void SetBreak(bool on) override { inner_->SetBreak(on); }
    void Purge(bool received, bool to_send) override { inner_->Purge(received, to_send); }
    bool Pump() override { return inner_->Pump(); }
    void AddPollFds(std::vector<pollfd>& fds) override { inner_->AddPollFds(fds); }
    void Polled(const pollfd* fds, std::size_t count) override { inner_->Polled(fds, count); }
    void BeforeIdle() override { inner_->BeforeIdle(); }

  protected:
    std::unique_ptr<pc::LineBackend> inner_;
};

}  // namespace lines
