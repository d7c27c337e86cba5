#include "platform/lines/charset_layer.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/cp437.h"
#include "platform/lines/line_fd.h"

namespace lines {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::size_t kReportDigits = 4;  // per number of a cursor report

bool IsDigit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}

}  // namespace

const char* LineCharsetName(LineCharset charset) {
    switch (charset) {
        case LineCharset::kCp437:
            return "cp437";
        case LineCharset::kUtf8:
            return "utf8";
        case LineCharset::kAuto:
            return "auto";
    }
    return "cp437";
}

CharsetLayer::CharsetLayer(std::unique_ptr<pc::LineBackend> inner, LineCharset charset, Clock clock,
                           std::chrono::milliseconds probe_wait)
    : LineLayer(std::move(inner)),
      current_(charset),
      clock_(std::move(clock)),
      probe_wait_(std::clamp(probe_wait, kShortestProbeWait, kLongestProbeWait)) {
    if (charset == LineCharset::kAuto) probe_ = Probe::kNotAsked;
}

CharsetLayer::~CharsetLayer() = default;

std::chrono::steady_clock::time_point CharsetLayer::Now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void CharsetLayer::Queue(std::string_view bytes) {
    if (out_pos_ == out_end_) {
        out_pos_ = out_end_ = 0;
    } else if (out_end_ + bytes.size() > sizeof out_) {
        std::memmove(out_, out_ + out_pos_, out_end_ - out_pos_);
        out_end_ -= out_pos_;
        out_pos_ = 0;
    }
    // Only a sender that ignored CanSend finds no room; its byte is lost, as
    // one written to a busy transmitter would be.
    if (out_end_ + bytes.size() > sizeof out_) return;
    bytes.copy(out_ + out_end_, bytes.size());
    out_end_ += bytes.size();
}

void CharsetLayer::MoveDown() {
    while (out_pos_ < out_end_ && inner_->CanSend())
        inner_->Send(static_cast<std::uint8_t>(out_[out_pos_++]));
    if (out_pos_ == out_end_) out_pos_ = out_end_ = 0;
}

bool CharsetLayer::CanSend() {
    // The door's first byte asks the question; its bytes wait for the answer.
    if (probe_ == Probe::kNotAsked) StartProbe();
    if (probe_ != Probe::kDone) return false;
    MoveDown();
    return out_pos_ == out_end_ && inner_->CanSend();
}

void CharsetLayer::Send(std::uint8_t byte) {
    if (current_ == LineCharset::kUtf8 && byte >= 0x80) {
        Queue(dos::Cp437Utf8(byte));
    } else {
        const char c = static_cast<char>(byte);
        Queue(std::string_view(&c, 1));
    }
    MoveDown();
}

void CharsetLayer::StartProbe() {
    // Nobody on the line: there is no terminal to ask.
    if (!(inner_->ModemInputs() & kDcd)) {
        Choose(LineCharset::kCp437, "no-carrier");
        return;
    }
    Queue(kProbe);
    probe_ = Probe::kAsked;
    probe_timed_ = false;
    StartWaitWhenReadable();
}

void CharsetLayer::StartWaitWhenReadable() {
    if (probe_timed_ || CallerInputHeld()) return;
    probe_deadline_ = Now() + probe_wait_;
    probe_timed_ = true;
}

void CharsetLayer::Choose(LineCharset charset, std::string_view why) {
    const int column = report_column_;
    // A report cut short by the deadline is dropped with the question.
    report_len_ = 0;
    report_column_ = 0;
    report_semicolon_ = false;
    if (probe_ == Probe::kAsked) Queue(kWipe);
    probe_ = Probe::kDone;
    current_ = charset;
    if (on_choice_) on_choice_(charset, why, why == "answer" ? column : 0);
}

// Reads the caller's bytes while the question is out, one at a time and only
// while a byte that turns out not to belong to the report still has room.
bool CharsetLayer::ReadReport() {
    bool got = false;
    while (probe_ == Probe::kAsked && held_end_ + report_len_ + 1 <= kHeldInput) {
        std::uint8_t byte = 0, error = 0;
        if (inner_->Receive(&byte, &error, 1) == 0) break;
        got = true;
        TakeReportByte(byte, error);
    }
    return got;
}

// ESC [ row ; column R, with one to four digits in each number.
void CharsetLayer::TakeReportByte(std::uint8_t byte, std::uint8_t error) {
    auto keep_as_keys = [&] {
        for (std::size_t i = 0; i < report_len_; ++i) {
            held_[held_end_] = report_[i];
            held_errors_[held_end_++] = 0;
        }
        report_len_ = 0;
        report_column_ = 0;
        report_semicolon_ = false;
    };
    auto hold = [&] {
        held_[held_end_] = byte;
        held_errors_[held_end_++] = error;
    };
    if (error) {
        keep_as_keys();
        hold();
        return;
    }
    bool fits = false;
    if (report_len_ == 0) {
        fits = byte == kEsc;
    } else if (report_len_ == 1) {
        fits = byte == '[';
    } else {
        // Digits since the '[' or the ';'.
        std::size_t digits = 0;
        while (digits < report_len_ - 2 && IsDigit(report_[report_len_ - 1 - digits])) ++digits;
        if (IsDigit(byte)) {
            fits = digits < kReportDigits;
            if (fits && report_semicolon_) report_column_ = report_column_ * 10 + (byte - '0');
        } else if (byte == ';') {
            fits = !report_semicolon_ && digits > 0;
            if (fits) report_semicolon_ = true;
        } else if (byte == 'R' && report_semicolon_ && digits > 0) {
            // One column on from the line's start: the two bytes made one
            // character.
            Choose(report_column_ == 2 ? LineCharset::kUtf8 : LineCharset::kCp437, "answer");
            return;
        }
    }
    if (fits) {
        report_[report_len_++] = byte;
        return;
    }
    const bool was_report = report_len_ > 0;
    keep_as_keys();
    if (was_report) {
        TakeReportByte(byte, error);  // it may begin a report of its own
    } else {
        hold();
    }
}

bool CharsetLayer::Pump() {
    bool moved = false;
    const std::size_t waiting = out_end_ - out_pos_;
    MoveDown();
    moved |= inner_->Pump();
    if (probe_ == Probe::kAsked) {
        StartWaitWhenReadable();
        moved |= ReadReport();
        // A caller who hangs up while asked has no terminal left to answer.
        if (probe_ == Probe::kAsked && inner_->Gone()) {
            Choose(LineCharset::kCp437, "no-carrier");
            moved = true;
        } else if (probe_ == Probe::kAsked && probe_timed_ && Now() >= probe_deadline_) {
            Choose(LineCharset::kCp437, "no-answer");
            moved = true;
        }
    }
    MoveDown();
    if (out_end_ - out_pos_ != waiting) {
        moved |= inner_->Pump();  // the wipe, or the rest of a character
        moved = true;
    }
    return moved;
}

bool CharsetLayer::ReceivePending() {
    // While it asks, the door gets nothing; the answer is read at pumps, which
    // its descriptor or the deadline bring.
    if (probe_ != Probe::kDone) return false;
    return held_pos_ < held_end_ || inner_->ReceivePending();
}

std::chrono::steady_clock::time_point CharsetLayer::NextDeadline() {
    const auto inner = inner_->NextDeadline();
    // Until the wait has started, the end of the hold wakes the door anyway.
    if (probe_ != Probe::kAsked || !probe_timed_) return inner;
    // The deadline on the machine's clock, however the layer tells time.
    const auto left = probe_deadline_ - Now();
    return std::min(inner, std::chrono::steady_clock::now() +
                               std::max(left, std::chrono::steady_clock::duration::zero()));
}

void CharsetLayer::EndQuestion() {
    if (probe_ == Probe::kAsked) Choose(LineCharset::kCp437, "ended");
}

void CharsetLayer::FlushToInner() {
    EndQuestion();
    if (probe_ == Probe::kNotAsked) {
        probe_ = Probe::kDone;  // the door sent nothing: there was nothing to choose for
        current_ = LineCharset::kCp437;
    }
    MoveDown();
}

void CharsetLayer::SetModemOutputs(bool dtr, bool rts) {
    MoveDown();
    inner_->SetModemOutputs(dtr, rts);
}

void CharsetLayer::SetBreak(bool on) {
    MoveDown();
    inner_->SetBreak(on);
}

void CharsetLayer::BeforeIdle() {
    MoveDown();
    inner_->BeforeIdle();
}

void CharsetLayer::Decode(std::uint8_t byte, std::uint8_t error, std::uint8_t* out,
                          std::uint8_t* out_error, std::size_t* n) {
    auto emit = [&](std::uint8_t b, std::uint8_t e) {
        out[*n] = b;
        out_error[*n] = e;
        ++*n;
    };
    if (current_ != LineCharset::kUtf8 || error) {
        need_ = 0;  // a byte that came damaged ends any sequence
        emit(byte, error);
        return;
    }
    if (need_ > 0) {
        if (byte >= low_ && byte <= high_) {
            code_ = code_ << 6 | (byte & 0x3F);
            low_ = 0x80;
            high_ = 0xBF;
            last_piece_ = Now();
            if (--need_ == 0) {
                auto pc_byte = dos::Cp437HighFromUnicode(static_cast<char32_t>(code_));
                emit(pc_byte ? *pc_byte : '?', 0);
            }
            return;
        }
        need_ = 0;  // broken: dropped, and this byte starts afresh
    }
    low_ = 0x80;
    high_ = 0xBF;
    if (byte < 0x80) {
        emit(byte, 0);
        return;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
        code_ = byte & 0x1F;
        need_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        code_ = byte & 0x0F;
        need_ = 2;
        if (byte == 0xE0) low_ = 0xA0;   // no overlong forms
        if (byte == 0xED) high_ = 0x9F;  // no surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        code_ = byte & 0x07;
        need_ = 3;
        if (byte == 0xF0) low_ = 0x90;
        if (byte == 0xF4) high_ = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return;  // a stray continuation byte, C0h, C1h, F5h-FFh
    }
    last_piece_ = Now();
}

std::size_t CharsetLayer::Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) {
    if (probe_ != Probe::kDone) return 0;
    std::size_t n = 0;
    while (n < max && held_pos_ < held_end_) {
        Decode(held_[held_pos_], held_errors_[held_pos_], bytes, errors, &n);
        ++held_pos_;
    }
    if (held_pos_ == held_end_) held_pos_ = held_end_ = 0;
    if (current_ != LineCharset::kUtf8) return n + inner_->Receive(bytes + n, errors + n, max - n);
    // Each byte read gives at most one: reading no more than there is room
    // for keeps everything within max.
    bool dry = false;  // the line underneath has nothing more now
    while (n < max) {
        std::uint8_t raw[256], raw_errors[256] = {};
        const std::size_t k = inner_->Receive(raw, raw_errors, std::min(max - n, sizeof raw));
        if (k == 0) {
            dry = true;
            break;
        }
        for (std::size_t i = 0; i < k; ++i) Decode(raw[i], raw_errors[i], bytes, errors, &n);
    }
    // The rest of a character that has not come in time is not coming.
    if (dry && need_ > 0 && Now() - last_piece_ >= kRestWait) need_ = 0;
    return n;
}

}  // namespace lines
