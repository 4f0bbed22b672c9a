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
    : m_inner(std::move(inner)), m_sink(std::move(sink)), m_prefix(std::move(prefix)) {}

size_t TracingPort::Read(char* buffer, size_t capacity) {
    size_t n = m_inner->Read(buffer, capacity);
    if (n > 0) m_sink(m_prefix + "< " + FormatFrameText(std::string_view(buffer, n)));
    return n;
}

bool TracingPort::Write(const char* buffer, size_t length) {
    m_sink(m_prefix + "> " + FormatFrameText(std::string_view(buffer, length)));
    return m_inner->Write(buffer, length);
}

}  // namespace korvelhost
