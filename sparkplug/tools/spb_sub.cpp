// korvel-spb-sub: a Sparkplug B subscriber that decodes every message with the schema (the
// generated classes, not the gateway's own decoder) and prints "subscribed" once every filter
// holds, then one line per message:
//   RETAIN<TAB>QOS<TAB>TOPIC<TAB>JSON
// where JSON is {"seq":..,"timestamp":..,"metrics":[{"name","alias","timestamp","datatype",
// "is_historical","is_null","value","properties"}]} with only the fields present, {"raw":".."}
// for the primary host's state, or {"undecodable":true} for bytes that are no payload.
//   korvel-spb-sub -p PORT [-h HOST] [-u USER] -t FILTER [-t FILTER...]
// The password, if any, comes from the variable KORVEL_SUB_PASSWORD.
#include <mosquitto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sparkplug/sparkplug_b.pb.h"

namespace {

using nlohmann::json;

template <typename Proto>
json ValueOf(const Proto& p) {
    if (p.has_int_value()) return p.int_value();
    if (p.has_long_value()) return p.long_value();
    if (p.has_float_value()) return p.float_value();
    if (p.has_double_value()) return p.double_value();
    if (p.has_boolean_value()) return p.boolean_value();
    if (p.has_string_value()) return p.string_value();
    return nullptr;
}

json MetricJson(const korvelspb::Metric& m) {
    json out = json::object();
    if (m.has_name()) out["name"] = m.name();
    if (m.has_alias()) out["alias"] = m.alias();
    if (m.has_timestamp()) out["timestamp"] = m.timestamp();
    if (m.has_datatype()) out["datatype"] = m.datatype();
    if (m.has_is_historical()) out["is_historical"] = m.is_historical();
    if (m.has_is_null()) out["is_null"] = m.is_null();
    if (m.value_case() != korvelspb::Metric::VALUE_NOT_SET) out["value"] = ValueOf(m);
    if (m.has_properties()) {
        json properties = json::object();
        for (int i = 0; i < m.properties().keys_size() && i < m.properties().values_size(); ++i) {
            properties[m.properties().keys(i)] = ValueOf(m.properties().values(i));
        }
        out["properties"] = properties;
    }
    return out;
}

json PayloadJson(const std::string& topic, const std::string& bytes) {
    if (topic.rfind("spBv1.0/STATE/", 0) == 0) return {{"raw", bytes}};
    korvelspb::Payload payload;
    if (!payload.ParseFromString(bytes)) return {{"undecodable", true}};
    json out = json::object();
    if (payload.has_timestamp()) out["timestamp"] = payload.timestamp();
    if (payload.has_seq()) out["seq"] = payload.seq();
    json metrics = json::array();
    for (const auto& m : payload.metrics()) metrics.push_back(MetricJson(m));
    out["metrics"] = metrics;
    return out;
}

void OnMessage(struct mosquitto*, void*, const struct mosquitto_message* message) {
    std::string bytes(static_cast<const char*>(message->payload),
                      static_cast<size_t>(message->payloadlen));
    std::string line =
        std::string(message->retain ? "1" : "0") + "\t" + std::to_string(message->qos) + "\t" +
        message->topic + "\t" +
        PayloadJson(message->topic, bytes).dump(-1, ' ', false, json::error_handler_t::replace);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::vector<std::string> g_filters;

void OnConnect(struct mosquitto* client, void*, int rc) {
    if (rc != 0) {
        std::fprintf(stderr, "korvel-spb-sub: refused: %s\n", mosquitto_connack_string(rc));
        std::exit(1);
    }
    for (const auto& filter : g_filters) mosquitto_subscribe(client, nullptr, filter.c_str(), 1);
}

// One line once every filter is acknowledged, so that a caller starts publishing only when
// nothing can be missed.
void OnSubscribe(struct mosquitto*, void*, int, int, const int*) {
    static size_t acknowledged = 0;
    if (++acknowledged == g_filters.size()) {
        std::printf("subscribed\n");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", user;
    int port = 1883;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "-h")
            host = argv[i + 1];
        else if (flag == "-p")
            port = std::atoi(argv[i + 1]);
        else if (flag == "-u")
            user = argv[i + 1];
        else if (flag == "-t")
            g_filters.push_back(argv[i + 1]);
        else {
            std::fprintf(stderr,
                         "usage: korvel-spb-sub -p PORT [-h HOST] [-u USER] -t FILTER...\n");
            return 2;
        }
    }
    if (g_filters.empty()) {
        std::fprintf(stderr, "korvel-spb-sub: give at least one -t FILTER\n");
        return 2;
    }
    mosquitto_lib_init();
    struct mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    const char* password = std::getenv("KORVEL_SUB_PASSWORD");
    if (!user.empty()) mosquitto_username_pw_set(client, user.c_str(), password);
    mosquitto_connect_callback_set(client, OnConnect);
    mosquitto_message_callback_set(client, OnMessage);
    mosquitto_subscribe_callback_set(client, OnSubscribe);
    if (mosquitto_connect(client, host.c_str(), port, 30) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "korvel-spb-sub: cannot connect to %s:%d\n", host.c_str(), port);
        return 1;
    }
    int rc = mosquitto_loop_forever(client, -1, 1);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return rc == MOSQ_ERR_SUCCESS ? 0 : 1;
}
