#include "hostcore/trace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "hostcore/text.h"

namespace korvelhost {

TracingPort::TracingPort(std::unique_ptr<Port> inner, TraceSink sink, std::string prefix)
    : m_inner(std::move(inner)), m_sink(std::move(sink)), m_prefix(std::move(prefix)) {}

void TracingPort::Emit(const char* direction, std::string_view bytes) {
    m_sink(LocalTimeText(std::chrono::system_clock::now(), false) + " " + m_prefix + direction +
           " " + FormatFrameText(bytes));
}

size_t TracingPort::Read(char* buffer, size_t capacity) {
    size_t n = m_inner->Read(buffer, capacity);
    if (n > 0) Emit("<", std::string_view(buffer, n));
    return n;
}

bool TracingPort::Write(const char* buffer, size_t length) {
    Emit(">", std::string_view(buffer, length));
    return m_inner->Write(buffer, length);
}

TraceSink TraceFileSink(const std::string& path) {
    struct File {
        std::mutex mutex;
        std::FILE* file = nullptr;
        ~File() {
            if (file) std::fclose(file);
        }
    };
    auto shared = std::make_shared<File>();
    shared->file = std::fopen(path.c_str(), "a");
    if (!shared->file) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
    return [shared](const std::string& line) {
        std::lock_guard lock(shared->mutex);
        std::fputs((line + "\n").c_str(), shared->file);
        std::fflush(shared->file);
    };
}

}  // namespace korvelhost
