// Numbers in texts (the port's base and vector in CONFIG.<node>): any text
// gives a value, and the value written back as a text reads as itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "terminal/text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dos::Text text(std::string_view(reinterpret_cast<const char*>(data), size));
    std::int32_t value = terminal::TextToInt(text);
    dos::Text written = terminal::IntToText(value);
    if (terminal::TextToInt(written) != value) __builtin_trap();
    if (written.size() > 11) __builtin_trap();
    dos::Text upper = terminal::UpperText(text);
    if (upper.size() != text.size()) __builtin_trap();
    for (std::uint8_t width : {0, 3, 50, 80, 255}) {
        std::size_t w = width < terminal::kMaxJustifyWidth ? width : terminal::kMaxJustifyWidth;
        if (terminal::RightJustify(text, width).size() != w) __builtin_trap();
        if (terminal::LeftJustify(text, width).size() != w) __builtin_trap();
    }
    return 0;
}
