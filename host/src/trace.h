// The --trace switch: every frame sent and received, one line each, control characters visible.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/src/port.h"

namespace korvelhost {

// Printable ASCII as it is; control and 8-bit characters in angle brackets: <CR>, <LF>, <NUL>...
// or two hex digits (<1F>, <FF>). "<" itself is shown as <3C> so that the text stays unambiguous.
std::string FormatFrameText(std::string_view bytes);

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
    Port& Inner() noexcept { return *m_inner; }

  private:
    std::unique_ptr<Port> m_inner;
    TraceSink m_sink;
    std::string m_prefix;
};

}  // namespace korvelhost
