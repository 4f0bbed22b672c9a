#include "host/src/trace.h"

#include <cstdio>
#include <utility>

namespace korvelhost {

std::string FormatFrameText(std::string_view bytes) {
    static constexpr const char* kNames[32] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    std::string out;
    out.reserve(bytes.size() + 8);
    for (char ch : bytes) {
        auto byte = static_cast<unsigned char>(ch);
        if (byte < 32) {
            out += '<';
            out += kNames[byte];
            out += '>';
        } else if (byte >= 0x7F || byte == '<') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", byte);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

TracingPort::TracingPort(std::unique_ptr<Port> inner, TraceSink sink, std::string prefix)
    : inner_(std::move(inner)), sink_(std::move(sink)), prefix_(std::move(prefix)) {}

size_t TracingPort::Read(char* buffer, size_t capacity) {
    size_t n = inner_->Read(buffer, capacity);
    if (n > 0) sink_(prefix_ + "< " + FormatFrameText(std::string_view(buffer, n)));
    return n;
}

bool TracingPort::Write(const char* buffer, size_t length) {
    sink_(prefix_ + "> " + FormatFrameText(std::string_view(buffer, length)));
    return inner_->Write(buffer, length);
}

}  // namespace korvelhost
