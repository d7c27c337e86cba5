/*
 * Checks the layer that stands between a door's UART and its line and turns PC bytes into UTF-8
 * and back, or first asks the caller's terminal which set it uses. Most tests run it over a memory
 * line: they push the caller's bytes in at the wire, read them as the door would, and move the
 * clock by hand, so a wait ends on an exact millisecond. The last tests put it behind a UART, and
 * then on a pty and a socket. The COM ports, the machine and the hold on caller input outlive a
 * test, so whoever changes one puts it back.
 */
#include "platform/lines/charset_layer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/dos/cp437.h"
#include "platform/lines/com_ports.h"
#include "platform/lines/line_fd.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart_memory_line.h"
#include "tests/lines/line_harness.h"

namespace {

using namespace std::string_literals;
using lines::CharsetLayer;
using lines::LineCharset;
using Clock = std::chrono::steady_clock;

// A layer over a memory line, with a clock the test moves.
struct Rig {
    explicit Rig(LineCharset charset,
                 std::chrono::milliseconds probe_wait = CharsetLayer::kProbeWait) {
        // The raw pointer is taken before the move: afterwards the layer owns the line, and wire
        // is the test's only way to it.
        auto inner = std::make_unique<pc::MemoryLine>();
        wire = inner.get();
        // The clock is read through this, so moving now is seen at the next call. It also ties the
        // layer to this object's address: a Rig has to stay where it was built.
        layer = std::make_unique<CharsetLayer>(
            std::move(inner), charset, [this] { return now; }, probe_wait);
    }

    // What the door would read now, a break shown as '#'.
    std::string Read(std::size_t max = 64) {
        layer->Pump();
        std::vector<std::uint8_t> bytes(max), errors(max);
        std::size_t n = layer->Receive(bytes.data(), errors.data(), max);
        std::string got;
        // Only a break is replaced; a byte with other error bits shows as it is. A '#' typed by
        // the caller would look the same, so no test pushes one.
        for (std::size_t i = 0; i < n; ++i)
            got += errors[i] & pc::LineBackend::kBreak ? '#' : static_cast<char>(bytes[i]);
        return got;
    }

    // The door's bytes, each sent once the layer can take it.
    void Write(const std::string& bytes) {
        for (char c : bytes) {
            // ASSERT_TRUE leaves only Write, which is why Write returns void; the calling test
            // carries on after the failure.
            ASSERT_TRUE(layer->CanSend());
            layer->Send(static_cast<std::uint8_t>(c));
        }
    }

    // An hour past the clock's epoch, so no time in a test equals a default-constructed
    // time_point. It stands still unless a test adds to it.
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    // Borrowed from the layer, and valid only as long as the layer lives.
    pc::MemoryLine* wire = nullptr;
    // Declared after now, so it is destroyed first and never outlives the clock it reads.
    std::unique_ptr<CharsetLayer> layer;
};

TEST(CharsetLayer, EveryPcByteGoesOutAsItsGlyphAndComesBack) {
    // The glyphs the box and the chat depend on; below 80h nothing changes.
    const struct {
        std::uint8_t byte;
        const char* line;
    } cases[] = {
        {0xC9, "\u2554"}, {0xCD, "\u2550"}, {0xBB, "\u2557"}, {0xBA, "\u2551"}, {0xC8, "\u255A"},
        {0xBC, "\u255D"}, {0xB3, "\u2502"}, {0xDB, "\u2588"}, {0xB0, "\u2591"}, {0x82, "\u00E9"},
        {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xE1, "\u00DF"}, {0xE6, "\u00B5"}, {0xF9, "\u2219"},
        {0xFA, "\u00B7"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"}, {0x7F, "\x7F"},   {0x1B, "\x1B"},
        {0x0D, "\r"},     {0x0A, "\n"},     {0x08, "\b"},     {0x07, "\a"},     {0x09, "\t"},
        {0x1A, "\x1A"},   {0x01, "\x01"},
    };
    // Sent() keeps everything since the last TakeSent(), so a new Rig per case leaves just this
    // byte's output to compare.
    for (const auto& c : cases) {
        Rig rig(LineCharset::kUtf8);
        rig.Write(std::string(1, static_cast<char>(c.byte)));
        // Converted to int, because a uint8_t would be printed as a character.
        EXPECT_EQ(rig.wire->Sent(), c.line) << int(c.byte);
    }
    // The whole set: ASCII as it is, the upper half as UTF-8, and each upper
    // byte's UTF-8 read back from the caller as that byte.
    Rig rig(LineCharset::kUtf8);
    // Built one char at a time, since byte 0 is among them and would end a C string.
    std::string all, upper, expected;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        expected += b < 0x80 ? std::string(1, static_cast<char>(b))
                             : std::string(dos::Cp437Utf8(static_cast<std::uint8_t>(b)));
        if (b >= 0x80) upper += static_cast<char>(b);
    }
    rig.Write(all);
    EXPECT_EQ(rig.wire->Sent(), expected);
    // Bytes 00h to 7Fh take one place each in expected, so offset 80h is exactly where the UTF-8
    // of byte 80h begins.
    rig.wire->PushReceived(expected.substr(0x80));
    // The upper half is 128 bytes, twice what Read takes by default, hence the larger maximum.
    EXPECT_EQ(rig.Read(256), upper);
}

TEST(CharsetLayer, CallerUtf8BecomesPcBytes) {
    struct Case {
        const char* name;
        // Each entry is pushed and read by itself, so a character split over two entries is
        // unfinished at the end of the first read.
        std::vector<std::string> reads;
        std::string door_gets;
    };
    // A well-formed character without a PC form gives one '?': E2 82 AC and then 5 arrive as "?5".
    // Malformed bytes vanish without a mark: C3 followed by x leaves just "x". The literal before
    // the 5 is split because \xAC5 would be read as a single hex escape.
    const Case cases[] = {
        {"two bytes", {"caf\xC3\xA9"}, "caf\x82"},
        {"split between reads", {"\xC3", "\xA9 ok"}, "\x82 ok"},
        {"three bytes, split", {"\xE2\x95", "\x94"}, "\xC9"},
        {"no-break space", {"\xC2\xA0"}, "\xFF"},
        {"no PC form",
         {"\xE2\x82\xAC"
          "5"},
         "?5"},
        {"four bytes", {"\xF0\x9F\x98", "\x80!"}, "?!"},
        {"keys and cursor sequences", {"\x1B[A\r\b\x7F \x03"}, "\x1B[A\r\b\x7F \x03"},
        {"stray continuation", {"\xA9x"}, "x"},
        {"lead cut short by ASCII", {"\xC3x"}, "x"},
        {"lead cut short by a lead", {"\xC3\xC3\xA9"}, "\x82"},
        {"overlong", {"\xC0\xAF\xE0\x80\xAF\xC1\xBF."}, "."},
        {"surrogate", {"\xED\xA0\x80."}, "."},
        {"beyond U+10FFFF", {"\xF4\x90\x80\x80\xF5\x80."}, "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(LineCharset::kUtf8);
        std::string got;
        for (const std::string& r : c.reads) {
            rig.wire->PushReceived(r);
            // The clock does not move between these reads, so a held first part cannot time out
            // here.
            got += rig.Read();
        }
        EXPECT_EQ(got, c.door_gets);
    }
}

TEST(CharsetLayer, AnUnfinishedCharacterWaitsBoundedly) {
    Rig rig(LineCharset::kUtf8);
    // The rest within the wait, in a later read: one character.
    rig.wire->PushReceived("\xE2\x95");
    EXPECT_EQ(rig.Read(), "");
    // One millisecond short of the limit, so the 94 that follows still completes E2 95.
    rig.now += CharsetLayer::kRestWait - std::chrono::milliseconds(1);
    rig.wire->PushReceived("\x94");
    EXPECT_EQ(rig.Read(), "\xC9");
    // No rest within the wait: dropped, and what comes later is not joined
    // to it.
    rig.wire->PushReceived("\xC3");
    EXPECT_EQ(rig.Read(), "");
    // Exactly the limit, which already counts as too late.
    rig.now += CharsetLayer::kRestWait;
    EXPECT_EQ(rig.Read(), "");
    // With C3 dropped, A9 is a stray continuation byte and vanishes too. Had C3 been kept, the
    // door would get 82h before the z.
    rig.wire->PushReceived("\xA9z");
    EXPECT_EQ(rig.Read(), "z");
    // A break or a damaged byte ends a sequence and passes on as it came.
    rig.wire->PushReceived("\xC3");
    rig.wire->PushReceivedWithErrors(0, pc::LineBackend::kBreak);
    rig.wire->PushReceived("\xA9y");
    // The break discards the C3 before it, so the A9 after it has nothing to join and is dropped;
    // the break itself and the y remain.
    EXPECT_EQ(rig.Read(), "#y");
}

TEST(CharsetLayer, FlowFollowsTheLineUnderneath) {
    Rig rig(LineCharset::kUtf8);
    // Room for one line byte: the first of three goes, the layer holds the
    // other two and takes nothing more until they are gone too.
    rig.wire->SetSendLimit(1);
    // Room for a single line byte is enough to accept a character, even one that turns into three.
    ASSERT_TRUE(rig.layer->CanSend());
    rig.layer->Send(0xC9);
    EXPECT_EQ(rig.wire->Sent(), "\xE2");
    EXPECT_FALSE(rig.layer->CanSend());
    // The limit is room for further bytes, not a total. Nothing pumps the layer here: asking
    // CanSend is enough to move a held byte down, 95 this time and 94 the next.
    rig.wire->SetSendLimit(1);
    EXPECT_FALSE(rig.layer->CanSend());
    rig.wire->SetSendLimit(1);
    EXPECT_FALSE(rig.layer->CanSend()) << "the line is full again";
    EXPECT_EQ(rig.wire->Sent(), "\xE2\x95\x94");
    // Just enough for what follows: one byte for the A and three for CDh.
    rig.wire->SetSendLimit(4);
    EXPECT_TRUE(rig.layer->CanSend());
    rig.Write("A\xCD");
    EXPECT_EQ(rig.wire->TakeSent(),
              "\xE2\x95\x94"
              "A\xE2\x95\x90");

    // Reading: never more than the UART has room for, nothing lost between.
    std::string many;
    for (int i = 0; i < 100; ++i) many += "\xC3\xA9";
    rig.wire->PushReceived(many);
    std::string got;
    // Twenty reads of five characters each, then an empty one that ends the loop.
    for (std::string r; !(r = rig.Read(5)).empty();) {
        EXPECT_LE(r.size(), 5u);
        got += r;
    }
    EXPECT_EQ(got, std::string(100, '\x82'));
}

TEST(CharsetLayer, AutoAsksTheTerminalFirst) {
    struct Case {
        const char* name;
        // Cursor position reports have the form ESC [ row ; column R. Only the column decides: 2
        // means UTF-8, while 3 or 10 means the PC set.
        std::vector<std::string> answers;  // one read each
        int column;                        // the column answered; 0: no answer in time
        LineCharset chosen;
        std::string door_gets;  // the caller's other keys, after the choice
    };
    // A complete report is taken out of the input and the keys around it are kept in order: "x",
    // ESC [ A, the report and "y" reach the door without the report. Input that is no such report,
    // or has too long a number, is handed on once the wait ends, but a report cut off in the
    // middle is dropped.
    const Case cases[] = {
        {"a UTF-8 terminal", {"\x1B[5;2R"}, 2, LineCharset::kUtf8, ""},
        {"a PC terminal", {"\x1B[5;3R"}, 3, LineCharset::kCp437, ""},
        {"an answer in pieces", {"\x1B[1", "2;", "2R"}, 2, LineCharset::kUtf8, ""},
        {"keys around the answer", {"x\x1B[A", "\x1B[1;2Ry"}, 2, LineCharset::kUtf8, "x\x1B[Ay"},
        {"keys of the PC set around it", {"\x82\x1B[1;3R\x82"}, 3, LineCharset::kCp437, "\x82\x82"},
        {"some other column", {"\x1B[3;10R"}, 10, LineCharset::kCp437, ""},
        {"no answer", {}, 0, LineCharset::kCp437, ""},
        {"something else", {"\x1B[?1;2c"}, 0, LineCharset::kCp437, "\x1B[?1;2c"},
        {"numbers too long", {"\x1B[12345;2R"}, 0, LineCharset::kCp437, "\x1B[12345;2R"},
        {"an answer cut off by the wait", {"\x1B[5;"}, 0, LineCharset::kCp437, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(LineCharset::kAuto);
        std::vector<std::string> told;
        // Every call is recorded, so the comparison with a one-element vector below also proves
        // that the choice is told only once.
        rig.layer->OnChoice([&](LineCharset chosen, std::string_view why, int column) {
            told.push_back(std::string(lines::LineCharsetName(chosen)) + " " + std::string(why) +
                           " " + std::to_string(column));
        });
        rig.layer->Pump();
        EXPECT_EQ(rig.wire->Sent(), "") << "no question before the door has a byte";
        // This call is what tells the layer that the door has a byte; after the next Pump the
        // question is on the wire.
        EXPECT_FALSE(rig.layer->CanSend()) << "nothing of the door's before the question";
        rig.layer->Pump();
        // Taken, not just looked at, so that the last check of the case starts from an empty
        // record.
        EXPECT_EQ(rig.wire->TakeSent(), std::string(CharsetLayer::kProbe));
        std::string got;
        for (const std::string& a : c.answers) {
            // Checked before each piece: an answer in parts must not settle anything until its
            // final R has come.
            EXPECT_EQ(rig.layer->Current(), LineCharset::kAuto);
            EXPECT_FALSE(rig.layer->CanSend());
            rig.wire->PushReceived(a);
            got += rig.Read();
        }
        if (c.column == 0) {
            EXPECT_EQ(got, "") << "nothing reaches the door while it asks";
            // The wait is tested from both sides: a millisecond early the layer is still asking,
            // and the next one ends it.
            rig.now += CharsetLayer::kProbeWait - std::chrono::milliseconds(1);
            rig.layer->Pump();
            EXPECT_EQ(rig.layer->Current(), LineCharset::kAuto);
            rig.now += std::chrono::milliseconds(1);
        }
        // Where no answer came, this read makes the choice and brings the keys kept meanwhile.
        // After an answer it finds nothing more.
        got += rig.Read();
        EXPECT_EQ(got, c.door_gets);
        EXPECT_EQ(rig.layer->Current(), c.chosen);
        const std::string chosen = lines::LineCharsetName(c.chosen);
        EXPECT_EQ(told,
                  std::vector<std::string>{c.column ? chosen + " answer " + std::to_string(c.column)
                                                    : chosen + " no-answer 0"});
        rig.Write("\xC9");
        // The wipe precedes the door's first byte whichever set was chosen; C9h then goes out as
        // three bytes or unchanged.
        EXPECT_EQ(rig.wire->Sent(), std::string(CharsetLayer::kWipe) +
                                        (c.chosen == LineCharset::kUtf8 ? "\u2554" : "\xC9"));
    }
}

TEST(CharsetLayer, AutoKeepsBoundedInputAndEndsWithoutAnAnswer) {
    Rig rig(LineCharset::kAuto);
    EXPECT_FALSE(rig.layer->CanSend());
    const std::string typed(200, 'k');
    rig.wire->PushReceived(typed);
    rig.layer->Pump();
    // Says that at most kHeldInput of the 200 keys were taken. The arithmetic is unsigned, so
    // kHeldInput must stay below 200 or the right side wraps.
    EXPECT_GT(rig.wire->ReceivedWaiting(), typed.size() - CharsetLayer::kHeldInput - 1)
        << "what the layer cannot hold stays underneath";
    rig.now += CharsetLayer::kProbeWait;
    std::string got;
    // Keys held by the layer and keys still on the wire must come out as one run, none lost or
    // doubled.
    for (std::string r; !(r = rig.Read(16)).empty();) got += r;
    EXPECT_EQ(got, typed);

    std::string why;
    // The three rigs below share this one string, so it is cleared before the check that nothing
    // is reported.
    auto note = [&](LineCharset, std::string_view w, int) { why = w; };
    Rig nobody(LineCharset::kAuto);
    nobody.layer->OnChoice(note);
    // Dropped before the first CanSend: without a caller the layer settles on the PC set at once
    // and lets the door send.
    nobody.wire->DropCarrier();
    EXPECT_TRUE(nobody.layer->CanSend());
    EXPECT_EQ(nobody.layer->Current(), LineCharset::kCp437);
    EXPECT_EQ(nobody.wire->Sent(), "");
    EXPECT_EQ(why, "no-carrier");
    // The program ending while it asks: the question is wiped all the same.
    Rig ended(LineCharset::kAuto);
    ended.layer->OnChoice(note);
    EXPECT_FALSE(ended.layer->CanSend());
    ended.layer->FlushToInner();
    EXPECT_EQ(ended.wire->Sent(),
              std::string(CharsetLayer::kProbe) + std::string(CharsetLayer::kWipe));
    EXPECT_EQ(why, "ended");
    // A door that never sends (a local visit) asks nothing.
    why.clear();
    Rig quiet(LineCharset::kAuto);
    quiet.layer->OnChoice(note);
    quiet.wire->PushReceived("x");
    quiet.layer->Pump();
    // CanSend was never called, so there is no question to wipe and no choice to report, not even
    // at the end.
    quiet.layer->FlushToInner();
    EXPECT_EQ(quiet.wire->Sent(), "");
    EXPECT_EQ(why, "");
}

// The wait for the answer is the line's (,charset=auto:MS), and it counts
// only from the moment the caller's input is read: a door that holds it
// (until it is confined) longer than the wait still gets the answer.
TEST(CharsetLayer, TheWaitForTheAnswerStartsWhenInputIsRead) {
    using std::chrono::milliseconds;
    const struct {
        const char* name;
        milliseconds wait;
        milliseconds held;  // how long the input stays held after the question
    } cases[] = {
        {"the default wait, input read at once", CharsetLayer::kProbeWait, milliseconds(0)},
        {"a slow link's wait", milliseconds(1500), milliseconds(0)},
        {"input held longer than the wait", CharsetLayer::kProbeWait, milliseconds(4000)},
        {"the shortest wait, held", CharsetLayer::kShortestProbeWait, milliseconds(700)},
    };
    for (const auto& c : cases) {
        for (const bool answers : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (answers ? ", answered" : ", no answer"));
            Rig rig(LineCharset::kAuto, c.wait);
            std::string why;
            rig.layer->OnChoice([&](LineCharset, std::string_view w, int) { why = w; });
            // The hold is global and survives the Rig. It is set on every pass, to false as well,
            // so no pass inherits it.
            lines::HoldCallerInput(c.held.count() > 0);
            EXPECT_FALSE(rig.layer->CanSend());
            rig.layer->Pump();
            EXPECT_EQ(rig.wire->TakeSent(), std::string(CharsetLayer::kProbe));
            if (c.held.count() > 0) {
                rig.now += c.held;
                rig.layer->Pump();
                EXPECT_EQ(rig.layer->Current(), LineCharset::kAuto);
                EXPECT_EQ(rig.layer->NextDeadline(), Clock::time_point::max())
                    << "no deadline while the answer cannot be read";
                lines::HoldCallerInput(false);
                // The first Pump after the release starts the wait. Counted from the question,
                // 4000 ms of holding would have used it up, and the check a millisecond before the
                // end would fail.
                rig.layer->Pump();
            }
            rig.now += c.wait - milliseconds(1);
            rig.layer->Pump();
            EXPECT_EQ(rig.layer->Current(), LineCharset::kAuto);
            // Arrives after the last Pump, with one millisecond left. The next Pump finds both the
            // answer and the end of the wait, and the answer must win.
            if (answers) rig.wire->PushReceived("\x1B[1;2R");
            rig.now += milliseconds(1);
            rig.layer->Pump();
            EXPECT_EQ(rig.layer->Current(), answers ? LineCharset::kUtf8 : LineCharset::kCp437);
            EXPECT_EQ(why, answers ? "answer" : "no-answer");
        }
    }
}

TEST(CharsetLayer, LineOptionsNameTheCharset) {
    using std::chrono::milliseconds;
    const struct {
        const char* text;
        LineCharset charset;
        // The default lets a row leave the wait out. A later plain charset=auto also goes back to
        // it: the 900 ms given before it do not stick.
        milliseconds wait = CharsetLayer::kProbeWait;
    } cases[] = {
        {"telnet:fd:3,utf8", LineCharset::kUtf8},
        {"tty:/dev/ttyS1,utf8,pace", LineCharset::kUtf8},
        {"stdio,charset=UTF-8", LineCharset::kUtf8},
        {"telnet:listen:2323,charset=auto", LineCharset::kAuto},
        {"telnet:listen:2323,charset=auto:1500", LineCharset::kAuto, milliseconds(1500)},
        {"telnet:fd:3,charset=AUTO:100", LineCharset::kAuto, milliseconds(100)},
        {"telnet:fd:3,charset=auto:10000", LineCharset::kAuto, milliseconds(10000)},
        {"telnet:fd:3,charset=auto:900,charset=auto", LineCharset::kAuto},
        {"tcp:bbs.example:23,charset=cp437", LineCharset::kCp437},
        {"fd:3", LineCharset::kCp437},
    };
    for (const auto& c : cases) {
        lines::ComSetting s;
        std::string error;
        ASSERT_TRUE(lines::ParseComSetting(c.text, &s, &error)) << c.text << ": " << error;
        EXPECT_EQ(s.charset, c.charset) << c.text;
        EXPECT_EQ(s.charset_wait, c.wait) << c.text;
        EXPECT_TRUE(s.refused.empty()) << c.text;
    }
    // A charset the line does not take is refused; the line keeps the PC set.
    for (const char* bad : {"fd:3,charset=latin1", "fd:3,charset", "fd:3,utf8=1"}) {
        lines::ComSetting s;
        std::string error;
        // Still true: a refused option is listed in refused and does not make the setting fail.
        ASSERT_TRUE(lines::ParseComSetting(bad, &s, &error)) << bad;
        EXPECT_EQ(s.refused.size(), 1u) << bad;
        EXPECT_EQ(s.charset, LineCharset::kCp437) << bad;
    }
}

// While the terminal is asked, the machine may sleep, but no longer than the
// question's deadline; keys kept meanwhile keep it awake once it is over.
TEST(CharsetLayer, TheQuestionSetsTheMachinesWaits) {
    pc::ResetMachine();
    Rig rig(LineCharset::kAuto);
    // The port only borrows the layer here, so the ports are released at the end, before rig goes.
    pc::Uart* uart = lines::AttachComLine(0, rig.layer.get());
    ASSERT_NE(uart, nullptr);
    rig.wire->PushReceived(std::string(40, 'k'));
    // The layer runs on the rig's clock, but the UART's deadline is in real time, so its bounds
    // are taken from the real clock before and after the call.
    const auto before = Clock::now();
    pc::Out(0x3F8, 'A');  // the door's first byte asks the question
    uart->Pump();
    EXPECT_EQ(rig.wire->Sent(), std::string(CharsetLayer::kProbe));
    EXPECT_FALSE(uart->Pending()) << "nothing for the door while it asks";
    const auto deadline = uart->NextDeadline();
    EXPECT_GE(deadline, before + CharsetLayer::kProbeWait - std::chrono::milliseconds(1));
    EXPECT_LE(deadline, Clock::now() + CharsetLayer::kProbeWait);
    rig.now += CharsetLayer::kProbeWait;
    uart->Pump();
    EXPECT_EQ(rig.layer->Current(), LineCharset::kCp437);
    EXPECT_EQ(uart->NextDeadline(), Clock::time_point::max());
    // The 16 bytes of a 16550A's receive FIFO; the other 24 of the 40 keys do not fit yet.
    EXPECT_EQ(uart->ReceiveWaiting(), 16);
    while (pc::In(0x3F8 + 5) & 0x01) pc::In(0x3F8);
    EXPECT_TRUE(uart->Pending()) << "the kept keys are still to come";
    lines::ReleaseComPorts();
    pc::ResetMachine();
}

// The option on real lines, composed as the door composes them: a pty
// behind tty:, a socket behind fd:, and the same socket with telnet.
TEST(CharsetLayer, EveryLineFormCarriesIt) {
    constexpr std::uint16_t kCom1 = 0x3F8;
    // The %s takes the pty's name or the socket's descriptor number.
    for (const char* form : {"tty:%s,utf8", "fd:%s,utf8", "telnet:fd:%s,charset=utf8"}) {
        SCOPED_TRACE(form);
        pc::ResetMachine();
        int far = -1, near = -1;
        std::string where;
        if (std::string_view(form).starts_with("tty:")) {
            char name[128] = {};
            ASSERT_EQ(openpty(&far, &near, name, nullptr, nullptr), 0);
            where = name;
        } else {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            far = sv[0];
            near = sv[1];
            where = std::to_string(near);
        }
        // Non-blocking, so that a read with nothing there returns to the pump; a blocking one
        // would stop the very loop that moves the door's bytes.
        fcntl(far, F_SETFL, fcntl(far, F_GETFL) | O_NONBLOCK);
        char text[160];
        // The longest result is the tty form: 4 + 127 + 5 = 136 characters and the terminating
        // zero, within the 160.
        std::snprintf(text, sizeof text, form, where.c_str());
        lines::ComSetting setting;
        std::string error;
        ASSERT_TRUE(lines::ParseComSetting(text, &setting, &error)) << error;
        auto line = lines::OpenComLine(setting, &error);
        ASSERT_NE(line, nullptr) << error;
        lines::AttachOwnedComLine(0, std::move(line), setting.options);
        EXPECT_EQ(lines::ComCharset(0), LineCharset::kUtf8);

        // Split after \xC9, because the A is a hex digit and would be taken into the escape.
        ASSERT_TRUE(lines_test::SendBytes(kCom1,
                                          "\xC9"
                                          "A\r\n"));
        std::string got;
        lines_test::PumpUntil([&] {
            char buf[256];
            // The text may come in pieces, so reads are added up and the whole is searched each
            // time.
            ssize_t n = read(far, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            return got.find(
                       "\xE2\x95\x94"
                       "A\r\n") != std::string::npos;
        });
        // The pump's own result is not looked at, so this is the check that fails if the text
        // never came.
        EXPECT_NE(got.find("\xE2\x95\x94"
                           "A\r\n"),
                  std::string::npos);
        ASSERT_EQ(write(far, "\xC3\xA9", 2), 2);
        // Two bytes on the line make one for the door.
        EXPECT_EQ(lines_test::ReceiveBytes(kCom1, 1), "\x82");

        // Comes before the closes, since in the fd: forms the line works on near itself.
        lines::ReleaseComPorts();
        pc::ResetMachine();
        close(far);
        close(near);  // an inherited handle stays the test's, a tty's slave too
    }
}

}  // namespace
