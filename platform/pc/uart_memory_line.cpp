/*
 * Received bytes queue with their error flags until Receive drains them in order, while sent bytes
 * gather until TakeSent empties them.
 */
#include "platform/pc/uart_memory_line.h"

namespace pc {

void MemoryLine::PushReceived(std::string_view bytes) {
    for (char c : bytes) received_.emplace_back(static_cast<std::uint8_t>(c), 0);
}

void MemoryLine::PushReceivedWithErrors(std::uint8_t byte, std::uint8_t errors) {
    received_.emplace_back(byte, errors);
}

std::string MemoryLine::TakeSent() {
    std::string out;
    out.swap(sent_);
    return out;
}

void MemoryLine::Send(std::uint8_t byte) {
    sent_.push_back(static_cast<char>(byte));
    // The maximum value stands for unlimited and is left alone; any other limit counts down to 0,
    // where CanSend turns false.
    if (send_limit_ != std::numeric_limits<std::size_t>::max()) --send_limit_;
}

std::size_t MemoryLine::Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) {
    std::size_t n = 0;
    while (n < max && !received_.empty()) {
        bytes[n] = received_.front().first;
        errors[n] = received_.front().second;
        received_.pop_front();
        ++n;
    }
    return n;
}

void MemoryLine::SetBreak(bool on) {
    // Only an off-to-on change counts.
    if (on && !break_on_) ++breaks_;
    break_on_ = on;
}

}  // namespace pc
