// Field access for fixed-size binary records. A record keeps every byte it
// was read with; fields are read and written at their offsets, little-endian,
// so a record written back differs only in the fields that were changed.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/dos/text.h"

namespace bbs {

// How a field's bytes are read.
enum class FieldKind : std::uint8_t {
    kText,      // a length byte, then up to width characters
    kUnsigned,  // an unsigned number of width bytes (1)
    kSigned,    // a two's-complement number of width bytes (2 or 4)
    kReal,      // an IEEE double (8 bytes)
    kFlag,      // one byte: 0 false, anything else true
    kSeconds,   // a two's-complement count of seconds (4 bytes)
};

// One field of a record layout: what the accessors read and write, and what
// a dump of the record names and shows.
struct RecordField {
    std::string_view name;
    std::size_t offset;
    std::size_t width;  // characters of a text, bytes of anything else
    FieldKind kind;

    // The bytes the field takes, a text's length byte included.
    constexpr std::size_t Span() const { return kind == FieldKind::kText ? width + 1 : width; }
};

template <std::size_t N>
class RawRecord {
  public:
    static constexpr std::size_t kSize = N;

    std::array<std::uint8_t, N>& Bytes() { return bytes_; }
    const std::array<std::uint8_t, N>& Bytes() const { return bytes_; }

    std::uint8_t U8(std::size_t offset) const { return bytes_[offset]; }
    void SetU8(std::size_t offset, std::uint8_t v) { bytes_[offset] = v; }

    std::int16_t I16(std::size_t offset) const {
        return static_cast<std::int16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    std::int32_t I32(std::size_t offset) const {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[offset + i];
        return static_cast<std::int32_t>(v);
    }
    void SetI32(std::size_t offset, std::int32_t value) {
        auto v = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    double F64(std::size_t offset) const {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | bytes_[offset + i];
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }

    // A flag is one byte: 0 false, anything else true; the door stores 1.
    bool Flag(std::size_t offset) const { return bytes_[offset] != 0; }
    void SetFlag(std::size_t offset, bool on) { bytes_[offset] = on ? 1 : 0; }

    // A length-prefixed text of at most width characters. A length byte
    // larger than the field is clamped to the field: a damaged record never
    // reads past its field.
    dos::Text LengthText(std::size_t offset, std::size_t width) const {
        return dos::Text(LengthView(offset, width));
    }
    // The same text seen in place, for a reader that only looks at it.
    std::string_view LengthView(std::size_t offset, std::size_t width) const {
        std::size_t n = bytes_[offset];
        if (n > width) n = width;
        return std::string_view(reinterpret_cast<const char*>(&bytes_[offset + 1]), n);
    }
    // Stores a text, cut to the field's width; the bytes behind it stay.
    void SetLengthText(std::size_t offset, std::size_t width, std::string_view text) {
        std::size_t n = text.size() < width ? text.size() : width;
        bytes_[offset] = static_cast<std::uint8_t>(n);
        std::memcpy(&bytes_[offset + 1], text.data(), n);
    }

    // The same by a field of the record's layout.
    dos::Text LengthText(const RecordField& f) const {
        assert(f.kind == FieldKind::kText);
        return LengthText(f.offset, f.width);
    }
    void SetLengthText(const RecordField& f, std::string_view text) {
        assert(f.kind == FieldKind::kText);
        SetLengthText(f.offset, f.width, text);
    }
    std::uint8_t U8(const RecordField& f) const {
        assert(f.kind == FieldKind::kUnsigned && f.width == 1);
        return U8(f.offset);
    }
    void SetU8(const RecordField& f, std::uint8_t v) {
        assert(f.kind == FieldKind::kUnsigned && f.width == 1);
        SetU8(f.offset, v);
    }
    std::int16_t I16(const RecordField& f) const {
        assert(f.kind == FieldKind::kSigned && f.width == 2);
        return I16(f.offset);
    }
    std::int32_t I32(const RecordField& f) const {
        assert((f.kind == FieldKind::kSigned || f.kind == FieldKind::kSeconds) && f.width == 4);
        return I32(f.offset);
    }
    void SetI32(const RecordField& f, std::int32_t v) {
        assert((f.kind == FieldKind::kSigned || f.kind == FieldKind::kSeconds) && f.width == 4);
        SetI32(f.offset, v);
    }
    double F64(const RecordField& f) const {
        assert(f.kind == FieldKind::kReal && f.width == 8);
        return F64(f.offset);
    }
    bool Flag(const RecordField& f) const {
        assert(f.kind == FieldKind::kFlag && f.width == 1);
        return Flag(f.offset);
    }
    void SetFlag(const RecordField& f, bool on) {
        assert(f.kind == FieldKind::kFlag && f.width == 1);
        SetFlag(f.offset, on);
    }

  private:
    std::array<std::uint8_t, N> bytes_{};
};

}  // namespace bbs
