#include "terminal/remote_output.h"

#include "platform/dos/failure.h"
#include "serial/port_ops.h"
#include "terminal/local_screen.h"
#include "terminal/visit.h"

namespace terminal {

namespace {

constexpr char kBackspace = '\x08';

// Queues one byte on the caller's port, first waiting out a full buffer. The
// wait is made before every byte that goes out, the three of a widened BS
// included, so a nearly full buffer drops none of them.
[[gnu::always_inline]] inline void QueueByte(serial::ComPort* port, std::uint8_t byte) {
    if (serial::OutputFree(port) == 0) serial::WaitOutputDrained(port, kDrainWaitTicks);
    serial::PortOps.WriteChar(port, byte);
}

// A BS goes out as BS, space, BS, so that the caller's terminal erases the
// character as well as stepping back over it.
[[gnu::noinline]] void QueueErasingBackspace(Visit& visit) {
    QueueByte(visit.Port, kBackspace);
    QueueByte(visit.Port, ' ');
    QueueByte(visit.Port, kBackspace);
}

// Appends what was sent to the capture file. Each text goes to the file at
// once, so that a capture that cannot be written ends the door at this write,
// not only when it is closed.
[[gnu::noinline]] void Capture(Visit& visit, std::string_view bytes) {
    int e = visit.CaptureFile.Write(bytes);
    if (e == dos::kOk) e = visit.CaptureFile.Flush();
    dos::CheckIo(e, dos::Operation::kWrite, visit.CaptureName.view());
}

}  // namespace

void SendToCaller(const dos::Text& text) {
    Visit& visit = CurrentVisit();
    if (!visit.LocalModeNow() && visit.Port != nullptr) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::uint8_t byte = text.at(i);
            if (byte == kBackspace) {
                QueueErasingBackspace(visit);
            } else {
                QueueByte(visit.Port, byte);
            }
        }
    }
    if (visit.CaptureOnNow() && !text.empty() && visit.CaptureFile.IsOpen())
        Capture(visit, text.view());
}

void ShowPlain(const dos::Text& text) {
    SendToCaller(text);
    PlaceText(text);
}

void ShowPlainChar(char c) {
    Visit& visit = CurrentVisit();
    if (!visit.LocalModeNow() && visit.Port != nullptr) {
        if (c == kBackspace)
            QueueErasingBackspace(visit);
        else
            QueueByte(visit.Port, static_cast<std::uint8_t>(c));
    }
    if (visit.CaptureOnNow() && visit.CaptureFile.IsOpen()) Capture(visit, std::string_view(&c, 1));
    PlaceChar(c);
}

void EchoBoth(const dos::Text& text) {
    SendToCaller(text);
    for (std::size_t i = 0; i < text.size(); ++i) AnsiFeed(text.at(i));
    Visit& visit = CurrentVisit();
    visit.CursorX = static_cast<std::uint8_t>(ConsoleCursorX());
    visit.CursorY =
        static_cast<std::uint8_t>(ConsoleCursorY() + (visit.StatusLinesShown() ? 2 : 0));
}

void EchoBothLine(const dos::Text& text) {
    dos::Text line = text;
    line += "\r\n";
    EchoBoth(line);
}

void EraseChars(std::uint8_t n) {
    static const dos::Text kErasure("\b \b");
    for (int k = 0; k < n; ++k) {
        ConsoleWrite(kErasure.view());
        SendToCaller(kErasure);
    }
    CurrentVisit().CursorX = static_cast<std::uint8_t>(ConsoleCursorX());
}

}  // namespace terminal
