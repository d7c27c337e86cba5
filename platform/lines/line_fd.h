// A line backend over file descriptors: a socket, a pipe pair or a tty.
//
// Bytes are batched in user-space buffers: the UART side (CanSend, Send,
// Receive) never makes a system call; Pump reads what the descriptor has and
// writes what is waiting, one call each way. End of file, a reset or any other
// read or write failure is the caller hanging up: DCD goes off (DSR and CTS
// stay, as a modem's do), what is still queued is dropped and further bytes
// vanish, as they would into a modem with no carrier.
//
// Descriptors the line does not own (inherited from the BBS: fd:N, stdio) are
// handled with care: never shut down or closed, no SIGPIPE (sockets are sent
// with MSG_NOSIGNAL; a line on a pipe or tty ignores SIGPIPE), their
// blocking mode and TCP_NODELAY put back as found when the line is released,
// and marked close-on-exec. Sockets are read and written with MSG_DONTWAIT
// and keep their blocking mode; other descriptors are switched to
// non-blocking while the line has them. An inherited tty (a stdio door on the
// caller's pty) is put in raw mode while the line has it, so that keys come
// one at a time, unechoed, and bytes go out untranslated; its settings are
// put back on release.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dos/unique_fd.h"
#include "platform/pc/uart_line.h"

namespace lines {

// Tells a wait whether the program has been asked to stop (by a signal whose
// handler notes the request).
using StopCheck = bool (*)();

// A request to stop ends the wait of a line's last flush at once (Release,
// Flush): what the descriptor takes then is sent, the rest dropped, so that
// a door told to stop never waits on a caller who does not read.
void SetFlushStop(StopCheck stop_requested);

// While held, no line takes in what its caller sends: the bytes wait in the
// kernel, unread and unparsed, and the lines are not polled for them. The
// door holds them through its start-up and lets them go once it has
// confined itself, so that nothing a caller sends is handled before that.
// Sending, the modem lines and a hang-up by signal work as ever.
void HoldCallerInput(bool held);
bool CallerInputHeld();

class FdLine : public pc::LineBackend {
  public:
    static constexpr std::size_t kBufferBytes = 65536;

    // A line on descriptors it does not own, left to their owner when the
    // line is released; read_fd and write_fd may be the same descriptor.
    FdLine(int read_fd, int write_fd);
    // A line that owns its descriptor (read and written both) and closes it
    // when released.
    explicit FdLine(dos::UniqueFd fd);
    ~FdLine() override;
    FdLine(const FdLine&) = delete;
    FdLine& operator=(const FdLine&) = delete;

    // Pushes out what is queued (waiting at most timeout_ms for the
    // descriptor), puts the descriptors back as found and closes an owned one.
    // Later calls do nothing.
    virtual void Release(int timeout_ms = 2000);
    // Writes what is queued, waiting at most timeout_ms; true when all went.
    bool Flush(int timeout_ms);

    // Ends a connection the line made itself at once, without pushing out
    // what is still queued (the far end no longer answers): from now on the
    // line is a sink, as after a hang-up. An inherited handle is left open.
    void Disconnect();
    // The caller has gone (end of file, reset, failure).
    bool Lost() const { return lost_; }

    // Is shown every byte queued for the descriptor, from SetSendTap on, once,
    // in runs, as the line goes to write them (a recording of the caller's
    // line: the bytes cost nothing more on their way in).
    class SendTap {
      public:
        virtual void Sending(const std::uint8_t* bytes, std::size_t size) = 0;

      protected:
        ~SendTap() = default;
    };
    // null: none.
    void SetSendTap(SendTap* tap) {
        tap_ = tap;
        tx_tapped_ = tx_end_;
    }
    int ReadFd() const { return read_fd_; }
    int WriteFd() const { return write_fd_; }
    bool IsSocket() const { return socket_; }

    // pc::LineBackend
    bool CanSend() override { return lost_ || tx_end_ - tx_pos_ < kBufferBytes; }
    void Send(std::uint8_t byte) override {
        if (lost_) return;
        Put(byte);
    }
    // final: a layer in front may call it without the table (recording_layer.h).
    bool TrySend(std::uint8_t byte) final {
        if (lost_) return true;  // nobody is there: the byte vanishes
        if (tx_end_ - tx_pos_ >= kBufferBytes) return false;
        Put(byte);
        return true;
    }
    std::size_t Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) override;
    bool ReceivePending() override { return rx_pos_ < rx_end_; }
    bool Gone() override { return lost_; }
    std::uint8_t ModemInputs() override;
    const std::uint32_t* ModemEpoch() override { return &modem_epoch_; }
    void SetModemOutputs(bool dtr, bool rts) override;
    bool Pump() override;
    void AddPollFds(std::vector<pollfd>& fds) override;
    void BeforeIdle() override;
    void Polled(const pollfd* fds, std::size_t count) override;

  protected:
    // The caller hung up: from now on the line is a sink.
    virtual void MarkLost();
    // One read and one write attempt.
    bool ReadSome();
    bool WriteSome();

    dos::UniqueFd owned_fd_;  // empty for a line on descriptors it does not own
    int read_fd_, write_fd_;
    bool owned_;
    bool lost_ = false;
    std::uint32_t modem_epoch_ = 0;  // moves on when lost_ does
    bool released_ = false;

  private:
    FdLine(int read_fd, int write_fd, bool owned);

    struct Saved {
        int fd = -1;
        int status_flags = -1;     // F_GETFL as found, when changed
        int nodelay = -1;          // TCP_NODELAY as found, when changed
        bool has_termios = false;  // a tty's settings as found, when changed
        termios tty{};
    };
    void Adopt(int fd);
    void PutBack();

    bool socket_ = false;
    bool dtr_ = true;
    // The machine's last idle wait found nothing to read: the descriptor is
    // not read again before read_quiet_until_, unless a later wait finds
    // something. A program that keeps busy without waiting still has it read
    // that often.
    static constexpr std::chrono::milliseconds kQuietFor{1};
    bool read_quiet_ = false;
    std::chrono::steady_clock::time_point read_quiet_until_{};
    // Likewise the last idle wait found the descriptor unable to take more:
    // no send is tried before write_quiet_until_, so that a caller who
    // stopped reading costs no failing send at each wake.
    bool write_quiet_ = false;
    std::chrono::steady_clock::time_point write_quiet_until_{};
    std::vector<Saved> saved_;
    // Received bytes wait in rx_[rx_pos_, rx_end_).
    std::unique_ptr<std::uint8_t[]> rx_;
    std::size_t rx_pos_ = 0, rx_end_ = 0;
    // Bytes to send wait in tx_[tx_pos_, tx_end_) of a buffer of tx_size_;
    // the tap has been shown those before tx_tapped_.
    std::unique_ptr<std::uint8_t[]> tx_;
    std::size_t tx_size_ = 0, tx_pos_ = 0, tx_end_ = 0, tx_tapped_ = 0;
    SendTap* tap_ = nullptr;

    void Put(std::uint8_t byte) {
        if (tx_end_ == tx_size_) [[unlikely]]
            MakeRoom();
        tx_[tx_end_++] = byte;
    }
    // Moves what still waits to the front of the buffer; a sender that did
    // not ask CanSend first makes it grow instead of losing its byte.
    [[gnu::noinline]] void MakeRoom();
};

}  // namespace lines
