// Topics and message bodies: what goes to the broker, built from values without any I/O.
//
//   P/status                    retained  {"state":"online",...}; the last will {"state":"offline"}
//   P/<channel>/status          retained  communication, counts, last failure
//   P/<channel>/<tag>           retained  {"value":..,"quality":"good"|"bad","ts":..,"address":..}
//   P/<channel>/batch                     {"seq":N,"ts":..,"values":{..},"errors":{..}}
//   P/<channel>/<tag>/set                 a write request (from the broker)
//   P/<channel>/<tag>/set/result          {"id":..,"status":"done"|"failed"|"refused","reason":..}
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostcore/iso_time.h"
#include "hostcore/value_text.h"
#include "hostcore/write_verdict.h"

namespace korvelgw {

using korvelhost::ValueJson;

using WallClock = std::chrono::system_clock;

// "2026-12-25T02:05:23.123Z", as the host's other outputs give it.
using korvelhost::IsoTime;
// ISO 8601 in UTC ("Z" or "+00:00"), with or without a fraction of a second; nothing otherwise.
std::optional<WallClock::time_point> ParseIsoTime(std::string_view text);

class Topics {
  public:
    explicit Topics(std::string prefix) : m_prefix(std::move(prefix)) {}
    std::string Status() const { return m_prefix + "/status"; }
    std::string ChannelStatus(const std::string& channel) const;
    std::string Tag(const std::string& channel, const std::string& tag) const;
    std::string Batch(const std::string& channel) const;
    std::string SetResult(const std::string& channel, const std::string& tag) const;
    // What the gateway subscribes to for write requests.
    std::string SetFilter() const { return m_prefix + "/+/+/set"; }
    // The channel and tag of a write request's topic, or nothing when it is none.
    std::optional<std::pair<std::string, std::string>> ParseSet(std::string_view topic) const;

  private:
    std::string m_prefix;
};

struct TagMessage {
    uint16_t kind = 0;
    bool known = false;
    double value = 0;
    bool good = false;
    WallClock::time_point ts{};
    std::string address;
    std::string tag;  // the name as written (its topic level may differ, see tag_topic.h)
};
std::string TagPayload(const TagMessage& message);

struct BatchMessage {
    uint64_t seq = 0;
    WallClock::time_point ts{};
    nlohmann::json values = nlohmann::json::object();  // tag -> value, in delivery order
    std::map<std::string, uint64_t> errors;            // failure -> times in this scan
};
std::string BatchPayload(const BatchMessage& batch);

// How a write ended, as the core judges it.
using WriteStatus = korvelhost::WriteVerdict;
const char* WriteStatusName(WriteStatus status);
// `id` is null when the request carried none.
std::string ResultPayload(const nlohmann::json& id, WriteStatus status, const std::string& reason);

// The gateway's status once it is gone: its last will and its clean stop.
std::string OfflinePayload();

// "good", "bad", "port_failed" for the driver's status reports; "unknown" before the first.
const char* CommunicationName(int code);

struct BatchFigures {
    uint64_t published = 0, spooled = 0, limit = 0, overflow = 0, writeFailures = 0, damaged = 0;
};
// What P/status tells, while the gateway is online.
// The last reload's outcome, in P/status once there was one.
struct ReloadFigures {
    bool ok = true;
    WallClock::time_point ts{};
    std::string text;
};

struct StatusFigures {
    std::string clientId;
    WallClock::time_point ts{};
    uint64_t connections = 0;
    size_t channels = 0;
    uint64_t tagChanges = 0, tagsCoalesced = 0, tagsPublished = 0, tagsWaiting = 0;
    std::optional<BatchFigures> batch;  // with a spool only
    uint64_t rejected = 0, resultsDropped = 0;
    std::optional<ReloadFigures> reload;
};
std::string StatusPayload(const StatusFigures& figures);

// What P/<channel>/status tells.
struct ChannelFigures {
    int communication = 0;                       // the last status report; 0 before the first
    uint64_t good = 0, bad = 0, portFailed = 0;  // status reports
    uint64_t transactions = 0, failures = 0, values = 0;
    uint64_t writesDone = 0, writesFailed = 0, writesRefused = 0;
    std::string lastFailure;  // empty: none yet
    nlohmann::json station;   // the station's state (korvelhost::StationJson)
    WallClock::time_point ts{};
};
std::string ChannelStatusPayload(const ChannelFigures& figures);

}  // namespace korvelgw
