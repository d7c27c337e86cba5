/*
 * Turns terminal traffic into lines of JSON and writes them to a descriptor under a byte limit. A
 * table built once maps each PC byte to its JSON text; Event lays an event out from it in a reused
 * buffer, WriteEvent decides how much of that fits, and WriteLine does the writing and alone
 * advances written_. The caller must write the header before the first event. Once state_ leaves
 * kOpen, WriteEvent writes nothing more and just returns that state.
 */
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
    // The size is taken uncut while the copy stops at six bytes, so text must be no longer than
    // that.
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
        // 7Fh is also below 80h, so it has to be caught before the plain ASCII case.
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

// Microseconds as JSON's seconds, "12.000345", whatever the locale.
std::string Seconds(std::int64_t micros) {
    char text[32];
    // Works for micros of 0 or more, as a negative remainder would bring its own sign; WriteEvent
    // sees to that.
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    return text;
}

void AppendJsonAscii(std::string& out, std::string_view text) {
    for (const char c : text) {
        // The mask keeps the output ASCII: E9h, for one, comes out as 69h, 'i'.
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
    // The title goes in as it is, so it must already be escaped; only the term is escaped here.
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

std::size_t AsciicastFile::Event(std::int64_t micros, char kind, std::string_view bytes) {
    // The most a byte becomes, and the head and tail around the text.
    const std::size_t need = 48 + 6 * bytes.size() + sizeof(AsciicastPiece);
    if (need > room_) {
        // The old contents are dropped, as each call builds its line from the start. Doubling
        // keeps reallocations rare when events grow.
        room_ = std::max(need, 2 * room_);
        line_ = std::make_unique<char[]>(room_);
    }
    char* out = line_.get();
    out += std::snprintf(out, 48, "[%s, \"%c\", \"", Seconds(micros).c_str(), kind);
    const AsciicastPiece* pieces = AsciicastPieceTable().of;
    for (const char c : bytes) {
        // Whole pieces are copied; only their own size counts.
        const AsciicastPiece& piece = pieces[static_cast<unsigned char>(c)];
        // Copies all of the struct though out moves on by at most six, so the next piece or the
        // tail overwrites the excess. After the last piece it runs into the extra
        // sizeof(AsciicastPiece) in need.
        std::memcpy(out, &piece, sizeof piece);
        out += piece.size;
    }
    std::memcpy(out, "\"]\n", 3);
    return static_cast<std::size_t>(out + 3 - line_.get());
}

AsciicastFile::State AsciicastFile::WriteEvent(std::int64_t micros, char kind,
                                               std::string_view bytes) {
    if (state_ != State::kOpen) return state_;
    // Times never run backwards, nor below 0, where last_micros_ starts.
    micros = std::max(micros, last_micros_);
    last_micros_ = micros;
    std::size_t size = Event(micros, kind, bytes);
    if (written_ + size + kMarkerRoom <= max_bytes_) {
        WriteLine(std::string_view(line_.get(), size));
        return state_;
    }
    // What fits of the bytes, each whole, then the marker.
    const std::uint64_t left = max_bytes_ - std::min(max_bytes_, written_ + kMarkerRoom);
    const AsciicastPiece* pieces = AsciicastPieceTable().of;
    std::size_t text = 0;
    for (const char c : bytes) text += pieces[static_cast<unsigned char>(c)].size;
    // The head and tail alone: 20 bytes for an 'o' event at 5.000000 seconds.
    const std::size_t overhead = size - text;
    std::size_t fits = 0;
    // With 20 bytes of overhead, 30 left and two ESCs, taken goes to 26, then 32, so one ESC fits.
    // The whole line was already too long, so with any bytes at all the loop stops before the last
    // one is counted in.
    for (std::size_t taken = overhead; fits < bytes.size(); ++fits) {
        taken += pieces[static_cast<unsigned char>(bytes[fits])].size;
        if (taken > left) break;
    }
    if (fits > 0) {
        size = Event(micros, kind, bytes.substr(0, fits));
        if (!WriteLine(std::string_view(line_.get(), size))) return state_;
    }
    char marker[kMarkerRoom];
    std::snprintf(marker, sizeof marker,
                  "[%s, \"m\", \"the recording ends here: it reached its limit of %llu "
                  "bytes\"]\n",
                  Seconds(micros).c_str(), static_cast<unsigned long long>(max_bytes_));
    // If the marker cannot be written, WriteLine has already set kFailed, which must stand.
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
        // Read before ftruncate, which may set errno itself.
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
