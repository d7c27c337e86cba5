/*
 * Shortening operations that clamp: a start past the end yields an empty text, not substr's
 * exception.
 */
#include "platform/dos/text.h"

namespace dos {

Text Text::Sub(std::size_t pos, std::size_t count) const {
    if (pos >= bytes_.size()) return Text();
    return Text(std::string_view(bytes_).substr(pos, count));
}

void Text::Truncate(std::size_t length) {
    if (length < bytes_.size()) bytes_.resize(length);
}

}  // namespace dos
