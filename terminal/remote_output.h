// The only road from the door to the caller. SendToCaller queues bytes on the
// caller's port and copies them into the capture file; the other operations
// pair it with one of the two local halves of the screen, so that whatever the
// caller gets the sysop sees too.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

namespace terminal {

// How long a byte that finds the output buffer full waits for it to drain:
// 100 BIOS ticks, about 5.5 seconds.
constexpr std::uint16_t kDrainWaitTicks = 100;

// Sends the text to the caller (nothing in local mode): each BS goes out as
// BS, space, BS so that it erases on the caller's screen. While capture is on
// the text, as given, is appended to the capture file in either mode.
void SendToCaller(const dos::Text& text);

// SendToCaller, then the text placed on the local screen at the tracked
// position in the current colour.
void ShowPlain(const dos::Text& text);
// ShowPlain of a text of the one character, the way coded text shows each of
// its plain characters.
void ShowPlainChar(char c);

// SendToCaller, then every byte through the local ANSI interpreter; the
// tracked position then follows the console cursor.
void EchoBoth(const dos::Text& text);

// EchoBoth of the text followed by CR LF (what does not fit in 255 is lost).
void EchoBothLine(const dos::Text& text);

// n erasures (BS, space, BS) on the local console and to the caller; the
// tracked column then follows the console cursor.
void EraseChars(std::uint8_t n);

}  // namespace terminal
