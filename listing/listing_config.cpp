/*
 * Fills the listing's settings from its text file and words the notes for a missing file.
 * LoadListingConfig hands the result of ReadListingConfig to the DOS error check; the reader
 * passes each line to ApplyListingConfigLine, which changes the caller's config directly, so
 * defaults must be set beforehand.
 */
#include "listing/listing_config.h"

#include <filesystem>
#include <system_error>

#include "platform/dos/failure.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"

namespace listing {

bool ListingConfigExists() {
    return dos::FileExists(kListingConfigName);
}

std::string ConfigNotFoundNote() {
    // With an error code, a failed directory lookup selects the fallback wording instead of
    // throwing.
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return std::string(kListingConfigName) + " was looked for in " +
           (error ? std::string("the current directory")
                  : here.string() + " (the current directory)");
}

std::string LogoNotFoundNote(const dos::Text& logo) {
    return dos::LookedForNote("the logo", logo);
}

dos::Text FitText(const dos::Text& text, std::int16_t width, bool fill) {
    // Cast to size_t, a negative width would become huge and cut nothing.
    if (width < 0) return {};
    auto w = static_cast<std::size_t>(width);
    if (text.size() > w) return text.Sub(0, w);
    dos::Text out = text;
    if (fill && out.size() < w) out.Append(dos::Text(w - out.size(), ' '));
    return out;
}

void ApplyListingConfigLine(ListingConfig& config, const dos::Text& line) {
    if (line.empty() || line[0] != '*') return;
    // Padding makes short lines comparable: "*DEST" becomes "*DEST " and matches no keyword.
    const dos::Text head6 = FitText(line, 6, true);
    const dos::Text head8 = FitText(line, 8, true);
    if (head6 == "*PATH:" && line.size() > 6) config.Path = line.Sub(6);
    // A bare "*DEST:" has size 6, so Sub(6) clears the field.
    if (head6 == "*DEST:") config.Dest = line.Sub(6);
    if (head6 == "*LOGO:") config.Logo = line.Sub(6);
    if (head8 == "*COLOR1:") config.Color1 = line.Sub(8);
    if (head8 == "*COLOR2:") config.Color2 = line.Sub(8);
    if (head8 == "*COLOR3:") config.Color3 = line.Sub(8);
}

dos::IoResult ReadListingConfig(ListingConfig& config) {
    dos::TextReader file;
    if (const int e = file.Open(kListingConfigName)) return {e, dos::Operation::kOpen};
    while (!file.AtEnd()) {
        dos::Text line;
        if (const int e = file.ReadLine(line)) return {e, dos::Operation::kRead};
        ApplyListingConfigLine(config, line);
    }
    // A close error of 0 means the whole read succeeded.
    return {file.Close(), dos::Operation::kClose};
}

void LoadListingConfig(ListingConfig& config) {
    dos::CheckIo(ReadListingConfig(config), kListingConfigName);
}

}  // namespace listing
