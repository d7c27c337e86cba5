// listen:[ADDR:]PORT: a line that waits for one caller. Until the caller
// connects the line has no carrier (DSR and CTS on, DCD off) and bytes sent
// to it vanish; once connected it is a TCP line owned by the door. The
// listening socket is closed when the caller arrives: one caller per run.
//
// The door waits for the caller at start-up (WaitForCaller), so a door
// started with listen: goes on only once someone is there; a pump also
// accepts a caller that arrives later, for programs that do not wait.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/lines/line_fd.h"

namespace lines {

// What else a wait for a caller serves meanwhile (the node's console, so
// that a door waiting for its caller can be listed and watched): its
// descriptors are polled with the line's, serve runs after every wake, and
// the wait wakes by deadline at the latest.
struct WaitCompanion {
    void (*add_poll_fds)(std::vector<pollfd>& fds) = nullptr;
    void (*serve)() = nullptr;
    std::chrono::steady_clock::time_point (*deadline)() = nullptr;
};
// Set for every wait from now on; an empty one serves nothing.
void SetWaitCompanion(const WaitCompanion& companion);

class ListenLine : public pc::LineBackend {
  public:
    // Binds and listens. An empty address means the loopback addresses
    // (127.0.0.1 and ::1): a caller from another machine needs an explicit
    // address, 0.0.0.0 or :: for every one. Port "0" takes a free port (see
    // Port). Null with a reason on failure.
    static std::unique_ptr<ListenLine> Open(const std::string& address, const std::string& port,
                                            std::string* error);
    ~ListenLine() override;

    int Port() const { return port_; }
    // Blocks until a caller connects (timeout_ms < 0: no limit); true when
    // one is connected. With stop_requested, SIGTERM, SIGINT and SIGHUP end
    // the wait as soon as their handlers have noted a request that
    // stop_requested reports (they are held off between the check and the
    // wait, so none can slip in unseen).
    bool WaitForCaller(int timeout_ms, StopCheck stop_requested = nullptr);
    bool Connected() const { return connection_ != nullptr; }
    FdLine* Connection() { return connection_.get(); }
    void Release(int timeout_ms);

    bool CanSend() override { return !connection_ || connection_->CanSend(); }
    void Send(std::uint8_t byte) override;
    std::size_t Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) override;
    bool ReceivePending() override { return connection_ && connection_->ReceivePending(); }
    bool Gone() override { return connection_ && connection_->Gone(); }
    std::uint8_t ModemInputs() override;
    void SetModemOutputs(bool dtr, bool rts) override;
    bool Pump() override;
    void AddPollFds(std::vector<pollfd>& fds) override;
    void BeforeIdle() override;
    void Polled(const pollfd* fds, std::size_t count) override {
        if (connection_) connection_->Polled(fds, count);
    }

  private:
    ListenLine(std::vector<dos::UniqueFd> fds, int port)
        : listen_fds_(std::move(fds)), port_(port) {}
    bool Accept();
    void CloseListeners();

    std::vector<dos::UniqueFd> listen_fds_;  // closed once the caller is there
    int port_;
    std::unique_ptr<FdLine> connection_;
};

}  // namespace lines
