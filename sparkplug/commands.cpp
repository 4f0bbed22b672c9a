/*
 * Turns command payloads into a rebirth request or a list of writes, and keeps a reason for what
 * it turns down. Both decoders pass the bytes through DecodeCommand and stop with its problem text
 * if there is no payload. Device metrics are then matched by Find, checked against the announced
 * type, and held back until the whole payload has been counted for repeats.
 */
#include "sparkplug/commands.h"

#include <cmath>
#include <map>

namespace sparkplug {
namespace {

Decoded DecodeCommand(std::string_view bytes) {
    // Checked before parsing, so an oversized payload never reaches Decode; exactly 65536 bytes
    // still pass.
    if (bytes.size() > kMaxCommandPayload) {
        Decoded out;
        out.problem = "the command is too large (" + std::to_string(bytes.size()) +
                      " bytes, at most " + std::to_string(kMaxCommandPayload) + ")";
        return out;
    }
    return Decode(bytes);
}

std::string Named(const Metric& m) {
    if (m.name) return *m.name;
    if (m.alias) return "alias " + std::to_string(*m.alias);
    return "a metric without name or alias";
}

// The metric a command means, or the reason it names none.
std::optional<size_t> Find(const Metric& m, const std::vector<MetricRef>& metrics,
                           std::string& reason) {
    std::optional<size_t> byAlias, byName;
    for (size_t i = 0; i < metrics.size(); ++i) {
        if (m.alias && metrics[i].alias == *m.alias) byAlias = i;
        if (m.name && metrics[i].name == *m.name) byName = i;
    }
    // An unknown alias is refused even if the name would match. With a known alias, a name that
    // matches nothing also differs from byAlias and is refused below.
    if (m.alias && !byAlias) {
        reason = "no metric of this device has alias " + std::to_string(*m.alias);
        return std::nullopt;
    }
    if (m.alias && m.name && byName != byAlias) {
        reason = "the name and the alias name different metrics";
        return std::nullopt;
    }
    if (byAlias) return byAlias;
    // `reason` stays empty when a metric is found; DecodeDeviceCommand relies on that.
    if (!byName) reason = m.name ? "no metric of this device has this name" : "no name or alias";
    return byName;
}

}  // namespace

NodeCommand DecodeNodeCommand(std::string_view bytes) {
    NodeCommand out;
    Decoded decoded = DecodeCommand(bytes);
    if (!decoded.payload) {
        out.problem = decoded.problem;
        return out;
    }
    for (const Metric& m : decoded.payload->metrics) {
        const bool* yes = std::get_if<bool>(&m.value);
        if (m.name && *m.name == kRebirthMetric && !m.isNull && yes) {
            // Once true it stays true, whatever a later entry says. A null or non-boolean rebirth
            // metric lands in `ignored`.
            out.rebirth = out.rebirth || *yes;
        } else {
            out.ignored.push_back(Named(m));
        }
    }
    return out;
}

DeviceCommand DecodeDeviceCommand(std::string_view bytes, const std::vector<MetricRef>& metrics) {
    DeviceCommand out;
    Decoded decoded = DecodeCommand(bytes);
    if (!decoded.payload) {
        out.problem = decoded.problem;
        return out;
    }
    std::map<size_t, int> times;
    std::vector<std::pair<std::string, WriteCommand>> taken;
    for (const Metric& m : decoded.payload->metrics) {
        std::string reason;
        std::optional<size_t> index = Find(m, metrics, reason);
        std::optional<double> number;
        if (index) {
            const MetricRef& ref = metrics[*index];
            // Counted before the value is checked: if a metric comes once with a bad value and
            // once with a good one, the count is 2 and the good one is refused too.
            ++times[*index];
            number = NumberOf(ref.type, m.value);
            if (m.datatype && *m.datatype != ref.type) {
                reason = std::string("the command gives datatype ") + DataTypeName(*m.datatype) +
                         ", the metric is " + DataTypeName(ref.type);
            } else if (m.isNull || std::holds_alternative<std::monostate>(m.value)) {
                reason = "the command carries no value";
            } else if (!number) {
                reason = std::string("the value is no ") + DataTypeName(ref.type);
            } else if (!std::isfinite(*number)) {
                reason = "the value is not a finite number";
            }
        }
        if (!reason.empty()) {
            out.refused.push_back({Named(m), reason});
        } else {
            // An empty reason guarantees that both index and number are set.
            taken.push_back({Named(m), {*index, *number}});
        }
    }
    for (auto& [name, write] : taken) {
        if (times[write.metric] > 1) {
            out.refused.push_back({name, "the command names this metric more than once"});
        } else {
            out.writes.push_back(write);
        }
    }
    return out;
}

}  // namespace sparkplug
