#include "tests/terminal/caller_fixture.h"

#include "platform/dos/exit_chain.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "serial/port_ops.h"
#include "terminal/colour_codes.h"
#include "terminal/local_screen.h"

namespace caller_test {

namespace {

// The recording line behind the replaced port operations.
struct Line {
    std::string sent;
    std::deque<Key> script;
    bool ran_out = false;
    bool fallback_space = false;  // which fallback key comes next
    // A slow line: bytes wait in an output ring of ring_size bytes (in the
    // port's OutCount, where the drain wait looks) and leave one per pump.
    std::uint16_t ring_size = 0;  // 0: every byte leaves at once
    std::string queued;
    std::size_t refused = 0;    // bytes written into a full ring
    std::uint16_t fullest = 0;  // the most bytes that ever waited
};
Line* g_line = nullptr;

// Hands out the script's next key for this poll: a local key goes into the
// keyboard buffer (and the caller has nothing), a caller's key is reported
// as waiting input.
bool NextKeyIsCaller() {
    if (g_line->script.empty()) {
        // Whatever waits at the end of a script (a pause, a chat) ends on
        // these: ESC ends a chat, Space a pause.
        g_line->ran_out = true;
        g_line->script.push_back(g_line->fallback_space ? Caller(' ')
                                                        : Local(pc::KeyWord(0x01, 0x1B)));
        g_line->fallback_space = !g_line->fallback_space;
    }
    const Key& key = g_line->script.front();
    if (!key.local) return true;
    if (pc::KeyBufferFree() == pc::kKeyBufferKeys) {
        pc::PushKey(key.word);
        g_line->script.pop_front();
    }
    return false;
}

void WriteChar(serial::ComPort* port, std::uint8_t byte) {
    serial::SerialStatus = 0;
    if (g_line->ring_size == 0) {
        g_line->sent.push_back(static_cast<char>(byte));
        return;
    }
    if (g_line->queued.size() >= g_line->ring_size) {
        ++g_line->refused;
        serial::SerialStatus = serial::kStatusBufferFull;
        return;
    }
    g_line->queued.push_back(static_cast<char>(byte));
    port->OutCount = static_cast<std::uint16_t>(g_line->queued.size());
    if (port->OutCount > g_line->fullest) g_line->fullest = port->OutCount;
}
bool HasInput(serial::ComPort*) {
    return NextKeyIsCaller();
}
void ReadChar(serial::ComPort*, std::uint8_t& byte) {
    serial::SerialStatus = 0;
    if (!NextKeyIsCaller()) {
        byte = 0xFF;
        serial::SerialStatus = serial::kStatusTooFewBytes;
        return;
    }
    byte = static_cast<std::uint8_t>(g_line->script.front().word);
    g_line->script.pop_front();
}
std::uint8_t ModemStatus(serial::ComPort*) {
    return 0xB0;
}  // CTS, DSR and carrier
void BufferCounts(serial::ComPort*, std::uint16_t& in_free, std::uint16_t& out_free,
                  std::uint16_t& in_used, std::uint16_t& out_used) {
    in_free = 1000;
    in_used = 0;
    out_used = static_cast<std::uint16_t>(g_line->queued.size());
    out_free =
        g_line->ring_size == 0 ? 1000 : static_cast<std::uint16_t>(g_line->ring_size - out_used);
}
void ReportStatus(serial::ComPort*, std::uint16_t code) {
    serial::SerialStatus = code;
}

Line g_the_line;

// A caller with keys still to type is a line with something moving: the
// machine must not idle between the keys of a script.
class ScriptPump : public pc::HostPump {
  public:
    bool Pump() override {
        if (g_line == nullptr) return false;
        if (!g_line->queued.empty() && port_ != nullptr) {
            g_line->sent.push_back(g_line->queued.front());
            g_line->queued.erase(0, 1);
            port_->OutCount = static_cast<std::uint16_t>(g_line->queued.size());
            return true;
        }
        return !g_line->script.empty();
    }
    serial::ComPort* port_ = nullptr;
};
ScriptPump g_pump;

}  // namespace

Key Caller(std::uint8_t byte) {
    return Key{false, byte};
}
Key Local(std::uint16_t word) {
    return Key{true, word};
}
Key LocalChar(char c) {
    return Local(pc::KeyWord(0x10, static_cast<std::uint8_t>(c)));
}
Key LocalExtended(std::uint8_t scan) {
    return Local(pc::KeyWord(scan, 0));
}

std::string Erasures(int n) {
    std::string one = "\b \b \b \b";
    std::string all;
    for (int k = 0; k < n; ++k) all += one;
    return all;
}

void ResetPcForCallerTest() {
    pc::ResetMachine();
    dos::ResetExitChain();
    pc::InstallVideo(pc::VideoAdapter::kVga);
    pc::ResetConsole();
    pc::ClearKeyboard();
    terminal::ResetAnsiInterpreter();
}

void CallerTest::SetUp() {
    ResetPcForCallerTest();
    serial::InitSerialLayer();
    serial::PortOps.WriteChar = &WriteChar;
    serial::PortOps.HasInput = &HasInput;
    serial::PortOps.ReadChar = &ReadChar;
    serial::PortOps.ModemStatus = &ModemStatus;
    serial::PortOps.BufferCounts = &BufferCounts;
    serial::PortOps.ReportStatus = &ReportStatus;
    g_the_line = Line{};
    g_line = &g_the_line;
    g_pump.port_ = &port_;
    pc::AddPump(&g_pump);
    terminal::LastBackground = '\0';
    door::ResetDoorState();
    Ansi();
}

void CallerTest::TearDown() {
    g_line = nullptr;
    door::ResetDoorState();
    dos::ResetExitChain();
    pc::ResetMachine();
}

void CallerTest::Ansi(bool ansi) {
    auto& door = door::TheDoor;
    door.Emulation = ansi ? "ANS" : "ASC";
    door.Port = &port_;
    door.DropFile.SetI32(bbs::DropFileRecord::kTimeAllowance, 3600);
    door.DropFile.SetLengthText(bbs::DropFileRecord::kUserName, "Ann Caller");
    door.StartTicks = door.StatusTicks = door.LastActivityTicks = pc::BiosTicks();
    door.CursorX = 1;
    door.CursorY = 1;
}

void CallerTest::ShowStatusLines(bool shown) {
    door::TheDoor.DropFile.SetStatusLinesShown(shown);
    terminal::SetWindow(1, shown ? 3 : 1, 80, door::TheDoor.ScreenBottom);
}

void CallerTest::CallerTypes(std::string_view text) {
    for (char c : text) Then(Caller(static_cast<std::uint8_t>(c)));
}
void CallerTest::SysopTypes(std::string_view text) {
    for (char c : text) Then(c == '\r' ? Local(pc::KeyWord(0x1C, 0x0D)) : LocalChar(c));
}
void CallerTest::Then(Key key) {
    g_line->script.push_back(key);
}

void CallerTest::SlowLine(std::uint16_t ring_size) {
    g_line->ring_size = ring_size;
}
std::size_t CallerTest::RefusedBytes() const {
    return g_line->refused;
}
std::uint16_t CallerTest::FullestRing() const {
    return g_line->fullest;
}
std::size_t CallerTest::QueuedBytes() const {
    return g_line->queued.size();
}

const std::string& CallerTest::Sent() const {
    return g_line->sent;
}
void CallerTest::Restart() {
    *g_line = Line{};
}
bool CallerTest::ScriptRanOut() const {
    return g_line->ran_out;
}
std::size_t CallerTest::KeysLeft() const {
    return g_line->script.size();
}

std::string CallerTest::ScreenText(int row, int first, int last) {
    const std::uint8_t* page = pc::VideoMemory(pc::kColourSegment);
    std::string text;
    for (int c = first; c <= last; ++c)
        text.push_back(static_cast<char>(page[(row - 1) * 160 + (c - 1) * 2]));
    return text;
}

std::uint8_t CallerTest::ScreenAttribute(int column, int row) {
    return pc::VideoMemory(pc::kColourSegment)[(row - 1) * 160 + (column - 1) * 2 + 1];
}

void CallerTest::FillRow(int row, std::string_view text, std::uint8_t attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        pc::StoreVideoWord(
            pc::kColourSegment, static_cast<std::uint16_t>((row - 1) * 160 + i * 2),
            static_cast<std::uint16_t>(attribute << 8 | static_cast<std::uint8_t>(text[i])));
    }
}

}  // namespace caller_test
