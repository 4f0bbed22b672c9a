// The summary of a poll run, as text and as a JSON line.
#include "cli/format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hostcore/text.h"

namespace korvelhost {
namespace {

// Both summary tests start from this data. Channel 1 opened and had nothing but failures, while
// channel 2 keeps its default values apart from the index, which shows how a channel that did not
// open is printed.
PollSummary TwoChannels() {
    PollSummary summary;
    ChannelSummary failing;
    failing.index = 1;
    failing.device = "sim /dev/pts/3";
    failing.opened = true;
    // Five failures match the reasons below, 3 without reply and 2 with error 61. Keep the sums
    // equal when changing either.
    failing.steps = failing.transactions = failing.failures = 5;
    failing.failureReasons = {{{FailureKind::kNoReply, 0}, 3},
                              {{FailureKind::kControllerError, 61}, 2}};
    failing.reports = {{korvel::STATUS_COMM_BAD, 1}};
    TagValue refused;
    refused.name = "Pump";
    refused.address = "R:1000.0:BIT";
    // Only this tag carries a problem, with the error and the place R1000. The other tag has none,
    // so its text must stop after "never got a value".
    refused.problem = TagProblem{{{FailureKind::kControllerError, 61}, {}}, "R1000"};
    TagValue silent;
    silent.name = "Level";
    silent.address = "D:0:U16";
    failing.withoutValue = {refused, silent};
    ChannelSummary closed;
    closed.index = 2;
    summary.channels = {failing, closed};
    // One channel of the two opened, so one open port is expected while running. Equal numbers
    // keep the "wrong" mark out of the text.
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
    // An empty device is printed as "(no port)". The status reports must follow the counts
    // directly, which proves that a channel without failures gets no empty "failures by reason"
    // heading.
    EXPECT_NE(text.find("  channel 2 (no port): did not open\n"
                        "    poll steps 0, transactions 0, failures 0, suspended 0\n"
                        "    status reports:"),
              std::string::npos)
        << text;
    // The mark must be absent while the open counts agree. One port still open after close must
    // then bring it out, so the same summary is changed and printed again.
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
    summary.openAfterClose = 1;
    EXPECT_NE(SummaryText(summary).find("1 after close  <- wrong"), std::string::npos);
}

TEST(Summary, JsonCarriesEachReasonWithItsIdCodeTextAndCount) {
    auto j = nlohmann::json::parse(SummaryJson(TwoChannels()));
    EXPECT_EQ(j["type"], "summary");
    const auto& reasons = j["channels"][0]["failure_reasons"];
    // The size is asserted before indexing, because operator[] of a const JSON array has no
    // defined result past the end. A short list must end the test here.
    ASSERT_EQ(reasons.size(), 2u) << reasons;
    // Comparing the whole object also proves what is absent: a missing reply has no "code" field,
    // while the controller error below has one.
    EXPECT_EQ(reasons[0], nlohmann::json::parse(R"({"reason": "no_reply", "count": 3,
                                                    "text": "no reply within the time-out"})"));
    EXPECT_EQ(reasons[1]["reason"], "controller_error");
    EXPECT_EQ(reasons[1]["code"], 61);
    EXPECT_EQ(reasons[1]["count"], 2);
    // A channel without failures gives an empty array, not a missing key. A missing key would read
    // as null here and fail the comparison.
    EXPECT_EQ(j["channels"][1]["failure_reasons"], nlohmann::json::array());
    // The reports form an object keyed by the status number. JSON keys are strings, hence "1" in
    // quotes; the value 1 is the count.
    EXPECT_EQ(j["channels"][0]["status_reports"]["1"], 1);
    const auto& tags = j["channels"][0]["tags_without_value"];
    ASSERT_EQ(tags.size(), 2u) << tags;
    EXPECT_EQ(tags[0]["tag"], "Pump");
    EXPECT_EQ(tags[0]["reason"], "controller_error");
    EXPECT_EQ(tags[0]["code"], 61);
    EXPECT_EQ(tags[0]["where"], "R1000");
    EXPECT_EQ(tags[0]["never_got_value"], true);
    // This is again a whole comparison: a tag without a problem must have no "reason", "code" or
    // "where".
    EXPECT_EQ(tags[1], nlohmann::json::parse(R"({"tag": "Level", "address": "D:0:U16",
                                                 "never_got_value": true,
                                                 "text": "never got a value"})"));
    EXPECT_EQ(j["open_count"]["while_running"], 1);
}

}  // namespace
}  // namespace korvelhost

namespace korvelhost {
namespace {

// The tags share one address on purpose, since `AddressColumn` finds the tag rows by searching for
// it. Only name and value differ.
ChannelView ViewOf(const std::vector<std::pair<std::string, double>>& tags) {
    ChannelView view;
    view.index = 1;
    view.device = "sim";
    for (const auto& [name, value] : tags) {
        TagValue v;
        v.name = name;
        v.address = "D:0:U16";
        v.kind = korvel::KIND_ANALOG;
        v.known = true;
        v.value = value;
        v.at = SteadyClock::now();
        view.values.push_back(v);
    }
    return view;
}

// Where the address column starts on each tag row, in terminal columns.
std::vector<size_t> AddressColumn(const std::vector<std::string>& lines) {
    std::vector<size_t> at;
    for (const auto& line : lines) {
        // `find` gives a byte offset, but a Chinese character takes three bytes in UTF-8 and two
        // columns on the terminal. Measuring the text before the address turns bytes into columns.
        // Lines without the address, such as the header, are skipped.
        size_t byte = line.find("D:0:U16");
        if (byte != std::string::npos) at.push_back(DisplayWidth(line.substr(0, byte)));
    }
    return at;
}

// The longest name has 7 characters of two columns each, so 14 columns, and the gap of two makes
// 16. Padding by bytes would count 21 for the same name and push the other rows out of line.
TEST(Table, ChineseNamesLineUpByDisplayWidth) {
    ChannelView view = ViewOf({{"温度传感器一号", 1}, {"Pump", 2}, {"流量", 3}});
    auto lines = TableLines({view}, SteadyClock::now(), std::chrono::seconds(5));
    EXPECT_EQ(AddressColumn(lines), (std::vector<size_t>{16, 16, 16})) << lines[0] << "\n"
                                                                       << lines[1] << "\n"
                                                                       << lines[2];
    EXPECT_EQ(DisplayWidth(lines[0].substr(0, lines[0].find("ADDRESS"))), 16u) << lines[0];
}

TEST(Table, TagsThatDoNotFitAreShownInPagesAndLinesAreCutToTheWidth) {
    std::vector<std::pair<std::string, double>> tags;
    for (int i = 0; i < 10; ++i) tags.emplace_back("tag" + std::to_string(i), i);
    ChannelView view = ViewOf(tags);
    view.lastFailure = "no reply within the time-out";
    view.lastFailureAt = SteadyClock::now();
    // Header, 4 tags, the page line, a blank line, the status line and the failure line.
    const ScreenSize screen{40, 9};
    auto first = TableLines({view}, SteadyClock::now(), std::chrono::seconds(5), screen, 0);
    ASSERT_EQ(first.size(), 9u);
    // `rfind` with position 0 tests only the start of the line. The space after the name makes
    // sure that the name ends there.
    EXPECT_EQ(first[1].rfind("tag0 ", 0), 0u) << first[1];
    EXPECT_EQ(first[4].rfind("tag3 ", 0), 0u) << first[4];
    EXPECT_EQ(first[5], "-- tags 1-4 of 10, page 1 of 3 --");
    EXPECT_EQ(first[8].rfind("  last failure 0 s ago: no reply", 0), 0u) << first[8];
    for (const auto& line : first) EXPECT_LE(DisplayWidth(line), 40u) << line;
    // Pages count from 0 and ten tags at four a page make three, so 5 lies beyond the end. It must
    // still give a page, here the third. Wrapping (5 mod 3 = 2) and stopping at the last page both
    // lead there, so this case does not tell the two apart.
    auto last = TableLines({view}, SteadyClock::now(), std::chrono::seconds(5), screen, 5);
    EXPECT_EQ(last[1].rfind("tag8 ", 0), 0u) << last[1];
    EXPECT_EQ(last[3], "-- tags 9-10 of 10, page 3 of 3 --");
    // Without a screen every tag shows and nothing is cut.
    auto all = TableLines({view}, SteadyClock::now(), std::chrono::seconds(5));
    // The header, ten tags, a blank line, the status line and the failure line. No page line is
    // added when there is no screen size.
    EXPECT_EQ(all.size(), 1u + 10 + 1 + 2);
}

TEST(RateWindow, CountsOnlyTheLastFewSeconds) {
    RateWindow window(std::chrono::seconds(5));
    const auto t0 = SteadyClock::now();
    // Without samples there is no rate at all, which is not the same as a rate of 0.
    EXPECT_FALSE(window.PerSecond());
    // 100 per second for 10 s, then nothing for 5 s: a run-long average would say 67/s.
    for (int s = 0; s <= 10; ++s) window.Add(t0 + std::chrono::seconds(s), 100u * s);
    // `Add` takes a running total, not an increase. At 10 s the window reaches back to 5 s: (1000
    // - 500) / 5 = 100.
    EXPECT_NEAR(*window.PerSecond(), 100, 1e-9);
    // The total stands still at 1000. At 15 s the window begins at 10 s, where the total was
    // already 1000, so the rate is 0 / 5.
    for (int s = 11; s <= 15; ++s) window.Add(t0 + std::chrono::seconds(s), 1000);
    EXPECT_NEAR(*window.PerSecond(), 0, 1e-9);
}

}  // namespace
}  // namespace korvelhost

namespace korvelhost {
namespace {

// Titles and cells belong together by position, so both lists need the same length and order.
TagEntry WithColumns(const std::string& name, std::vector<std::string> columns,
                     std::vector<std::string> values) {
    TagEntry tag(name, korvel::KIND_ANALOG, "D:0:U16");
    tag.extraColumns = std::move(columns);
    tag.extra = std::move(values);
    return tag;
}

TEST(ExtraColumns, FilesWithOtherColumnsShareOneSetEmptyWhereAFileLacksOne) {
    ExtraColumns extra;
    extra.Add(1, {WithColumns("温度", {"描述", "单位"}, {"出口", "℃"})});
    // Another file orders them otherwise, adds one and repeats one.
    extra.Add(2, {WithColumns("Level", {"note", "单位", "note"}, {"n1", "m", "n2"})});
    // Titles keep the order in which they first appear. The unit column is shared between the
    // files, but a title repeated inside one file gets a second column, so that neither cell is
    // lost.
    EXPECT_EQ(extra.Names(), (std::vector<std::string>{"描述", "单位", "note", "note"}));
    EXPECT_EQ(extra.Of(1, "温度"), (std::vector<std::string>{"出口", "℃", "", ""}));
    // Cells follow their title, not their position in the file: "n1" came first there and lands
    // third, and the column this file lacks stays empty.
    EXPECT_EQ(extra.Of(2, "Level"), (std::vector<std::string>{"", "m", "n1", "n2"}));
    // The same name on another channel is another tag; a tag never added has empty cells.
    EXPECT_EQ(extra.Of(2, "温度"), (std::vector<std::string>(4)));
    // With no files added the row has no cells at all, not one empty cell, so nothing is appended
    // to the output.
    EXPECT_EQ(ExtraColumns().Of(1, "温度"), std::vector<std::string>{});
}

TEST(ExtraColumns, FollowTheFixedOnesInCsvAndJson) {
    TagValue v;
    v.name = "温度";
    v.address = "D:0:U16";
    v.kind = korvel::KIND_ANALOG;
    v.known = true;
    v.value = 21;
    const std::vector<std::string> names = {"描述", "unit, SI", "note", "note"};
    const std::vector<std::string> cells = {"炉膛 \"上部\"", "℃", "", "b"};
    // A title with a comma must be quoted, or it would read as two columns.
    EXPECT_EQ(CsvHeader(names),
              "time,channel,tag,address,value,quality,描述,\"unit, SI\",note,note");
    std::string row = CsvValueRow(1, v, Quality::kGood, false, cells);
    // The time is cut off at the first comma because the test sets none. Quotes inside a cell are
    // doubled, and the empty cell remains as two commas in a row, which keeps the later cells
    // under their titles.
    EXPECT_EQ(row.substr(row.find(',')), ",1,温度,D:0:U16,21,good,\"炉膛 \"\"上部\"\"\",℃,,b");
    auto j = nlohmann::json::parse(JsonValueLine(1, v, Quality::kGood, names, cells));
    // Object keys have to differ, so the second "note" becomes "note 2". An empty cell keeps its
    // key.
    EXPECT_EQ(j["columns"], nlohmann::json::parse(R"({"描述": "炉膛 \"上部\"", "unit, SI": "℃",
                                                     "note": "", "note 2": "b"})"));
    // Files without other columns give the output as it always was.
    EXPECT_EQ(CsvHeader(), "time,channel,tag,address,value,quality");
    EXPECT_FALSE(nlohmann::json::parse(JsonValueLine(1, v, Quality::kGood)).contains("columns"));
}

TEST(Table, ExtraColumnsComeLastAndNarrowWidestFirstToFitTheScreen) {
    ChannelView view = ViewOf({{"温度", 1}, {"Pump", 2}});
    ExtraColumns extra;
    extra.Add(1, {WithColumns("温度", {"description", "单位"}, {"炉膛上部温度，热电偶 K 型", "℃"}),
                  WithColumns("Pump", {"description", "单位"}, {"main pump", "m3/h"})});
    auto lines = TableLines({view}, SteadyClock::now(), std::chrono::seconds(5), {}, 0, extra);
    // Header, two tags, a blank line and the status line. This view has no last failure, so no
    // line for one.
    ASSERT_EQ(lines.size(), 5u);
    // Titles in capitals, cells padded by display width: the unit column starts alike on each.
    const size_t unitAt = DisplayWidth(lines[0].substr(0, lines[0].find("单位")));
    EXPECT_NE(lines[0].find("QUALITY  DESCRIPTION"), std::string::npos) << lines[0];
    EXPECT_EQ(DisplayWidth(lines[1].substr(0, lines[1].find("℃"))), unitAt) << lines[1];
    EXPECT_EQ(DisplayWidth(lines[2].substr(0, lines[2].find("m3/h"))), unitAt) << lines[2];
    // On a narrow screen the description gives way, the unit stays whole and aligned.
    const size_t narrow = DisplayWidth(lines[2]) - 10;
    auto fit =
        TableLines({view}, SteadyClock::now(), std::chrono::seconds(5), {narrow, 0}, 0, extra);
    for (const auto& line : fit) EXPECT_LE(DisplayWidth(line), narrow) << line;
    EXPECT_NE(fit[1].find("℃"), std::string::npos) << fit[1];
    EXPECT_EQ(fit[1].find("热电偶 K 型"), std::string::npos) << fit[1];
    // The whole loss falls on the description, so the unit column moves left by exactly the ten
    // columns.
    EXPECT_EQ(DisplayWidth(fit[2].substr(0, fit[2].find("m3/h"))), unitAt - 10) << fit[2];
}

}  // namespace
}  // namespace korvelhost
