// How values, rows and the live table look.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/src/channel.h"
#include "host/src/failure.h"

namespace korvelhost {

// Digital 0/1; integers without a fraction; other numbers in the fewest digits that give the
// same value back (as a float when the value is one, so 0.1f shows as 0.1).
std::string ValueText(uint16_t kind, double value);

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
std::string IsoTime(std::chrono::system_clock::time_point time);
std::string CsvField(std::string_view text);

std::string CsvHeader();
std::string CsvValueRow(int channel, const TagValue& value, Quality quality);
std::string JsonValueLine(int channel, const TagValue& value, Quality quality);
std::string JsonStatusLine(int channel, int code);

struct ChannelView {
    int index = 0;
    std::string device;
    std::vector<TagValue> values;
    ChannelCounters counters;
    uint64_t transactions = 0;
    uint64_t failures = 0;
    double seconds = 0;  // since polling began
};

// The live table: one row per tag, a status line per channel.
std::string RenderTable(const std::vector<ChannelView>& channels, SteadyClock::time_point now,
                        std::chrono::milliseconds staleAfter);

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
