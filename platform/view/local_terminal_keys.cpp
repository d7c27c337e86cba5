// The sysop's keys as the PC keyboard gives them: each key decoded by
// ncurses becomes the BIOS word (scan code, character) of the same key on a
// US keyboard.
#include <curses.h>

#include <cstring>

#include "platform/pc/keyboard.h"
#include "platform/view/local_terminal.h"
#include "platform/view/local_terminal_state.h"

namespace view {
namespace {

using pc::KeyWord;

// Scan codes of the printable ASCII characters on a US keyboard, by rows of
// the keyboard, unshifted and shifted.
struct KeyRow {
    std::uint8_t first_scan;
    const char* plain;
    const char* shifted;
};
constexpr KeyRow kRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};
constexpr std::uint8_t kSpaceScan = 0x39;

std::uint8_t ScanOf(char c) {
    if (c == ' ') return kSpaceScan;
    for (const KeyRow& row : kRows) {
        if (const char* p = std::strchr(row.plain, c)) return row.first_scan + (p - row.plain);
        if (const char* p = std::strchr(row.shifted, c)) return row.first_scan + (p - row.shifted);
    }
    return 0;
}

// The PC's function keys F1-F10 and their Shift, Ctrl and Alt forms; ncurses
// numbers the modified forms as xterm does: F13-F22 Shift, F25-F34 Ctrl,
// F49-F58 Alt.
std::optional<std::uint16_t> FunctionKey(int n, bool alt) {
    auto in = [n](int first) { return n >= first && n < first + 10; };
    if (in(1)) return KeyWord(static_cast<std::uint8_t>((alt ? 0x68 : 0x3B) + n - 1), 0);
    if (n == 11) return KeyWord(0x85, 0);
    if (n == 12) return KeyWord(0x86, 0);
    if (in(13)) return KeyWord(static_cast<std::uint8_t>(0x54 + n - 13), 0);
    if (in(25)) return KeyWord(static_cast<std::uint8_t>(0x5E + n - 25), 0);
    if (in(49)) return KeyWord(static_cast<std::uint8_t>(0x68 + n - 49), 0);
    return std::nullopt;
}

std::optional<std::uint16_t> CursesKey(std::uint32_t code, bool alt) {
    if (code >= static_cast<std::uint32_t>(KEY_F0) && code <= static_cast<std::uint32_t>(KEY_F(63)))
        return FunctionKey(static_cast<int>(code - KEY_F0), alt);
    switch (code) {
        case KEY_UP:
            return KeyWord(0x48, 0);
        case KEY_DOWN:
            return KeyWord(0x50, 0);
        case KEY_LEFT:
            return KeyWord(0x4B, 0);
        case KEY_RIGHT:
            return KeyWord(0x4D, 0);
        case KEY_HOME:
        case KEY_A1:
            return KeyWord(0x47, 0);
        case KEY_END:
        case KEY_C1:
            return KeyWord(0x4F, 0);
        case KEY_PPAGE:
        case KEY_A3:
            return KeyWord(0x49, 0);
        case KEY_NPAGE:
        case KEY_C3:
            return KeyWord(0x51, 0);
        case KEY_B2:
            return KeyWord(0x4C, 0);
        case KEY_IC:
            return KeyWord(0x52, 0);
        case KEY_DC:
            return KeyWord(0x53, 0);
        case KEY_BACKSPACE:
            return KeyWord(0x0E, 0x08);
        case KEY_ENTER:
            return KeyWord(0x1C, 0x0D);
        case KEY_BTAB:
            return KeyWord(0x0F, 0);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint16_t> BiosKeyWord(bool is_key, std::uint32_t code, bool alt) {
    if (is_key) return CursesKey(code, alt);
    if (alt) {
        // Alt with a letter or digit gives the scan code alone.
        if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
        if (code >= 'A' && code <= 'Z') return KeyWord(ScanOf(static_cast<char>(code)), 0);
        if (code >= '1' && code <= '9')
            return KeyWord(static_cast<std::uint8_t>(0x78 + code - '1'), 0);
        if (code == '0') return KeyWord(0x81, 0);
        return std::nullopt;
    }
    switch (code) {
        case '\r':
        case '\n':
            return KeyWord(0x1C, 0x0D);
        case 0x1B:
            return KeyWord(0x01, 0x1B);
        case 0x08:
        case 0x7F:
            return KeyWord(0x0E, 0x08);
        case '\t':
            return KeyWord(0x0F, 0x09);
        default:
            break;
    }
    if (code >= 1 && code <= 26)  // Ctrl-letter
        return KeyWord(ScanOf(static_cast<char>('a' + code - 1)), static_cast<std::uint8_t>(code));
    if (code >= 0x20 && code < 0x7F)
        return KeyWord(ScanOf(static_cast<char>(code)), static_cast<std::uint8_t>(code));
    if (auto byte = Cp437FromUnicode(code); byte && *byte >= 0x80) return KeyWord(0, *byte);
    return std::nullopt;
}

}  // namespace view

namespace view::detail {
namespace {

void Decode(bool is_key, std::uint32_t code, bool alt) {
    if (T().page_mode) {
        T().typed.push_back(TypedKey{is_key, code, alt});
        return;
    }
    if (auto word = BiosKeyWord(is_key, code, alt)) {
        T().pending_keys.push_back(*word);
        ++T().counters.keys_decoded;
    }
}

}  // namespace

bool ReadKeys() {
    Terminal& t = T();
    bool any = false;
    for (;;) {
        wint_t ch;
        int kind = C().wget_wch(*C().stdscr, &ch);
        if (kind == ERR) break;
        any = true;
        if (kind == KEY_CODE_YES && ch == KEY_RESIZE) {
            Invalidate();
            C().clearok(*C().curscr, TRUE);
            continue;
        }
        if (kind == OK && ch == 0x1B) {
            // An ESC with a key right behind it is how terminals send Alt.
            wint_t next;
            int next_kind = C().wget_wch(*C().stdscr, &next);
            if (next_kind == ERR) {
                Decode(false, 0x1B, false);
            } else {
                Decode(next_kind == KEY_CODE_YES, next, true);
            }
            continue;
        }
        Decode(kind == KEY_CODE_YES, ch, false);
    }
    while (!t.pending_keys.empty() && pc::PushKey(t.pending_keys.front()))
        t.pending_keys.pop_front();
    return any;
}

}  // namespace view::detail
