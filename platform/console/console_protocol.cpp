/*
 * Turns the console's messages between doors and watchers into bytes and back. A message is one
 * type byte followed by its fields in a fixed order, with numbers low byte first and texts behind
 * a length byte. Encoders append fields through Writer; decoders take them through Reader in the
 * same order and ask Done() at the end, so a wrong type, a short message or leftover bytes give
 * nullopt. A change to one side's field order or width needs the same change on the other. No
 * state outlives a call.
 */
#include "platform/console/console_protocol.h"

#include <algorithm>
#include <utility>

namespace console::protocol {
namespace {

// The flags of Info's first added byte.
constexpr std::uint8_t kInfoRecorded = 0x01;

class Writer {
  public:
    explicit Writer(Type type) { bytes_.push_back(static_cast<std::uint8_t>(type)); }
    // Keeps only the low 8 bits: 0x1234 goes out as 0x34. U16 and U32 build on this, so a caller
    // whose value may be larger must limit it first.
    void U8(std::uint32_t v) { bytes_.push_back(static_cast<std::uint8_t>(v)); }
    void U16(std::uint32_t v) {
        U8(v);
        U8(v >> 8);
    }
    void U32(std::uint32_t v) {
        U16(v);
        U16(v >> 16);
    }
    void Text(std::string_view text) {
        // The length has to fit in its one byte, so a longer text loses its tail; the cut counts
        // bytes and can fall inside a UTF-8 sequence.
        text = text.substr(0, 255);
        U8(static_cast<std::uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    // Writes no length: the reader must be able to work out the count from earlier fields.
    void Bytes(const std::vector<std::uint8_t>& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    // Moves the buffer out, so it must be the last call on a Writer.
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; any read past the end marks the message bad.
class Reader {
  public:
    // Keeps the pointer without copying, so the bytes must outlive the Reader. An empty message
    // starts out bad, and data[0] is then not read.
    Reader(const std::uint8_t* data, std::size_t size, Type type)
        : data_(data), size_(size), ok_(size > 0 && data[0] == static_cast<std::uint8_t>(type)) {
        at_ = 1;
    }
    std::uint32_t U8() {
        if (!Have(1)) return 0;
        return data_[at_++];
    }
    std::uint32_t U16() {
        // Read in its own statement because C++ does not fix the order in which the operands of |
        // are evaluated; in one expression the two bytes could change places.
        std::uint32_t low = U8();
        return low | U8() << 8;
    }
    std::uint32_t U32() {
        std::uint32_t low = U16();
        return low | U16() << 16;
    }
    std::string Text() {
        std::size_t n = U8();
        if (!Have(n)) return {};
        std::string text(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return text;
    }
    // Points into the message itself, or is null when fewer than n bytes remain; copy before the
    // message's buffer goes away.
    const std::uint8_t* Bytes(std::size_t n) {
        if (!Have(n)) return nullptr;
        const std::uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }
    // Whether a field follows (an optional one at the end of a message).
    bool More() const { return ok_ && at_ < size_; }
    // True when every field was there and nothing is left over.
    bool Done() const { return ok_ && at_ == size_; }

  private:
    bool Have(std::size_t n) {
        // Failure sticks: later reads give 0, empty or null, which lets decoders check once at the
        // end. Testing ok_ first also keeps the subtraction from wrapping, since at_ is 1 even for
        // an empty message.
        if (!ok_ || size_ - at_ < n) ok_ = false;
        return ok_;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_;
};

}  // namespace

std::vector<std::uint8_t> EncodeInfo(const Info& info) {
    Writer w(Type::kInfo);
    w.U16(static_cast<std::uint32_t>(info.node));
    w.U32(static_cast<std::uint32_t>(info.pid));
    w.U32(info.uid);
    w.Text(info.caller);
    // A negative count survives the trip: -1 travels as 0xFFFFFFFF and the decoder's cast to
    // int32_t makes it -1 again.
    w.U32(static_cast<std::uint32_t>(info.minutes_left));
    w.U32(info.visit_seconds);
    w.Text(info.line);
    // Clamped because U8 would wrap: 300 watchers arrive as 255, not as 44.
    w.U8(static_cast<std::uint32_t>(std::clamp(info.watchers, 0, 255)));
    w.U8(info.keys_held ? 1 : 0);
    w.U32(info.keys_holder);
    w.U8(info.waiting ? 1 : 0);
    // The facts added since: a text of flag bytes, so that a message cut
    // anywhere is still refused and a reader takes the flags it knows.
    const char extra[] = {static_cast<char>(info.recorded ? kInfoRecorded : 0)};
    w.Text(std::string_view(extra, sizeof extra));
    return w.Take();
}

std::optional<Info> DecodeInfo(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size, Type::kInfo);
    Info info;
    info.node = static_cast<int>(r.U16());
    info.pid = static_cast<pid_t>(r.U32());
    info.uid = r.U32();
    info.caller = r.Text();
    info.minutes_left = static_cast<std::int32_t>(r.U32());
    info.visit_seconds = r.U32();
    info.line = r.Text();
    info.watchers = static_cast<int>(r.U8());
    info.keys_held = r.U8() != 0;
    info.keys_holder = r.U32();
    info.waiting = r.U8() != 0;
    // A message ending right after waiting is accepted and leaves recorded at its default. If an
    // earlier read failed, More() is false and Done() refuses the message below.
    if (r.More()) {
        const std::string extra = r.Text();
        // Only the first flag byte is looked at; further bytes and unknown bits are ignored.
        info.recorded = !extra.empty() && (extra[0] & kInfoRecorded) != 0;
    }
    if (!r.Done()) return std::nullopt;
    return info;
}

std::vector<std::uint8_t> EncodeAttached(const Attached& attached) {
    Writer w(Type::kAttached);
    w.U8(attached.holds_keys ? 1 : 0);
    w.U32(attached.holder);
    return w.Take();
}

std::optional<Attached> DecodeAttached(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size, Type::kAttached);
    Attached a;
    a.holds_keys = r.U8() != 0;
    a.holder = r.U32();
    if (!r.Done()) return std::nullopt;
    return a;
}

std::vector<std::uint8_t> EncodePage(const Page& page) {
    Writer w(Type::kPage);
    w.U8(static_cast<std::uint32_t>(page.rows));
    w.U8(static_cast<std::uint32_t>(page.cursor_row));
    w.U8(static_cast<std::uint32_t>(page.cursor_column));
    w.U8(page.cursor_start);
    w.U8(page.cursor_end);
    w.U32(page.bells);
    // The cells carry no count of their own: they must be exactly rows * kColumns * 2 bytes, or
    // DecodePage refuses the page.
    w.Bytes(page.cells);
    return w.Take();
}

std::optional<Page> DecodePage(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size, Type::kPage);
    Page page;
    page.rows = static_cast<int>(r.U8());
    page.cursor_row = static_cast<int>(r.U8());
    page.cursor_column = static_cast<int>(r.U8());
    page.cursor_start = static_cast<std::uint8_t>(r.U8());
    page.cursor_end = static_cast<std::uint8_t>(r.U8());
    page.bells = r.U32();
    // Checked before rows sets the size of the cell block. A message cut before its rows reads as
    // 0 rows and is refused here too.
    if (page.rows < 1 || page.rows > kMaxRows) return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(page.rows) * kColumns * 2;
    const std::uint8_t* cells = r.Bytes(n);
    // The null test must come before the copy below.
    if (cells == nullptr || !r.Done()) return std::nullopt;
    page.cells.assign(cells, cells + n);
    return page;
}

std::vector<std::uint8_t> EncodeRefused(const Refused& refused) {
    Writer w(Type::kRefused);
    w.U8(static_cast<std::uint32_t>(refused.reason));
    w.U32(refused.door_uid);
    w.U8(refused.group_access ? 1 : 0);
    w.U32(refused.group);
    w.U32(refused.peer_uid);
    return w.Take();
}

std::optional<Refused> DecodeRefused(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size, Type::kRefused);
    Refused refused;
    // The byte is not checked against the known reasons, so code that switches on it must cope
    // with other values.
    refused.reason = static_cast<Refusal>(r.U8());
    refused.door_uid = r.U32();
    refused.group_access = r.U8() != 0;
    refused.group = r.U32();
    refused.peer_uid = r.U32();
    if (!r.Done()) return std::nullopt;
    return refused;
}

std::vector<std::uint8_t> EncodeEnded(std::string_view how) {
    Writer w(Type::kEnded);
    w.Text(how);
    return w.Take();
}

std::optional<std::string> DecodeEnded(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size, Type::kEnded);
    std::string text = r.Text();
    if (!r.Done()) return std::nullopt;
    return text;
}

std::vector<std::uint8_t> EncodeWatch() {
    // The type byte alone; DecodeFromWatcher accepts a watch request only at this size of 1.
    return Writer(Type::kWatch).Take();
}

std::vector<std::uint8_t> EncodeKeys(const std::vector<std::uint16_t>& words) {
    Writer w(Type::kKeys);
    // Words beyond the limit are dropped without notice, so a caller with more keys must split
    // them over several messages. Three keys make 8 bytes: type, count and three pairs.
    const std::size_t n = std::min(words.size(), kMaxKeysPerMessage);
    w.U8(static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) w.U16(words[i]);
    return w.Take();
}

std::optional<std::vector<std::uint16_t>> DecodeKeys(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size, Type::kKeys);
    const std::size_t n = r.U8();
    // Refuses an oversized count before the loop collects words; a count larger than the words
    // present is caught by Done().
    if (n > kMaxKeysPerMessage) return std::nullopt;
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < n; ++i) words.push_back(static_cast<std::uint16_t>(r.U16()));
    if (!r.Done()) return std::nullopt;
    return words;
}

// What cannot be used leaves kind at its default instead of reporting an error: unknown types,
// malformed keys, and keys from a watcher not yet attached.
FromWatcher DecodeFromWatcher(const std::uint8_t* data, std::size_t size, bool attached) {
    FromWatcher m;
    const auto type = TypeOf(data, size);
    if (type == Type::kWatch && size == 1) {
        m.kind = FromWatcher::Kind::kWatch;
    } else if (type == Type::kKeys && attached) {
        if (auto words = DecodeKeys(data, size)) {
            m.kind = FromWatcher::Kind::kKeys;
            m.keys = std::move(*words);
        }
    }
    return m;
}

std::optional<Type> TypeOf(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return std::nullopt;
    // The byte is cast unchecked, so the result may match no named Type; callers compare it with
    // the types they handle.
    return static_cast<Type>(data[0]);
}

}  // namespace console::protocol
