/*
 * Drives a tty as the UART asks and puts its settings back at the end. Open hands the settings it
 * read to the constructor, which derives from them the divisor and line control the UART starts
 * from, then makes the port raw. Later changes of rate, format or DTR are kept in divisor_,
 * current_ and dtr_, from which ApplyTermios builds what the port gets. Pump refreshes inputs_
 * from the modem lines, and ModemInputs answers from that copy.
 */
#include "platform/lines/line_tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace lines {
namespace {

struct Rate {
    speed_t speed;
    long baud;
};
constexpr Rate kRates[] = {
    {B50, 50},       {B75, 75},         {B110, 110},   {B134, 134},     {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},   {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200},
};

// A modem line that changes and returns between two samples goes unseen.
constexpr auto kSampleEvery = std::chrono::milliseconds(50);

}  // namespace

namespace {

// Divisor 0 counts as 65536. Divisor 5 means 23040 baud, which becomes 19200, the closest entry.
// On a tie the earlier, slower entry stays: divisor 944 gives 122, and 110 wins over 134.
const Rate& NearestRate(std::uint16_t divisor) {
    long baud = 115200L / (divisor ? divisor : 65536L);
    const Rate* best = &kRates[0];
    for (const Rate& r : kRates)
        if (std::labs(r.baud - baud) < std::labs(best->baud - baud)) best = &r;
    return *best;
}

}  // namespace

speed_t TtyLine::SpeedForDivisor(std::uint16_t divisor) {
    return NearestRate(divisor).speed;
}

long TtyLine::RateForDivisor(std::uint16_t divisor) {
    return NearestRate(divisor).baud;
}

std::uint16_t TtyLine::DivisorForSpeed(speed_t speed) {
    for (const Rate& r : kRates)
        if (r.speed == speed) return static_cast<std::uint16_t>(115200L / r.baud);
    // A speed outside the table, B0 included, is reported as 9600 baud.
    return 12;
}

std::unique_ptr<TtyLine> TtyLine::Open(const std::string& path, std::string* error) {
    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    dos::UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (error) *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    termios found{};
    if (tcgetattr(fd.get(), &found) != 0) {
        if (error) *error = path + ": not a terminal";
        return nullptr;
    }
    return std::unique_ptr<TtyLine>(new TtyLine(std::move(fd), found));
}

TtyLine::TtyLine(dos::UniqueFd fd, const termios& found) : FdLine(std::move(fd)), found_(found) {
    // The format the port is in: the UART starts from it.
    found_divisor_ = DivisorForSpeed(cfgetospeed(&found_));
    divisor_ = found_divisor_;
    std::uint8_t lcr = 0;
    switch (found_.c_cflag & CSIZE) {
        case CS5:
            lcr = 0;
            break;
        case CS6:
            lcr = 1;
            break;
        case CS7:
            lcr = 2;
            break;
        default:
            lcr = 3;
            break;
    }
    if (found_.c_cflag & CSTOPB) lcr |= 0x04;
    // Line control bits: 0x08 turns parity on, 0x10 makes it even, 0x20 makes it stick. Seven bits
    // with even parity and one stop bit give 0x1A; SetLineFormat decodes the same layout.
    if (found_.c_cflag & PARENB) {
        bool odd = found_.c_cflag & PARODD;
        bool stick = found_.c_cflag & CMSPAR;
        lcr |= stick ? (odd ? 0x28 : 0x38) : (odd ? 0x08 : 0x18);
    }
    found_line_control_ = lcr;
    int lines = 0;
    // A tty without modem lines, such as a pseudo-terminal, fails here; DTR is then expressed
    // through the speed alone.
    modem_lines_ = ioctl(read_fd_, TIOCMGET, &lines) == 0;
    if (modem_lines_) {
        found_dtr_ = lines & TIOCM_DTR;
        found_rts_ = lines & TIOCM_RTS;
    }
    // Must be set before ApplyTermios, which reads it to choose between the real speed and B0.
    dtr_ = found_dtr_;
    current_ = found_;
    cfmakeraw(&current_);
    // Carrier is watched through the modem lines, not by the tty layer.
    current_.c_cflag |= CLOCAL | CREAD;
    current_.c_cc[VMIN] = 1;
    current_.c_cc[VTIME] = 0;
    ApplyTermios();
    SampleLines();
}

TtyLine::~TtyLine() {
    Release(0);
}

bool TtyLine::IsControllingTerminal() const {
    // Only the process's controlling terminal has a foreground process group
    // for it.
    return tcgetpgrp(read_fd_) >= 0;
}

// Runs once, so the destructor's call after an explicit Release does nothing. Flush precedes the
// restore, so that what it writes is not sent under the old settings by design; a lost line is not
// flushed.
void TtyLine::Release(int timeout_ms) {
    if (released_tty_) return;
    released_tty_ = true;
    if (!released_) {
        if (!lost_) Flush(timeout_ms);
        tcsetattr(read_fd_, TCSANOW, &found_);
    }
    FdLine::Release(0);
}

void TtyLine::ApplyTermios() {
    termios t = current_;
    // B0 asks the tty to hang up, standing in for DTR off where there are no modem lines. divisor_
    // is untouched, so raising DTR brings the rate back.
    speed_t speed = dtr_ || modem_lines_ ? SpeedForDivisor(divisor_) : B0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(read_fd_, TCSANOW, &t);
}

void TtyLine::SampleLines() {
    if (!modem_lines_ || lost_) return;
    int lines = 0;
    if (ioctl(read_fd_, TIOCMGET, &lines) != 0) return;
    inputs_ = static_cast<std::uint8_t>(
        ((lines & TIOCM_CTS) ? kCts : 0) | ((lines & TIOCM_DSR) ? kDsr : 0) |
        ((lines & TIOCM_RI) ? kRi : 0) | ((lines & TIOCM_CD) ? kDcd : 0));
    next_sample_ = std::chrono::steady_clock::now() + kSampleEvery;
}

std::uint8_t TtyLine::ModemInputs() {
    // Once the line is lost sampling stops, so the last carrier seen must be masked out.
    if (lost_) return static_cast<std::uint8_t>(inputs_ & ~kDcd);
    return inputs_;
}

void TtyLine::SetModemOutputs(bool dtr, bool rts) {
    if (released_) return;
    bool was = dtr_;
    dtr_ = dtr;
    if (modem_lines_) {
        int lines = 0;
        // Read first, so that the other modem bits are written back unchanged.
        ioctl(read_fd_, TIOCMGET, &lines);
        lines = dtr ? lines | TIOCM_DTR : lines & ~TIOCM_DTR;
        lines = rts ? lines | TIOCM_RTS : lines & ~TIOCM_RTS;
        ioctl(read_fd_, TIOCMSET, &lines);
    } else if (was != dtr) {
        ApplyTermios();  // speed 0 while DTR is off
    }
}

void TtyLine::SetLineFormat(std::uint16_t divisor, std::uint8_t line_control) {
    if (released_) return;
    divisor_ = divisor;
    // Parity and size bits are cleared first, so nothing of the previous format survives.
    tcflag_t c = current_.c_cflag & ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    c |= kSizes[line_control & 3];
    if (line_control & 0x04) c |= CSTOPB;
    if (line_control & 0x08) {
        c |= PARENB;
        switch ((line_control >> 4) & 3) {
            case 0:  // odd
                c |= PARODD;
                break;
            case 1:  // even
                break;
            case 2:  // mark
                c |= CMSPAR | PARODD;
                break;
            case 3:  // space
                c |= CMSPAR;
                break;
        }
    }
    current_.c_cflag = c;
    ApplyTermios();
}

void TtyLine::SetBreak(bool on) {
    if (released_) return;
    if (on) {
        ioctl(read_fd_, TIOCSBRK);
        break_since_ = std::chrono::steady_clock::now();
        return;
    }
    // The program ends its break after a character time of the emulated
    // chip, which may be no time at all here; hold the real line in break for
    // at least one character at its speed (10 bits at 115200 / divisor), so
    // that the far end sees it.
    auto character =
        std::chrono::microseconds(10ll * 1000000 * (divisor_ ? divisor_ : 65536) / 115200);
    // At divisor 12 a character lasts 1041 microseconds: a break held for 300 sleeps another 741,
    // and one held longer ends at once.
    auto held = std::chrono::steady_clock::now() - break_since_;
    if (held < character)
        usleep(static_cast<useconds_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(character - held).count()));
    ioctl(read_fd_, TIOCCBRK);
}

bool TtyLine::Pump() {
    bool moved = FdLine::Pump();
    if (modem_lines_ && std::chrono::steady_clock::now() >= next_sample_) {
        std::uint8_t before = inputs_;
        SampleLines();
        // A modem change counts as movement even when no byte did.
        moved |= inputs_ != before;
    }
    return moved;
}

}  // namespace lines
