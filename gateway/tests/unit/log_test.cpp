/*
 * Pins the exact text of LogLine with a fixed time, so the result depends neither on the clock nor
 * on the time zone.
 */
#include "gateway/log.h"

#include <gtest/gtest.h>

namespace korvelgw {
namespace {

TEST(GatewayLog, OneLineWithTheTimeAndTheLevelAndJournaldsPriority) {
    const WallClock::time_point at =
        WallClock::time_point(std::chrono::milliseconds(1'798'164'323'123));  // 2026-12-25
    EXPECT_EQ(LogLine(LogLevel::kWarning, "[压机] communication bad", at, false),
              "2026-12-25T02:05:23.123Z warning: [压机] communication bad");
    // Line breaks become spaces, even a trailing \r, so one message stays one journal entry under
    // its <3> prefix.
    EXPECT_EQ(LogLine(LogLevel::kError, "spool: full\nsecond line\r", at, true),
              "<3>2026-12-25T02:05:23.123Z error: spool: full second line ");
    EXPECT_EQ(LogLine(LogLevel::kInfo, "gateway: stopped", at, true),
              "<6>2026-12-25T02:05:23.123Z info: gateway: stopped");
    EXPECT_EQ(LogLine(LogLevel::kWarning, "x", at, true).substr(0, 3), "<4>");
}

}  // namespace
}  // namespace korvelgw
