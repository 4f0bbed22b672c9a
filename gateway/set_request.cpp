/*
 * Turns a write request as it came from the broker into an accepted value or a text saying why
 * not. VetSetRequest leads: it has ParseSetPayload read the message, checks the tag, the retained
 * flag, the age and the write rules, and last enters the id in the caller's IdMemory. That memory
 * is the state that outlives a call; it takes no lock, so its users must not touch it from two
 * threads at once.
 */
#include "gateway/set_request.h"

#include <algorithm>
#include <cmath>

namespace korvelgw {
namespace {

// The value of a bare payload or of "value"; the refusal when it is none.
std::optional<double> ValueOf(const nlohmann::json& value, bool digital, std::string& refusal) {
    if (value.is_boolean()) {
        if (!digital) {
            refusal = "the value must be a number for an analog tag";
            return std::nullopt;
        }
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (!value.is_number()) {
        refusal = std::string("the value must be a number") + (digital ? " or true/false" : "") +
                  ", not " + value.type_name();
        return std::nullopt;
    }
    double number = value.get<double>();
    if (!std::isfinite(number)) {
        refusal = "the value is not a finite number";
        return std::nullopt;
    }
    // Compared as doubles, so 1 and 1.0 both pass while 0.5 or 2 is refused.
    if (digital && number != 0 && number != 1) {
        refusal = "a digital tag takes 0, 1, true or false";
        return std::nullopt;
    }
    return number;
}

// A string that does not parse, a fraction such as 1.5 and a negative number all fall through to
// the one refusal at the end.
std::optional<WallClock::time_point> TimeOf(const nlohmann::json& ts, std::string& refusal) {
    if (ts.is_string()) {
        if (auto when = ParseIsoTime(ts.get<std::string>())) return when;
    } else if (ts.is_number_integer() || ts.is_number_unsigned()) {
        double ms = ts.get<double>();
        // Up to the year 2200: beyond it the clock's nanoseconds would overflow.
        if (ms >= 0 && ms < 7.25e12) {
            // The largest value let through, just under 7.25e12 ms, is about 7.25e18 ns, below the
            // signed 64-bit limit of about 9.22e18.
            return WallClock::time_point(std::chrono::milliseconds(static_cast<int64_t>(ms)));
        }
    }
    refusal = "ts must be ISO 8601 UTC (\"2026-01-02T03:04:05Z\") or epoch milliseconds";
    return std::nullopt;
}

}  // namespace

// The request is filled in only as the last step of either path, so a result without one carries a
// refusal.
SetParse ParseSetPayload(std::string_view payload, bool digital) {
    SetParse out;
    if (payload.size() > kMaxSetPayload) {
        out.refusal = "the payload is too large (" + std::to_string(payload.size()) +
                      " bytes, at most " + std::to_string(kMaxSetPayload) + ")";
        return out;
    }
    // The final false turns parse exceptions off: malformed input comes back as a discarded value
    // instead.
    nlohmann::json body = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (body.is_discarded()) {
        out.refusal = "the payload is not JSON: send a bare value or {\"value\":...}";
        return out;
    }
    SetRequest request;
    if (!body.is_object()) {
        auto value = ValueOf(body, digital, out.refusal);
        if (!value) return out;
        request.value = *value;
        out.request = request;
        return out;
    }
    // Read before the other keys, so that a refusal for one of them can still carry the id back to
    // the sender.
    if (auto id = body.find("id"); id != body.end()) {
        if (!id->is_string() || id->get<std::string>().empty() ||
            id->get<std::string>().size() > 128) {
            out.refusal = "id must be a string of 1 to 128 characters";
            return out;
        }
        out.id = *id;
        request.id = *id;
    }
    // A misspelt key must not pass unnoticed: with "tss" for "ts" the request would go on without
    // its age check.
    for (const auto& [key, item] : body.items()) {
        if (key != "value" && key != "id" && key != "ts") {
            out.refusal = "unknown key \"" + key + "\" (expected value, id, ts)";
            return out;
        }
    }
    auto value = body.find("value");
    if (value == body.end()) {
        out.refusal = "the request has no \"value\"";
        return out;
    }
    auto number = ValueOf(*value, digital, out.refusal);
    if (!number) return out;
    request.value = *number;
    if (auto ts = body.find("ts"); ts != body.end()) {
        request.ts = TimeOf(*ts, out.refusal);
        if (!request.ts) return out;
    }
    out.request = request;
    return out;
}

bool IdMemory::Remember(const std::string& key) {
    if (!m_known.emplace(key, true).second) return false;
    m_order.push_back(key);
    if (changed) changed(key, true);
    if (m_order.size() > m_capacity) {
        // The map entry goes first, while front() still names the oldest key.
        m_known.erase(m_order.front());
        m_order.pop_front();
    }
    return true;
}

// Both containers hold the same keys, each once, so the search below finds its key; erasing at
// end() would be undefined.
void IdMemory::Forget(const std::string& key) {
    if (m_known.erase(key) == 0) return;
    m_order.erase(std::find(m_order.begin(), m_order.end(), key));
    if (changed) changed(key, false);
}

std::string IdKey(const SetMessage& message, const std::string& id) {
    return message.key + "\n" + id;
}

std::optional<std::string> WriteRuleProblem(const WriteTarget& target, double value) {
    if (!target.writable) return "the tag is not writable (not in the channel's writable list)";
    if (target.digital && value != 0 && value != 1)
        return "a digital tag takes 0, 1, true or false";
    // An empty rangeProblem means no range check; calling it would throw.
    if (!target.digital && target.rangeProblem) {
        if (auto problem = target.rangeProblem(value)) return "the value " + *problem;
    }
    return std::nullopt;
}

Vetting VetSetRequest(const SetMessage& message, const WriteTarget* target,
                      WallClock::time_point now, std::chrono::milliseconds maxAge, IdMemory& ids) {
    Vetting out;
    auto refuse = [&](std::string reason) {
        out.reason = std::move(reason);
        return out;
    };
    // Parsed even for an unknown tag, to get the id for the answer; the tag and retained checks
    // still come before the parser's own refusal.
    SetParse parsed = ParseSetPayload(message.payload, target && target->digital);
    out.id = parsed.id;
    if (!target) return refuse("unknown tag: it is not in the channel's tag file");
    // A broker hands a retained message to each new subscription, so an old write would be
    // repeated after a reconnect.
    if (message.retained) {
        return refuse("retained message: a stored write request is never carried out");
    }
    if (!parsed.request) return refuse(parsed.refusal);
    const SetRequest& request = *parsed.request;
    if (request.ts) {
        auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - *request.ts);
        if (age > maxAge) {
            return refuse("too old: sent " + std::to_string(age.count()) + " ms ago, at most " +
                          std::to_string(maxAge.count()) + " ms");
        }
        // The same limit holds ahead of the clock: with maxAge 5000 ms, a ts 5000 ms in the future
        // passes and 5001 ms is refused.
        if (-age > maxAge) return refuse("ts lies in the future: check the sender's clock");
    }
    if (auto problem = WriteRuleProblem(*target, request.value)) return refuse(*problem);
    // Remember changes state, so it stays last: a request refused above can be corrected and sent
    // again under the same id. Requests without an id get no duplicate check.
    if (!request.id.is_null() && !ids.Remember(IdKey(message, request.id.get<std::string>()))) {
        return refuse("duplicate id: a request with this id was taken already");
    }
    out.accepted = request;
    return out;
}

}  // namespace korvelgw
