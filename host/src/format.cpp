/*
 * Turns tag values, status reports and the final summary into text: a table for the screen, CSV
 * rows and JSON lines. The outputs share the same helpers: ValueText writes the number, QualityOf
 * rates it from the channel's last report and its age, and NoValueText explains a missing or old
 * value. No state is kept; the caller passes in the current time, except in JsonStatusLine, which
 * reads the clock itself. Ages use the steady clock, while printed times come from the system
 * clock in UTC.
 */
#include "host/src/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

namespace korvelhost {

// Digital values become 1 or 0, whole numbers are written without exponent, and the rest get the
// fewest significant digits that read back as the same number. The JSON output relies on that
// round trip.
std::string ValueText(uint16_t kind, double value) {
    if (kind == korvel::KIND_DIGITAL) return value != 0 ? "1" : "0";
    char buffer[64];
    // Below 1e15 a double holds every whole number exactly, so "%.0f" prints it without invented
    // digits. Larger ones go through the digit search below and may get an exponent.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return buffer;
    }
    // A value that fits a 32-bit float is compared as a float. 0.1f widened to double is about
    // 0.10000000149; as a float "0.1" already matches, while a comparison as double would need
    // many more digits.
    bool isFloat = static_cast<double>(static_cast<float>(value)) == value;
    // 17 significant digits are enough for any double, so the loop finds a match for every finite
    // value: 3.25 fails as "3" and "3.2" and stops at "3.25". NaN equals nothing, so the loop runs
    // out and its text is still in the buffer.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        double back = std::strtod(buffer, nullptr);
        if (isFloat ? static_cast<float>(back) == static_cast<float>(value) : back == value) break;
    }
    return buffer;
}

// These words appear in the table, the CSV rows and the JSON lines alike, so a change here changes
// all three.
const char* QualityName(Quality quality) noexcept {
    switch (quality) {
        case Quality::kNone:
            return "none";
        case Quality::kGood:
            return "good";
        case Quality::kStale:
            return "stale";
        case Quality::kBad:
            return "bad";
    }
    return "none";
}

// The order of the tests sets the priority: no value at all, then a failed channel, then age. An
// age of exactly staleAfter still counts as good.
Quality QualityOf(const TagValue& value, int lastStatus, SteadyClock::time_point now,
                  std::chrono::milliseconds staleAfter) {
    if (!value.known) return Quality::kNone;
    // The channel's state outranks the age: even a value read a moment ago is bad once the last
    // report says communication or the port failed.
    if (lastStatus == korvel::STATUS_COMM_BAD || lastStatus == korvel::STATUS_PORT_FAILED) {
        return Quality::kBad;
    }
    if (now - value.at > staleAfter) return Quality::kStale;
    return Quality::kGood;
}

std::string AgeText(const TagValue& value, SteadyClock::time_point now) {
    if (!value.known) return "-";
    double seconds = std::chrono::duration<double>(now - value.at).count();
    char buffer[32];
    // A value that arrived after `now` was taken would have a negative age; it is shown as 0.0s.
    std::snprintf(buffer, sizeof buffer, "%.1fs", seconds < 0 ? 0.0 : seconds);
    return buffer;
}

namespace {

// Names the failure and the place it happened. Refusals by the controller get their own wording,
// because the request arrived and was turned down; other kinds use FailureText with the
// particulars of the exchange.
std::string ProblemText(const TagProblem& problem) {
    const FailureReason& reason = problem.why.reason;
    if (reason.kind != FailureKind::kControllerError) {
        return FailureText(problem.why) + " at " + problem.where;
    }
    std::string text = "refused by the controller: error " +
                       std::to_string(reason.controllerCode / 10) +
                       std::to_string(reason.controllerCode % 10);
    std::string_view meaning = mewtocol::ControllerErrorText(reason.controllerCode);
    // Keeps the short name and drops an explanation in parentheses, since this text adds
    // parentheses of its own. Without " (" find gives npos and the whole text stays.
    meaning = meaning.substr(0, meaning.find(" ("));
    if (!meaning.empty()) text += " (" + std::string(meaning) + ")";
    text += " at " + problem.where;
    // The driver sets such words aside and asks for them again at its slow pace.
    if (mewtocol::RefusesRequest(reason.controllerCode)) {
        // Integer division gives whole seconds; a rest below one second is dropped.
        text += "; retried every " + std::to_string(mewtocol::SET_ASIDE_RETRY_MS / 1000) + " s";
    }
    return text;
}

}  // namespace

// Covers four cases: a value and no problem gives an empty text, a problem alone gives its
// description, no value alone gives "never got a value", and both are joined with a colon.
std::string NoValueText(const TagValue& value) {
    const std::string never = value.known ? "" : "never got a value";
    if (!value.problem) return never;
    return never.empty() ? ProblemText(*value.problem) : never + ": " + ProblemText(*value.problem);
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
    // The calendar of <chrono>: gmtime_r is POSIX's, gmtime_s Windows's.
    using namespace std::chrono;
    // floor rounds toward the past also for times before 1970, where a plain cast would round
    // toward zero. The time of day, ms - day, is therefore never negative.
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date(day);
    const hh_mm_ss clock(ms - day);
    char buffer[64];
    // Fixed widths with leading zeros, as in 2024-03-05T07:08:09.045Z, make the texts of
    // four-digit years sort in order of time.
    std::snprintf(
        buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return buffer;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b,c becomes "a""b,c".
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The columns must stay in the order CsvValueRow writes them. Neither function ends its line; that
// is left to the caller.
std::string CsvHeader() {
    return "time,channel,tag,address,value,quality";
}

std::string CsvValueRow(int channel, const TagValue& value, Quality quality) {
    // The time is when the value was taken down, not when the row is written. Name and address are
    // free text and may need quoting.
    return IsoTime(value.wallTime) + "," + std::to_string(channel) + "," + CsvField(value.name) +
           "," + CsvField(value.address) + "," + ValueText(value.kind, value.value) + "," +
           QualityName(quality);
}

namespace {

// Texts from the controller side are 8-bit; keep the JSON valid whatever they hold.
std::string JsonDump(const nlohmann::json& j) {
    // An indent of -1 keeps the whole object on one line, as line-by-line output needs. With
    // `replace`, bytes that are not UTF-8 become the replacement character; the default handler
    // would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The type of "value" follows the tag: true or false for digital, a number for analog, null when
// the number is not finite. Readers must allow for all three.
std::string JsonValueLine(int channel, const TagValue& value, Quality quality) {
    nlohmann::json j;
    j["type"] = "value";
    j["time"] = IsoTime(value.wallTime);
    j["channel"] = channel;
    j["tag"] = value.name;
    j["address"] = value.address;
    j["kind"] = value.kind == korvel::KIND_DIGITAL ? "digital" : "analog";
    if (value.kind == korvel::KIND_DIGITAL) {
        j["value"] = value.value != 0;
    } else if (std::isfinite(value.value)) {
        // The shortest text that gives the value back, so 0.1f reads 0.1.
        j["value"] = std::strtod(ValueText(value.kind, value.value).c_str(), nullptr);
    } else {
        // JSON has no way to write NaN or infinity; null keeps the key present.
        j["value"] = nullptr;
    }
    j["quality"] = QualityName(quality);
    return JsonDump(j);
}

std::string JsonStatusLine(int channel, int code) {
    nlohmann::json j;
    j["type"] = "status";
    // The moment the line is built, as no time is passed in with the code.
    j["time"] = IsoTime(std::chrono::system_clock::now());
    j["channel"] = channel;
    j["code"] = code;
    j["meaning"] = StatusMeaning(code);
    return JsonDump(j);
}

// The three usual codes come first and are listed even with a count of 0, so the summary has the
// same shape each time. Other codes follow in ascending order, with the number alone.
std::string ReportsText(const std::map<int, uint64_t>& reports) {
    std::string out;
    for (int code :
         {korvel::STATUS_COMM_GOOD, korvel::STATUS_COMM_BAD, korvel::STATUS_PORT_FAILED}) {
        auto it = reports.find(code);
        if (!out.empty()) out += ", ";
        out += std::to_string(code) + " (" + StatusMeaning(code) +
               "): " + std::to_string(it == reports.end() ? 0 : it->second);
    }
    for (const auto& [code, times] : reports) {
        if (code == korvel::STATUS_COMM_GOOD || code == korvel::STATUS_COMM_BAD ||
            code == korvel::STATUS_PORT_FAILED) {
            continue;
        }
        // The leading comma needs no test: the first loop has already written three entries.
        out += ", " + std::to_string(code) + ": " + std::to_string(times);
    }
    return out;
}

// One block per channel, then the open counts. Every line but the last ends with a line break,
// which leaves the final one to the caller.
std::string SummaryText(const PollSummary& summary) {
    std::string text = summary.interrupted ? "summary (interrupted):\n" : "summary:\n";
    for (const ChannelSummary& ch : summary.channels) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "  channel %d %s: %s\n"
                      "    poll steps %llu, transactions %llu, failures %llu, suspended %llu\n",
                      ch.index, ch.device.empty() ? "(no port)" : ch.device.c_str(),
                      ch.opened ? "opened" : "did not open",
                      static_cast<unsigned long long>(ch.steps),
                      static_cast<unsigned long long>(ch.transactions),
                      static_cast<unsigned long long>(ch.failures),
                      static_cast<unsigned long long>(ch.suspended));
        text += line;
        if (!ch.failureReasons.empty()) text += "    failures by reason:\n";
        for (const auto& [reason, times] : ch.failureReasons) {
            text += "      " + std::to_string(times) + "  " + FailureText(reason) + "\n";
        }
        if (!ch.withoutValue.empty()) text += "    tags without a fresh value:\n";
        for (const TagValue& tag : ch.withoutValue) {
            // Tag names and reasons are appended as strings, so the size of the line buffer does
            // not limit them.
            text += "      " + tag.name + " (" + tag.address + "): " + NoValueText(tag) + "\n";
        }
        std::snprintf(line, sizeof line,
                      "    status reports: %s\n"
                      "    values delivered %llu, bytes sent %llu, received %llu\n",
                      ReportsText(ch.reports).c_str(),
                      static_cast<unsigned long long>(ch.valuesDelivered),
                      static_cast<unsigned long long>(ch.bytesSent),
                      static_cast<unsigned long long>(ch.bytesReceived));
        text += line;
        // Shown only when there are some; SummaryJson writes the count in any case.
        if (ch.anomalies) text += "    interface anomalies " + std::to_string(ch.anomalies) + "\n";
    }
    text += "  open count: " + std::to_string(summary.openWhileRunning) + " while running (" +
            std::to_string(summary.openExpected) + " channel(s) open), " +
            std::to_string(summary.openAfterClose) + " after close";
    if (!summary.OpenCountRight()) text += "  <- wrong";
    return text;
}

// The same facts as SummaryText for programs: fixed names beside the readable texts, and zero
// counts and empty lists written out, so a reader can count on the keys.
std::string SummaryJson(const PollSummary& summary) {
    nlohmann::json j;
    j["type"] = "summary";
    j["interrupted"] = summary.interrupted;
    // A fresh json value is null, so lists and maps are given their type up front; a run without
    // entries then prints [] or {} instead of null.
    j["channels"] = nlohmann::json::array();
    for (const ChannelSummary& ch : summary.channels) {
        nlohmann::json c;
        c["channel"] = ch.index;
        c["device"] = ch.device;
        c["opened"] = ch.opened;
        c["poll_steps"] = ch.steps;
        c["transactions"] = ch.transactions;
        c["failures"] = ch.failures;
        nlohmann::json reasons = nlohmann::json::array();
        for (const auto& [reason, times] : ch.failureReasons) {
            nlohmann::json r;
            r["reason"] = mewtocol::FailureKindId(reason.kind);
            // The code key exists only for controller errors; for other kinds the field is 0 and
            // means nothing.
            if (reason.kind == FailureKind::kControllerError) r["code"] = reason.controllerCode;
            r["text"] = FailureText(reason);
            r["count"] = times;
            reasons.push_back(r);
        }
        c["failure_reasons"] = reasons;
        nlohmann::json tags = nlohmann::json::array();
        for (const TagValue& tag : ch.withoutValue) {
            nlohmann::json t;
            t["tag"] = tag.name;
            t["address"] = tag.address;
            // False means the tag has an older value that is no longer fresh.
            t["never_got_value"] = !tag.known;
            if (tag.problem) {
                const FailureReason& reason = tag.problem->why.reason;
                t["reason"] = mewtocol::FailureKindId(reason.kind);
                if (reason.kind == FailureKind::kControllerError) t["code"] = reason.controllerCode;
                t["where"] = tag.problem->where;
            }
            t["text"] = NoValueText(tag);
            tags.push_back(t);
        }
        c["tags_without_value"] = tags;
        c["suspended"] = ch.suspended;
        nlohmann::json reports = nlohmann::json::object();
        // JSON keys must be strings, hence the conversion of the status code.
        for (const auto& [code, times] : ch.reports) reports[std::to_string(code)] = times;
        c["status_reports"] = reports;
        c["values_delivered"] = ch.valuesDelivered;
        c["bytes_sent"] = ch.bytesSent;
        c["bytes_received"] = ch.bytesReceived;
        c["anomalies"] = ch.anomalies;
        j["channels"].push_back(c);
    }
    j["open_count"] = {{"while_running", summary.openWhileRunning},
                       {"expected", summary.openExpected},
                       {"after_close", summary.openAfterClose}};
    return JsonDump(j);
}

// Goes over the values twice: first to find the column widths, then to print the rows. One status
// line per channel follows after a blank line.
std::string RenderTable(const std::vector<ChannelView>& channels, SteadyClock::time_point now,
                        std::chrono::milliseconds staleAfter) {
    // The starting widths are those of the headings TAG, ADDRESS and VALUE, so the columns never
    // get narrower than their titles.
    size_t nameWidth = 3, addressWidth = 7, valueWidth = 5;
    for (const auto& ch : channels) {
        for (const auto& v : ch.values) {
            nameWidth = std::max(nameWidth, v.name.size());
            addressWidth = std::max(addressWidth, v.address.size());
            // A tag without a value shows "-", which fits any width and needs no measuring.
            if (v.known) valueWidth = std::max(valueWidth, ValueText(v.kind, v.value).size());
        }
    }
    std::ostringstream out;
    char line[512];
    bool several = channels.size() > 1;
    std::snprintf(line, sizeof line, "%s%-*s  %-*s  %*s  %7s  %s\n", several ? "CH  " : "",
                  static_cast<int>(nameWidth), "TAG", static_cast<int>(addressWidth), "ADDRESS",
                  static_cast<int>(valueWidth), "VALUE", "AGE", "QUALITY");
    out << line;
    for (const auto& ch : channels) {
        for (const auto& v : ch.values) {
            std::string value = v.known ? ValueText(v.kind, v.value) : "-";
            std::string prefix = several ? std::to_string(ch.index) : "";
            // Pads the channel number to the four characters of the "CH  " heading so the columns
            // line up.
            if (several) prefix.resize(4, ' ');
            std::snprintf(line, sizeof line, "%s%-*s  %-*s  %*s  %7s  %s", prefix.c_str(),
                          static_cast<int>(nameWidth), v.name.c_str(),
                          static_cast<int>(addressWidth), v.address.c_str(),
                          static_cast<int>(valueWidth), value.c_str(), AgeText(v, now).c_str(),
                          QualityName(QualityOf(v, ch.counters.lastStatus, now, staleAfter)));
            out << line;
            // Why there is no fresh value, once a read of it failed.
            if (v.problem) out << "  " << NoValueText(v);
            out << "\n";
        }
    }
    out << "\n";
    for (const auto& ch : channels) {
        uint64_t good = 0, bad = 0;
        // The map is searched with find because it is read-only here and a code never reported has
        // no entry; its count stays 0.
        if (auto it = ch.counters.reports.find(korvel::STATUS_COMM_GOOD);
            it != ch.counters.reports.end()) {
            good = it->second;
        }
        if (auto it = ch.counters.reports.find(korvel::STATUS_COMM_BAD);
            it != ch.counters.reports.end()) {
            bad = it->second;
        }
        // Before any time has passed the rate is 0 instead of a division by zero. 120 transactions
        // in 60 seconds print as 2.0/s.
        double rate = ch.seconds > 0 ? static_cast<double>(ch.transactions) / ch.seconds : 0;
        std::snprintf(
            line, sizeof line,
            "channel %d %s: %s | reports good %llu bad %llu | %llu transactions, "
            "%llu failed, %.1f/s\n",
            ch.index, ch.device.c_str(),
            ch.counters.lastStatus ? StatusMeaning(ch.counters.lastStatus) : "no report yet",
            static_cast<unsigned long long>(good), static_cast<unsigned long long>(bad),
            static_cast<unsigned long long>(ch.transactions),
            static_cast<unsigned long long>(ch.failures), rate);
        out << line;
    }
    return out.str();
}

}  // namespace korvelhost
