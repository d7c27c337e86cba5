// What a colour code's digits are sent to an ANSI caller as, and when the
// next code must send its background again. Shared by the door's colour codes
// and by brltool's viewer of coded files, so that both show what the local
// screen shows.
#pragma once

#include <string_view>

namespace terminal {

// The sequence for a background digit 0-7. Each starts with a reset (which
// also ends bold); every one but 0 then sets the foreground to blue, which
// the foreground digit after it sets again.
constexpr std::string_view kBackgroundSequence[8] = {
    "\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};

// The sequence for a foreground colour 0-15 (digits 0-9, A-F). The bright
// ones, 8 to 15, are bold with the dark colour's number.
constexpr std::string_view kForegroundSequence[16] = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",
    "\x1b[33m",   "\x1b[37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m",
};

// The colour of a background digit 0-7, or -1 for any other character.
constexpr int BackgroundValue(char b) {
    return b >= '0' && b <= '7' ? b - '0' : -1;
}

// The colour of a foreground digit 0-9, A-F (upper case only), or -1.
constexpr int ForegroundValue(char f) {
    if (f >= '0' && f <= '9') return f - '0';
    if (f >= 'A' && f <= 'F') return f - 'A' + 10;
    return -1;
}

// Whether a foreground colour leaves the caller's bold on. Only a background
// sequence's reset takes it off, so after such a colour the next code sends
// its background even when the caller already has that one.
constexpr bool LeavesBoldOn(int foreground) {
    return foreground >= 8;
}

// What a colour code sends, in this order: the background colour (-1: none),
// then the foreground colour (-1: none).
struct ColourChange {
    int background = -1;
    int foreground = -1;
};

// The change a colour code's digits make, given the background digit sent
// last, which it updates: a background is sent only when it differs from that
// one (or bold is left on), a digit that is none sets nothing.
constexpr ColourChange ColourCodeChange(char background, char foreground, char& last_background) {
    ColourChange change;
    if (background != last_background && BackgroundValue(background) >= 0) {
        last_background = background;
        change.background = BackgroundValue(background);
    }
    change.foreground = ForegroundValue(foreground);
    if (change.foreground >= 0 && LeavesBoldOn(change.foreground)) last_background = ' ';
    return change;
}

}  // namespace terminal
