#include "platform/lines/asciicast.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dos/cp437.h"

namespace lines {
namespace {

AsciicastPiece Piece(std::string_view text) {
    AsciicastPiece piece{};
    text.copy(piece.text, sizeof piece.text - 1);
    piece.size = static_cast<std::uint8_t>(text.size());
    return piece;
}

AsciicastPiece ControlPiece(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", byte);
    return Piece(text);
}

AsciicastPieces MakePieces() {
    AsciicastPieces table{};
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        if (byte < 0x20 || byte == 0x7F)
            table.of[b] = ControlPiece(byte);
        else if (byte == '"')
            table.of[b] = Piece("\\\"");
        else if (byte == '\\')
            table.of[b] = Piece("\\\\");
        else if (byte < 0x80)
            table.of[b] = Piece(std::string_view(reinterpret_cast<const char*>(&byte), 1));
        else
            table.of[b] = Piece(dos::Cp437Utf8(byte));
    }
    return table;
}

// How long the piece that starts at text[at] is.
std::size_t PieceSize(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\\') return at + 1 < text.size() && text[at + 1] == 'u' ? 6 : 2;
    if (c < 0x80) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    return 4;
}

// The longest start of text, in whole pieces, of at most room bytes.
std::string_view WholePieces(std::string_view text, std::size_t room) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + PieceSize(text, end);
        if (next > room || next > text.size()) break;
        end = next;
    }
    return text.substr(0, end);
}

// Microseconds as JSON's seconds, "12.000345", whatever the locale.
std::string Seconds(std::int64_t micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    return text;
}

void AppendJsonAscii(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto& piece = AsciicastPieceTable().of[static_cast<unsigned char>(c & 0x7F)];
        out.append(piece.text, piece.size);
    }
}

}  // namespace

const AsciicastPieces& AsciicastPieceTable() {
    static const AsciicastPieces table = MakePieces();
    return table;
}

std::string AsciicastGlyphText(std::string_view cp437) {
    std::string out;
    for (const char c : cp437) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F)
            out += dos::Cp437Utf8(byte);  // the glyph, never a control
        else {
            const AsciicastPiece& piece = AsciicastPieceTable().of[byte];
            out.append(piece.text, piece.size);
        }
    }
    return out;
}

AsciicastFile::AsciicastFile(dos::UniqueFd fd, std::uint64_t max_bytes)
    : fd_(std::move(fd)), max_bytes_(max_bytes) {}

bool AsciicastFile::WriteHeader(const Header& header) {
    std::string line = "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": ";
    line += std::to_string(header.timestamp);
    line += ", \"title\": \"" + header.title_json + "\", \"env\": {\"TERM\": \"";
    AppendJsonAscii(line, header.term);
    line += "\"}}\n";
    if (written_ + line.size() + kMarkerRoom > max_bytes_) {
        state_ = State::kFailed;
        failure_ = "the header does not fit within the limit";
        return false;
    }
    return WriteLine(line);
}

void AsciicastFile::AppendEvent(std::string& line, std::int64_t micros, char kind,
                                std::string_view text) {
    char head[48];
    std::snprintf(head, sizeof head, "[%s, \"%c\", \"", Seconds(micros).c_str(), kind);
    line = head;
    line.append(text);
    line += "\"]\n";
}

AsciicastFile::State AsciicastFile::WriteEvent(std::int64_t micros, char kind,
                                               std::string_view text) {
    if (state_ != State::kOpen) return state_;
    micros = std::max(micros, last_micros_);
    last_micros_ = micros;
    AppendEvent(line_, micros, kind, text);
    if (written_ + line_.size() + kMarkerRoom <= max_bytes_) {
        WriteLine(line_);
        return state_;
    }
    // What fits of the text, then the marker.
    const std::size_t overhead = line_.size() - text.size();
    const std::uint64_t left = max_bytes_ - std::min(max_bytes_, written_ + kMarkerRoom);
    if (left > overhead) {
        const std::string_view part = WholePieces(text, static_cast<std::size_t>(left - overhead));
        if (!part.empty()) {
            AppendEvent(line_, micros, kind, part);
            if (!WriteLine(line_)) return state_;
        }
    }
    char marker[kMarkerRoom];
    std::snprintf(marker, sizeof marker,
                  "[%s, \"m\", \"the recording ends here: it reached its limit of %llu "
                  "bytes\"]\n",
                  Seconds(micros).c_str(), static_cast<unsigned long long>(max_bytes_));
    if (WriteLine(marker)) state_ = State::kFull;
    return state_;
}

bool AsciicastFile::WriteLine(std::string_view line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_.get(), line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        failure_ = n < 0 ? std::strerror(errno) : "nothing was written";
        // A line the file took only in part goes again: every line stays whole.
        if (done > 0 && ::ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0)
            failure_ += "; its last line is cut short";
        state_ = State::kFailed;
        fd_.reset();
        return false;
    }
    written_ += line.size();
    return true;
}

}  // namespace lines
