/*
 * Text and number helpers that keep no state between calls; FileExists alone looks outside its
 * arguments, at the host's file system. The justifiers clamp the width first and then cut or pad,
 * so a result is exactly as long as the clamped width. TextToInt answers 0 for input it refuses,
 * which a caller cannot tell from a real zero.
 */
#include "terminal/text_utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "platform/dos/names.h"

namespace terminal {
namespace {

std::size_t Clamp(std::uint8_t width) {
    return std::min(width, kMaxJustifyWidth);
}

// Gives -1 for a character that is no digit in the base: 'A' has the value 10, accepted in base 16
// and refused in base 10.
int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < base ? v : -1;
}

}  // namespace

dos::Text RightJustify(const dos::Text& text, std::uint8_t width) {
    std::size_t w = Clamp(width);
    // A width of 60 counts as 50, so a text of 55 characters loses its last five even though it
    // would fit.
    if (text.size() >= w) return text.Sub(0, w);
    return dos::Text(w - text.size(), ' ') + text.view();
}

dos::Text LeftJustify(const dos::Text& text, std::uint8_t width) {
    std::size_t w = Clamp(width);
    if (text.size() >= w) return text.Sub(0, w);
    return text + std::string(w - text.size(), ' ');
}

dos::Text UpperText(const dos::Text& text) {
    dos::Text upper = text;
    for (std::size_t i = 0; i < upper.size(); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    return upper;
}

bool FileExists(const dos::Text& name) {
    if (name.empty()) return false;
    dos::HostName host = dos::ToHostName(name.view());
    if (host.error != 0 || host.kind != dos::NameKind::kFile) return false;
    struct stat st;
    // stat succeeds for a directory too, hence the test for a regular file.
    return stat(host.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

dos::Text IntToText(std::int32_t value) {
    return dos::Text(std::to_string(value));
}

std::int32_t TextToInt(const dos::Text& text) {
    std::string_view s = text.view();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == s.size()) return 0;
    // Decimal must fit the signed range; hexadecimal may give any 32-bit
    // pattern ($FFFFFFFF is -1), the way hexadecimal constants are written.
    const std::int64_t limit = base == 16 ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
    // The limit is checked after each digit, so the value stays within 32 bits before the next
    // multiplication and the 64-bit product cannot overflow, however long the text is.
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        int d = DigitValue(s[i], base);
        if (d < 0) return 0;
        value = value * base + d;
        if (value > limit) return 0;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    // Negating unsigned avoids signed overflow: "-2147483648" arrives as 80000000h, which negates
    // to itself and converts to the lowest integer.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

void ToggleFlag(std::uint8_t& flag) {
    flag = flag == 0 ? 1 : 0;
}

void ToggleFlag(bool& flag) {
    flag = !flag;
}

}  // namespace terminal
