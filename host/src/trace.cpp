/*
 * Wraps another port and reports its traffic to a sink as readable lines, leaving data and results
 * unchanged.
 */
#include "host/src/trace.h"

#include <utility>

namespace korvelhost {

TracingPort::TracingPort(std::unique_ptr<Port> inner, TraceSink sink, std::string prefix)
    : m_inner(std::move(inner)), m_sink(std::move(sink)), m_prefix(std::move(prefix)) {}

size_t TracingPort::Read(char* buffer, size_t capacity) {
    size_t n = m_inner->Read(buffer, capacity);
    if (n > 0) m_sink(m_prefix + "< " + FormatFrameText(std::string_view(buffer, n)));
    return n;
}

bool TracingPort::Write(const char* buffer, size_t length) {
    // Reported before sending, so a write that fails still shows in the trace.
    m_sink(m_prefix + "> " + FormatFrameText(std::string_view(buffer, length)));
    return m_inner->Write(buffer, length);
}

}  // namespace korvelhost
