// What the harnesses share: a private working directory for the files a
// harness writes, and a way to put the input into one of them.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A finding: cond holds where it must not. Names the harness's line on
// standard error, then ends the run as libFuzzer's finding.
#define FUZZ_FAIL_IF(cond) ((cond) ? fuzz::Failed(__FILE__, __LINE__, #cond) : static_cast<void>(0))

namespace fuzz {

[[noreturn]] inline void Failed(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what);
    __builtin_trap();
}

// A fresh directory under TMPDIR (else /dev/shm, else /tmp: a file in
// memory is written many times faster), made the current directory, for the
// whole run. It is removed at the end of a run that ends normally.
inline const std::string& WorkDir() {
    static const std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string root = base && *base                   ? base
                           : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                           : "/tmp";
        std::string d = root + "/brl-fuzz-XXXXXX";
        if (!mkdtemp(d.data())) abort();
        if (chdir(d.c_str()) != 0) abort();
        static std::string removed;
        removed = d;
        atexit([] {
            std::string command = "rm -rf '" + removed + "'";
            if (system(command.c_str()) != 0) return;
        });
        return d;
    }();
    return dir;
}

// Writes bytes as the whole file name in the working directory.
inline void PutFile(const char* name, const std::uint8_t* data, std::size_t size) {
    std::string path = WorkDir() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    if (fclose(f) != 0) abort();
}

// Takes bytes from the front of the input.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    std::size_t Left() const { return size_ - pos_; }
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Up to n bytes.
    std::string Bytes(std::size_t n) {
        if (n > Left()) n = Left();
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::string Rest() { return Bytes(Left()); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace fuzz
