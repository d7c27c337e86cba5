#include "platform/lines/rfc2217_protocol.h"

#include <iterator>

#include "platform/lines/line_tty.h"

namespace lines::rfc2217 {

ServerMessage DecodeServerMessage(const std::uint8_t* data, std::size_t size) {
    ServerMessage m;
    if (size < 1 || data[0] < kServerOffset) return m;
    const std::uint8_t command = static_cast<std::uint8_t>(data[0] - kServerOffset);
    const std::uint8_t* value = data + 1;
    const std::size_t value_size = size - 1;
    switch (command) {
        case kNotifyModemState:
        case kNotifyLineState:
            if (value_size < 1) return m;
            m.kind = command == kNotifyModemState ? ServerMessage::Kind::kModemState
                                                  : ServerMessage::Kind::kLineState;
            m.value = value[0];
            return m;
        case kFlowControlSuspend:
            m.kind = ServerMessage::Kind::kSuspend;
            return m;
        case kFlowControlResume:
            m.kind = ServerMessage::Kind::kResume;
            return m;
        case kSetBaudRate:
            if (value_size < 4) return m;
            m.kind = ServerMessage::Kind::kAnswer;
            m.command = command;
            m.value = static_cast<std::uint32_t>(value[0]) << 24 |
                      static_cast<std::uint32_t>(value[1]) << 16 |
                      static_cast<std::uint32_t>(value[2]) << 8 | value[3];
            return m;
        case kSignature:
            // A text of any length, which the client does not ask for.
            m.kind = ServerMessage::Kind::kAnswer;
            m.command = command;
            return m;
        case kSetDataSize:
        case kSetParity:
        case kSetStopSize:
        case kSetControl:
        case kSetLineStateMask:
        case kSetModemStateMask:
        case kPurgeData:
            if (value_size < 1) return m;
            m.kind = ServerMessage::Kind::kAnswer;
            m.command = command;
            m.value = value[0];
            return m;
        default:
            return m;
    }
}

std::string CommandMessage(Command command, std::uint32_t value) {
    std::string m(1, static_cast<char>(command));
    if (command == kSetBaudRate) {
        for (int shift = 24; shift >= 0; shift -= 8)
            m.push_back(static_cast<char>((value >> shift) & 0xFF));
    } else {
        m.push_back(static_cast<char>(value & 0xFF));
    }
    return m;
}

LineFormat FormatFor(std::uint16_t divisor, std::uint8_t line_control) {
    LineFormat f;
    f.rate = static_cast<std::uint32_t>(TtyLine::RateForDivisor(divisor));
    f.data_size = static_cast<std::uint8_t>(5 + (line_control & 0x03));
    // Two stop bits with a 5-bit word are one and a half.
    f.stop_size = (line_control & 0x04) ? (f.data_size == 5 ? 3 : 2) : 1;
    if (!(line_control & 0x08)) {
        f.parity = 1;
    } else {
        // Bits 4 and 5 of line control: odd, even, mark (stick odd), space.
        static constexpr std::uint8_t kParity[4] = {2, 3, 4, 5};
        f.parity = kParity[(line_control >> 4) & 3];
    }
    return f;
}

void ComPortClient::Start(Clock::time_point now) {
    asked_at_ = now;
    heard_at_ = now;
}

void ComPortClient::ServerSaid(std::uint8_t telnet_command, Clock::time_point now) {
    constexpr std::uint8_t kDo = 253, kDont = 254;
    if (telnet_command == kDo && state_ == State::kAsking) {
        state_ = State::kOn;
        heard_at_ = now;
        SendAll();
    } else if (telnet_command == kDont && (state_ == State::kAsking || state_ == State::kOn)) {
        state_ = State::kRefused;
        messages_.clear();
    }
}

void ComPortClient::Heard(Clock::time_point now) {
    heard_at_ = now;
    probed_ = false;
}

void ComPortClient::SendAll() {
    // The lines the door reads: every modem line and its change but RI's
    // trailing edge, which RI itself shows. (With that bit the mask would be
    // 0FFh, which goes doubled in the subnegotiation: ser2net 4.3 then loses
    // the message and the one after it.) Of the line's own state only a break.
    Send(kSetModemStateMask, kModemStateMask);
    Send(kSetLineStateMask, kLineBreak);
    if (format_wanted_) SayFormat();
    if (outputs_wanted_) SayOutputs();
    if (break_) {
        Send(kSetControl, kBreakOn);
        break_said_ = true;
    }
}

void ComPortClient::SetFormat(std::uint16_t divisor, std::uint8_t line_control) {
    format_ = FormatFor(divisor, line_control);
    format_wanted_ = true;
    if (state_ == State::kOn) SayFormat();
}

void ComPortClient::SayFormat() {
    const LineFormat& f = format_;
    const bool all = !format_said_;
    if (all || f.rate != format_sent_.rate) Send(kSetBaudRate, f.rate);
    if (all || f.data_size != format_sent_.data_size) Send(kSetDataSize, f.data_size);
    if (all || f.parity != format_sent_.parity) Send(kSetParity, f.parity);
    if (all || f.stop_size != format_sent_.stop_size) Send(kSetStopSize, f.stop_size);
    format_sent_ = f;
    format_said_ = true;
}

void ComPortClient::SetOutputs(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
    outputs_wanted_ = true;
    if (state_ == State::kOn) SayOutputs();
}

void ComPortClient::SayOutputs() {
    if (!outputs_said_ || dtr_ != dtr_sent_) Send(kSetControl, dtr_ ? kDtrOn : kDtrOff);
    if (!outputs_said_ || rts_ != rts_sent_) Send(kSetControl, rts_ ? kRtsOn : kRtsOff);
    dtr_sent_ = dtr_;
    rts_sent_ = rts_;
    outputs_said_ = true;
}

void ComPortClient::SetBreak(bool on, Clock::time_point now) {
    if (on == break_) return;
    break_ = on;
    if (state_ != State::kOn) {
        break_said_ = false;
        return;
    }
    if (on) {
        if (HoldsData()) {
            // Ended and begun again before the end went out: the break goes on.
            break_off_due_ = Clock::time_point::max();
            return;
        }
        Send(kSetControl, kBreakOn);
        break_said_ = true;
        break_on_at_ = now;
        return;
    }
    if (!break_said_) return;
    // Ten bits of the line's format at its rate, at least a millisecond.
    const std::uint32_t bits = 2u + format_.data_size + (format_.parity != 1 ? 1u : 0u) +
                               (format_.stop_size == 1 ? 0u : 1u);
    const auto character = std::chrono::microseconds(
        1000 + std::int64_t{bits} * 1000000 / (format_.rate ? format_.rate : 9600));
    break_off_due_ = break_on_at_ + character;
    Tick(now);
}

void ComPortClient::Purge(bool received, bool to_send) {
    if (state_ != State::kOn || !(received || to_send)) return;
    Send(kPurgeData, received && to_send ? kPurgeBoth : received ? kPurgeReceived : kPurgeToSend);
}

void ComPortClient::Received(const std::uint8_t* data, std::size_t size, Clock::time_point now) {
    Heard(now);
    if (state_ != State::kOn) return;
    const ServerMessage m = DecodeServerMessage(data, size);
    switch (m.kind) {
        case ServerMessage::Kind::kModemState:
            ModemState(static_cast<std::uint8_t>(m.value));
            break;
        case ServerMessage::Kind::kLineState:
            if (m.value & kLineBreak) ++breaks_;
            break;
        case ServerMessage::Kind::kSuspend:
            suspended_ = true;
            break;
        case ServerMessage::Kind::kResume:
            suspended_ = false;
            break;
        case ServerMessage::Kind::kAnswer:
        case ServerMessage::Kind::kIgnored:
            break;
    }
}

void ComPortClient::ModemState(std::uint8_t state) {
    const std::uint8_t levels = state & 0xF0;
    // A port that has never shown a carrier has no carrier line to show (a
    // pty, a three-wire cable, an adapter without modem lines): it stays a
    // line without modem lines, connected until the server goes.
    if (!carrier_seen_ && !(levels & kDcd)) return;
    carrier_seen_ = true;
    // What the UART will have seen once the steps still waiting are shown.
    std::uint8_t base = step_count_ > 0 ? steps_[step_count_ - 1] : lines_;
    // A delta with no change of level: the line went and came back.
    std::uint8_t flicker = 0;
    if ((state & kDeltaDcd) && !((levels ^ base) & kDcd)) flicker |= kDcd;
    if ((state & kDeltaDsr) && !((levels ^ base) & kDsr)) flicker |= kDsr;
    if ((state & kDeltaCts) && !((levels ^ base) & kCts)) flicker |= kCts;
    // A trailing edge of RI that was not seen: RI rang and stopped.
    if ((state & kTrailingRi) && !(levels & kRi) && !(base & kRi)) flicker |= kRi;
    if (step_count_ + 2 > static_cast<int>(std::size(steps_))) step_count_ = 0;  // too far behind
    if (flicker) steps_[step_count_++] = static_cast<std::uint8_t>(base ^ flicker);
    steps_[step_count_++] = levels;
    ++moved_;
}

std::uint8_t ComPortClient::ModemLines() {
    if (step_count_ > 0) {
        lines_ = steps_[0];
        for (int i = 1; i < step_count_; ++i) steps_[i - 1] = steps_[i];
        --step_count_;
        if (step_count_ > 0) ++moved_;
    }
    if (state_ == State::kSilent) return static_cast<std::uint8_t>(lines_ & ~kDcd);
    return lines_;
}

int ComPortClient::TakeBreaks() {
    const int n = breaks_;
    breaks_ = 0;
    return n;
}

void ComPortClient::Tick(Clock::time_point now) {
    if (state_ == State::kAsking && now - asked_at_ >= kAnswerWithin) {
        state_ = State::kNoAnswer;
        messages_.clear();
        return;
    }
    if (state_ != State::kOn) return;
    if (HoldsData() && now >= break_off_due_) {
        Send(kSetControl, kBreakOff);
        break_said_ = false;
        break_off_due_ = Clock::time_point::max();
    }
    if (now - heard_at_ >= 2 * kQuietBefore) {
        state_ = State::kSilent;
        messages_.clear();
        suspended_ = false;
        break_off_due_ = Clock::time_point::max();
        ++moved_;
    } else if (!probed_ && now - heard_at_ >= kQuietBefore) {
        // Any answer will do: the rate, asked for without changing it.
        Send(kSetBaudRate, 0);
        probed_ = true;
    }
}

ComPortClient::Clock::time_point ComPortClient::NextDeadline() const {
    switch (state_) {
        case State::kAsking:
            return asked_at_ + kAnswerWithin;
        case State::kOn: {
            const auto quiet = heard_at_ + (probed_ ? 2 * kQuietBefore : kQuietBefore);
            return std::min(quiet, break_off_due_);
        }
        default:
            return Clock::time_point::max();
    }
}

std::vector<std::string> ComPortClient::TakeMessages() {
    std::vector<std::string> out;
    out.swap(messages_);
    return out;
}

}  // namespace lines::rfc2217
