// The PC character set on the sysop's terminal: every byte as the PC's
// character generator draws it, the control range included.
#include <array>
#include <string>
#include <string_view>

#include "platform/dos/cp437.h"
#include "platform/view/local_terminal.h"

namespace view {

char32_t Cp437ToUnicode(std::uint8_t byte) {
    // FFh shows blank on the PC; the sysop's terminal gets a plain space for it.
    return byte == 0xFF ? U' ' : dos::Cp437ToUnicode(byte);
}

const char* Cp437Glyph(std::uint8_t byte) {
    using Glyph = std::array<char, 4>;  // NUL-terminated UTF-8
    static const std::array<Glyph, 256> table = [] {
        std::array<Glyph, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const std::string_view utf8 =
                i == 0xFF ? std::string_view(" ") : dos::Cp437Utf8(static_cast<std::uint8_t>(i));
            utf8.copy(t[i].data(), t[i].size() - 1);
        }
        return t;
    }();
    return table[byte].data();
}

std::string Cp437Glyphs(std::string_view cp437) {
    std::string out;
    for (char ch : cp437) out += Cp437Glyph(static_cast<std::uint8_t>(ch));
    return out;
}

std::optional<std::uint8_t> Cp437FromUnicode(std::uint32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return static_cast<std::uint8_t>(code_point);
    if (auto high = dos::Cp437HighFromUnicode(code_point)) return high;
    for (int i = 1; i < 0x20; ++i)
        if (dos::Cp437ToUnicode(static_cast<std::uint8_t>(i)) == code_point)
            return static_cast<std::uint8_t>(i);
    if (code_point == 0x2302) return 0x7F;
    return std::nullopt;
}

}  // namespace view
