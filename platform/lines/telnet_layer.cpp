#include "platform/lines/telnet_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/lines/telnet_library.h"

namespace lines {
namespace {

// What we will and will not do, and what we accept from the client.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// A port server's client: the data both ways as they are, and the port option.
constexpr int kComPortOption = 44;
const telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// The library, which whoever puts a layer in front of a line has loaded
// (TelnetAvailable): without it no telnet byte could be read or written.
const TelnetLibrary& Library() {
    std::string why;
    const TelnetLibrary* library = LoadTelnet(&why);
    if (library == nullptr) {
        std::fprintf(stderr, "telnet: %s cannot be loaded (%s)\n", TelnetSoname(), why.c_str());
        std::abort();
    }
    return *library;
}

}  // namespace

bool TelnetAvailable(std::string* why) {
    std::string reason;
    if (LoadTelnet(&reason) != nullptr) return true;
    if (why != nullptr)
        *why = std::string("telnet: needs ") + TelnetSoname() + ", which cannot be loaded (" +
               reason + ")";
    return false;
}

TelnetLayer::TelnetLayer(std::unique_ptr<pc::LineBackend> inner)
    : LineLayer(std::move(inner)), lib_(&Library()) {
    telnet_ = lib_->telnet_init(kOptions, &TelnetLayer::OnEvent, 0, this);
    lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    lib_->telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    FlushToInner();
}

TelnetLayer::TelnetLayer(std::unique_ptr<pc::LineBackend> inner, PortServerClient)
    : LineLayer(std::move(inner)), lib_(&Library()), port_client_(true) {
    telnet_ = lib_->telnet_init(kClientOptions, &TelnetLayer::OnEvent, 0, this);
    lib_->telnet_negotiate(telnet_, TELNET_WILL, kComPortOption);
    lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    lib_->telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    lib_->telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    FlushToInner();
}

TelnetLayer::~TelnetLayer() {
    if (telnet_) lib_->telnet_free(telnet_);
}

void TelnetLayer::OnEvent(telnet_t* telnet, telnet_event_t* event, void* user) {
    (void)telnet;
    auto* self = static_cast<TelnetLayer*>(user);
    switch (event->type) {
        case TELNET_EV_DATA:
            self->Decoded(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_SEND:
            self->encoded_out_.append(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_DO:
            if (event->neg.telopt == TELNET_TELOPT_BINARY) self->binary_out_ = true;
            break;
        case TELNET_EV_DONT:
            if (event->neg.telopt == TELNET_TELOPT_BINARY) self->binary_out_ = false;
            break;
        case TELNET_EV_IAC:
            if (event->iac.cmd == TELNET_BREAK) self->ReceivedBreak();
            break;
        case TELNET_EV_SUBNEGOTIATION:
            self->Subnegotiation(event->sub.telopt,
                                 reinterpret_cast<const std::uint8_t*>(event->sub.buffer),
                                 event->sub.size);
            break;
        default:
            break;  // other commands and warnings are dropped
    }
}

void TelnetLayer::ReceivedBreak() {
    in_.push_back(0);
    in_errors_.push_back(kBreak);
    after_cr_ = false;
}

void TelnetLayer::SendSubnegotiation(std::uint8_t option, const std::string& data) {
    Encode();
    lib_->telnet_subnegotiation(telnet_, option, data.data(), data.size());
}

void TelnetLayer::Decoded(const char* data, std::size_t size) {
    if (port_client_) {
        // A serial line's bytes, as they are.
        in_.insert(in_.end(), data, data + size);
        in_errors_.insert(in_errors_.end(), size, 0);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        auto b = static_cast<std::uint8_t>(data[i]);
        if (after_cr_) {
            after_cr_ = false;
            if (b == 0x00 || b == 0x0A) continue;  // CR NUL, CR LF: the CR alone
        }
        if (b == 0x0D) after_cr_ = true;
        in_.push_back(b);
        in_errors_.push_back(0);
    }
}

void TelnetLayer::Encode() {
    if (raw_out_.empty()) return;
    if (binary_out_ || port_client_) {
        lib_->telnet_send(telnet_, raw_out_.data(), raw_out_.size());
    } else {
        // Network virtual terminal: a bare CR is CR NUL.
        std::string text;
        text.reserve(raw_out_.size() + 8);
        for (std::size_t i = 0; i < raw_out_.size(); ++i) {
            text.push_back(raw_out_[i]);
            if (raw_out_[i] == '\r' && (i + 1 >= raw_out_.size() || raw_out_[i + 1] != '\n'))
                text.push_back('\0');
        }
        lib_->telnet_send(telnet_, text.data(), text.size());
    }
    raw_out_.clear();
}

void TelnetLayer::FlushToInner() {
    Encode();
    while (encoded_pos_ < encoded_out_.size() && inner_->CanSend())
        inner_->Send(static_cast<std::uint8_t>(encoded_out_[encoded_pos_++]));
    if (encoded_pos_ == encoded_out_.size()) {
        encoded_out_.clear();
        encoded_pos_ = 0;
    }
}

void TelnetLayer::ReceiveFromInner() {
    // Answers to negotiations pile up when the caller sends commands but
    // does not read: the caller then waits for its answers before more of its
    // bytes are taken.
    if (encoded_out_.size() - encoded_pos_ >= kAnswerLimit) return;
    // Only once the UART has taken half of what waits: what is left moves to
    // the front, so the buffer holds at most kLimit bytes and one read.
    if (in_.size() - in_pos_ >= kLimit / 2) return;
    if (in_pos_ > 0) {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(in_pos_));
        in_errors_.erase(in_errors_.begin(),
                         in_errors_.begin() + static_cast<std::ptrdiff_t>(in_pos_));
        in_pos_ = 0;
    }
    std::uint8_t raw[4096];
    std::uint8_t errors[4096];
    while (in_.size() < kLimit && encoded_out_.size() - encoded_pos_ < kAnswerLimit) {
        std::memset(errors, 0, sizeof errors);
        std::size_t n = inner_->Receive(raw, errors, sizeof raw);
        if (n == 0) break;
        received_ += n;
        // A negotiation is told once libtelnet has read it and all before
        // it, so that it keeps its place among the subnegotiations.
        for (std::size_t at = 0; at < n;) {
            bool negotiated = false;
            std::uint8_t option = 0;
            const std::size_t k = KeepCompressionOff(raw + at, n - at, &negotiated, &option);
            lib_->telnet_recv(telnet_, reinterpret_cast<const char*>(raw + at), k);
            at += k;
            if (negotiated) Negotiation(scan_command_, option);
        }
    }
}

std::size_t TelnetLayer::KeepCompressionOff(std::uint8_t* bytes, std::size_t size, bool* negotiated,
                                            std::uint8_t* option) {
    // The commands' framing as libtelnet reads it, including its way with a
    // stray command inside a subnegotiation (taken as a command of its own).
    constexpr std::uint8_t kIac = 0xFF, kSb = 0xFA, kSe = 0xF0, kWill = 0xFB, kDont = 0xFE;
    constexpr std::uint8_t kCompress2 = 86, kCompress1 = 85;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t& b = bytes[i];
        switch (scan_) {
            case Scan::kData:
                if (b == kIac) scan_ = Scan::kIac;
                break;
            case Scan::kSbIac:
                if (b == kSe) {
                    scan_ = Scan::kData;
                    break;
                }
                if (b == kIac) {
                    scan_ = Scan::kSb;
                    break;
                }
                [[fallthrough]];
            case Scan::kIac:
                scan_ = b == kSb                   ? Scan::kSbOption
                        : b >= kWill && b <= kDont ? Scan::kOption
                                                   : Scan::kData;
                scan_command_ = b;
                break;
            case Scan::kOption:
                scan_ = Scan::kData;
                *negotiated = true;
                *option = b;
                return i + 1;
            case Scan::kSbOption:
                // Compression of the caller's bytes was never agreed to: its
                // start becomes a subnegotiation nobody acts on.
                if (b == kCompress2) b = kCompress1;
                scan_ = Scan::kSb;
                break;
            case Scan::kSb:
                if (b == kIac) scan_ = Scan::kSbIac;
                break;
        }
    }
    return size;
}

std::size_t TelnetLayer::Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) {
    std::size_t n = std::min(max, in_.size() - in_pos_);
    if (n == 0) return 0;  // an empty buffer may have no storage to copy from
    std::memcpy(bytes, in_.data() + in_pos_, n);
    std::memcpy(errors, in_errors_.data() + in_pos_, n);
    in_pos_ += n;
    if (in_pos_ == in_.size()) {
        in_.clear();
        in_errors_.clear();
        in_pos_ = 0;
    }
    return n;
}

void TelnetLayer::SetModemOutputs(bool dtr, bool rts) {
    FlushToInner();
    inner_->SetModemOutputs(dtr, rts);
}

void TelnetLayer::SetBreak(bool on) {
    if (!on) return;
    Encode();
    lib_->telnet_iac(telnet_, TELNET_BREAK);
}

bool TelnetLayer::Pump() {
    bool had = !raw_out_.empty() || !encoded_out_.empty();
    FlushToInner();
    bool moved = inner_->Pump();
    std::size_t before = in_.size() - in_pos_;
    ReceiveFromInner();
    FlushToInner();  // answers to negotiations
    if (!encoded_out_.empty() || had) moved |= inner_->Pump();
    return moved || in_.size() - in_pos_ != before;
}

void TelnetLayer::AddPollFds(std::vector<pollfd>& fds) {
    inner_->AddPollFds(fds);
}

void TelnetLayer::BeforeIdle() {
    FlushToInner();
    inner_->BeforeIdle();
}

}  // namespace lines
