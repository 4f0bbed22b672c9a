/*
 * Builds the topics and JSON bodies that the gateway publishes, and takes apart two texts that
 * come in: a write request's topic and a time. Topics holds just the prefix and puts the channel
 * and tag levels behind it; the payload functions each turn plain figures into one JSON text.
 * Apart from that prefix nothing is kept between calls, so they may come in any order. Bodies are
 * dumped with the replacing error handler, so that a name with invalid UTF-8 still yields a
 * message where the default would throw.
 */
#include "gateway/messages.h"

#include "gateway/tag_topic.h"

#include <cmath>
#include <ctime>

#include "abi/host_interface.h"

namespace korvelgw {

// Reads by fixed positions: date and time fill the first 19 characters, then come an optional
// fraction and the zone. The zone must equal the whole rest, so trailing text is refused too.
std::optional<WallClock::time_point> ParseIsoTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+00:00)
    auto digits = [&](size_t at, size_t count, int& out) {
        // The range is checked before any character is read, so the year can be asked for ahead of
        // the length test below.
        if (at + count > text.size()) return false;
        out = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    // The shortest valid text is 19 characters and a "Z". Once 20 are known to be there, the
    // separators can be read by index.
    if (!digits(0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(5, 2, month) ||
        text[7] != '-' || !digits(8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) || text[16] != ':' ||
        !digits(17, 2, second)) {
        return std::nullopt;
    }
    size_t at = 19;
    int64_t micros = 0;
    if (at < text.size() && text[at] == '.') {
        size_t begin = ++at;
        int64_t scale = 100000;
        // ".123" gives 100000 + 20000 + 3000 = 123000 microseconds. From the seventh digit on
        // `scale` is 0, so finer digits are cut off, not rounded.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            micros += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        // A dot without digits is refused, and so are more than nine digits.
        if (at == begin || at - begin > 9) return std::nullopt;
    }
    std::string_view zone = text.substr(at);
    if (zone != "Z" && zone != "z" && zone != "+00:00") return std::nullopt;
    // The system clock counts nanoseconds: years far from 1970 do not fit it.
    if (year < 1970 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::tm utc{};
    // tm counts years from 1900 and months from 0: December 2026 becomes 126 and 11.
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm takes the fields as UTC, where mktime would apply the local zone. A leap second
    // carries over: 23:59:60 becomes 00:00:00 of the next day.
    std::time_t seconds = timegm(&utc);
    return WallClock::time_point(std::chrono::seconds(seconds)) + std::chrono::microseconds(micros);
}

std::string Topics::ChannelStatus(const std::string& channel) const {
    return m_prefix + "/" + channel + "/status";
}

std::string Topics::Tag(const std::string& channel, const std::string& tag) const {
    return m_prefix + "/" + channel + "/" + TagTopicLevel(tag);
}

std::string Topics::Batch(const std::string& channel) const {
    return m_prefix + "/" + channel + "/batch";
}

// The tag's level is made as in Tag, so a result appears under the tag's own topic.
std::string Topics::SetResult(const std::string& channel, const std::string& tag) const {
    return m_prefix + "/" + channel + "/" + TagTopicLevel(tag) + "/set/result";
}

// With prefix "P", "P/press/temp/set" leaves "press/temp/set"; the slashes at 5 and 10 bound the
// tag, and the rest from 10 must be exactly "/set". So "P/press/temp/set/result" is no request.
// The tag is returned as its topic level, not turned back into a name.
std::optional<std::pair<std::string, std::string>> Topics::ParseSet(std::string_view topic) const {
    std::string head = m_prefix + "/";
    if (topic.size() <= head.size() || topic.substr(0, head.size()) != head) return std::nullopt;
    std::string_view rest = topic.substr(head.size());
    size_t first = rest.find('/');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = rest.find('/', first + 1);
    if (second == std::string_view::npos || rest.substr(second) != "/set") return std::nullopt;
    std::string channel(rest.substr(0, first));
    std::string tag(rest.substr(first + 1, second - first - 1));
    // "P//temp/set" passes the tests above with an empty channel.
    if (channel.empty() || tag.empty()) return std::nullopt;
    return std::make_pair(channel, tag);
}

std::string TagPayload(const TagMessage& message) {
    nlohmann::json body = {{"value", ValueJson(message.kind, message.known, message.value)},
                           {"quality", message.good ? "good" : "bad"},
                           {"ts", IsoTime(message.ts)},
                           {"address", message.address}};
    // Without a name the key is left out, not sent empty.
    if (!message.tag.empty()) body["tag"] = message.tag;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string BatchPayload(const BatchMessage& batch) {
    nlohmann::json body = {{"seq", batch.seq},
                           {"ts", IsoTime(batch.ts)},
                           {"values", batch.values},
                           {"errors", batch.errors}};
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* WriteStatusName(WriteStatus status) {
    switch (status) {
        case WriteStatus::kDone:
            return "done";
        case WriteStatus::kFailed:
            return "failed";
        case WriteStatus::kRefused:
            return "refused";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new one is not handled.
    return "failed";
}

std::string ResultPayload(const nlohmann::json& id, WriteStatus status, const std::string& reason) {
    nlohmann::json body = {{"id", id}, {"status", WriteStatusName(status)}, {"reason", reason}};
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The body carries no time: a last will is handed over at connecting and sent later, so a time in
// it would be the connection's.
std::string OfflinePayload() {
    return R"({"state":"offline"})";
}

const char* CommunicationName(int code) {
    switch (code) {
        case korvel::STATUS_COMM_GOOD:
            return "good";
        case korvel::STATUS_COMM_BAD:
            return "bad";
        case korvel::STATUS_PORT_FAILED:
            return "port_failed";
        default:
            return "unknown";
    }
}

std::string StatusPayload(const StatusFigures& f) {
    nlohmann::json body = {{"state", "online"},
                           {"client_id", f.clientId},
                           {"ts", IsoTime(f.ts)},
                           {"connections", f.connections},
                           {"channels", f.channels}};
    body["tags"] = {{"changes", f.tagChanges},
                    {"coalesced", f.tagsCoalesced},
                    {"published", f.tagsPublished},
                    {"waiting", f.tagsWaiting}};
    // Left out without a spool, so a reader can tell that from a spool whose counts are all zero.
    // The reload part below is optional in the same way.
    if (f.batch) {
        body["batch"] = {{"published", f.batch->published},
                         {"spooled", f.batch->spooled},
                         {"limit", f.batch->limit},
                         {"overflow", f.batch->overflow},
                         {"write_failures", f.batch->writeFailures},
                         {"damaged", f.batch->damaged}};
    }
    if (f.reload) {
        body["reload"] = {
            {"ok", f.reload->ok}, {"ts", IsoTime(f.reload->ts)}, {"text", f.reload->text}};
    }
    body["rejected_by_broker"] = f.rejected;
    body["results_dropped"] = f.resultsDropped;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ChannelStatusPayload(const ChannelFigures& f) {
    nlohmann::json body = {
        {"communication", CommunicationName(f.communication)},
        {"reports", {{"good", f.good}, {"bad", f.bad}, {"port_failed", f.portFailed}}},
        {"transactions", f.transactions},
        {"failures", f.failures},
        {"values", f.values},
        {"writes",
         {{"done", f.writesDone}, {"failed", f.writesFailed}, {"refused", f.writesRefused}}},
        {"station", f.station},
        {"ts", IsoTime(f.ts)}};
    // This key is present in every message; null stands for no failure so far.
    body["last_failure"] =
        f.lastFailure.empty() ? nlohmann::json(nullptr) : nlohmann::json(f.lastFailure);
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvelgw
