// The BIOS keyboard buffer: a ring of key words, each a character in the low
// byte and the keyboard's scan code in the high byte (an extended key such as
// F1 or a cursor key has character 0). The sysop's terminal pushes the keys
// it decodes; the door polls with KeyWaiting and reads with ReadKey, which
// gives an extended key as 0 followed by its scan code, as the DOS console
// does.
#pragma once

#include <cstdint>

namespace pc {

// The BIOS keeps 15 keys; a key typed into a full buffer is lost.
constexpr int kKeyBufferKeys = 15;

constexpr std::uint16_t KeyWord(std::uint8_t scan, std::uint8_t character) {
    return static_cast<std::uint16_t>(scan << 8 | character);
}

// Adds a key word; false (and the key dropped) when the buffer is full.
bool PushKey(std::uint16_t word);
// Room left in the buffer, for a host bridge holding keys back.
int KeyBufferFree();
// Empties the buffer and forgets a scan code waiting to be read.
void ClearKeyboard();

// Is a key waiting (including the scan code half of an extended key)? A
// wait window: polling the keyboard lets the host bridges run, and an idle
// poll loop sleeps.
bool KeyWaiting();
// Reads one byte as the DOS console does; waits (through wait windows) until
// a key is there. An extended key reads as 0, then its scan code.
std::uint8_t ReadKey();
// Reads one whole key word (INT 16h, AH=00h); waits until a key is there.
std::uint16_t ReadKeyWord();

}  // namespace pc
