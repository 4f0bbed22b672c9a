/*
 * Checks how a reload is planned from the configuration and the tag file texts before and after a
 * change. Each case edits a copy of one running setup of three channels. The plan must sort the
 * channels into keep, restart, start and stop, flag a broker or HTTP change, and list the changes
 * it refuses. Channels are matched by name, so a new name means another channel even when all else
 * is equal.
 */
#include "gateway/reload_plan.h"

#include <gtest/gtest.h>

namespace korvelgw {
namespace {

using Names = std::vector<std::string>;

// The port follows from the name's length in bytes: press gives 9005, oven 9004, and 压机2, two
// three-byte characters and a digit, 9007. Names of equal length get the same device, as press and
// dryer do.
ChannelConfig Channel(const std::string& name) {
    ChannelConfig channel;
    channel.name = name;
    channel.device = "tcp:127.0.0.1:" + std::to_string(9000 + name.size());
    channel.tagsFile = "/etc/korvel/" + name + ".csv";
    return channel;
}

// Returns a new object on each call, so a case that edits its copy leaves the setup it is compared
// with as it was.
GatewayConfig Running() {
    GatewayConfig config;
    config.broker.url = "mqtt://127.0.0.1:1883";
    config.broker.clientId = "gw";
    config.broker.topicPrefix = "plant";
    config.channels = {Channel("press"), Channel("oven"), Channel("压机2")};
    // Filled by position, so this line depends on the order of the fields in the struct.
    config.sparkplug = {true, "plant", "line1", "", "gw-sparkplug", 2000};
    return config;
}

// Tag file text by channel name, not by path. A file edited in place leaves the configuration
// equal, and the change shows only in this map.
const std::map<std::string, std::string> kTags = {
    {"press", "a,D100"}, {"oven", "b,D200"}, {"压机2", "c,DT1"}};

// The edit a case makes and the plan expected for it. The trailing fields default to no broker
// change, no HTTP change and nothing refused, so a case spells them out only as far as the last
// one that differs.
struct PlanCase {
    const char* name;
    std::function<void(GatewayConfig&, std::map<std::string, std::string>&)> edit;
    Names keep, restart, start, stop;
    bool broker = false, http = false;
    size_t refused = 0;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// PlanCase; without it a case would be printed as raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, ChangesOnlyWhatChanged) {
    GatewayConfig after = Running();
    auto tags = kTags;
    GetParam().edit(after, tags);
    ReloadPlan plan = PlanReload(Running(), after, kTags, tags);
    // Vectors compare element by element, so the order of the names is part of what is expected.
    EXPECT_EQ(plan.keep, GetParam().keep);
    EXPECT_EQ(plan.restart, GetParam().restart);
    EXPECT_EQ(plan.start, GetParam().start);
    EXPECT_EQ(plan.stop, GetParam().stop);
    EXPECT_EQ(plan.broker, GetParam().broker);
    EXPECT_EQ(plan.http, GetParam().http);
    // Only the number of refusals is checked, not their wording.
    EXPECT_EQ(plan.refused.size(), GetParam().refused);
}

const Names kAll = {"press", "oven", "压机2"};

// A change to a channel's device, settings, time-out, tag text, writable list or deadband restarts
// that channel alone, while broker changes leave the channels running. A refusal and the broker
// flag are independent: qos and the topic prefix bring both, the Sparkplug edge node id only a
// refusal, and the Sparkplug client id only the flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, Plan,
    testing::Values(
        PlanCase{"nothing", [](auto&, auto&) {}, kAll, {}, {}, {}},
        PlanCase{"moved_in_the_file_only",
                 [](GatewayConfig& c, auto&) {
                     // The kept names are expected in the new file's order: 压机2, oven, press.
                     std::swap(c.channels[0], c.channels[2]);
                     // Where a channel stands in the file is no part of its settings, so a shifted
                     // line number must not restart it.
                     for (auto& channel : c.channels) channel.line += 10;
                 },
                 {"压机2", "oven", "press"},
                 {},
                 {},
                 {}},
        PlanCase{"device",
                 [](GatewayConfig& c, auto&) { c.channels[1].device = "/dev/ttyUSB0"; },
                 {"press", "压机2"},
                 {"oven"},
                 {},
                 {}},
        PlanCase{"settings",
                 [](GatewayConfig& c, auto&) { c.channels[0].settings = "1 19200 1 8 0 1"; },
                 {"oven", "压机2"},
                 {"press"},
                 {},
                 {}},
        PlanCase{"timeout",
                 [](GatewayConfig& c, auto&) { c.channels[0].timeoutMs = 800; },
                 {"oven", "压机2"},
                 {"press"},
                 {},
                 {}},
        PlanCase{"tag_file_edited_in_place",
                 [](auto&, std::map<std::string, std::string>& tags) { tags["压机2"] = "c,DT2"; },
                 {"press", "oven"},
                 {"压机2"},
                 {},
                 {}},
        PlanCase{"writable",
                 [](GatewayConfig& c, auto&) { c.channels[2].writable = {"c"}; },
                 {"press", "oven"},
                 {"压机2"},
                 {},
                 {}},
        PlanCase{"deadband",
                 [](GatewayConfig& c, auto&) { c.channels[1].deadband = 0.5; },
                 {"press", "压机2"},
                 {"oven"},
                 {},
                 {}},
        PlanCase{"added_and_removed",
                 [](GatewayConfig& c, std::map<std::string, std::string>& tags) {
                     // Index 1 is oven, so press and 压机2 stay and dryer joins at the end; the tag
                     // map is changed to match.
                     c.channels.erase(c.channels.begin() + 1);
                     c.channels.push_back(Channel("dryer"));
                     tags.erase("oven");
                     tags["dryer"] = "d,D1";
                 },
                 {"press", "压机2"},
                 {},
                 {"dryer"},
                 {"oven"}},
        PlanCase{"renamed_is_a_stop_and_a_start",
                 [](GatewayConfig& c, std::map<std::string, std::string>& tags) {
                     c.channels[0].name = "press1";
                     // The entry for press stays in the map, yet press is expected to stop: the
                     // list of channels decides, not the tag map.
                     tags["press1"] = tags["press"];
                 },
                 {"oven", "压机2"},
                 {},
                 {"press1"},
                 {"press"}},
        PlanCase{"broker_password_file",
                 [](GatewayConfig& c, auto&) { c.broker.passwordFile = "/etc/korvel/pw2"; },
                 kAll,
                 {},
                 {},
                 {},
                 true},
        PlanCase{"http_listen",
                 [](GatewayConfig& c, auto&) {
                     c.http.listen = "127.0.0.1:9181";
                     c.http.port = 9181;
                 },
                 kAll,
                 {},
                 {},
                 {},
                 false,
                 true},
        PlanCase{"qos_needs_a_restart",
                 [](GatewayConfig& c, auto&) { c.broker.qos = 0; },
                 kAll,
                 {},
                 {},
                 {},
                 true,
                 false,
                 1},
        PlanCase{"topic_prefix_needs_a_restart",
                 [](GatewayConfig& c, auto&) { c.broker.topicPrefix = "plant2"; },
                 kAll,
                 {},
                 {},
                 {},
                 true,
                 false,
                 1},
        PlanCase{"publish_mode_and_spool_need_a_restart",
                 [](GatewayConfig& c, auto&) {
                     // Two settings change and two refusals are expected, so each is counted by
                     // itself.
                     c.publish.mode = PublishMode::kBoth;
                     c.publish.spoolDir = "/var/lib/korvel";
                 },
                 kAll,
                 {},
                 {},
                 {},
                 false,
                 false,
                 2},
        PlanCase{"sparkplug_node_needs_a_restart",
                 [](GatewayConfig& c, auto&) { c.sparkplug.edgeNodeId = "line2"; },
                 kAll,
                 {},
                 {},
                 {},
                 false,
                 false,
                 1},
        PlanCase{"sparkplug_client_id_reconnects",
                 [](GatewayConfig& c, auto&) { c.sparkplug.clientId = "gw2-sparkplug"; },
                 kAll,
                 {},
                 {},
                 {},
                 true}));

}  // namespace
}  // namespace korvelgw
