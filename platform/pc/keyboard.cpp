/*
 * Keeps typed keys in one static ring that PushKey fills and the readers drain, waiting through
 * WaitWindow so that pumps can push keys meanwhile.
 */
#include "platform/pc/keyboard.h"

#include <array>

#include "platform/pc/machine.h"

namespace pc {
namespace {

struct KeyBuffer {
    // One slot stays unused, so a full ring (15 keys in 16 slots) never looks empty.
    std::array<std::uint16_t, kKeyBufferKeys + 1> words{};
    int head = 0, tail = 0;  // empty when equal, as the BIOS keeps it
    bool scan_pending = false;
    std::uint8_t pending_scan = 0;

    // Adding the size handles a wrapped ring: head 14, tail 2 gives (2 - 14 + 16) % 16 = 4.
    int count() const { return (tail - head + static_cast<int>(words.size())) % words.size(); }
};

KeyBuffer& Buffer() {
    static KeyBuffer buffer;
    return buffer;
}

bool Empty() {
    return Buffer().head == Buffer().tail;
}

std::uint16_t TakeWord() {
    KeyBuffer& b = Buffer();
    std::uint16_t word = b.words[b.head];
    b.head = (b.head + 1) % static_cast<int>(b.words.size());
    return word;
}

}  // namespace

bool PushKey(std::uint16_t word) {
    KeyBuffer& b = Buffer();
    if (b.count() == kKeyBufferKeys) return false;
    b.words[b.tail] = word;
    b.tail = (b.tail + 1) % static_cast<int>(b.words.size());
    return true;
}

int KeyBufferFree() {
    return kKeyBufferKeys - Buffer().count();
}

void ClearKeyboard() {
    KeyBuffer& b = Buffer();
    b.head = b.tail = 0;
    b.scan_pending = false;
}

bool KeyWaiting() {
    WaitWindow();
    return Buffer().scan_pending || !Empty();
}

std::uint16_t ReadKeyWord() {
    while (Empty()) WaitWindow();
    return TakeWord();
}

std::uint8_t ReadKey() {
    KeyBuffer& b = Buffer();
    if (b.scan_pending) {
        b.scan_pending = false;
        return b.pending_scan;
    }
    std::uint16_t word = ReadKeyWord();
    std::uint8_t character = word & 0xFF;
    if (character == 0) {
        // The scan code waits outside the ring: word 0x3B00 returns 0 now and 0x3B on the next
        // call, ahead of queued keys.
        b.scan_pending = true;
        b.pending_scan = word >> 8;
    }
    return character;
}

}  // namespace pc
