#include "listing/listing_box.h"

#include <array>

#include "platform/dos/failure.h"

namespace listing {
namespace {

// One less than the 76 columns between the bars, so a full row still gets one space of padding.
constexpr std::size_t kRowWidth = 75;  // room for names in a row, each with its space
constexpr const char* kTitle = "Kelp Tide Brightlist Uploads";
constexpr const char* kLineEnd = "@X07";

dos::Text Dashes(std::size_t n) {
    return dos::Text(n, '-');
}

dos::Text Spaces(std::size_t n) {
    return dos::Text(n, ' ');
}

// Joins pieces into one text; what passes 255 characters is dropped.
template <typename... Pieces>
dos::Text Join(const Pieces&... pieces) {
    dos::Text out;
    (out.Append(std::string_view(pieces)), ...);
    return out;
}

dos::Text EmptyRow(const ListingConfig& c) {
    return Join(" ", c.Color1, "|", Spaces(76), "|", kLineEnd);
}

// The pieces of every name row, made once for a listing: the frame's left
// side, its right side with the line's end, and the runs of spaces that
// centre the names.
class RowFrame {
  public:
    explicit RowFrame(const ListingConfig& c)
        : left_(Join(" ", c.Color1, "|", c.Color3)), right_(Join(c.Color1, "|", kLineEnd)) {
        for (std::size_t n = 0; n < spaces_.size(); ++n) spaces_[n] = Spaces(n);
    }

    void Write(ListingSink& sink, const dos::Text& pending, RowForm form) const {
        const std::size_t length = pending.size();
        const std::size_t odd_first = (77 - length) / 2, odd_last = (76 - length) / 2;
        const std::size_t before = form == RowForm::kInScan ? odd_first : odd_last;
        const std::size_t after = form == RowForm::kInScan ? odd_last : odd_first;
        sink.WriteText(left_);
        if (before > 0) sink.WriteText(spaces_[before]);
        sink.WriteText(pending);
        if (after > 0) sink.WriteText(spaces_[after]);
        sink.WriteLine(right_);
    }

  private:
    dos::Text left_, right_;
    std::array<dos::Text, 39> spaces_;  // (77 - 0) / 2 at the most
};

// Collects the names of the selected conference into rows as the scan
// visits the entries.
class RowPacker : public UploadVisitor {
  public:
    RowPacker(ListingSink& sink, const ListingConfig& config, std::int16_t conference)
        : sink_(sink), frame_(config), conference_(conference) {}

    void Visit(const dos::Text& bare_name, std::int32_t conference) override {
        // The entry is the name and a space. Every visited entry may end the
        // row, even one of another conference.
        const std::size_t entry = bare_name.size() + 1;
        if (entry + pending_.size() > kRowWidth) {
            frame_.Write(sink_, pending_, RowForm::kInScan);
            pending_.Clear();
        }
        if (conference == static_cast<std::int32_t>(conference_)) {
            pending_.Append(bare_name);
            pending_.Append(' ');
            ++listed_;
        }
    }

    // The closing row of what is pending, if anything is.
    void Close() {
        if (!pending_.empty()) frame_.Write(sink_, pending_, RowForm::kClosing);
    }
    int listed() const { return listed_; }

  private:
    ListingSink& sink_;
    const RowFrame frame_;
    std::int16_t conference_;
    dos::Text pending_;
    int listed_ = 0;
};

}  // namespace

void TextFileSink::WriteText(const dos::Text& text) {
    dos::CheckIo(file_.Write(text), dos::Operation::kWrite, name_);
}

void TextFileSink::WriteLine(const dos::Text& text) {
    dos::CheckIo(file_.WriteLine(text), dos::Operation::kWrite, name_);
}

void WriteNameRow(ListingSink& sink, const ListingConfig& config, const dos::Text& pending,
                  RowForm form) {
    RowFrame(config).Write(sink, pending, form);
}

int WriteListingBox(ListingSink& sink, const ListingConfig& config, std::int16_t conference,
                    UploadLog& log) {
    OpenUploadLog(log, config.Path);
    const ListingConfig& c = config;

    sink.WriteLine(" ");
    sink.WriteLine(
        Join(" ", c.Color1, ".--[ ", c.Color2, kTitle, c.Color1, " ]", Dashes(42), ".", kLineEnd));
    sink.WriteLine(EmptyRow(c));

    RowPacker rows(sink, config, conference);
    ScanUploadLog(log, rows);
    rows.Close();
    if (rows.listed() == 0) {
        sink.WriteLine(Join(" ", c.Color1, "|", c.Color3, Spaces(32), "No uploads.", Spaces(33),
                            c.Color1, "|", kLineEnd));
    }

    sink.WriteLine(EmptyRow(c));
    sink.WriteLine(Join(" ", c.Color1, "`--[ ", c.Color2, "/X Version by Quill ", c.Color1, "]",
                        Dashes(24), "[ ", c.Color2, "S/X Version by MeLoKu", c.Color1, " ]--'",
                        kLineEnd));
    sink.WriteLine(" ");
    sink.WriteLine("\x01");
    return rows.listed();
}

}  // namespace listing
