// Bytes on stderr as a person can read them: printable characters as they are, others as <XX>.
#pragma once

#include <cstdio>
#include <string_view>

namespace fuzzing {

inline void PutPrintable(std::string_view bytes) {
    for (const char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "<%02X>", static_cast<unsigned char>(c));
        }
    }
}

}  // namespace fuzzing
