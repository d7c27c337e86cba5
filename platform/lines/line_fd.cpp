/*
 * Carries a caller's bytes between descriptors and two user-space buffers, one for each direction.
 * The constructors save and change the descriptors' modes through Adopt. After that Pump, called
 * over and over, does the system calls, while Send and Receive touch only the buffers. A failed
 * read or write ends in MarkLost, which turns the line into a sink. Release must flush first, then
 * put the modes back, then close: flushing relies on the non-blocking mode, and restoring needs
 * the descriptor still open. The stop check and the input hold are shared by all lines of the
 * process.
 */
#include "platform/lines/line_fd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace lines {
namespace {

bool IsSocketFd(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A Unix-domain socket answers false here, as TCP_NODELAY means nothing to it.
bool IsTcpSocket(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
    if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) return false;
    int type = 0;
    socklen_t tlen = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) == 0 && type == SOCK_STREAM;
}

// Errors that only mean "not now".
bool Transient(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

StopCheck flush_stop = nullptr;

}  // namespace

void SetFlushStop(StopCheck stop_requested) {
    flush_stop = stop_requested;
}

FdLine::FdLine(int read_fd, int write_fd) : FdLine(read_fd, write_fd, false) {}

// The number is read while fd still holds it; ownership moves only once the delegated constructor
// has set the line up.
FdLine::FdLine(dos::UniqueFd fd) : FdLine(fd.get(), fd.get(), true) {
    owned_fd_ = std::move(fd);
}

FdLine::FdLine(int read_fd, int write_fd, bool owned)
    : read_fd_(read_fd), write_fd_(write_fd), owned_(owned) {
    // With a socket on one side only, both sides go through plain read and write, which work on
    // either kind.
    socket_ = IsSocketFd(read_fd_) && IsSocketFd(write_fd_);
    if (!socket_) {
        // A pipe or tty whose reader has gone must show as carrier loss, not
        // end the program.
        struct sigaction old {};
        // Only the default action is replaced; a handler the program has installed stays.
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    }
    Adopt(read_fd_);
    // When both descriptors are one tty, this second call saves settings the first has already
    // made raw. PutBack, going backwards, sets those first and the true originals last.
    if (write_fd_ != read_fd_) Adopt(write_fd_);
    // Left unfilled: a page of it costs memory only once bytes arrive there.
    rx_.reset(new std::uint8_t[kBufferBytes]);
    tx_.reset(new std::uint8_t[kBufferBytes]);
    tx_size_ = kBufferBytes;
}

// Runs only when tx_end_ has reached tx_size_. With size 65536 and tx_pos_ 1000, 64536 bytes move
// to the front and a tx_tapped_ of 1500 becomes 500. With tx_pos_ 0 there is nothing to reclaim,
// so the buffer doubles to 131072.
void FdLine::MakeRoom() {
    const std::size_t waiting = tx_end_ - tx_pos_;
    if (tx_pos_ > 0) {
        std::memmove(tx_.get(), tx_.get() + tx_pos_, waiting);
    } else {
        std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[tx_size_ * 2]);
        std::memcpy(bigger.get(), tx_.get(), waiting);
        tx_ = std::move(bigger);
        tx_size_ *= 2;
    }
    // Without a tap tx_tapped_ does not follow the writes and may lie behind tx_pos_; it then
    // becomes 0 instead of wrapping below zero.
    tx_tapped_ = tx_tapped_ > tx_pos_ ? tx_tapped_ - tx_pos_ : 0;
    tx_pos_ = 0;
    tx_end_ = waiting;
}

FdLine::~FdLine() {
    Release(0);
}

void FdLine::Adopt(int fd) {
    Saved s;
    s.fd = fd;
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    if (!socket_) {
        int flags = fcntl(fd, F_GETFL);
        // Flags are saved only when changed; the -1 left otherwise tells PutBack to leave the mode
        // alone.
        if (flags >= 0 && !(flags & O_NONBLOCK)) {
            s.status_flags = flags;
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
        termios t{};
        if (!owned_ && isatty(fd) && tcgetattr(fd, &t) == 0) {
            s.has_termios = true;
            s.tty = t;
            termios raw = t;
            cfmakeraw(&raw);
            // Keep the line's own speed and modem control as they are.
            raw.c_cflag = (raw.c_cflag & ~(CLOCAL | HUPCL)) | (t.c_cflag & (CLOCAL | HUPCL));
            // With VMIN at 0 an empty read could return 0, which ReadSome takes for end of file.
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            tcsetattr(fd, TCSANOW, &raw);
        }
    } else if (IsTcpSocket(fd)) {
        // Bytes leave in batches already; Nagle would only add delay.
        int on = 0;
        socklen_t len = sizeof on;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && !on) {
            s.nodelay = on;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }
    saved_.push_back(s);
}

void FdLine::PutBack() {
    // Newest first: standard input and output on one tty end as found.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        const Saved& s = *it;
        if (s.has_termios) tcsetattr(s.fd, TCSANOW, &s.tty);
        if (s.status_flags >= 0) fcntl(s.fd, F_SETFL, s.status_flags);
        if (s.nodelay >= 0)
            setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &s.nodelay, sizeof s.nodelay);
    }
    saved_.clear();
}

// Sets lost_ itself, so that later sends vanish and no call reaches a descriptor that was given
// back or closed.
void FdLine::Release(int timeout_ms) {
    if (released_) return;
    if (!lost_) Flush(timeout_ms);
    PutBack();
    owned_fd_.reset();
    released_ = true;
    lost_ = true;
    ++modem_epoch_;
}

// True means nothing is left queued, which also holds once MarkLost has dropped the queue. A
// timeout of 0 still writes until the descriptor takes no more.
bool FdLine::Flush(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!lost_ && tx_pos_ < tx_end_) {
        write_quiet_ = false;  // this wait polls for itself
        if (WriteSome()) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || (flush_stop && flush_stop())) return false;
        // A signal ends the poll (the program's handlers do not restart
        // it), and a request to stop the wait.
        pollfd p{write_fd_, POLLOUT, 0};
        // The result is not needed: the next WriteSome finds out whether the descriptor takes
        // bytes, has failed or is still full.
        poll(&p, 1, static_cast<int>(left));
    }
    return tx_pos_ >= tx_end_;
}

std::size_t FdLine::Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) {
    (void)errors;
    std::size_t n = std::min(max, rx_end_ - rx_pos_);
    if (n == 0) return 0;
    std::memcpy(bytes, rx_.get() + rx_pos_, n);
    rx_pos_ += n;
    // Starting again at 0 when all is taken spares ReadSome a move.
    if (rx_pos_ == rx_end_) rx_pos_ = rx_end_ = 0;
    return n;
}

std::uint8_t FdLine::ModemInputs() {
    return lost_ ? static_cast<std::uint8_t>(kCts | kDsr) : kConnected;
}

void FdLine::SetModemOutputs(bool dtr, bool rts) {
    (void)rts;
    // Dropping DTR hangs a modem up. Only a connection the line made itself
    // is ended that way; the BBS's own handle is never shut down.
    if (owned_ && socket_ && dtr_ && !dtr && !lost_) {
        Flush(200);
        shutdown(write_fd_, SHUT_RDWR);
        MarkLost();
    }
    dtr_ = dtr;
}

void FdLine::Disconnect() {
    if (lost_) return;
    // The descriptor is shut down but stays open until Release, so its number cannot be reused
    // while the line still holds it.
    if (owned_ && socket_) shutdown(write_fd_, SHUT_RDWR);
    MarkLost();
}

// Received bytes are kept, so Receive still hands out what came before the hang-up.
void FdLine::MarkLost() {
    lost_ = true;
    ++modem_epoch_;
    tx_pos_ = tx_end_ = tx_tapped_ = 0;
}

namespace {
bool input_held = false;
}  // namespace

void HoldCallerInput(bool held) {
    input_held = held;
}

bool CallerInputHeld() {
    return input_held;
}

// True means that something changed, bytes or the loss of the caller; false means nothing to do
// for now.
bool FdLine::ReadSome() {
    if (lost_ || input_held) return false;
    if (read_quiet_) {
        if (std::chrono::steady_clock::now() < read_quiet_until_) return false;
        read_quiet_ = false;
    }
    // Read only once half the buffer is taken, so that moving what is still
    // waiting to the front costs little, and no call is made while plenty is
    // waiting.
    if (rx_end_ - rx_pos_ >= kBufferBytes / 2) return false;
    // Fewer than 32768 bytes wait here, so after the move more than half the buffer is free. The
    // read never asks for 0 bytes, and a result of 0 can only be end of file.
    if (rx_pos_ > 0) {
        std::memmove(rx_.get(), rx_.get() + rx_pos_, rx_end_ - rx_pos_);
        rx_end_ -= rx_pos_;
        rx_pos_ = 0;
    }
    std::size_t room = kBufferBytes - rx_end_;
    ssize_t n = socket_ ? recv(read_fd_, rx_.get() + rx_end_, room, MSG_DONTWAIT)
                        : read(read_fd_, rx_.get() + rx_end_, room);
    if (n > 0) rx_end_ += static_cast<std::size_t>(n);
    if (n > 0) return true;
    if (n < 0 && Transient(errno)) return false;
    MarkLost();  // end of file, reset, or a failure: the caller is gone
    return true;
}

bool FdLine::WriteSome() {
    if (lost_ || tx_pos_ >= tx_end_) return false;
    // Comes before the quiet check and the write, so bytes are shown even if none can leave yet.
    // If 300 are shown and 100 sent, tx_tapped_ keeps the other 200 from being shown again.
    if (tap_ && tx_tapped_ < tx_end_) {
        tap_->Sending(tx_.get() + tx_tapped_, tx_end_ - tx_tapped_);
        tx_tapped_ = tx_end_;
    }
    if (write_quiet_) {
        if (std::chrono::steady_clock::now() < write_quiet_until_) return false;
        write_quiet_ = false;
    }
    const std::uint8_t* data = tx_.get() + tx_pos_;
    std::size_t len = tx_end_ - tx_pos_;
    ssize_t n = socket_ ? send(write_fd_, data, len, MSG_DONTWAIT | MSG_NOSIGNAL)
                        : write(write_fd_, data, len);
    if (n > 0) {
        tx_pos_ += static_cast<std::size_t>(n);
        if (tx_pos_ == tx_end_) tx_pos_ = tx_end_ = tx_tapped_ = 0;
        return true;
    }
    if (n < 0 && Transient(errno)) return false;
    MarkLost();
    return true;
}

bool FdLine::Pump() {
    bool moved = WriteSome();
    // The |= makes the read run even when the write has already moved something.
    moved |= ReadSome();
    return moved;
}

void FdLine::AddPollFds(std::vector<pollfd>& fds) {
    if (lost_) return;
    // The same limits as in ReadSome; polling for input it would refuse to read would wake the
    // wait at once, again and again.
    short rd = !input_held && rx_end_ - rx_pos_ < kBufferBytes / 2 ? POLLIN : 0;
    short wr = tx_pos_ < tx_end_ ? POLLOUT : 0;
    if (read_fd_ == write_fd_) {
        if (rd | wr) fds.push_back({read_fd_, static_cast<short>(rd | wr), 0});
        return;
    }
    if (rd) fds.push_back({read_fd_, rd, 0});
    if (wr) fds.push_back({write_fd_, wr, 0});
}

void FdLine::BeforeIdle() {
    WriteSome();
}

void FdLine::Polled(const pollfd* fds, std::size_t count) {
    constexpr short kEnded = POLLERR | POLLHUP | POLLNVAL;
    for (std::size_t i = 0; i < count; ++i) {
        // An entry counts only if this event was asked for. Errors and hang-ups count as ready, so
        // that the next read or write meets them without delay.
        if (fds[i].fd == read_fd_ && (fds[i].events & POLLIN)) {
            read_quiet_ = !(fds[i].revents & (POLLIN | POLLPRI | kEnded));
            if (read_quiet_) read_quiet_until_ = std::chrono::steady_clock::now() + kQuietFor;
        }
        if (fds[i].fd == write_fd_ && (fds[i].events & POLLOUT)) {
            write_quiet_ = !(fds[i].revents & (POLLOUT | kEnded));
            if (write_quiet_) write_quiet_until_ = std::chrono::steady_clock::now() + kQuietFor;
        }
    }
}

}  // namespace lines
