// What counts as a change of a tag, for every output that writes only changes (poll --on-change
// and --deadband, the gateway's tag topics): its value or its quality changed, an analog value
// by more than the deadband, or the maximum interval has passed. Pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvelhost {

struct Sample {
    bool known = false;  // a value has come at least once
    double value = 0;
    bool good = false;
    std::chrono::steady_clock::time_point at{};
};

struct ChangeRule {
    bool digital = false;
    double deadband = 0;                       // analog: a move up to this is no change
    std::chrono::milliseconds maxInterval{0};  // 0: unchanged values are never repeated
};

// `last` is what the topic got last (nothing before the first message).
bool IsChange(const std::optional<Sample>& last, const Sample& next, const ChangeRule& rule);

}  // namespace korvelhost
