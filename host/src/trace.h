// The --trace switch: every frame sent and received, one line each, control characters visible.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/src/port.h"
#include "mewtocol/exchange.h"

namespace korvelhost {

// Frames are shown as mewtocol::FormatFrameText shows them: control characters visible.
using mewtocol::FormatFrameText;

using TraceSink = std::function<void(const std::string& line)>;

// Passes everything through to `inner` and reports each write ("> ...") and each non-empty read
// ("< ...") to the sink, after `prefix`.
class TracingPort final : public Port {
  public:
    TracingPort(std::unique_ptr<Port> inner, TraceSink sink, std::string prefix = {});

    size_t Available() override { return m_inner->Available(); }
    size_t Read(char* buffer, size_t capacity) override;
    bool Write(const char* buffer, size_t length) override;
    std::string Describe() const override { return m_inner->Describe(); }

  private:
    std::unique_ptr<Port> m_inner;
    TraceSink m_sink;
    std::string m_prefix;
};

}  // namespace korvelhost
