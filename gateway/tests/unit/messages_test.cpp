#include "gateway/messages.h"

#include <gtest/gtest.h>

namespace korvelgw {
namespace {

TEST(IsoTime, FormatsAndParsesUtcWithMilliseconds) {
    WallClock::time_point when{std::chrono::milliseconds(1798164323123)};
    EXPECT_EQ(IsoTime(when), "2026-12-25T02:05:23.123Z");
    EXPECT_EQ(ParseIsoTime("2026-12-25T02:05:23.123Z"), when);
    EXPECT_EQ(ParseIsoTime("2026-12-25T02:05:23.123+00:00"), when);
    EXPECT_EQ(ParseIsoTime("2026-12-25T02:05:23Z"), when - std::chrono::milliseconds(123));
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
    EXPECT_EQ(topics.SetResult("press", "a/b"), "plant/l1/press/a_b/set/result");
    EXPECT_EQ(topics.SetFilter(), "plant/l1/+/+/set");
    auto set = topics.ParseSet("plant/l1/press/sp/set");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->first, "press");
    EXPECT_EQ(set->second, "sp");
    for (const char* other :
         {"plant/l1/press/sp/set/result", "plant/l1/press/set", "plant/l2/press/sp/set",
          "plant/l1//sp/set", "plant/l1/press/sp/x/set"}) {
        EXPECT_FALSE(topics.ParseSet(other)) << other;
    }
}

TEST(Payloads, ValuesAsJsonByKind) {
    EXPECT_EQ(ValueJson(4, true, 1).dump(), "true");
    EXPECT_EQ(ValueJson(3, true, 1234).dump(), "1234");
    EXPECT_EQ(ValueJson(3, true, -0.5).dump(), "-0.5");
    EXPECT_EQ(ValueJson(3, false, 7).dump(), "null");
    EXPECT_EQ(ValueJson(3, true, std::nan("")).dump(), "null");
    TagMessage bad{3, true, 12, false, WallClock::time_point{}, "D:100:U16", "温度/1"};
    EXPECT_EQ(TagPayload(bad), R"({"address":"D:100:U16","quality":"bad","tag":"温度/1",)"
                               R"("ts":"1970-01-01T00:00:00.000Z","value":12})");
    EXPECT_EQ(ResultPayload("r1", WriteStatus::kRefused, "retained"),
              R"({"id":"r1","reason":"retained","status":"refused"})");
}

}  // namespace
}  // namespace korvelgw
