/*
 * Turns polled values, channel counters and the closing summary into the text a user sees: CSV
 * rows, one-line JSON objects, a plain summary and a table sized to the screen. The functions
 * return strings and print nothing, so the caller decides where a line goes and ends it where the
 * text has no line break. QualityOf judges a value by the channel's last status and the value's
 * age, and the outputs show that verdict through QualityName. ReportsText and NoValueText supply
 * wording shared by several outputs. Only RateWindow keeps state between calls: Add collects
 * samples and PerSecond reads them.
 */
#include "cli/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "hostcore/change.h"
#include "hostcore/text.h"
#include "hostcore/value_text.h"

namespace korvelhost {

// These words are part of the CSV and JSON output as well as the table, so changing one changes
// what programs reading that output see.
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
    // Reached only by a number outside the enumeration. The switch has no default, so a compiler
    // can warn when a new quality is left out.
    return "none";
}

// The order of the tests decides which verdict wins: a tag without a value is none even on a dead
// line, and a failed line makes even a fresh value bad. Other status codes, and 0 before the first
// report, leave the decision to the age.
Quality QualityOf(const TagValue& value, int lastStatus, SteadyClock::time_point now,
                  std::chrono::milliseconds staleAfter) {
    if (!value.known) return Quality::kNone;
    if (lastStatus == korvel::STATUS_COMM_BAD || lastStatus == korvel::STATUS_PORT_FAILED) {
        return Quality::kBad;
    }
    // The limit itself still counts as good: with a limit of 5000 ms, a value exactly 5 s old is
    // good and one of 5001 ms is stale.
    if (now - value.at > staleAfter) return Quality::kStale;
    return Quality::kGood;
}

std::string AgeText(const TagValue& value, SteadyClock::time_point now) {
    if (!value.known) return "-";
    double seconds = std::chrono::duration<double>(now - value.at).count();
    char buffer[32];
    // A value can arrive after the caller took its time, which would give a negative age; it is
    // shown as 0.0s.
    std::snprintf(buffer, sizeof buffer, "%.1fs", seconds < 0 ? 0.0 : seconds);
    return buffer;
}

namespace {

// Says why and where a tag's read failed. Only a refusal by the controller has a code worth
// showing, so other kinds take the general wording of FailureText.
std::string ProblemText(const TagProblem& problem) {
    const FailureReason& reason = problem.why.reason;
    if (reason.kind != FailureKind::kControllerError) {
        return FailureText(problem.why) + " at " + problem.where;
    }
    std::string text =
        "refused by the controller: error " + ControllerCodeText(reason.controllerCode);
    std::string_view meaning = mewtocol::ControllerErrorText(reason.controllerCode);
    // Keeps only the part before the first bracket, because the meaning is itself put in brackets
    // below. Without a bracket, find gives npos and substr keeps the whole text.
    meaning = meaning.substr(0, meaning.find(" ("));
    if (!meaning.empty()) text += " (" + std::string(meaning) + ")";
    text += " at " + problem.where;
    // The driver sets such words aside and asks for them again at its slow pace.
    if (mewtocol::RefusesRequest(reason.controllerCode)) {
        text += "; retried every " + std::to_string(mewtocol::SET_ASIDE_RETRY_MS / 1000) + " s";
    }
    return text;
}

}  // namespace

// Has four outcomes: empty for a known value without a problem, "never got a value" alone, the
// problem alone, or both joined by a colon. Callers may therefore get an empty text and must not
// print a label that expects one.
std::string NoValueText(const TagValue& value) {
    const std::string never = value.known ? "" : "never got a value";
    if (!value.problem) return never;
    return never.empty() ? ProblemText(*value.problem) : never + ": " + ProblemText(*value.problem);
}

// Quotes a field only if it holds a comma, a quote or a line break. Quotes inside are doubled, so
// a"b becomes "a""b", and a line break stays inside the quotes as part of the field.
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The six fixed names must stay in the order in which CsvValueRow writes its cells, and the extra
// names in the order of its extra cells.
std::string CsvHeader(const std::vector<std::string>& extraNames) {
    std::string out = "time,channel,tag,address,value,quality";
    for (const auto& name : extraNames) out += "," + CsvField(name);
    return out;
}

namespace {

std::string TimeColumn(std::chrono::system_clock::time_point time, bool localTime) {
    return localTime ? LocalTimeText(time, true) : IsoTime(time);
}

}  // namespace

// The time is when the value arrived, not when the row is written. The row does not look at
// value.known, so it is meant for a tag that has a value. It neither pads nor cuts the extra
// cells: the caller passes as many as it gave names to CsvHeader.
std::string CsvValueRow(int channel, const TagValue& value, Quality quality, bool localTime,
                        const std::vector<std::string>& extra) {
    std::string out = TimeColumn(value.wallTime, localTime) + "," + std::to_string(channel) + "," +
                      CsvField(value.name) + "," + CsvField(value.address) + "," +
                      ValueText(value.kind, value.value) + "," + QualityName(quality);
    for (const auto& cell : extra) out += "," + CsvField(cell);
    return out;
}

std::string CsvWideHeader(const std::vector<std::string>& columns) {
    std::string out = "time,channel";
    for (const auto& column : columns) out += "," + CsvField(column);
    return out;
}

// The wide form has one row for a moment with a cell for each column, so the cells must match the
// columns of CsvWideHeader in number and order. A tag without a value needs an empty cell to keep
// the later ones in place.
std::string CsvWideRow(std::chrono::system_clock::time_point time, int channel,
                       const std::vector<std::string>& cells, bool localTime) {
    std::string out = TimeColumn(time, localTime) + "," + std::to_string(channel);
    for (const auto& cell : cells) out += "," + CsvField(cell);
    return out;
}

bool ChangedEnough(uint16_t kind, std::optional<double> shown, double value, double deadband) {
    // Every value poll gets is good, and poll repeats nothing after an interval.
    const ChangeRule rule{kind == korvel::KIND_DIGITAL, deadband, {}};
    // Stays empty when nothing was shown yet, so that IsChange can tell a first value of 0 from a
    // repeated 0.
    std::optional<Sample> last;
    if (shown) last = Sample{true, *shown, true, {}};
    return IsChange(last, Sample{true, value, true, {}}, rule);
}

// Takes the running total at a moment, not the increase since the last call, and expects the calls
// in order of time.
void RateWindow::Add(SteadyClock::time_point at, uint64_t count) {
    m_samples.emplace_back(at, count);
    // Keep one sample at or before the window's start, so the window is always full.
    while (m_samples.size() > 2 && at - m_samples[1].first >= m_span) m_samples.pop_front();
}

// The average over the window, from its oldest and newest samples. With totals of 100 at 4 s and
// 210 at 15 s the rate is 110 / 11 = 10 per second. The total must never fall, since the
// difference is unsigned. Without two samples at different times there is no rate, which also
// avoids a division by zero.
std::optional<double> RateWindow::PerSecond() const {
    if (m_samples.size() < 2) return std::nullopt;
    const auto& [from, before] = m_samples.front();
    const auto& [to, after] = m_samples.back();
    double seconds = std::chrono::duration<double>(to - from).count();
    if (seconds <= 0) return std::nullopt;
    return static_cast<double>(after - before) / seconds;
}

namespace {

// Texts from the controller side are 8-bit; keep the JSON valid whatever they hold.
std::string JsonDump(const nlohmann::json& j) {
    // The indent of -1 keeps the object on one line, so each line of output is one whole record.
    // Text that is not ASCII is written as it is, and the replace handler puts a substitute
    // character for invalid UTF-8 where the default would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A name that repeats is numbered on: JSON keys must differ.
nlohmann::json ExtraColumnsJson(const std::vector<std::string>& names,
                                const std::vector<std::string>& values) {
    nlohmann::json columns = nlohmann::json::object();
    for (size_t i = 0; i < names.size(); ++i) {
        std::string key = names[i];
        // Tries numbers until a key is free, as a numbered name may itself be taken: the names
        // unit, unit 2, unit give the keys "unit", "unit 2" and "unit 3".
        for (int n = 2; columns.contains(key); ++n) key = names[i] + " " + std::to_string(n);
        // A row with fewer cells than names still gets every key, with empty text for the missing
        // ones.
        columns[key] = i < values.size() ? values[i] : "";
    }
    return columns;
}

}  // namespace

std::string JsonValueLine(int channel, const TagValue& value, Quality quality,
                          const std::vector<std::string>& extraNames,
                          const std::vector<std::string>& extra) {
    // The library's standard object sorts its keys, so the order of these assignments does not
    // show in the output.
    nlohmann::json j;
    j["type"] = "value";
    j["time"] = IsoTime(value.wallTime);
    j["channel"] = channel;
    j["tag"] = value.name;
    j["address"] = value.address;
    j["kind"] = value.kind == korvel::KIND_DIGITAL ? "digital" : "analog";
    j["value"] = ValueJson(value.kind, true, value.value);
    j["quality"] = QualityName(quality);
    if (!extraNames.empty()) j["columns"] = ExtraColumnsJson(extraNames, extra);
    return JsonDump(j);
}

std::string JsonStatusLine(int channel, int code) {
    nlohmann::json j;
    j["type"] = "status";
    // A status has no time of its own here, so it gets the moment the line is built, unlike a
    // value line, which carries the value's arrival time.
    j["time"] = IsoTime(std::chrono::system_clock::now());
    j["channel"] = channel;
    j["code"] = code;
    j["meaning"] = korvel::StatusName(code);
    return JsonDump(j);
}

// The three known codes are listed even at zero, so a reader sees that bad reports were counted
// and there were none. Other codes follow as bare numbers in rising order. Counts of 2 for code 8
// and 3 for code 7 give "8 (communication good): 2, 1 (communication bad): 0, 4 (port open
// failed): 0, 7: 3".
std::string ReportsText(const std::map<int, uint64_t>& reports) {
    std::string out;
    for (int code :
         {korvel::STATUS_COMM_GOOD, korvel::STATUS_COMM_BAD, korvel::STATUS_PORT_FAILED}) {
        auto it = reports.find(code);
        if (!out.empty()) out += ", ";
        out += std::to_string(code) + " (" + korvel::StatusName(code) +
               "): " + std::to_string(it == reports.end() ? 0 : it->second);
    }
    for (const auto& [code, times] : reports) {
        if (code == korvel::STATUS_COMM_GOOD || code == korvel::STATUS_COMM_BAD ||
            code == korvel::STATUS_PORT_FAILED) {
            continue;
        }
        out += ", " + std::to_string(code) + ": " + std::to_string(times);
    }
    return out;
}

// Sections with nothing to tell, such as failure reasons, tags without a fresh value and
// anomalies, are left out. The last line has no line break, unlike those before it.
std::string SummaryText(const PollSummary& summary) {
    std::string text = summary.interrupted ? "summary (interrupted):\n" : "summary:\n";
    for (const ChannelSummary& ch : summary.channels) {
        char line[512];
        // The casts match %llu on platforms where the 64-bit counter type is not unsigned long
        // long; a mismatch in a variable argument list is undefined behaviour.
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
        if (ch.anomalies) text += "    interface anomalies " + std::to_string(ch.anomalies) + "\n";
    }
    text += "  open count: " + std::to_string(summary.openWhileRunning) + " while running (" +
            std::to_string(summary.openExpected) + " channel(s) open), " +
            std::to_string(summary.openAfterClose) + " after close";
    if (!summary.OpenCountRight()) text += "  <- wrong";
    return text;
}

// The same facts as SummaryText for programs to read. Lists and counts are present even when empty
// or zero, so a reader need not test for them; only the code and a tag's reason and where depend
// on the case.
std::string SummaryJson(const PollSummary& summary) {
    nlohmann::json j;
    j["type"] = "summary";
    j["interrupted"] = summary.interrupted;
    j["channels"] = nlohmann::json::array();
    for (const ChannelSummary& ch : summary.channels) {
        nlohmann::json c;
        c["channel"] = ch.index;
        c["device"] = ch.device;
        c["opened"] = ch.opened;
        c["poll_steps"] = ch.steps;
        c["transactions"] = ch.transactions;
        c["failures"] = ch.failures;
        // An array and not an object keyed by reason, because controller errors with different
        // codes share one reason name and are counted apart.
        nlohmann::json reasons = nlohmann::json::array();
        for (const auto& [reason, times] : ch.failureReasons) {
            nlohmann::json r;
            r["reason"] = mewtocol::FailureKindId(reason.kind);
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
        // JSON keys must be text, hence the conversion. Only codes that were reported appear,
        // while ReportsText also shows known codes at zero.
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

namespace {

// One column of the table; the last one is not padded, so a long text there costs no blanks.
struct Column {
    std::string title;
    bool right;  // numbers line up on the right
};

// The extra columns' titles: their names, in capitals as the other titles are.
std::vector<Column> ExtraTitles(const ExtraColumns& extra) {
    std::vector<Column> columns;
    for (std::string title : extra.Names()) {
        for (char& c : title) {
            // Changes ASCII letters only. The bytes of multi-byte UTF-8 characters are all outside
            // a to z, so a Chinese title passes through whole.
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        columns.push_back({title, false});
    }
    return columns;
}

// Narrows the extra columns [first, end) until the columns up to them fit `screen` columns, or
// each is down to a few: the widest first, so that a short unit keeps its place beside a long
// description. The columns after them are cut with the line.
void FitExtraColumns(std::vector<size_t>& widths, size_t first, size_t end, size_t screen) {
    constexpr size_t kNarrowest = 4;
    // Without extra columns there is nothing to narrow, and max_element below would return the end
    // of an empty range, which must not be read.
    if (first >= end) return;
    // Starts with the gaps of two blanks that JoinCells puts between columns, one gap fewer than
    // there are columns.
    size_t total = 2 * (end - 1);
    for (size_t i = 0; i < end; ++i) total += widths[i];
    const auto begin = widths.begin();
    // Takes one column of width at a time from the widest. If the line is 15 too wide and the
    // extra columns are 30 and 5 wide, they end at 15 and 5. Once the widest is down to kNarrowest
    // the loop stops, even if the line is still too wide.
    while (total > screen) {
        auto widest = std::max_element(begin + static_cast<std::ptrdiff_t>(first),
                                       begin + static_cast<std::ptrdiff_t>(end));
        if (*widest <= kNarrowest) break;
        --*widest;
        --total;
    }
}

std::vector<std::string> StatusLines(const std::vector<ChannelView>& channels,
                                     SteadyClock::time_point now) {
    std::vector<std::string> lines;
    for (const auto& ch : channels) {
        auto reports = [&](int code) {
            auto it = ch.counters.reports.find(code);
            return static_cast<unsigned long long>(it == ch.counters.reports.end() ? 0
                                                                                   : it->second);
        };
        char line[256];
        // A last status of 0 means that no report has come in yet, which is why it is tested
        // before StatusName is asked.
        std::snprintf(
            line, sizeof line,
            "channel %d %s: %s | reports good %llu, bad %llu | %llu transactions, %llu failed "
            "| %.1f/s",
            ch.index, ch.device.c_str(),
            ch.counters.lastStatus ? korvel::StatusName(ch.counters.lastStatus) : "no report yet",
            reports(korvel::STATUS_COMM_GOOD), reports(korvel::STATUS_COMM_BAD),
            static_cast<unsigned long long>(ch.transactions),
            static_cast<unsigned long long>(ch.failures), ch.rate);
        lines.emplace_back(line);
        // On a line of its own, so a long reason does not push the counts off the screen.
        if (ch.lastFailureAt) {
            double ago = std::chrono::duration<double>(now - *ch.lastFailureAt).count();
            std::snprintf(line, sizeof line, "  last failure %.0f s ago: ", ago < 0 ? 0 : ago);
            // The reason is appended outside the buffer, so its length is not limited by the
            // buffer's size.
            lines.push_back(line + ch.lastFailure);
        }
    }
    return lines;
}

// Lays out the title line and the rows alike, so they line up only when given the same widths.
// Columns and widths need an entry for each cell. A line of blanks alone comes out empty, as npos
// + 1 is 0 and erase then removes everything.
std::string JoinCells(const std::vector<std::string>& cells, const std::vector<Column>& columns,
                      const std::vector<size_t>& widths) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += "  ";
        line += i + 1 == cells.size() && !columns[i].right
                    ? cells[i]
                    : PadToWidth(cells[i], widths[i], columns[i].right);
    }
    // Empty cells at the end (no unit, no reason) leave no blanks.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

}  // namespace

// Builds all rows first and measures them before choosing a page, so column widths stay the same
// from page to page. The order is titles, the rows of the page, a page line if there are several
// pages, a blank line and the status lines. A screen size of 0 in either direction means no limit
// in that direction.
std::vector<std::string> TableLines(const std::vector<ChannelView>& channels,
                                    SteadyClock::time_point now,
                                    std::chrono::milliseconds staleAfter, ScreenSize screen,
                                    size_t page, const ExtraColumns& extra) {
    const bool several = channels.size() > 1;
    std::vector<Column> columns;
    if (several) columns.push_back({"CH", false});
    for (Column c : {Column{"TAG", false}, Column{"ADDRESS", false}, Column{"VALUE", true},
                     Column{"AGE", true}, Column{"QUALITY", false}}) {
        columns.push_back(c);
    }
    // The file's columns describe the value, so they come before the reason, a long text last.
    const size_t firstExtra = columns.size();
    for (Column c : ExtraTitles(extra)) columns.push_back(c);
    const size_t endExtra = columns.size();
    columns.push_back({"WHY NO VALUE", false});
    std::vector<std::vector<std::string>> rows;
    for (const auto& ch : channels) {
        for (const auto& v : ch.values) {
            std::vector<std::string> cells;
            if (several) cells.push_back(std::to_string(ch.index));
            cells.push_back(v.name);
            cells.push_back(v.address);
            cells.push_back(v.known ? ValueText(v.kind, v.value) : "-");
            cells.push_back(AgeText(v, now));
            cells.push_back(QualityName(QualityOf(v, ch.counters.lastStatus, now, staleAfter)));
            // These cells must match the names in ExtraTitles in number; otherwise the reason
            // after them would land under the wrong title.
            for (auto& cell : extra.Of(ch.index, v.name)) cells.push_back(std::move(cell));
            // Why there is no fresh value, once a read of it failed.
            cells.push_back(v.problem ? NoValueText(v) : "");
            rows.push_back(std::move(cells));
        }
    }
    // Widths start from the titles, so a column is never narrower than its title before the
    // fitting. DisplayWidth is used instead of the byte count because a character may take several
    // bytes and more than one screen column.
    std::vector<size_t> widths;
    for (const Column& c : columns) widths.push_back(DisplayWidth(c.title));
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    }
    if (screen.columns > 0) FitExtraColumns(widths, firstExtra, endExtra, screen.columns);

    std::vector<std::string> status = StatusLines(channels, now);
    // Rows that fit: the screen less the header, the blank line, the status and page lines.
    size_t fit = rows.size();
    const size_t around = 2 + status.size();
    if (screen.rows > 0 && rows.size() + around > screen.rows) {
        // One more line is given up for the page line, and at least one row is kept on a tiny
        // screen. With 24 screen rows, 50 tags and one status line, around is 3 and fit is 24 - 3
        // - 1 = 20.
        fit = screen.rows > around + 1 ? screen.rows - around - 1 : 1;
    }
    // Rounds up: 50 rows at 20 a page give 69 / 20 = 3 pages. The test for no rows comes first
    // because fit may then be 0, which must not be a divisor.
    const size_t pages = rows.empty() ? 1 : (rows.size() + fit - 1) / fit;
    // The page number wraps round, so a caller can simply keep counting up. With 3 pages, page 4
    // is shown as page 2 of 3, tags 21-40.
    const size_t first = (page % pages) * fit;
    const size_t last = std::min(rows.size(), first + fit);

    std::vector<std::string> lines;
    std::vector<std::string> titles;
    for (const Column& c : columns) titles.push_back(c.title);
    lines.push_back(JoinCells(titles, columns, widths));
    for (size_t r = first; r < last; ++r) lines.push_back(JoinCells(rows[r], columns, widths));
    if (pages > 1) {
        lines.push_back("-- tags " + std::to_string(first + 1) + "-" + std::to_string(last) +
                        " of " + std::to_string(rows.size()) + ", page " +
                        std::to_string(page % pages + 1) + " of " + std::to_string(pages) + " --");
    }
    lines.emplace_back();
    lines.insert(lines.end(), status.begin(), status.end());
    // The last cut for lines that are still too wide, such as a long reason or status line. It
    // keeps a line from wrapping on the screen, which would upset the row count worked out above.
    if (screen.columns > 0) {
        for (auto& line : lines) {
            if (DisplayWidth(line) > screen.columns) line = PadToWidth(line, screen.columns);
        }
    }
    return lines;
}

// The whole table as one text, on a single page. TableLines applies its limits only to screen
// sizes above 0, and the empty size passed here sets none.
std::string RenderTable(const std::vector<ChannelView>& channels, SteadyClock::time_point now,
                        std::chrono::milliseconds staleAfter, const ExtraColumns& extra) {
    std::string out;
    for (const auto& line : TableLines(channels, now, staleAfter, {}, 0, extra)) {
        out += line + "\n";
    }
    return out;
}

}  // namespace korvelhost
