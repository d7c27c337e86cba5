// Figures for the caller's character set layer, run by hand:
//
//   bench_charset [MiB]   PC text with box art (half of it above 7Fh) through
//                         a ,utf8 line and through a line without the option,
//                         and the caller's UTF-8 (accented letters and ASCII)
//                         back to PC bytes: MB/s of door bytes, wall clock
//
// The line underneath is a memory line, so the figures are the layer's own
// cost per byte, as the UART hands bytes over one at a time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/lines/charset_layer.h"
#include "platform/pc/uart_memory_line.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Rig {
    explicit Rig(lines::LineCharset charset) {
        auto inner = std::make_unique<pc::MemoryLine>();
        wire = inner.get();
        layer = std::make_unique<lines::CharsetLayer>(std::move(inner), charset);
    }
    pc::MemoryLine* wire;
    std::unique_ptr<lines::CharsetLayer> layer;
};

// Door bytes out; returns MB/s and sets the line bytes per door byte.
double Send(lines::LineCharset charset, const std::string& text, long total, double* ratio) {
    Rig rig(charset);
    long sent = 0, line = 0;
    const auto t0 = Clock::now();
    while (sent < total) {
        for (char c : text) {
            if (!rig.layer->CanSend()) std::abort();
            rig.layer->Send(static_cast<std::uint8_t>(c));
        }
        sent += static_cast<long>(text.size());
        line += static_cast<long>(rig.wire->TakeSent().size());
    }
    const double secs = Seconds(t0, Clock::now());
    *ratio = static_cast<double>(line) / static_cast<double>(sent);
    return static_cast<double>(sent) / secs / 1e6;
}

// The caller's UTF-8 in, 16 bytes a read as a UART FIFO takes them.
double Receive(const std::string& utf8, long total, long* door_bytes) {
    Rig rig(lines::LineCharset::kUtf8);
    long got = 0, fed = 0;
    std::uint8_t bytes[16], errors[16];
    const auto t0 = Clock::now();
    while (fed < total) {
        rig.wire->PushReceived(utf8);
        fed += static_cast<long>(utf8.size());
        while (std::size_t n = rig.layer->Receive(bytes, errors, sizeof bytes))
            got += static_cast<long>(n);
    }
    const double secs = Seconds(t0, Clock::now());
    *door_bytes = got;
    return static_cast<double>(fed) / secs / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 64;
    const long total = mib << 20;
    std::string art;  // a box row: half frame and shade bytes, half text and colour
    while (art.size() < 4096)
        art += "\x1b[1;34m\xba\xb0\xb1\xb2 Kelp Tide \xdb\xdb\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\r\n";
    double ratio = 0;
    const double utf8 = Send(lines::LineCharset::kUtf8, art, total, &ratio);
    std::printf("door to caller, ,utf8: %.1f MB/s of door bytes (%.2f line bytes each)\n", utf8,
                ratio);
    const double plain = Send(lines::LineCharset::kCp437, art, total, &ratio);
    std::printf("door to caller, PC set through the layer: %.1f MB/s\n", plain);
    std::string typed;
    while (typed.size() < 4096) typed += "caf\xc3\xa9 na\xc3\xafve \xe2\x95\x94 ok\r";
    long door_bytes = 0;
    const double in = Receive(typed, total, &door_bytes);
    std::printf("caller to door, UTF-8: %.1f MB/s of line bytes (%ld door bytes)\n", in,
                door_bytes);
    return 0;
}
