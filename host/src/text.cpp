/*
 * Normalises line ends and reads fixed-width character fields.
 */
#include "host/src/text.h"

#include <cstring>

namespace korvelhost {

std::string UnixLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the "\n" of a pair, so "\r\n" yields one line end, not two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view FieldText(const char* field, size_t size) noexcept {
    return std::string_view(field, ::strnlen(field, size));
}

}  // namespace korvelhost
