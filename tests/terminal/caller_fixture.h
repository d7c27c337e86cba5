// What the caller tests stand on: a VGA screen whose memory is read back, the
// BIOS keyboard buffer for the sysop's keys, and a caller's port whose
// operations in the port table are replaced by a recording line: what the
// door writes is kept as the caller received it, and what the caller types
// is handed out one byte per poll from a script. Local keys of the same
// script are put into the keyboard buffer when their turn comes, so that the
// order of both sides is the order written in the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "serial/com_port.h"

namespace caller_test {

// One key of a script: typed by the caller (a byte) or by the sysop (a BIOS
// key word).
struct Key {
    bool local = false;
    std::uint16_t word = 0;
};

Key Caller(std::uint8_t byte);
Key Local(std::uint16_t word);
// A local key for a printable character.
Key LocalChar(char c);
// Scan codes of the sysop's keys used here.
Key LocalExtended(std::uint8_t scan);

constexpr std::uint8_t kScanF1 = 0x3B, kScanShiftF1 = 0x54, kScanUp = 0x48;

class CallerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The door's state for an ANSI caller with plenty of time, on a port.
    void Ansi(bool ansi = true);
    void ShowStatusLines(bool shown);

    // Appends the caller's keys (each byte of text) or the sysop's keys.
    void CallerTypes(std::string_view text);
    void SysopTypes(std::string_view text);
    void Then(Key key);

    // Makes the line slow: what the door writes waits in an output ring of
    // that many bytes and leaves one byte per machine pump.
    void SlowLine(std::uint16_t ring_size);
    std::size_t RefusedBytes() const;   // writes that found the ring full
    std::uint16_t FullestRing() const;  // the most bytes that ever waited
    std::size_t QueuedBytes() const;    // bytes still waiting in the ring

    // Everything the caller received so far.
    const std::string& Sent() const;
    // Forgets what was sent and starts a new script.
    void Restart();

    // True when the script ran out and the fallback keys (the sysop's ESC,
    // then the caller's Space) had to be handed out.
    bool ScriptRanOut() const;
    std::size_t KeysLeft() const;

    // The characters of screen row r (from 1), columns first..last.
    static std::string ScreenText(int row, int first = 1, int last = 80);
    static std::uint8_t ScreenAttribute(int column, int row);
    // Writes the text straight into video memory from column 1 of a row.
    static void FillRow(int row, std::string_view text, std::uint8_t attribute = 0x07);

    serial::ComPort port_;
};

// n erasures as the caller receives them: BS space BS, each BS widened.
std::string Erasures(int n);

// A freshly started PC with an empty exit chain, a VGA screen, an empty
// keyboard and the ANSI interpreter at rest: where every caller test starts.
void ResetPcForCallerTest();

}  // namespace caller_test
