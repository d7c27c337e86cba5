// A terminal recording in asciinema's asciicast v2 format: one line of JSON
// for the header ({"version": 2, "width": 80, "height": 25, ...}), then one
// line for each event, [seconds, "o", text] for what the terminal was sent
// ("i" for what was typed, "m" for a marker). asciinema plays such a file
// (asciinema play FILE) and prints its output (asciinema cat FILE).
//
// The text is PC bytes as a UTF-8 terminal shows them: 80h to FFh as the
// UTF-8 form of their PC glyph (as a line with ,utf8 sends them), the control
// bytes, ESC among them, and 7Fh as \u00XX, everything else as it is, with "
// and \ escaped. A character is never split between two events.
//
// Each line is written whole with one write(2): a recording cut off at any
// moment (a hang-up, a signal, a full disk) holds only complete lines. A line
// the file could take only in part is cut off again, and the file is then
// failed: nothing more is written. The file never grows beyond its limit: the
// event that would pass it is cut to what fits and the recording ends there
// with a marker saying why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/unique_fd.h"

namespace lines {

// The JSON text of one PC byte (without quotes): one to six characters.
struct AsciicastPiece {
    char text[7];
    std::uint8_t size;
};
struct AsciicastPieces {
    AsciicastPiece of[256];
};
const AsciicastPieces& AsciicastPieceTable();

// PC text (the caller's name) as the JSON text of a string, every byte as
// its glyph, control bytes too.
std::string AsciicastGlyphText(std::string_view cp437);

class AsciicastFile {
  public:
    // Room kept below the limit for the marker that ends a full recording.
    static constexpr std::size_t kMarkerRoom = 160;

    struct Header {
        std::int64_t timestamp = 0;  // the start, in seconds since 1970
        std::string title_json;      // JSON text (AsciicastGlyphText), without quotes
        std::string term;            // the env's TERM, plain ASCII
    };

    enum class State { kOpen, kFull, kFailed };

    // fd: a new, empty file open for writing. max_bytes: the largest the
    // file may grow.
    AsciicastFile(dos::UniqueFd fd, std::uint64_t max_bytes);

    // The header line; false (and the file failed) when it cannot be written.
    bool WriteHeader(const Header& header);
    // One event: kind 'o' or 'i', microseconds from the start (0 or more),
    // and the PC bytes sent or typed. A time before the last event's is
    // written as the last event's.
    State WriteEvent(std::int64_t micros, char kind, std::string_view bytes);

    State state() const { return state_; }
    // Why the file failed (the system's message), when it did.
    const std::string& failure() const { return failure_; }
    std::uint64_t written() const { return written_; }
    std::uint64_t max_bytes() const { return max_bytes_; }

  private:
    // One line, whole; false when it could not be, the file failed then.
    bool WriteLine(std::string_view line);
    // Makes an event's line in line_; its size.
    std::size_t Event(std::int64_t micros, char kind, std::string_view bytes);

    dos::UniqueFd fd_;
    std::uint64_t max_bytes_;
    std::uint64_t written_ = 0;
    std::int64_t last_micros_ = 0;
    State state_ = State::kOpen;
    std::string failure_;
    std::unique_ptr<char[]> line_;  // kept, so that its room is made once
    std::size_t room_ = 0;
};

}  // namespace lines
