// The recording of a caller's line: the asciicast text of PC bytes, a file
// that keeps only whole lines whatever stops it, and the layer that joins the
// bytes the line took into events.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../dos/temp_dir.h"
#include "platform/lines/asciicast.h"
#include "platform/lines/line_fd.h"
#include "platform/lines/recording_layer.h"
#include "platform/pc/uart_memory_line.h"

namespace {

using lines::AsciicastFile;
using lines::RecordingLayer;

// Builds the expected text one byte at a time from the same table the recorder's glyphs come from.
// The cast matters because char may be signed: 0xC9 must index entry 201, not a negative one.
std::string TextOf(std::string_view cp437) {
    std::string out;
    for (const char c : cp437) {
        const auto& piece = lines::AsciicastPieceTable().of[static_cast<unsigned char>(c)];
        out.append(piece.text, piece.size);
    }
    return out;
}

// Splits at newlines and drops them. A tail without a newline is still returned as the last
// element, and empty text gives no elements.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

TEST(AsciicastTest, PcBytesBecomeTheirGlyphsAndControlsEscapes) {
    const struct {
        // A view with its own length, so that a case can hold a zero byte.
        std::string_view cp437;
        std::string_view text;
    } cases[] = {
        {"A z~", "A z~"},
        {"\x1B[1;37m\r\n", "\\u001b[1;37m\\u000d\\u000a"},
        {"\"\\", "\\\"\\\\"},
        {std::string_view("\x7F\x00", 2), "\\u007f\\u0000"},
        {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // ╔═╗
        {"\x82\xFF", "\xC3\xA9\xC2\xA0"},                          // é, no-break space
    };
    for (const auto& c : cases) EXPECT_EQ(TextOf(c.cp437), c.text) << c.text;
    // A caller's name in a title: control bytes as their glyphs, never as controls.
    EXPECT_EQ(lines::AsciicastGlyphText("Z\x89\x01\"q"), "Z\xC3\xAB\xE2\x98\xBA\\\"q");
}

class AsciicastFileTest : public ::testing::Test {
  protected:
    // Truncates the file on each call, so a test that loops starts every round with an empty
    // recording. The descriptor passes to the returned object.
    std::unique_ptr<AsciicastFile> Make(std::uint64_t max_bytes) {
        dos::UniqueFd fd(open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        return std::make_unique<AsciicastFile>(std::move(fd), max_bytes);
    }
    std::string Contents() { return dir_.Read("rec.cast"); }

    testutil::TempDir dir_;
    std::string path_ = dir_ / "rec.cast";
};

TEST_F(AsciicastFileTest, TheHeaderAndEventsAreOneLineEach) {
    auto file = Make(1 << 20);
    // The title is given as JSON text that is already escaped, and the backslash and quote must
    // reach the header unchanged.
    ASSERT_TRUE(file->WriteHeader(
        {.timestamp = 1799000000, .title_json = "node 1: Zo\\\"e", .term = "ansi"}));
    // Times are in microseconds and are written as seconds with six decimals: 1500 becomes
    // 0.001500.
    EXPECT_EQ(file->WriteEvent(1500, 'o', "\xC9\r\n"), AsciicastFile::State::kOpen);
    // A time before the last one's is written as the last one's.
    EXPECT_EQ(file->WriteEvent(1000, 'i', "x"), AsciicastFile::State::kOpen);
    EXPECT_EQ(file->WriteEvent(12000345, 'o', "y"), AsciicastFile::State::kOpen);
    EXPECT_EQ(Contents(),
              "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": 1799000000, "
              "\"title\": \"node 1: Zo\\\"e\", \"env\": {\"TERM\": \"ansi\"}}\n"
              "[0.001500, \"o\", \"\xE2\x95\x94\\u000d\\u000a\"]\n"
              "[0.001500, \"i\", \"x\"]\n"
              "[12.000345, \"o\", \"y\"]\n");
}

TEST_F(AsciicastFileTest, AtItsLimitTheFileEndsWithAMarkerAndNoCharacterIsSplit) {
    // Limits that fall on each byte of a three-byte character.
    for (std::uint64_t limit = 4096; limit < 4102; ++limit) {
        // The header and the first frame of 3000 text bytes fit below every limit tried, but a
        // second frame does not. The event at time 1000 is therefore the one that gets cut, and
        // the marker carries its time, 0.001000.
        auto file = Make(limit);
        ASSERT_TRUE(file->WriteHeader({.timestamp = 0, .title_json = "t", .term = "ansi"}));
        const std::string frame(1000, '\xCD');  // ═ x 1000
        AsciicastFile::State state = AsciicastFile::State::kOpen;
        for (int i = 0; i < 3 && state == AsciicastFile::State::kOpen; ++i)
            state = file->WriteEvent(i * 1000, 'o', frame);
        EXPECT_EQ(state, AsciicastFile::State::kFull);
        // Once full, the file stays full: a later short event is refused too, and the size checks
        // below would show it if it were written.
        EXPECT_EQ(file->WriteEvent(9000, 'o', "more"), AsciicastFile::State::kFull);
        const std::string contents = Contents();
        EXPECT_LE(contents.size(), limit);
        EXPECT_EQ(contents.size(), file->written());
        const std::vector<std::string> lines = Lines(contents);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(contents.back(), '\n');
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\[0\.001000, "m", "[^"]+"\])")))
            << lines.back();
        // The marker is last, so the cut event is the line before it.
        const std::string& cut = lines[lines.size() - 2];
        const std::string prefix = "[0.001000, \"o\", \"";
        ASSERT_EQ(cut.substr(0, prefix.size()), prefix) << limit;
        // What remains without the prefix and the closing quote and bracket is glyph text alone.
        // Each glyph here takes three bytes, so a remainder other than 0 means a split character.
        const std::size_t text = cut.size() - prefix.size() - 2;
        EXPECT_EQ(text % 3, 0u) << "a character cut at limit " << limit;
        EXPECT_EQ(cut.substr(cut.size() - 2), "\"]");
    }
}

TEST_F(AsciicastFileTest, AWriteThatFailsLeavesOnlyWholeLinesAndEndsTheFile) {
    auto file = Make(1 << 20);
    ASSERT_TRUE(file->WriteHeader({.timestamp = 0, .title_json = "t", .term = "ansi"}));
    ASSERT_EQ(file->WriteEvent(0, 'o', "first"), AsciicastFile::State::kOpen);
    const std::string whole = Contents();
    // The file may grow 10 bytes more: the next line goes in part, then fails.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with EFBIG, which the test can look at.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = whole.size() + 10;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto state = file->WriteEvent(1, 'o', std::string(100, 'x'));
    // The limit holds for the whole process, so it is put back before any check can print or write
    // to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(state, AsciicastFile::State::kFailed);
    EXPECT_EQ(file->failure(), std::strerror(EFBIG));
    // The ten bytes that did fit must be gone again, leaving the header and the first event
    // exactly as they were.
    EXPECT_EQ(Contents(), whole);
    EXPECT_EQ(file->WriteEvent(2, 'o', "y"), AsciicastFile::State::kFailed);

    // A full disk from the first line on.
    auto full =
        std::make_unique<AsciicastFile>(dos::UniqueFd(open("/dev/full", O_WRONLY)), 1 << 20);
    // Opening /dev/full succeeds and each write to it fails with ENOSPC, so the failure comes at
    // the header.
    EXPECT_FALSE(full->WriteHeader({.timestamp = 0, .title_json = "t", .term = "ansi"}));
    EXPECT_EQ(full->failure(), std::strerror(ENOSPC));
}

// A line whose caller can hang up.
class EndingLine : public pc::MemoryLine {
  public:
    bool Gone() override { return gone; }
    bool gone = false;
};

class RecordingLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto inner = std::make_unique<EndingLine>();
        // The layer owns the line. This pointer only lets a test steer it, and is good as long as
        // that layer lives.
        line_ = inner.get();
        // The layer reads its clock from now_, so time stands still until a test calls Advance.
        layer_ = std::make_unique<RecordingLayer>(std::move(inner), [this] { return now_; });
    }
    void Start(bool input = false) {
        dos::UniqueFd fd(open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        auto file = std::make_unique<AsciicastFile>(std::move(fd), 1 << 20);
        ASSERT_TRUE(file->WriteHeader({.timestamp = 0, .title_json = "t", .term = "ansi"}));
        layer_->Start(std::move(file), path_, input);
    }
    // A byte the line refuses is dropped, not tried again, which lets a test send into a full
    // line.
    void Send(std::string_view bytes) {
        for (const char c : bytes) layer_->TrySend(static_cast<std::uint8_t>(c));
    }
    // Shows only events already in the file, without the header; bytes still being joined do not
    // appear. Start must have run first, as there is otherwise no first line to erase.
    std::vector<std::string> Events() {
        std::vector<std::string> lines = Lines(dir_.Read("rec.cast"));
        lines.erase(lines.begin());
        return lines;
    }
    void Advance(int ms) { now_ += std::chrono::milliseconds(ms); }

    testutil::TempDir dir_;
    std::string path_ = dir_ / "rec.cast";
    std::chrono::steady_clock::time_point now_{std::chrono::seconds(1000)};
    EndingLine* line_ = nullptr;
    std::unique_ptr<RecordingLayer> layer_;
};

TEST_F(RecordingLayerTest, BytesTheLineTookAreJoinedUntilTheMachineWaits) {
    Send("before");  // not started: passes through, not recorded
    Start();
    Advance(5);
    // This event begins at 5 ms. The byte sent 10 ms later joins it and does not change its time,
    // so the whole event is stamped 0.005000.
    Send("ab");
    Advance(10);
    Send("\xC9");
    line_->SetSendLimit(0);
    Send("lost");  // the line takes none of it, so neither does the recording
    layer_->Pump();
    EXPECT_TRUE(Events().empty()) << "joined until the machine waits";
    layer_->BeforeIdle();
    line_->ClearSendLimit();
    Advance(2000);
    Send("c");
    // The byte sent at 2015 ms is now one millisecond short of the joining time, so this Pump must
    // leave it unwritten. The next millisecond completes the wait, and the event still carries
    // 2.015000, when its byte was sent.
    Advance(RecordingLayer::kCoalesceTime.count() - 1);
    layer_->Pump();
    EXPECT_EQ(Events().size(), 1u);
    Advance(1);
    layer_->Pump();  // the first byte waited long enough
    EXPECT_EQ(Events(), (std::vector<std::string>{"[0.005000, \"o\", \"ab\xE2\x95\x94\"]",
                                                  "[2.015000, \"o\", \"c\"]"}));
    EXPECT_EQ(line_->Sent(),
              "beforeab\xC9"
              "c");
}

TEST_F(RecordingLayerTest, KeysAreKeptOnlyWhenAskedAndTimesNeverGoBack) {
    for (const bool input : {false, true}) {
        // Replaces the layer and line for the second round. The clock is not set back, yet the
        // expected times begin at 0.010000 again because they count from Start.
        SetUp();
        Start(input);
        Advance(10);
        Send("Name? ");
        Advance(10);
        line_->PushReceived("Bo\r");
        std::uint8_t bytes[8], errors[8] = {};
        EXPECT_EQ(layer_->Receive(bytes, errors, sizeof bytes), 3u);
        Advance(10);
        Send("\r\nHi");
        layer_->Flush();
        // Without input, the received keys leave no trace and do not split the output: both sends
        // form one event with the time of the first. With input, the keys close the pending
        // output, so three events keep the order in which things happened.
        if (!input) {
            EXPECT_EQ(Events(),
                      (std::vector<std::string>{"[0.010000, \"o\", \"Name? \\u000d\\u000aHi\"]"}));
            continue;
        }
        EXPECT_EQ(Events(), (std::vector<std::string>{"[0.010000, \"o\", \"Name? \"]",
                                                      "[0.020000, \"i\", \"Bo\\u000d\"]",
                                                      "[0.030000, \"o\", \"\\u000d\\u000aHi\"]"}));
    }
}

TEST_F(RecordingLayerTest, ALineThatEndedIsRecordedNoMore) {
    Start();
    Send("bye");
    line_->gone = true;
    // This Pump notices the hang-up. What was joined before it is still written, and the path
    // stays known after recording has stopped.
    layer_->Pump();
    EXPECT_FALSE(layer_->Recording());
    Send("into the void");
    layer_->Flush();
    EXPECT_EQ(Events(), (std::vector<std::string>{"[0.000000, \"o\", \"bye\"]"}));
    EXPECT_EQ(layer_->Path(), path_);
}

TEST(RecordingOnDescriptorsTest, WhatTheLineWritesIsRecordedAndNothingAfterTheHangUp) {
    testutil::TempDir dir;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    dos::UniqueFd caller(sv[1]);
    RecordingLayer layer(std::make_unique<lines::FdLine>(dos::UniqueFd(sv[0])));
    const std::string path = dir / "rec.cast";
    auto file = std::make_unique<AsciicastFile>(
        dos::UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 1 << 20);
    ASSERT_TRUE(file->WriteHeader({.timestamp = 0, .title_json = "t", .term = "ansi"}));
    layer.TrySend('a');  // queued before the start: not recorded
    layer.Start(std::move(file), path, false);
    // More than the line's own buffer, so that it writes part of it and
    // moves the rest to the front before all of it is taken.
    std::string sent;
    // A refused byte is not retried, since the counter moves on after the Pump. Only accepted
    // bytes go into sent, which makes it the reference for both the socket and the file. All
    // values are 0x80 or above, so none is a control or a quote.
    for (std::size_t i = 0; sent.size() < lines::FdLine::kBufferBytes + 1000; ++i) {
        const auto byte = static_cast<char>(0x80 + i % 0x80);
        if (!layer.TrySend(static_cast<std::uint8_t>(byte))) {
            layer.Pump();
            continue;
        }
        sent += byte;
    }
    std::string received;
    char buf[65536];
    // One more than sent, for the byte queued before the start: the caller gets it although the
    // recording does not.
    while (received.size() < sent.size() + 1) {
        // Nothing else in this loop moves queued bytes, so BeforeIdle has to get some to the
        // socket before the read waits for them.
        layer.BeforeIdle();
        const ssize_t n = read(caller.get(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        received.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(received == "a" + sent);
    caller.reset();
    layer.Pump();  // the hang-up is seen
    for (const char c : std::string("gone")) layer.TrySend(static_cast<std::uint8_t>(c));
    layer.Pump();
    layer.Flush();
    EXPECT_FALSE(layer.Recording());

    // The events' texts, read back, are the bytes written, as glyphs.
    std::string texts;
    const std::vector<std::string> lines = Lines(dir.Read("rec.cast"));
    // Starts at 1 to pass over the header. Texts are joined across events because where one event
    // ends and the next begins is not fixed here.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Six is the length of the event type, comma, space and opening quote. The 2 taken off
        // below is the closing quote and bracket.
        const std::size_t open_quote = line.find("\"o\", \"") + 6;
        texts += line.substr(open_quote, line.size() - open_quote - 2);
    }
    EXPECT_EQ(texts.size(), TextOf(sent).size());
    EXPECT_TRUE(texts == TextOf(sent));
}

TEST(StartRecordingTest, ANewFileOfMode0600NamedByNodeTimeAndProcess) {
    testutil::TempDir dir;
    // With an empty umask the mode found later is the one the recorder asked for, not one the
    // environment narrowed. It is process-wide, so it is restored right after the call.
    const mode_t old_umask = umask(0);
    RecordingLayer layer(std::make_unique<pc::MemoryLine>());
    const std::string path =
        lines::StartRecording(layer, {.dir = dir.path() + "/"}, {.node = 7, .caller = "Zo\x89"});
    umask(old_umask);
    ASSERT_FALSE(path.empty());
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_TRUE(std::regex_match(
        name, std::regex("node7-20[0-9]{6}-[0-9]{6}-" + std::to_string(getpid()) + "\\.cast")))
        << name;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(layer.Recording());
    EXPECT_NE(dir.Read(name).find("\"title\": \"node 7: Zo\xC3\xAB\""), std::string::npos);

    // A directory that is not there: no file, no recording.
    RecordingLayer other(std::make_unique<pc::MemoryLine>());
    // The missing directory is not created; the empty path tells the caller of the failure, and
    // the layer stays usable without a recording.
    EXPECT_EQ(lines::StartRecording(other, {.dir = dir / "gone"}, {.node = 7, .caller = ""}), "");
    EXPECT_FALSE(other.Recording());
}

}  // namespace
