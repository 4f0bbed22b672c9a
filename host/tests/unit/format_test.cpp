// The summary of a poll run, as text and as a JSON line.
#include "host/src/format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvelhost {
namespace {

PollSummary TwoChannels() {
    PollSummary summary;
    ChannelSummary failing;
    failing.index = 1;
    failing.device = "sim /dev/pts/3";
    failing.opened = true;
    failing.steps = failing.transactions = failing.failures = 5;
    failing.failureReasons = {{{FailureKind::kNoReply, 0}, 3},
                              {{FailureKind::kControllerError, 61}, 2}};
    failing.reports = {{korvel::STATUS_COMM_BAD, 1}};
    TagValue refused;
    refused.name = "Pump";
    refused.address = "R:1000.0:BIT";
    refused.problem = TagProblem{{{FailureKind::kControllerError, 61}, {}}, "R1000"};
    TagValue silent;
    silent.name = "Level";
    silent.address = "D:0:U16";
    failing.withoutValue = {refused, silent};
    ChannelSummary closed;
    closed.index = 2;
    summary.channels = {failing, closed};
    summary.openWhileRunning = summary.openExpected = 1;
    return summary;
}

TEST(Summary, TextListsTheFailuresByReasonUnderTheirChannel) {
    PollSummary summary = TwoChannels();
    std::string text = SummaryText(summary);
    EXPECT_NE(text.find("  channel 1 sim /dev/pts/3: opened\n"
                        "    poll steps 5, transactions 5, failures 5, suspended 0\n"
                        "    failures by reason:\n"
                        "      3  no reply within the time-out\n"
                        "      2  controller error 61: data error"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    tags without a fresh value:\n"
                        "      Pump (R:1000.0:BIT): never got a value: refused by the controller: "
                        "error 61 (data error) at R1000; retried every 60 s\n"
                        "      Level (D:0:U16): never got a value\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  channel 2 (no port): did not open\n"
                        "    poll steps 0, transactions 0, failures 0, suspended 0\n"
                        "    status reports:"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
    summary.openAfterClose = 1;
    EXPECT_NE(SummaryText(summary).find("1 after close  <- wrong"), std::string::npos);
}

TEST(Summary, JsonCarriesEachReasonWithItsIdCodeTextAndCount) {
    auto j = nlohmann::json::parse(SummaryJson(TwoChannels()));
    EXPECT_EQ(j["type"], "summary");
    const auto& reasons = j["channels"][0]["failure_reasons"];
    ASSERT_EQ(reasons.size(), 2u) << reasons;
    EXPECT_EQ(reasons[0], nlohmann::json::parse(R"({"reason": "no_reply", "count": 3,
                                                    "text": "no reply within the time-out"})"));
    EXPECT_EQ(reasons[1]["reason"], "controller_error");
    EXPECT_EQ(reasons[1]["code"], 61);
    EXPECT_EQ(reasons[1]["count"], 2);
    EXPECT_EQ(j["channels"][1]["failure_reasons"], nlohmann::json::array());
    EXPECT_EQ(j["channels"][0]["status_reports"]["1"], 1);
    const auto& tags = j["channels"][0]["tags_without_value"];
    ASSERT_EQ(tags.size(), 2u) << tags;
    EXPECT_EQ(tags[0]["tag"], "Pump");
    EXPECT_EQ(tags[0]["reason"], "controller_error");
    EXPECT_EQ(tags[0]["code"], 61);
    EXPECT_EQ(tags[0]["where"], "R1000");
    EXPECT_EQ(tags[0]["never_got_value"], true);
    EXPECT_EQ(tags[1], nlohmann::json::parse(R"({"tag": "Level", "address": "D:0:U16",
                                                 "never_got_value": true,
                                                 "text": "never got a value"})"));
    EXPECT_EQ(j["open_count"]["while_running"], 1);
}

}  // namespace
}  // namespace korvelhost
