// Text: a byte string of at most 255 characters of the PC character set, the
// way the BBS stores texts in its records. Every operation that would make a
// text longer keeps the first 255 characters and drops the rest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

class Text {
  public:
    static constexpr std::size_t kMaxLength = 255;

    Text() = default;
    Text(const char* s) : Text(std::string_view(s)) {}  // NOLINT: texts read like literals
    Text(std::string_view s) : bytes_(s.substr(0, kMaxLength)) {}  // NOLINT
    Text(const std::string& s) : Text(std::string_view(s)) {}      // NOLINT
    Text(std::size_t count, char c) : bytes_(count > kMaxLength ? kMaxLength : count, c) {}

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const char* data() const { return bytes_.data(); }
    std::string_view view() const { return bytes_; }
    const std::string& str() const { return bytes_; }
    operator std::string_view() const { return bytes_; }  // NOLINT

    // The byte at position i (0-based) as an unsigned character.
    std::uint8_t at(std::size_t i) const { return static_cast<std::uint8_t>(bytes_[i]); }
    char operator[](std::size_t i) const { return bytes_[i]; }
    char& operator[](std::size_t i) { return bytes_[i]; }

    // Appends as much of s as fits; returns *this.
    Text& Append(std::string_view s) {
        bytes_.append(s.data(), std::min(s.size(), kMaxLength - bytes_.size()));
        return *this;
    }
    Text& Append(char c) {
        if (bytes_.size() < kMaxLength) bytes_.push_back(c);
        return *this;
    }
    Text& operator+=(std::string_view s) { return Append(s); }
    Text& operator+=(char c) { return Append(c); }

    // Copy of count characters from position pos (0-based), clamped to the text.
    Text Sub(std::size_t pos, std::size_t count = kMaxLength) const;
    void Truncate(std::size_t length);
    void Clear() { bytes_.clear(); }

    friend Text operator+(Text a, std::string_view b) { return a.Append(b); }
    friend bool operator==(const Text& a, const Text& b) = default;
    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Text& a, const char* b) { return a.view() == b; }
    friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }

  private:
    std::string bytes_;
};

}  // namespace dos
