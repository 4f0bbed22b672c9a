/*
 * Turns a GatewayView into the bodies of the HTTP answers: metrics as text, and health, status and
 * tags as JSON. MetricsText has the gateway's families and then the channels' appended to one
 * string, where a Family writes its header on construction and its samples after that. The JSON
 * objects pass through Dump, which settles the handling of bad UTF-8 in one place. The functions
 * work on their arguments and constants alone, so several server threads can run them at once.
 */
#include "gateway/http/render.h"

#include <array>
#include <vector>

namespace korvelgw::http {
namespace {

using nlohmann::json;

// These must match the spelling of ChannelView::state: a state that is not in this list would show
// as 0 in all of the channel's samples.
constexpr std::array<const char*, 4> kStates = {"good", "bad", "port_failed", "unknown"};

std::string Dump(const json& body) {
    // Names and reasons come from users' files: text that is not UTF-8 is replaced, not thrown.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One metric family: its help and type once, then its samples.
class Family {
  public:
    // The header goes out here, so write a family's samples before constructing the next one on
    // the same string. The name is kept as a pointer and must outlive the object, as a string
    // literal does.
    Family(std::string& out, const char* name, const char* type, const char* help)
        : m_out(out), m_name(name) {
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }

    // `labels` as written between the braces ("channel=\"a\""), empty for none.
    void Sample(const std::string& labels, uint64_t value) {
        // With the label text channel="a" and the value 12 the line reads
        // korvel_gateway_values_total{channel="a"} 12; without labels the braces are left out too.
        m_out += m_name;
        if (!labels.empty()) {
            m_out += '{';
            m_out += labels;
            m_out += '}';
        }
        m_out += ' ';
        m_out += std::to_string(value);
        m_out += '\n';
    }

  private:
    std::string& m_out;
    const char* m_name;
};

std::string Label(const char* name, std::string_view value) {
    return std::string(name) + "=\"" + LabelValue(value) + "\"";
}

// The channels are walked once for each family, not once in all, because the text format wants the
// samples of a family to stand together under its header.
void ChannelMetrics(std::string& out, const GatewayView& view) {
    Family values(out, "korvel_gateway_values_total", "counter",
                  "Values the driver delivered, by channel.");
    for (const auto& c : view.channels) values.Sample(Label("channel", c.name), c.values);
    Family transactions(out, "korvel_gateway_transactions_total", "counter",
                        "Command and reply exchanges with the controller, by channel.");
    for (const auto& c : view.channels) {
        transactions.Sample(Label("channel", c.name), c.transactions);
    }
    Family failures(out, "korvel_gateway_failures_total", "counter",
                    "Failed exchanges, by channel and reason.");
    for (const auto& c : view.channels) {
        // Only reasons that the map holds get a sample, so a reason's series appears once the
        // channel has an entry for it.
        for (const auto& [reason, count] : c.failures) {
            failures.Sample(Label("channel", c.name) + "," + Label("reason", reason), count);
        }
    }
    Family state(out, "korvel_gateway_channel_state", "gauge",
                 "The channel's communication state: 1 for the state it is in.");
    for (const auto& c : view.channels) {
        // Each channel gets a sample for all four states, so a state it has left drops to 0
        // instead of vanishing. State "bad" gives 0, 1, 0, 0 in the order of kStates.
        for (const char* name : kStates) {
            state.Sample(Label("channel", c.name) + "," + Label("state", name),
                         uint64_t{c.state == name});
        }
    }
    bool stations = false;
    // One channel that reports the number is enough for the header. When none does, the family is
    // left out whole, so that no header stands without samples.
    for (const auto& c : view.channels) stations = stations || c.stationsSetAside.has_value();
    if (stations) {
        Family aside(out, "korvel_gateway_stations_set_aside", "gauge",
                     "Stations of the channel's line not polled for now.");
        for (const auto& c : view.channels) {
            if (c.stationsSetAside) aside.Sample(Label("channel", c.name), *c.stationsSetAside);
        }
    }
    Family writes(out, "korvel_gateway_writes_total", "counter",
                  "Write requests answered, by channel and status.");
    for (const auto& c : view.channels) {
        writes.Sample(Label("channel", c.name) + ",status=\"done\"", c.writesDone);
        writes.Sample(Label("channel", c.name) + ",status=\"failed\"", c.writesFailed);
        writes.Sample(Label("channel", c.name) + ",status=\"refused\"", c.writesRefused);
    }
}

// The families of one sample without labels.
struct Single {
    const char* name;
    const char* type;
    const char* help;
    uint64_t value;
};

void GatewayMetrics(std::string& out, const GatewayView& view) {
    Family build(out, "korvel_gateway_build_info", "gauge", "The gateway's version.");
    // The sample is a constant 1; the information is in the version label.
    build.Sample(Label("version", view.version), uint64_t{1});
    // The two flags, brokerConnected and reloadFailed, become 0 or 1 when they are stored as
    // uint64_t.
    std::vector<Single> singles = {
        {"korvel_gateway_broker_connected", "gauge", "1 while the broker has the connection.",
         view.brokerConnected},
        {"korvel_gateway_broker_connections_total", "counter", "Connections made to the broker.",
         view.brokerConnections},
        {"korvel_gateway_tag_messages_total", "counter", "Per-tag messages made (a change).",
         view.tagMessages},
        {"korvel_gateway_tag_messages_coalesced_total", "counter",
         "Per-tag messages replaced by a newer one before they went out.",
         view.tagMessagesCoalesced},
        {"korvel_gateway_reload_failed", "gauge",
         "1 when the last reload was refused and the configuration before it runs.",
         view.reloadFailed}};
    // Without a spool these four families are missing from the text, rather than reading 0 as an
    // empty spool would.
    if (view.spool) {
        singles.insert(
            singles.end(),
            {{"korvel_gateway_spool_messages", "gauge",
              "Batch messages in the spool, not yet acknowledged by the broker.",
              view.spool->messages},
             {"korvel_gateway_spool_bytes", "gauge", "Bytes of the batch messages in the spool.",
              view.spool->bytes},
             {"korvel_gateway_spool_limit_messages", "gauge",
              "Batch messages the spool keeps at most.", view.spool->limit},
             {"korvel_gateway_spool_overflow_total", "counter",
              "Batch messages not kept because the spool was full.", view.spool->overflow}});
    }
    for (const Single& single : singles) {
        // The temporary Family writes the header, then its one sample, and is gone at the end of
        // the statement, so the families cannot mix.
        Family(out, single.name, single.type, single.help).Sample("", single.value);
    }
}

json ChannelJson(const ChannelView& c) {
    // Fields with nothing to tell are null and not left out, so a client finds the same keys for
    // each channel. The failures map becomes an object of reason and count.
    return {{"name", c.name},
            {"device", c.device},
            {"state", c.state},
            {"values_per_second", c.valuesPerSecond},
            {"values", c.values},
            {"transactions", c.transactions},
            {"failures", c.failures},
            {"last_failure", c.lastFailure.empty() ? json(nullptr) : json(c.lastFailure)},
            {"writes",
             {{"done", c.writesDone}, {"failed", c.writesFailed}, {"refused", c.writesRefused}}},
            {"stations_set_aside", c.stationsSetAside ? json(*c.stationsSetAside) : json(nullptr)}};
}

}  // namespace

std::string LabelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each input character is looked at once, so the added backslashes are not escaped again:
        // the three characters a"b become the four characters a\"b.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string MetricsText(const GatewayView& view) {
    std::string out;
    // An estimate to save reallocations, not a limit: two channels reserve 2560 bytes, and the
    // string grows if it needs more.
    out.reserve(512 + view.channels.size() * 1024);
    GatewayMetrics(out, view);
    ChannelMetrics(out, view);
    return out;
}

// A channel that is still "unknown" counts as a problem like a failed one, so health is not good
// until each channel has reached "good". With no channels the broker alone decides.
Health HealthOf(const GatewayView& view) {
    json problems = json::array();
    if (!view.brokerConnected) {
        problems.push_back({{"what", "broker"}, {"url", view.brokerUrl}, {"state", "away"}});
    }
    for (const auto& c : view.channels) {
        if (c.state == "good") continue;
        problems.push_back(
            {{"what", "channel"},
             {"name", c.name},
             {"state", c.state},
             {"reason", c.lastFailure.empty() ? json(nullptr) : json(c.lastFailure)}});
    }
    Health health;
    health.good = problems.empty();
    health.body = Dump({{"status", health.good ? "good" : "bad"}, {"problems", problems}});
    return health;
}

std::string StatusJson(const GatewayView& view) {
    json channels = json::array();
    for (const auto& c : view.channels) channels.push_back(ChannelJson(c));
    json body = {{"version", view.version},
                 {"client_id", view.clientId},
                 {"broker", {{"url", view.brokerUrl}, {"connected", view.brokerConnected}}},
                 {"topic_prefix", view.topicPrefix},
                 {"started", view.started},
                 {"reload", view.reload.empty()
                                ? json(nullptr)
                                : json({{"text", view.reload}, {"failed", view.reloadFailed}})},
                 {"channels", channels}};
    // The "spool" key is present only when there is a spool, while "reload" above is null when
    // there is nothing to tell.
    if (view.spool) {
        body["spool"] = {{"messages", view.spool->messages},
                         {"bytes", view.spool->bytes},
                         {"limit", view.spool->limit},
                         {"overflow", view.spool->overflow}};
    }
    return Dump(body);
}

std::string TagsJson(const GatewayView& view) {
    // Tag by tag into one string: thousands of tags never stand as one JSON tree in memory.
    std::string out = "{\"tags\":[";
    out.reserve(64 + view.tags.size() * 160);
    for (const auto& t : view.tags) {
        // The string ends in '[' only before the first tag, and in the closing brace of an object
        // after that, so each later tag gets its comma. No tags give an empty array.
        if (out.back() != '[') out += ',';
        out += Dump({{"channel", t.channel},
                     {"name", t.name},
                     {"address", t.address},
                     {"value", t.value},
                     {"quality", t.good ? "good" : "bad"},
                     {"ts", t.ts.empty() ? json(nullptr) : json(t.ts)},
                     {"age_ms", t.ageMs ? json(*t.ageMs) : json(nullptr)},
                     {"reason", t.reason.empty() ? json(nullptr) : json(t.reason)}});
    }
    out += "]}";
    return out;
}

}  // namespace korvelgw::http
