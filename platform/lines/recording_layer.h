// A recording of what the caller's line is sent, for the sysop to replay
// with asciinema (BRL_RECORD=DIR): a layer right behind the UART, in front of
// the caller's character set and of telnet, so that it takes exactly the
// door's bytes, as the UART sends them, and none of the layers' own (telnet's
// framing and negotiations, the character-set question to the terminal and
// its wipe). They are kept as asciicast (asciicast.h): the PC's bytes as a
// UTF-8 terminal shows them, whatever the caller's own set.
//
// The layer never holds up the line: a byte goes to the line underneath
// first and is kept only when the line took it (a line straight on
// descriptors shows the layer its bytes as it goes to write them). Kept bytes are joined into
// one event until the machine waits (BeforeIdle), kCoalesceBytes have
// gathered or kCoalesceTime has passed since the first of them, and on
// Flush (at every ending, through the lines' exit handler). A line that has
// ended (the caller hung up) is recorded no more: nothing reaches anyone.
//
// A recording that cannot go on (a write error, a full disk) or reaches its
// limit ends with one line in the visit log (recording-failed, naming the
// path and the reason; recording-full); the visit goes on as before.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/lines/asciicast.h"
#include "platform/lines/line_fd.h"
#include "platform/lines/line_layer.h"

namespace lines {

constexpr std::uint64_t kDefaultRecordingBytes = 1 << 20;
constexpr std::uint64_t kLeastRecordingBytes = 4096;
constexpr std::uint64_t kMostRecordingBytes = std::uint64_t{1} << 30;

// BRL_RECORD, BRL_RECORD_MAX and BRL_RECORD_INPUT.
struct RecordingSettings {
    std::string dir;  // where each visit's file goes; empty: nothing is recorded
    std::uint64_t max_bytes = kDefaultRecordingBytes;
    bool input = false;  // the caller's keys too, as "i" events
};

// Reads the settings; a value that is not taken is refused as every bad
// setting is (dos::RefuseSetting) and its default is used.
RecordingSettings ReadRecordingSettings();

class RecordingLayer : public LineLayer, private FdLine::SendTap {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::size_t kCoalesceBytes = 16384;
    static constexpr auto kCoalesceTime = std::chrono::milliseconds(50);

    // clock defaults to the steady clock.
    explicit RecordingLayer(std::unique_ptr<pc::LineBackend> inner, Clock clock = {});
    ~RecordingLayer() override;
    RecordingLayer(const RecordingLayer&) = delete;
    RecordingLayer& operator=(const RecordingLayer&) = delete;

    // Records into file (its header written) from now on, the time of its
    // events counted from now; path is the file's, for the log. With input,
    // the caller's keys are kept too.
    void Start(std::unique_ptr<AsciicastFile> file, std::string path, bool input);
    // Whether the file takes events.
    bool Recording() const { return file_ != nullptr; }
    // The file's path once started, also after it ended.
    const std::string& Path() const { return path_; }
    // Writes the events that wait.
    void Flush();

    bool TrySend(std::uint8_t byte) override {
        // A line straight on descriptors, the common case, shows the layer
        // its bytes in runs as it writes them (Sending), and is called
        // without the table: a byte costs the recording nothing here.
        if (fd_line_) return fd_line_->TrySend(byte);
        if (!inner_->TrySend(byte)) return false;
        if (file_) Keep(byte);
        return true;
    }
    void Send(std::uint8_t byte) override {
        if (fd_line_) return fd_line_->Send(byte);
        inner_->Send(byte);
        if (file_) Keep(byte);
    }
    std::size_t Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) override;
    bool Pump() override;
    void BeforeIdle() override;

  private:
    // The bytes of one event and the time of the first of them.
    struct Gathered {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0, room = 0;
        std::chrono::steady_clock::time_point since{};
    };
    std::chrono::steady_clock::time_point Now() const;
    void Keep(std::uint8_t byte) {
        if (out_.size == 0) out_.since = Now();
        out_.bytes[out_.size++] = static_cast<char>(byte);
        if (out_.size == out_.room) [[unlikely]]
            Flush();
    }
    // FdLine::SendTap: what the line on descriptors goes to write.
    void Sending(const std::uint8_t* bytes, std::size_t size) override;
    void WriteGathered(Gathered& gathered, char kind);
    void End();

    Clock clock_;
    FdLine* fd_line_;  // inner_ when it is an FdLine, else null
    std::unique_ptr<AsciicastFile> file_;
    std::string path_;
    bool input_ = false;
    std::chrono::steady_clock::time_point start_{};
    Gathered out_, in_;
};

// What a recording's name and header say of the visit.
struct RecordingStart {
    int node = 0;
    std::string_view caller;  // the caller's name as the BBS wrote it (CP437)
};

// Opens DIR/node<N>-<YYYYMMDD>-<HHMMSS>-<pid>.cast (the start in local time),
// a new file of mode 0600 (it holds the caller's screen), writes its header
// and starts the layer on it. Returns the file's path; when the file cannot
// be made, one recording-failed line in the visit log names the path and the
// reason, and the result is empty.
std::string StartRecording(RecordingLayer& layer, const RecordingSettings& settings,
                           const RecordingStart& start);

}  // namespace lines
