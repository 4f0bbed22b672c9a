// The --trace switch: every frame sent and received, one line each with the local time to the
// millisecond, control characters visible.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hostcore/port.h"
#include "mewtocol/exchange.h"

namespace korvelhost {

// Frames are shown as mewtocol::FormatFrameText shows them: control characters visible.
using mewtocol::FormatFrameText;

using TraceSink = std::function<void(const std::string& line)>;

// A sink that appends lines to `path`, shared by every channel; throws std::runtime_error
// ("PATH: cannot open: reason") when the file cannot be written.
TraceSink TraceFileSink(const std::string& path);

// Passes everything through to `inner` and reports each write ("HH:MM:SS.mmm > ...") and each
// non-empty read ("HH:MM:SS.mmm < ...") to the sink, after `prefix`.
class TracingPort final : public Port {
  public:
    TracingPort(std::unique_ptr<Port> inner, TraceSink sink, std::string prefix = {});

    size_t Available() override { return m_inner->Available(); }
    size_t Read(char* buffer, size_t capacity) override;
    bool Write(const char* buffer, size_t length) override;
    std::string Describe() const override { return m_inner->Describe(); }

  private:
    void Emit(const char* direction, std::string_view bytes);

    std::unique_ptr<Port> m_inner;
    TraceSink m_sink;
    std::string m_prefix;
};

}  // namespace korvelhost
