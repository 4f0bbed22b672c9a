// Reply and command frames for tests, sealed with their check code and CR, computed apart from
// the driver's codec.
#pragma once

#include <cstdio>
#include <string>

namespace testing_support {

// `body` ("%01$RD3412") with its block check code and CR.
inline std::string WithBcc(const std::string& body) {
    unsigned bcc = 0;
    for (char c : body) bcc ^= static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "%02X\r", bcc);
    return body + tail;
}

}  // namespace testing_support
