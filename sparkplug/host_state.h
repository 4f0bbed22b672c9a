// The primary host's state (spBv1.0/STATE/<host>: {"online":true|false,"timestamp":ms}) and
// what it means for the node: the newest statement wins, an older one is ignored. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sparkplug {

struct HostState {
    bool online = false;
    uint64_t timestamp = 0;
};
// Nothing when the payload is not that JSON object.
std::optional<HostState> ParseHostState(std::string_view payload);

class HostWatch {
  public:
    enum class Verdict { kIgnored, kOnline, kOffline };
    // Online counts when not older than every state seen; offline when not older than the last
    // online one.
    Verdict See(const HostState& state);
    bool Online() const { return m_online; }

  private:
    bool m_online = false;
    std::optional<uint64_t> m_newest, m_lastOnline;
};

}  // namespace sparkplug
