/*
 * Pins the text the gateway reads and writes: UTC time stamps, MQTT topic names and JSON payloads.
 * Payloads are built from plain structs and then either compared as a whole string or parsed back,
 * so that one field can be checked by itself. A value of a given kind has to come out the same
 * through the tag payload, the batch payload and the poll output, and one table drives all three.
 * The tests share no state, so they can run in any order.
 */
#include "gateway/messages.h"

#include <gtest/gtest.h>

#include <cmath>

#include "abi/host_interface.h"
#include "cli/format.h"

namespace korvelgw {
namespace {

TEST(IsoTime, FormatsAndParsesUtcWithMilliseconds) {
    WallClock::time_point when{std::chrono::milliseconds(1798164323123)};
    EXPECT_EQ(IsoTime(when), "2026-12-25T02:05:23.123Z");
    EXPECT_EQ(ParseIsoTime("2026-12-25T02:05:23.123Z"), when);
    // A zero offset may be spelled Z or +00:00 and gives the same instant; an offset such as
    // +08:00 is not converted but turned away, as the list below shows.
    EXPECT_EQ(ParseIsoTime("2026-12-25T02:05:23.123+00:00"), when);
    // The fraction may be left out and then counts as zero, hence exactly 123 ms less than the
    // full stamp.
    EXPECT_EQ(ParseIsoTime("2026-12-25T02:05:23Z"), when - std::chrono::milliseconds(123));
    // Near misses: no time of day, no zone, month 13, a point with no digits after it, a letter in
    // the year. The year 1226 is well formed and still refused.
    for (const char* bad : {"", "2026-12-25", "2026-12-25T02:05:23", "2026-12-25T02:05:23+08:00",
                            "2026-13-25T02:05:23Z", "1226-12-25T02:00:04Z", "2026-12-25T02:05:23.Z",
                            "x026-12-25T02:05:23Z"}) {
        EXPECT_FALSE(ParseIsoTime(bad)) << bad;
    }
}

TEST(Topics, BuildsEveryTopicAndReadsOnlyWriteRequests) {
    Topics topics("plant/l1");
    EXPECT_EQ(topics.Status(), "plant/l1/status");
    EXPECT_EQ(topics.ChannelStatus("press"), "plant/l1/press/status");
    EXPECT_EQ(topics.Tag("press", "温度"), "plant/l1/press/温度");
    EXPECT_EQ(topics.Batch("press"), "plant/l1/press/batch");
    EXPECT_EQ(topics.SetResult("press", "sp"), "plant/l1/press/sp/set/result");
    // MQTT's own characters in a tag name stand as "_" in its topics.
    EXPECT_EQ(topics.Tag("press", "Motor/Speed+#"), "plant/l1/press/Motor_Speed__");
    // The characters /, + and # all become the same "_", so a tag's own name can't be worked out
    // from its topic.
    EXPECT_EQ(topics.SetResult("press", "a/b"), "plant/l1/press/a_b/set/result");
    // Each + matches exactly one topic level, so this catches write requests for any channel and
    // tag but not the longer .../set/result topics.
    EXPECT_EQ(topics.SetFilter(), "plant/l1/+/+/set");
    auto set = topics.ParseSet("plant/l1/press/sp/set");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->first, "press");
    EXPECT_EQ(set->second, "sp");
    // A write request is the prefix, one channel, one tag and a final "set". These fail by an
    // extra level, a missing tag, another prefix or an empty channel.
    for (const char* other :
         {"plant/l1/press/sp/set/result", "plant/l1/press/set", "plant/l2/press/sp/set",
          "plant/l1//sp/set", "plant/l1/press/sp/x/set"}) {
        EXPECT_FALSE(topics.ParseSet(other)) << other;
    }
}

// One rule for a value in JSON, whichever output writes it: the gateway's tag payload and
// batch, and poll --format json.
TEST(Payloads, AValueIsWrittenTheSameByEveryJsonOutput) {
    const uint16_t analog = korvel::KIND_ANALOG, digital = korvel::KIND_DIGITAL;
    // Digital values become JSON booleans; NaN and infinity become null because JSON has no number
    // for them.
    struct {
        uint16_t kind;
        double value;
        const char* json;
    } cases[] = {
        {digital, 1, "true"},
        {digital, 0, "false"},
        {analog, 65535, "65535"},  // an integer, not 65535.0
        {analog, -250, "-250"},
        {analog, 4294967295.0, "4294967295"},
        {analog, -0.5, "-0.5"},
        {analog, static_cast<double>(0.1f), "0.1"},  // a FLOAT, not 0.10000000149011612
        {analog, static_cast<double>(3.14159f), "3.14159"},
        {analog, static_cast<double>(1.0e-7f), "1e-07"},
        {analog, 0.1, "0.1"},
        {analog, std::nan(""), "null"},
        {analog, INFINITY, "null"},
    };
    for (const auto& c : cases) {
        TagMessage tag{c.kind, true, c.value, true, WallClock::time_point{}, "D:0:U16", "t"};
        // Parsing and dumping again keeps integers apart from floats: a payload with 65535.0 would
        // come back as 65535.0 and fail against 65535.
        EXPECT_EQ(nlohmann::json::parse(TagPayload(tag))["value"].dump(), c.json) << c.json;
        BatchMessage batch;
        batch.values["t"] = ValueJson(c.kind, true, c.value);
        EXPECT_EQ(nlohmann::json::parse(BatchPayload(batch))["values"]["t"].dump(), c.json);
        korvelhost::TagValue value;
        value.name = "t";
        value.kind = c.kind;
        value.known = true;
        value.value = c.value;
        const std::string line = korvelhost::JsonValueLine(1, value, korvelhost::Quality::kGood);
        EXPECT_EQ(nlohmann::json::parse(line)["value"].dump(), c.json) << "poll: " << c.json;
    }
    EXPECT_EQ(ValueJson(analog, false, 7).dump(), "null");  // never read
    // Bad quality does not hide the value: 12 is still written beside it. The payload also keeps
    // the slash in the tag name, unlike a topic.
    TagMessage bad{3, true, 12, false, WallClock::time_point{}, "D:100:U16", "温度/1"};
    EXPECT_EQ(TagPayload(bad), R"({"address":"D:100:U16","quality":"bad","tag":"温度/1",)"
                               R"("ts":"1970-01-01T00:00:00.000Z","value":12})");
    EXPECT_EQ(ResultPayload("r1", WriteStatus::kRefused, "retained"),
              R"({"id":"r1","reason":"retained","status":"refused"})");
}

// The status payloads as the README's topic table names their fields.
TEST(Payloads, StatusOfTheGatewayAndOfAChannel) {
    StatusFigures status;
    status.clientId = "gw1";
    status.connections = 2;
    status.channels = 1;
    status.tagChanges = 5;
    status.tagsWaiting = 1;
    auto online = nlohmann::json::parse(StatusPayload(status));
    EXPECT_EQ(online["state"], "online");
    EXPECT_EQ(online["tags"],
              nlohmann::json::parse(R"({"changes":5,"coalesced":0,"published":0,"waiting":1})"));
    EXPECT_FALSE(online.contains("batch"));  // no spool
    // Setting these figures is what makes the batch object appear; the fourth number, 1, is read
    // back as the overflow.
    status.batch = BatchFigures{3, 4, 100, 1, 0, 0};
    EXPECT_EQ(nlohmann::json::parse(StatusPayload(status))["batch"]["overflow"], 1);

    ChannelFigures channel;
    channel.communication = korvel::STATUS_PORT_FAILED;
    channel.portFailed = 2;
    channel.writesRefused = 1;
    auto line = nlohmann::json::parse(ChannelStatusPayload(channel));
    EXPECT_EQ(line["communication"], "port_failed");
    EXPECT_EQ(line["reports"]["port_failed"], 2);
    EXPECT_EQ(line["writes"]["refused"], 1);
    EXPECT_TRUE(line["last_failure"].is_null());
    channel.lastFailure = "no reply within the time-out";
    channel.communication = 0;
    line = nlohmann::json::parse(ChannelStatusPayload(channel));
    EXPECT_EQ(line["last_failure"], "no reply within the time-out");
    EXPECT_EQ(line["communication"], "unknown");
    EXPECT_EQ(OfflinePayload(), R"({"state":"offline"})");
}

}  // namespace
}  // namespace korvelgw
