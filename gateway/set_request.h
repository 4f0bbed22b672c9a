// Write requests from the broker: the payload parser and the rules a request must pass before
// anything is handed to the driver. Pure: the message in, a request or the reason for refusing
// it out.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/messages.h"

namespace korvelgw {

inline constexpr size_t kMaxSetPayload = 1024;

struct SetRequest {
    double value = 0;
    nlohmann::json id;  // null when the request carried none
    std::optional<WallClock::time_point> ts;
};

struct SetParse {
    std::optional<SetRequest> request;  // empty: refused for `refusal`
    std::string refusal;
    nlohmann::json id;  // the request's id when it could be read, for the answer
};

// A bare value (a JSON number, or true/false for a digital tag) or an object
// {"value":..., "id":"...", "ts":"ISO 8601" or epoch milliseconds}. `digital` takes 0, 1, true
// and false only.
SetParse ParseSetPayload(std::string_view payload, bool digital);

// Ids of requests already taken, so that a request delivered twice (QoS 1 may) is not written
// twice. Bounded: the oldest are forgotten first.
class IdMemory {
  public:
    explicit IdMemory(size_t capacity = 4096) : m_capacity(capacity) {}
    // True when `key` was new, and is remembered from now on.
    bool Remember(const std::string& key);
    // A request taken and then not carried out after all may come again.
    void Forget(const std::string& key);
    // Told of every key remembered (true) or forgotten (false), to keep them across a restart.
    std::function<void(const std::string& key, bool remembered)> changed;

  private:
    size_t m_capacity;
    std::deque<std::string> m_order;
    std::map<std::string, bool> m_known;
};

// What the gateway knows of the tag a request names.
struct WriteTarget {
    bool writable = false;
    bool digital = false;
    // Why the value cannot be written to this tag as it stands, or nothing.
    std::function<std::optional<std::string>(double value)> rangeProblem;
};

struct SetMessage {
    std::string_view payload;
    bool retained = false;
    std::string key;  // channel and tag, to tell ids apart
};

struct Vetting {
    std::optional<SetRequest> accepted;  // empty: refused for `reason`
    std::string reason;
    nlohmann::json id;
};

// The rules a value to write passes whatever brought it (a set topic, a Sparkplug command): the
// tag writable, 0 or 1 for a digital tag, a value its data type takes. Why not, or nothing.
std::optional<std::string> WriteRuleProblem(const WriteTarget& target, double value);

// The key under which a request's id is remembered.
std::string IdKey(const SetMessage& message, const std::string& id);

// The rules, in this order: size, known tag, retained, payload, age, the write rules, id.
// `target` is null for an unknown tag. The id is remembered only when everything else passed.
Vetting VetSetRequest(const SetMessage& message, const WriteTarget* target,
                      WallClock::time_point now, std::chrono::milliseconds maxAge, IdMemory& ids);

}  // namespace korvelgw
