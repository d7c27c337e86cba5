#include "platform/lines/recording_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dos/event_log.h"

namespace lines {
namespace {

// Room for the bytes of one event: a line underneath takes at most its own
// buffer between two pumps, so this is reached only by a line without one;
// the byte that fills it writes the event there and then.
constexpr std::size_t kOutputRoom = 65536;
constexpr std::size_t kInputRoom = 4096;

void MakeRoom(std::unique_ptr<char[]>& bytes, std::size_t* room, std::size_t size) {
    bytes = std::make_unique<char[]>(size);
    *room = size;
}

// Digits with an optional K, M or G (powers of 1024).
bool ParseBytes(std::string_view text, std::uint64_t* bytes) {
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                unit = 1 << 10;
                break;
            case 'm':
            case 'M':
                unit = 1 << 20;
                break;
            case 'g':
            case 'G':
                unit = 1 << 30;
                break;
        }
        if (unit != 1) text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    std::uint64_t n = 0;
    for (const char c : text) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    *bytes = n * unit;
    return true;
}

void LogFailed(std::string_view path, std::string_view reason) {
    dos::LogEvent(dos::LogLevel::kWarning, "recording-failed",
                  {{"path", path}, {"reason", reason}});
}

}  // namespace

RecordingSettings ReadRecordingSettings() {
    RecordingSettings settings;
    if (const char* dir = std::getenv("BRL_RECORD")) settings.dir = dir;
    if (const char* max = std::getenv("BRL_RECORD_MAX"); max && *max) {
        std::uint64_t n = 0;
        if (ParseBytes(max, &n) && n >= kLeastRecordingBytes && n <= kMostRecordingBytes) {
            settings.max_bytes = n;
        } else {
            dos::RefuseSetting("BRL_RECORD_MAX", max,
                               "a number of bytes from " + std::to_string(kLeastRecordingBytes) +
                                   " to " + std::to_string(kMostRecordingBytes) +
                                   ", with K, M or G for 1024, 1024^2 or 1024^3",
                               std::to_string(kDefaultRecordingBytes));
        }
    }
    if (const char* input = std::getenv("BRL_RECORD_INPUT"); input && *input) {
        const std::string_view value(input);
        if (value == "on")
            settings.input = true;
        else if (value != "off")
            dos::RefuseSetting("BRL_RECORD_INPUT", value, "on, or off (the default)", "off");
    }
    return settings;
}

RecordingLayer::RecordingLayer(std::unique_ptr<pc::LineBackend> inner, Clock clock)
    : LineLayer(std::move(inner)),
      clock_(std::move(clock)),
      fd_line_(dynamic_cast<FdLine*>(inner_.get())) {}

RecordingLayer::~RecordingLayer() {
    Flush();
    if (fd_line_) fd_line_->SetSendTap(nullptr);
}

std::chrono::steady_clock::time_point RecordingLayer::Now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void RecordingLayer::Start(std::unique_ptr<AsciicastFile> file, std::string path, bool input) {
    Flush();
    path_ = std::move(path);
    input_ = input;
    start_ = Now();
    if (!out_.bytes) MakeRoom(out_.bytes, &out_.room, kOutputRoom);
    if (input_ && !in_.bytes) MakeRoom(in_.bytes, &in_.room, kInputRoom);
    out_.size = in_.size = 0;
    file_ = std::move(file);
    if (fd_line_) fd_line_->SetSendTap(this);
}

void RecordingLayer::Sending(const std::uint8_t* bytes, std::size_t size) {
    while (file_ && size > 0) {
        if (out_.size == 0) out_.since = Now();
        const std::size_t take = std::min(size, out_.room - out_.size);
        std::memcpy(out_.bytes.get() + out_.size, bytes, take);
        out_.size += take;
        bytes += take;
        size -= take;
        if (out_.size == out_.room) Flush();
    }
}

void RecordingLayer::WriteGathered(Gathered& gathered, char kind) {
    if (gathered.size == 0) return;
    const std::size_t size = gathered.size;
    gathered.size = 0;
    if (!file_) return;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(gathered.since - start_).count();
    const AsciicastFile::State state = file_->WriteEvent(
        micros < 0 ? 0 : micros, kind, std::string_view(gathered.bytes.get(), size));
    if (state == AsciicastFile::State::kFull) {
        dos::LogEvent(dos::LogLevel::kNotice, "recording-full",
                      {{"path", path_}, {"limit", file_->max_bytes()}});
        End();
    } else if (state == AsciicastFile::State::kFailed) {
        LogFailed(path_, file_->failure());
        End();
    }
}

void RecordingLayer::End() {
    if (fd_line_) fd_line_->SetSendTap(nullptr);
    file_.reset();
    out_.size = in_.size = 0;
}

void RecordingLayer::Flush() {
    // The earlier first, so that the times never go back.
    if (in_.size > 0 && (out_.size == 0 || in_.since < out_.since)) {
        WriteGathered(in_, 'i');
        WriteGathered(out_, 'o');
    } else {
        WriteGathered(out_, 'o');
        WriteGathered(in_, 'i');
    }
}

std::size_t RecordingLayer::Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) {
    const std::size_t n = inner_->Receive(bytes, errors, max);
    if (!input_ || !file_ || n == 0) return n;
    // What was sent before the keys is an event of its own, so that what
    // follows them is shown after them. (The UART takes received bytes only
    // in its pump, where the line may write.)
    if (out_.size > 0) Flush();
    if (in_.size == 0) in_.since = Now();
    for (std::size_t i = 0; i < n && file_; ++i) {
        in_.bytes[in_.size++] = static_cast<char>(bytes[i]);
        if (in_.size == in_.room) Flush();
    }
    return n;
}

bool RecordingLayer::Pump() {
    const bool moved = inner_->Pump();
    if (!file_) return moved;
    if (fd_line_ ? fd_line_->Lost() : inner_->Gone()) {
        // Whatever went out before the line ended is the last of it.
        Flush();
        End();
        return moved;
    }
    if (out_.size == 0 && in_.size == 0) return moved;
    const std::size_t size = out_.size + in_.size;
    const auto since = out_.size > 0 ? out_.since : in_.since;
    if (size >= kCoalesceBytes || Now() - since >= kCoalesceTime) Flush();
    return moved;
}

void RecordingLayer::BeforeIdle() {
    // The line first: what it writes now is in the event.
    inner_->BeforeIdle();
    Flush();
}

std::string StartRecording(RecordingLayer& layer, const RecordingSettings& settings,
                           const RecordingStart& start) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string name = "node" + std::to_string(start.node) + "-" + stamp + "-" +
                             std::to_string(getpid()) + ".cast";
    std::string dir = settings.dir;
    if (char* real = realpath(dir.c_str(), nullptr)) {
        dir = real;
        std::free(real);
    }
    const std::string path = dir + (dir.ends_with('/') ? "" : "/") + name;

    // The directory itself is opened to make the file in, so that the name
    // is resolved once, and the file is new: never one that was there
    // (O_EXCL), never through a link, never a FIFO that would hold the door.
    const dos::UniqueFd directory(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        LogFailed(path, std::strerror(errno));
        return {};
    }
    dos::UniqueFd fd(openat(directory.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        LogFailed(path, std::strerror(errno));
        return {};
    }
    // A file that could not be started is not left behind empty.
    const auto give_up = [&](std::string_view reason) {
        LogFailed(path, reason);
        unlinkat(directory.get(), name.c_str(), 0);
        return std::string();
    };
    // Exactly 0600, whatever the umask took away.
    if (fchmod(fd.get(), 0600) != 0) return give_up(std::strerror(errno));
    auto file = std::make_unique<AsciicastFile>(std::move(fd), settings.max_bytes);
    AsciicastFile::Header header;
    header.timestamp = now;
    header.title_json =
        "node " + std::to_string(start.node) + ": " + AsciicastGlyphText(start.caller);
    header.term = "ansi";
    if (!file->WriteHeader(header)) return give_up(file->failure());
    layer.Start(std::move(file), path, settings.input);
    return path;
}

}  // namespace lines
