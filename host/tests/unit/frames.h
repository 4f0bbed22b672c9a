// Frames for the host's tests, sealed as a controller or the driver would send them.
#pragma once

#include <cstdio>
#include <string>

namespace korvelhost::frames {

// `body` ("%01$RD3412") with its block check code and CR.
inline std::string Sealed(const std::string& body) {
    unsigned bcc = 0;
    for (char c : body) bcc ^= static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "%02X\r", bcc);
    return body + tail;
}

}  // namespace korvelhost::frames
