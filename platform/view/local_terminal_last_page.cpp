// The sysop's view on the way out: the last page printed on the normal
// screen, and the reset a signal handler may write.
#include <algorithm>

#include "platform/view/local_terminal_state.h"

namespace view::detail {
namespace {

// The terminal string of a capability, or empty.
std::string Capability(const char* name) {
    const char* s = C().tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    return s;
}

std::string Colour(const char* name, int colour) {
    std::string cap = Capability(name);
    if (cap.empty()) return {};
    const char* s = C().tiparm(cap.c_str(), colour);
    return s != nullptr ? s : "";
}

}  // namespace

// The full-screen view lives on the terminal's alternate screen, which goes
// away when the program ends. A DOS program's last screen stays where it
// was (a start-up failure or a usage text is read after the door has gone),
// so the page is printed once more on the normal screen, down to its last
// row that holds anything or the cursor's row.
void PrintLastPage() {
    Terminal& t = T();
    const PageRef current = CurrentPage();
    const std::uint8_t* page = current.cells;
    int rows = current.rows, last = current.cursor.visible() ? current.cursor.row : -1;
    auto cell = [page](int r, int c) {
        int i = r * pc::kScreenColumns + c;
        return static_cast<std::uint16_t>(page[i * 2] | page[i * 2 + 1] << 8);
    };
    auto blank = [](std::uint16_t w) {
        std::uint8_t ch = w & 0xFF;
        return (ch == ' ' || ch == 0 || ch == 0xFF) && (w & 0x7000) == 0;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < pc::kScreenColumns; ++c)
            if (!blank(cell(r, c))) last = std::max(last, r);
    std::string reset = Capability("sgr0"), out = reset;
    for (int r = 0; r <= last && r < rows; ++r) {
        int end = pc::kScreenColumns;
        while (end > 0 && blank(cell(r, end - 1))) --end;
        int attribute = -1;
        for (int c = 0; c < end; ++c) {
            std::uint16_t w = cell(r, c);
            if (t.has_colour && (w >> 8) != attribute) {
                attribute = w >> 8;
                int fg = attribute & 0x0F;
                out += reset;
                if (attribute & 0x80) out += Capability("blink");
                if ((fg & 8) && !t.bright_fg) out += Capability("bold");
                out += Colour("setaf", kPcToCurses[fg & 7] + (t.bright_fg ? (fg & 8) : 0));
                out += Colour("setab", kPcToCurses[(attribute >> 4) & 7]);
            }
            std::uint8_t ch = w & 0xFF;
            if (t.wide)
                out += Cp437Glyph(ch);
            else
                out += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : (ch == 0 ? ' ' : '?');
        }
        out += reset;
        out += "\r\n";
    }
    WriteAll(t.fd, out);
}

void PrepareSignalReset() {
    std::string& seq = T().reset_sequence;
    seq.clear();
    for (const char* cap : {"sgr0", "cnorm", "rmcup"}) seq += Capability(cap);
    seq += "\r\n";
}

}  // namespace view::detail
