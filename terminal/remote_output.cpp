#include "terminal/remote_output.h"

#include "door/door_state.h"
#include "platform/dos/failure.h"
#include "serial/port_ops.h"
#include "terminal/local_screen.h"

namespace terminal {

namespace {

constexpr char kBackspace = '\x08';

// Queues one byte on the caller's port, first waiting out a full buffer. The
// wait is made before every byte that goes out, the three of a widened BS
// included, so a nearly full buffer drops none of them.
void QueueByte(serial::ComPort* port, std::uint8_t byte) {
    if (serial::OutputFree(port) == 0) serial::WaitOutputDrained(port, kDrainWaitTicks);
    serial::PortOps.WriteChar(port, byte);
}

}  // namespace

void SendToCaller(const dos::Text& text) {
    auto& door = door::TheDoor;
    if (!door.DropFile.LocalMode() && door.Port != nullptr) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::uint8_t byte = text.at(i);
            if (byte == kBackspace) {
                QueueByte(door.Port, kBackspace);
                QueueByte(door.Port, ' ');
                QueueByte(door.Port, kBackspace);
            } else {
                QueueByte(door.Port, byte);
            }
        }
    }
    if (door.DropFile.CaptureOn() && !text.empty() && door.CaptureFile.IsOpen()) {
        // Each text goes to the file at once, so that a capture that cannot be
        // written ends the door at this write, not only when it is closed.
        int e = door.CaptureFile.Write(text.view());
        if (e == dos::kOk) e = door.CaptureFile.Flush();
        dos::CheckIo(e, dos::Operation::kWrite, door.CaptureName.view());
    }
}

void ShowPlain(const dos::Text& text) {
    SendToCaller(text);
    PlaceText(text);
}

void EchoBoth(const dos::Text& text) {
    SendToCaller(text);
    for (std::size_t i = 0; i < text.size(); ++i) AnsiFeed(text.at(i));
    auto& door = door::TheDoor;
    door.CursorX = static_cast<std::uint8_t>(ConsoleCursorX());
    door.CursorY =
        static_cast<std::uint8_t>(ConsoleCursorY() + (door.DropFile.StatusLinesShown() ? 2 : 0));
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
    door::TheDoor.CursorX = static_cast<std::uint8_t>(ConsoleCursorX());
}

}  // namespace terminal
