// tty:PATH: a real serial port or modem, or a pty the BBS made.
//
// The line is put in raw mode while the door has it, with the speed, word
// length, stop bits and parity following what the program writes into the
// UART's divisor latch and line control; the settings found are put back
// when the line is released. DTR and RTS go to the real lines (TIOCMSET) and
// CTS, DSR, RI and DCD come from them (TIOCMGET, looked at every few tens of
// milliseconds). A device without modem lines (a pty) reports a connected
// line until it ends (end of file or an I/O error is carrier loss), and DTR
// off is shown the POSIX way, as speed 0 (hang up), until DTR comes back.
// The port's format is read at open, so the UART starts programmed as the
// line already is. A break from the UART holds the real line in break for at
// least one character time at the line's speed.
#pragma once

#include <termios.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/lines/line_fd.h"

namespace lines {

class TtyLine : public FdLine {
  public:
    // Opens path; null with a reason on failure.
    static std::unique_ptr<TtyLine> Open(const std::string& path, std::string* error);
    ~TtyLine() override;

    // The format found at open, as a UART divisor and line control.
    std::uint16_t FoundDivisor() const { return found_divisor_; }
    std::uint8_t FoundLineControl() const { return found_line_control_; }
    bool FoundDtr() const { return found_dtr_; }
    bool FoundRts() const { return found_rts_; }
    bool HasModemLines() const { return modem_lines_; }
    bool IsControllingTerminal() const;
    void Release(int timeout_ms = 2000) override;

    std::uint8_t ModemInputs() override;
    void SetModemOutputs(bool dtr, bool rts) override;
    void SetLineFormat(std::uint16_t divisor, std::uint8_t line_control) override;
    void SetBreak(bool on) override;
    bool Pump() override;
    // The lines are the tty's own: asked on every access.
    const std::uint32_t* ModemEpoch() override { return nullptr; }
    // The modem lines are looked at every few tens of milliseconds: an idle
    // machine wakes for that, so a carrier lost without a word on the
    // descriptor is still seen.
    std::chrono::steady_clock::time_point NextDeadline() override {
        return modem_lines_ && !lost_ ? next_sample_ : std::chrono::steady_clock::time_point::max();
    }

    // The termios speed for a UART divisor: the standard rate nearest to
    // 115200 / divisor.
    static speed_t SpeedForDivisor(std::uint16_t divisor);
    // That rate in bits a second (9600 for divisor 12, 38400 for 3).
    static long RateForDivisor(std::uint16_t divisor);
    // The divisor for a termios speed (12 for an unknown one).
    static std::uint16_t DivisorForSpeed(speed_t speed);

  private:
    TtyLine(dos::UniqueFd fd, const termios& found);
    void ApplyTermios();
    void SampleLines();

    termios found_{};
    termios current_{};
    bool released_tty_ = false;
    bool modem_lines_ = false;
    std::uint8_t inputs_ = kConnected;
    std::chrono::steady_clock::time_point next_sample_{};
    std::uint16_t divisor_ = 12;
    std::uint16_t found_divisor_ = 12;
    std::uint8_t found_line_control_ = 0x03;
    bool found_dtr_ = true, found_rts_ = true;
    bool dtr_ = true;
    std::chrono::steady_clock::time_point break_since_{};
};

}  // namespace lines
