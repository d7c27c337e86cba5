// One owner for a file descriptor: it is closed when its owner goes, whether
// the function returns, fails half-way or unwinds. Move-only; get() lends the
// number, release() hands it on (to fdopen, say) and reset() closes it early
// or takes another.
//
// Close's own result is not seen here: where a failed close is news (a file
// just written), release() the descriptor and close it where the result is
// checked.
#pragma once

#include <unistd.h>

#include <utility>

namespace dos {

class UniqueFd {
  public:
    UniqueFd() = default;
    // Takes the descriptor fd; a negative one (an open that failed) owns nothing.
    explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it; the owner is empty after.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held, if any, and takes fd in its place. A close
    // interrupted by a signal is not retried: on Linux the descriptor is
    // released all the same, and a retry could close another thread's.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
        if (old >= 0) ::close(old);
    }

  private:
    int fd_ = -1;
};

}  // namespace dos
