/*
 * Parses host state messages strictly and orders them by timestamp, judging an online message
 * against the newest accepted one and an offline message against the last accepted online one.
 */
#include "sparkplug/host_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace sparkplug {

std::optional<HostState> ParseHostState(std::string_view payload) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object.
    nlohmann::json body = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!body.is_object()) return std::nullopt;
    auto online = body.find("online");
    auto timestamp = body.find("timestamp");
    if (online == body.end() || !online->is_boolean() || timestamp == body.end() ||
        !timestamp->is_number_unsigned()) {
        return std::nullopt;
    }
    return HostState{online->get<bool>(), timestamp->get<uint64_t>()};
}

HostWatch::Verdict HostWatch::See(const HostState& state) {
    if (state.online) {
        if (m_newest && state.timestamp < *m_newest) return Verdict::kIgnored;
        m_online = true;
        m_newest = m_lastOnline = state.timestamp;
        return Verdict::kOnline;
    }
    if (m_lastOnline && state.timestamp < *m_lastOnline) return Verdict::kIgnored;
    m_online = false;
    // After online 100 and offline 150, offline 110 is accepted but m_newest stays 150, so online
    // 120 is ignored.
    m_newest = std::max(m_newest.value_or(0), state.timestamp);
    return Verdict::kOffline;
}

}  // namespace sparkplug
