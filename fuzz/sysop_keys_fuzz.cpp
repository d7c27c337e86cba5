// The sysop's keys: whatever the terminal library hands over (a key code or
// a character, with or without Alt) becomes at most one BIOS key word, which
// the keyboard buffer gives back as DOS reads it (an extended key as 0, then
// its scan code).
#include <cstddef>
#include <cstdint>
#include <deque>

#include "fuzz/fuzz_support.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/view/local_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc::ResetMachine();
    pc::ClearKeyboard();
    fuzz::Input in(data, size);
    std::deque<std::uint16_t> waiting;  // what the buffer holds, oldest first
    while (in.Left() >= 4) {
        std::uint8_t flags = in.Byte();
        std::uint32_t code = in.Byte();
        code |= static_cast<std::uint32_t>(in.Byte()) << 8;
        code |= static_cast<std::uint32_t>(in.Byte()) << 16;
        auto word = view::BiosKeyWord(flags & 1, code, flags & 2);
        if (word && pc::PushKey(*word)) waiting.push_back(*word);
        // Read back now and then, so that a full and an emptied buffer both
        // come up.
        if (flags & 4) {
            for (std::uint16_t w : waiting) {
                std::uint8_t character = w & 0xFF, scan = w >> 8;
                if (pc::ReadKey() != character) __builtin_trap();
                if (character == 0 && pc::ReadKey() != scan) __builtin_trap();
            }
            waiting.clear();
        }
    }
    return 0;
}
