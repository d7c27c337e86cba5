// What brltool who and watch take from a door: packets of any bytes, as a
// broken-into door could send them to a sysop's terminal. A page is drawn
// only whole, within 80 columns and the rows the protocol allows, with the
// cursor given as it came; texts are bounded; and every line the watcher
// prints from a door's words (the banner, the refusal, the ending, who's
// caller and line) reaches the terminal as printable UTF-8 with no control
// character in it, C1 controls included, but the line's own end.
//
// The input is the packets one after another, each a 2-byte little-endian
// length and that many bytes (cut to the largest packet the watcher reads,
// as the kernel cuts a longer one).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/console/console_client.h"
#include "platform/console/console_protocol.h"
#include "platform/view/local_terminal.h"

namespace {

namespace protocol = console::protocol;

constexpr int kNode = 7;

// Printable UTF-8, with at most a newline at the very end.
void CheckPrintable(std::string_view text, bool line) {
    if (line) {
        FUZZ_FAIL_IF(text.empty() || text.back() != '\n');
        text.remove_suffix(1);
    }
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        std::size_t n;
        char32_t code;
        if (lead < 0x80) {
            n = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            n = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            n = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            n = 4;
            code = lead & 0x07;
        } else {
            fuzz::Failed(__FILE__, __LINE__, "not UTF-8");
        }
        FUZZ_FAIL_IF(at + n > text.size());
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char b = static_cast<unsigned char>(text[at + k]);
            FUZZ_FAIL_IF((b & 0xC0) != 0x80);
            code = code << 6 | (b & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        FUZZ_FAIL_IF(n > 1 && code < least[n]);
        FUZZ_FAIL_IF(code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF));
        FUZZ_FAIL_IF(code < 0x20 || (code >= 0x7F && code < 0xA0));
        at += n;
    }
}

// A user or group a door names, as one this machine has (root, nobody)
// or has not: what the watcher prints of it is the name or the number, and
// asking the system for an unknown one is slow enough to hold the harness
// back.
std::uint32_t Known(std::uint32_t id) {
    static constexpr std::uint32_t kIds[] = {0, 65534, 0, 65534, 0, 65534, 0, 4000000000u};
    return kIds[id % 8];
}

void CheckText(const std::string& text) {
    FUZZ_FAIL_IF(text.size() > 255);
    // As who prints a caller's name or line, and within the bounds of a
    // text of 255 bytes.
    const std::string shown = view::Cp437Glyphs(text);
    FUZZ_FAIL_IF(shown.size() > 3 * text.size());
    CheckPrintable(shown, false);
}

void CheckPage(const protocol::Page& page) {
    FUZZ_FAIL_IF(page.rows < 1 || page.rows > protocol::kMaxRows);
    FUZZ_FAIL_IF(page.cells.size() != static_cast<std::size_t>(page.rows) * protocol::kColumns * 2);
    FUZZ_FAIL_IF(page.cursor_row < 0 || page.cursor_row > 255 || page.cursor_column < 0 ||
                 page.cursor_column > 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A page's cells reach the terminal as their glyphs, each of them
    // printable: a character byte is never sent as a control.
    static const bool glyphs = [] {
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            CheckPrintable(view::Cp437Glyph(byte), false);
            const char32_t code = view::Cp437ToUnicode(byte);
            FUZZ_FAIL_IF(b != 0 && (code < 0x20 || (code >= 0x7F && code < 0xA0)));
        }
        return true;
    }();
    (void)glyphs;
    fuzz::Input in(data, size);
    protocol::Info info;
    protocol::Attached attached;
    std::optional<protocol::Page> latest;
    bool ended = false;
    while (!in.Empty()) {
        std::size_t n = in.Byte();
        n |= static_cast<std::size_t>(in.Byte()) << 8;
        if (n > protocol::kMaxMessageBytes) n = protocol::kMaxMessageBytes;
        const std::string packet = in.Bytes(n);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet.data());
        const auto i = protocol::DecodeInfo(bytes, packet.size());
        if (i) {
            info = *i;
            // The node, process and user are the kernel's, as the watcher
            // takes them, whatever the door says.
            info.node = kNode;
            info.pid = getpid();
            info.uid = geteuid();
            CheckText(info.caller);
            CheckText(info.line);
            FUZZ_FAIL_IF(info.watchers < 0 || info.watchers > 255);
        }
        auto a = protocol::DecodeAttached(bytes, packet.size());
        if (a) {
            attached = *a;
            attached.holder = Known(attached.holder);
        }
        if (auto r = protocol::DecodeRefused(bytes, packet.size())) {
            r->door_uid = Known(r->door_uid);
            r->peer_uid = Known(r->peer_uid);
            r->group = Known(r->group);
            CheckPrintable(console::Visible(console::RefusalText(kNode, *r)), false);
        }
        // The line watch prints before the page, from the door's words so far.
        if (i || a) CheckPrintable(console::WatchBanner(kNode, info, attached), true);
        // The watching: pages and the ending. A malformed page leaves the
        // one drawn before.
        std::string how;
        const bool malformed = protocol::TypeOf(bytes, packet.size()) == protocol::Type::kPage &&
                               !protocol::DecodePage(bytes, packet.size());
        std::optional<protocol::Page> before;
        if (malformed) before = latest;
        if (!ended && console::TakeDoorMessage(bytes, packet.size(), &latest, &how)) {
            ended = true;
            FUZZ_FAIL_IF(how.size() > 255);
            CheckPrintable(console::EndedLine(kNode, how), true);
        }
        if (latest) CheckPage(*latest);
        FUZZ_FAIL_IF(malformed && (before.has_value() != latest.has_value() ||
                                   (before && latest->cells != before->cells)));
    }
    return 0;
}
