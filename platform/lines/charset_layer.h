// The caller's character set, between the UART and the line (,utf8 and
// ,charset=auto after a line): the door, its capture file and the sysop's
// view stay in the PC character set, the caller's terminal gets UTF-8.
//
// Towards the caller: every byte from 80h to FFh goes out as the UTF-8 form
// of its PC glyph (C9h is U+2554, two lines down and right, as E2 95 94);
// everything below 80h, the control bytes, ANSI sequences and 7Fh included,
// goes out as it is.
// From the caller: UTF-8 is taken back to the PC byte of the same character,
// and a character the PC has no byte for becomes "?". A sequence split
// between reads waits for its rest, for at most kRestWait while nothing else
// arrives; a broken sequence (a stray continuation byte, a lead byte cut
// short, an overlong form, a surrogate, a value beyond U+10FFFF) is dropped.
// At most three bytes of an unfinished sequence are kept.
//
// With auto, the line asks the caller's terminal when the door first has a
// byte for the caller, before that byte goes out (see kProbe): a door that
// sends nothing (a local visit) asks nothing. The question: a CR, the two-byte UTF-8 form of
// U+00E9, and a cursor position request. A UTF-8 terminal shows one
// character and reports column 2; a PC terminal shows two (C3h, A9h) and
// reports column 3. The report is taken out of what the caller typed, the
// probe is wiped (kWipe) and the line goes on in UTF-8 for column 2 and in
// the PC set otherwise, also when no report came within the wait (kProbeWait
// unless the line says otherwise, ,charset=auto:MS). The wait counts only
// while the caller's input is read: while the door holds it (HoldCallerInput,
// until it is confined) the answer waits in the kernel, and the wait starts
// when the hold ends, so a door that is slow to let go of it cannot make a
// prompt terminal look mute. Keys typed meanwhile are kept (up to kHeldInput
// bytes; more stay in the line underneath) and reach the door afterwards.
//
// Flow: one byte from the UART can become three on the line; the layer says
// it can take a byte only when the line underneath can and the bytes of the
// previous one have all gone down, so the UART's transmitter waits exactly
// as long as the line does, and the layer holds at most a few bytes itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/lines/line_layer.h"

namespace lines {

enum class LineCharset { kCp437, kUtf8, kAuto };

// "cp437", "utf8" or "auto" (while the caller's terminal is being asked).
const char* LineCharsetName(LineCharset charset);

class CharsetLayer : public LineLayer {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Told once when auto has chosen: the set, why ("answer", "no-answer",
    // "no-carrier" when nobody is there or the caller hung up while asked,
    // "ended" when the visit or the program ended while it asked) and, for
    // an answer, the column the terminal reported.
    using ChoiceHandler = std::function<void(LineCharset chosen, std::string_view why, int column)>;

    static constexpr std::string_view kProbe = "\r\xC3\xA9\x1B[6n";
    // Back to the start of the line over whatever the probe left: the one or
    // two characters, or a terminal without cursor reports showing "[6n".
    static constexpr std::string_view kWipe = "\r      \r";
    static constexpr auto kProbeWait = std::chrono::milliseconds(500);
    // The waits a line may ask for (,charset=auto:MS).
    static constexpr auto kShortestProbeWait = std::chrono::milliseconds(100);
    static constexpr auto kLongestProbeWait = std::chrono::milliseconds(10000);
    static constexpr auto kRestWait = std::chrono::seconds(1);
    static constexpr std::size_t kHeldInput = 64;

    // charset kUtf8 translates from the start; kAuto asks first. kCp437
    // passes everything through (the line is normally built without the
    // layer then). clock defaults to the steady clock; probe_wait is how long
    // auto waits for the terminal's answer once it can be read.
    CharsetLayer(std::unique_ptr<pc::LineBackend> inner, LineCharset charset, Clock clock = {},
                 std::chrono::milliseconds probe_wait = kProbeWait);
    ~CharsetLayer() override;
    CharsetLayer(const CharsetLayer&) = delete;
    CharsetLayer& operator=(const CharsetLayer&) = delete;

    // kUtf8 or kCp437 once chosen; kAuto while the terminal is being asked.
    LineCharset Current() const { return current_; }
    // Hands everything the layer holds to the line underneath; a question
    // still unanswered ends there, as the PC set.
    void FlushToInner();
    // A question still unanswered ends here, as the PC set ("ended").
    void EndQuestion();
    void OnChoice(ChoiceHandler handler) { on_choice_ = std::move(handler); }

    bool CanSend() override;
    void Send(std::uint8_t byte) override;
    std::size_t Receive(std::uint8_t* bytes, std::uint8_t* errors, std::size_t max) override;
    bool ReceivePending() override;
    std::chrono::steady_clock::time_point NextDeadline() override;
    void SetModemOutputs(bool dtr, bool rts) override;
    void SetBreak(bool on) override;
    bool Pump() override;
    void BeforeIdle() override;

  private:
    enum class Probe { kNotAsked, kAsked, kDone };

    std::chrono::steady_clock::time_point Now() const;
    void Queue(std::string_view bytes);
    void MoveDown();
    void StartProbe();
    bool ReadReport();
    void TakeReportByte(std::uint8_t byte, std::uint8_t error);
    void Choose(LineCharset charset, std::string_view why);
    // Decodes one byte from the caller into out (at most one byte).
    void Decode(std::uint8_t byte, std::uint8_t error, std::uint8_t* out, std::uint8_t* out_error,
                std::size_t* n);

    LineCharset current_;
    Clock clock_;
    ChoiceHandler on_choice_;

    // Bytes for the line underneath that it could not take yet: the rest of
    // one translated byte, or the probe and its wipe.
    char out_[16] = {};
    std::size_t out_pos_ = 0, out_end_ = 0;

    // An unfinished UTF-8 sequence from the caller.
    std::uint32_t code_ = 0;
    int need_ = 0;             // continuation bytes still to come
    std::uint8_t low_ = 0x80;  // the range the next continuation byte must be in
    std::uint8_t high_ = 0xBF;
    std::chrono::steady_clock::time_point last_piece_{};

    // Starts the wait for the answer once the caller's input is read.
    void StartWaitWhenReadable();

    // The question to the caller's terminal.
    Probe probe_ = Probe::kDone;
    std::chrono::milliseconds probe_wait_;
    bool probe_timed_ = false;  // the wait has started: probe_deadline_ holds
    std::chrono::steady_clock::time_point probe_deadline_{};
    std::uint8_t report_[16] = {};  // a cursor report so far: ESC [ row ; column
    std::size_t report_len_ = 0;
    int report_column_ = 0;
    bool report_semicolon_ = false;
    std::uint8_t held_[kHeldInput] = {};  // the caller's other keys meanwhile
    std::uint8_t held_errors_[kHeldInput] = {};
    std::size_t held_pos_ = 0, held_end_ = 0;
};

}  // namespace lines
