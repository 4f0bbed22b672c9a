// How values, rows and the live table look.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostcore/channel.h"
#include "hostcore/failure.h"
#include "hostcore/iso_time.h"
#include "hostcore/tags.h"
#include "hostcore/value_text.h"

namespace korvelhost {

enum class Quality { kNone, kGood, kStale, kBad };
const char* QualityName(Quality quality) noexcept;

// kNone before the first value; kBad while the channel's last report is "communication bad"
// or "port open failed"; kStale when the value is older than `staleAfter`; else kGood.
Quality QualityOf(const TagValue& value, int lastStatus, SteadyClock::time_point now,
                  std::chrono::milliseconds staleAfter);

std::string AgeText(const TagValue& value, SteadyClock::time_point now);
// Why a tag has no fresh value, empty when it has one: "refused by the controller: error 61
// (data error) at R1000; retried every 60 s", "never got a value: no reply within the time-out
// at D100-D119", "never got a value".
std::string NoValueText(const TagValue& value);
std::string CsvField(std::string_view text);

// The tag files' extra columns (description, unit...) follow the fixed ones, by their names in
// the header and one value each in a row (ExtraColumns gives both).
std::string CsvHeader(const std::vector<std::string>& extraNames = {});
// With `localTime` the time column is the local time as spreadsheets read it
// ("2026-12-25 10:05:12.123"), else ISO 8601 in UTC.
std::string CsvValueRow(int channel, const TagValue& value, Quality quality, bool localTime = false,
                        const std::vector<std::string>& extra = {});

// The wide CSV form: one row per scan of a channel, one column per tag.
std::string CsvWideHeader(const std::vector<std::string>& columns);
std::string CsvWideRow(std::chrono::system_clock::time_point time, int channel,
                       const std::vector<std::string>& cells, bool localTime);

// Whether a value is worth a row with --on-change: the first one, a digital value that flipped,
// or an analog value that moved by more than `deadband` from the one shown last.
bool ChangedEnough(uint16_t kind, std::optional<double> shown, double value, double deadband);

// Transactions per second over the last few seconds: the count is sampled at each redraw.
class RateWindow {
  public:
    explicit RateWindow(std::chrono::milliseconds span = std::chrono::seconds(5)) : m_span(span) {}
    void Add(SteadyClock::time_point at, uint64_t count);
    std::optional<double> PerSecond() const;  // nothing until two samples lie apart

  private:
    std::chrono::milliseconds m_span;
    std::deque<std::pair<SteadyClock::time_point, uint64_t>> m_samples;
};
// The extra columns as "columns": {"description": "...", "unit": "..."}, left out when there
// are none; a name that repeats gets " 2", " 3"... so that no value is lost.
std::string JsonValueLine(int channel, const TagValue& value, Quality quality,
                          const std::vector<std::string>& extraNames = {},
                          const std::vector<std::string>& extra = {});
std::string JsonStatusLine(int channel, int code);

struct ChannelView {
    int index = 0;
    std::string device;
    std::vector<TagValue> values;
    ChannelCounters counters;
    uint64_t transactions = 0;
    uint64_t failures = 0;
    double seconds = 0;       // since polling began
    double rate = 0;          // transactions per second lately
    std::string lastFailure;  // empty before the first
    std::optional<SteadyClock::time_point> lastFailureAt;
};

// What the live table may fill: 0 for no limit.
struct ScreenSize {
    size_t columns = 0;
    size_t rows = 0;
};

// The table: a header, one row per tag, then a status line per channel. Cells are padded by
// display width, so Chinese names line up. The tag files' extra columns come last, titled by
// their names. With a screen size the lines are cut to its width, the extra columns narrowed
// first (the widest the most) so that each keeps a part; and when the tags do not fit its height
// they are shown in pages of what fits, page `page` (counted on, modulo the pages) with a line
// that says which.
std::vector<std::string> TableLines(const std::vector<ChannelView>& channels,
                                    SteadyClock::time_point now,
                                    std::chrono::milliseconds staleAfter, ScreenSize screen = {},
                                    size_t page = 0, const ExtraColumns& extra = {});

// TableLines without a screen, as one text.
std::string RenderTable(const std::vector<ChannelView>& channels, SteadyClock::time_point now,
                        std::chrono::milliseconds staleAfter, const ExtraColumns& extra = {});

// "8: 3, 1: 0" style, codes in ascending order.
std::string ReportsText(const std::map<int, uint64_t>& reports);

// What a poll run did on one channel, for the summary at its end.
struct ChannelSummary {
    int index = 0;
    std::string device;  // empty when no port was opened
    bool opened = false;
    uint64_t steps = 0, transactions = 0, failures = 0, suspended = 0;
    std::vector<std::pair<FailureReason, uint64_t>> failureReasons;
    // The tags of the tag list without a fresh value at the end (NoValueText says why).
    std::vector<TagValue> withoutValue;
    std::map<int, uint64_t> reports;
    uint64_t valuesDelivered = 0, bytesSent = 0, bytesReceived = 0, anomalies = 0;
};

struct PollSummary {
    bool interrupted = false;
    std::vector<ChannelSummary> channels;
    // The driver's open count while every channel ran, how many were open, and after all closed.
    uint16_t openWhileRunning = 0, openExpected = 0, openAfterClose = 0;

    bool OpenCountRight() const noexcept {
        return openWhileRunning == openExpected && openAfterClose == 0;
    }
};

// The summary as lines of text, and as one JSON line ("type": "summary").
std::string SummaryText(const PollSummary& summary);
std::string SummaryJson(const PollSummary& summary);

}  // namespace korvelhost
