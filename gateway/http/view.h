// What the gateway shows of itself over HTTP: a snapshot taken when a request comes, in plain
// values, so that the renderers are pure and the server knows nothing of channels or brokers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace korvelgw::http {

struct TagView {
    std::string channel;
    std::string name;
    std::string address;           // as the tag file wrote it
    nlohmann::json value;          // the gateway's own value rule; null when never read
    bool good = false;             // read, and fresh: no failure since and the line is good
    std::string ts;                // ISO time of the last value; empty when never read
    std::optional<int64_t> ageMs;  // since the last value
    std::string reason;            // why the tag is bad, in plain words; empty when good
};

struct ChannelView {
    std::string name;
    std::string device;
    std::string state = "unknown";  // "good", "bad", "port_failed", "unknown"
    double valuesPerSecond = 0;     // over the last few seconds
    uint64_t values = 0, transactions = 0;
    std::map<std::string, uint64_t> failures;  // stable reason id ("no_reply") -> times
    std::string lastFailure;                   // plain words; empty when none yet
    uint64_t writesDone = 0, writesFailed = 0, writesRefused = 0;
    // Stations of the line not polled for now, where the line reports it.
    std::optional<uint64_t> stationsSetAside;
};

struct SpoolView {
    uint64_t messages = 0;  // batch messages waiting for the broker's acknowledgement
    uint64_t bytes = 0;
    uint64_t limit = 0;
    uint64_t overflow = 0;  // batches not kept because the spool was full
};

struct GatewayView {
    std::string version;
    std::string clientId;
    std::string brokerUrl;
    std::string topicPrefix;
    bool brokerConnected = false;
    uint64_t brokerConnections = 0;
    std::string started;  // ISO time
    std::string reload;   // the last reload's outcome in plain words; empty: none yet
    bool reloadFailed = false;
    std::optional<SpoolView> spool;  // only with batch messages
    uint64_t tagMessages = 0, tagMessagesCoalesced = 0;
    std::vector<ChannelView> channels;
    std::vector<TagView> tags;  // filled only when asked for
};

// Takes the snapshot; called from the server's threads.
class ViewSource {
  public:
    virtual ~ViewSource() = default;
    virtual GatewayView View(bool withTags) const = 0;
};

}  // namespace korvelgw::http
