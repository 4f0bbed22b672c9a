/*
 * Turns the text of a TOML file into a GatewayConfig, gathering the problems it finds with file
 * and line instead of stopping at the first. ParseConfig makes the text fit for the parser, parses
 * it and hands the tables to one reading function per section; these share a Reader, which checks
 * types and ranges and leaves a setting untouched when its key is absent or wrong. Only text that
 * cannot be parsed ends the work early. The helpers after the unnamed namespace check topic names,
 * choose the spool folder and recognise loopback hosts.
 */
#include "gateway/config.h"

#include <toml++/toml.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "gateway/http_config_reader.h"
#include "gateway/sparkplug_config_read.h"
#include "gateway/toml_ascii.h"
#include "platform/utf8.h"

namespace korvelgw {
namespace {

// Reads one table's keys, noting every problem with its line.
class Reader {
  public:
    // Keeps references to both arguments, so the file name and the problem list must outlive the
    // reader.
    Reader(const std::string& file, std::vector<std::string>& problems)
        : m_file(file), m_problems(problems) {}

    void Problem(const toml::source_region& where, const std::string& reason) {
        m_problems.push_back(m_file + ":" + std::to_string(where.begin.line) + ": " + reason);
    }

    // Every key of `table` must be one of `known`.
    void OnlyKeys(const toml::table& table, const std::string& name,
                  std::initializer_list<std::string_view> known) {
        // Reports each unknown key at the key's own line, so a misspelt name is not silently
        // replaced by its default.
        for (const auto& [key, node] : table) {
            if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
                Problem(key.source(), "unknown key \"" + std::string(key.str()) + "\" in " + name);
            }
        }
    }

    void String(const toml::table& table, std::string_view key, std::string& out) {
        const toml::node* node = table.get(key);
        // An absent key is no problem here: the default stays, and callers that need the key test
        // for an empty string afterwards.
        if (!node) return;
        if (auto value = node->value<std::string>()) {
            out = *value;
        } else {
            Problem(node->source(), std::string(key) + " must be a string");
        }
    }

    void Bool(const toml::table& table, std::string_view key, bool& out) {
        const toml::node* node = table.get(key);
        if (!node) return;
        // value_exact takes only a real boolean; the number 1 is reported rather than converted.
        if (auto value = node->value_exact<bool>()) {
            out = *value;
        } else {
            Problem(node->source(), std::string(key) + " must be true or false");
        }
    }

    template <typename T>
    void Whole(const toml::table& table, std::string_view key, T& out, int64_t low, int64_t high) {
        const toml::node* node = table.get(key);
        if (!node) return;
        auto value = node->value_exact<int64_t>();
        // Both limits are allowed values, and they must fit T because the cast below does not
        // check. For qos with limits 0 and 1, the value 2 is reported and the old setting stays;
        // 1.0 is refused too, being no integer.
        if (!value || *value < low || *value > high) {
            Problem(node->source(), std::string(key) + " must be a whole number from " +
                                        std::to_string(low) + " to " + std::to_string(high));
            return;
        }
        out = static_cast<T>(*value);
    }

    void Number(const toml::table& table, std::string_view key, double& out, double low,
                double high) {
        const toml::node* node = table.get(key);
        if (!node) return;
        std::optional<double> value;
        // An integer is accepted where a real number is meant, so deadband = 1 works as well as
        // deadband = 1.0.
        if (auto whole = node->value_exact<int64_t>()) value = static_cast<double>(*whole);
        if (auto real = node->value_exact<double>()) value = *real;
        // TOML can write nan and inf. The finite test is needed because nan compares false with
        // both limits and would pass them.
        if (!value || !std::isfinite(*value) || *value < low || *value > high) {
            Problem(node->source(), std::string(key) + " must be a number from " +
                                        std::to_string(low) + " to " + std::to_string(high));
            return;
        }
        out = *value;
    }

    // A path relative to the configuration file's folder.
    std::string Path(const std::string& path) const {
        // An empty path stays empty, since later checks read that as "not given"; joined to the
        // folder it would look like a setting.
        if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
        std::filesystem::path base = std::filesystem::path(m_file).parent_path();
        // With the file /etc/gw/main.toml, "certs/ca.pem" becomes /etc/gw/certs/ca.pem and
        // "../ca.pem" becomes /etc/ca.pem. This works on the text alone and does not follow
        // symbolic links.
        return (base / path).lexically_normal().string();
    }

  private:
    const std::string& m_file;
    std::vector<std::string>& m_problems;
};

const toml::table* Section(Reader& reader, const toml::table& root, std::string_view name) {
    const toml::node* node = root.get(name);
    // Null means both "absent" and "not a table", but only the second is reported here; whether a
    // section may be missing is for the caller to decide.
    if (!node) return nullptr;
    if (!node->is_table()) {
        reader.Problem(node->source(), "[" + std::string(name) + "] must be a table");
        return nullptr;
    }
    return node->as_table();
}

// "mqtt://HOST:PORT" or "mqtts://HOST:PORT"; IPv6 hosts in brackets.
std::optional<std::string> ParseUrl(const std::string& url, BrokerConfig& broker) {
    std::string rest;
    // The scheme decides TLS and the default port, which a port in the url replaces further down.
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        broker.tls = false;
        broker.port = 1883;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        broker.tls = true;
        broker.port = 8883;
    } else {
        return "url must start with mqtt:// or mqtts://";
    }
    std::string host = rest, port;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return "url: \"[\" without \"]\"";
        // "[::1]:8884" gives the host ::1 without its brackets and the port 8884; the colons
        // inside the brackets are not taken for the port's.
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return "url: expected \":PORT\" after \"]\"";
            port = rest.substr(close + 2);
        }
    } else if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
        // Splits at the last colon: "broker.local:1884" gives broker.local and 1884.
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) {
        return "url: expected mqtt://HOST:PORT";
    }
    if (!port.empty() || rest.back() == ':') {
        bool digits =
            !port.empty() && port.size() <= 5 &&
            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        // std::stoi runs only on one to five digits, so it neither throws nor overflows; 70000
        // gets this far and fails on the range.
        if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
            return "url: the port must be a number from 1 to 65535";
        }
        broker.port = std::stoi(port);
    }
    // Set last, so a refused url leaves the host as it was; CheckBroker skips its password check
    // for an empty host.
    broker.host = host;
    return std::nullopt;
}

// The [broker] keys one by one, each checked on its own.
void ReadBrokerKeys(Reader& reader, const toml::table& table, BrokerConfig& broker) {
    reader.OnlyKeys(
        table, "[broker]",
        {"url", "client_id", "username", "password_file", "password_env", "ca_file", "cert_file",
         "key_file", "insecure", "allow_plain_password", "qos", "topic_prefix", "protocol",
         "keepalive_s", "reconnect_min_ms", "reconnect_max_ms"});
    reader.String(table, "url", broker.url);
    if (broker.url.empty()) {
        reader.Problem(table.source(), "[broker] needs url = \"mqtt://HOST:PORT\"");
    } else if (auto problem = ParseUrl(broker.url, broker)) {
        reader.Problem(table.get("url")->source(), *problem);
    }
    reader.String(table, "client_id", broker.clientId);
    reader.String(table, "username", broker.username);
    reader.String(table, "password_file", broker.passwordFile);
    // If both keys are given, the line of password_env is kept, as it comes second in this list.
    for (const char* key : {"password_file", "password_env"}) {
        if (const toml::node* node = table.get(key)) {
            broker.passwordLine = static_cast<int>(node->source().begin.line);
        }
    }
    broker.passwordFile = reader.Path(broker.passwordFile);
    reader.String(table, "password_env", broker.passwordEnv);
    reader.String(table, "ca_file", broker.caFile);
    reader.String(table, "cert_file", broker.certFile);
    reader.String(table, "key_file", broker.keyFile);
    broker.caFile = reader.Path(broker.caFile);
    broker.certFile = reader.Path(broker.certFile);
    broker.keyFile = reader.Path(broker.keyFile);
    reader.Bool(table, "insecure", broker.insecure);
    reader.Bool(table, "allow_plain_password", broker.allowPlainPassword);
    reader.Whole(table, "qos", broker.qos, 0, 1);
    reader.String(table, "topic_prefix", broker.topicPrefix);
    // The version is a string in the file because 3.1.1 is no TOML number. A bare 5 is reported by
    // String, and this default then stands.
    std::string protocol = "5";
    reader.String(table, "protocol", protocol);
    if (protocol == "5") {
        broker.protocol = Protocol::kV5;
    } else if (protocol == "3.1.1") {
        broker.protocol = Protocol::kV311;
    } else {
        // The key is sure to exist here: without it, protocol would still be "5".
        reader.Problem(table.get("protocol")->source(), "protocol must be \"5\" or \"3.1.1\"");
    }
    reader.Whole(table, "keepalive_s", broker.keepaliveSeconds, 5, 3600);
    reader.Whole(table, "reconnect_min_ms", broker.reconnectMinMs, 50, 3'600'000);
    reader.Whole(table, "reconnect_max_ms", broker.reconnectMaxMs, 50, 3'600'000);
}

// What the [broker] keys must satisfy together.
void CheckBroker(Reader& reader, const toml::table& table, const BrokerConfig& broker) {
    // Problems that concern several keys, or a missing one, are reported at the [broker] table
    // itself, there being no single key to point to.
    const toml::source_region& where = table.source();
    if (broker.clientId.empty()) reader.Problem(where, "[broker] needs client_id");
    // MQTT puts a two-byte length before a string, so 65535 bytes is the most it can carry.
    if (broker.clientId.size() > 65535) reader.Problem(where, "client_id is too long");
    if (broker.topicPrefix.empty()) {
        reader.Problem(where, "[broker] needs topic_prefix, such as \"plant/line1\"");
    } else if (broker.topicPrefix.find_first_of("+#") != std::string::npos ||
               broker.topicPrefix.front() == '/' || broker.topicPrefix.back() == '/') {
        reader.Problem(table.get("topic_prefix")->source(),
                       "topic_prefix may not hold + or # nor begin or end with /");
    }
    if (!broker.passwordFile.empty() && !broker.passwordEnv.empty()) {
        reader.Problem(where, "give password_file or password_env, not both");
    }
    bool password = !broker.passwordFile.empty() || !broker.passwordEnv.empty();
    if (password && broker.username.empty()) {
        reader.Problem(where, "a password needs a username");
    }
    // Without TLS a password is accepted only for a loopback host or with the explicit permission.
    // An empty host means that the url was missing or refused, which is reported already.
    if (password && !broker.tls && !broker.allowPlainPassword && !broker.host.empty() &&
        !IsLoopbackHost(broker.host)) {
        reader.Problem(where, "the password would cross the network unencrypted to " + broker.host +
                                  ": use mqtts://, or set allow_plain_password = true");
    }
    // True when exactly one of the two is given.
    if (broker.certFile.empty() != broker.keyFile.empty()) {
        reader.Problem(where, "cert_file and key_file go together");
    }
    if (!broker.tls && (!broker.caFile.empty() || !broker.certFile.empty() || broker.insecure)) {
        reader.Problem(where, "ca_file, cert_file, key_file and insecure need an mqtts:// url");
    }
    if (broker.reconnectMinMs > broker.reconnectMaxMs) {
        reader.Problem(where, "reconnect_min_ms is above reconnect_max_ms");
    }
}

void ReadBroker(Reader& reader, const toml::table& root, BrokerConfig& broker,
                const toml::source_region& rootWhere) {
    const toml::table* table = Section(reader, root, "broker");
    if (!table) {
        reader.Problem(rootWhere, "a [broker] table with url is needed");
        return;
    }
    ReadBrokerKeys(reader, *table, broker);
    CheckBroker(reader, *table, broker);
}

void ReadWritable(Reader& reader, const toml::table& table, ChannelConfig& channel) {
    const toml::node* node = table.get("writable");
    if (!node) return;
    const toml::array* list = node->as_array();
    if (!list) {
        reader.Problem(node->source(), "writable must be a list of tag names");
        return;
    }
    for (const auto& item : *list) {
        auto name = item.value<std::string>();
        if (!name) {
            reader.Problem(item.source(), "writable: every entry must be a tag name (a string)");
            // A wrong entry is left out and the rest still read, so one pass shows the wrong
            // entries together.
            continue;
        }
        // The two lists grow in step: writableLines[i] is the line of writable[i]. Whether the
        // name is a tag is not checked here.
        channel.writable.push_back(*name);
        channel.writableLines.push_back(static_cast<int>(item.source().begin.line));
    }
}

// What a channel sets of its line and of its station's silence.
void ReadLineKeys(Reader& reader, const toml::table& table, ChannelConfig& channel) {
    reader.Whole(table, "gap_ms", channel.gapMs, 0, 1000);
    reader.Bool(table, "rs485", channel.rs485);
    reader.Whole(table, "rts_delay_ms", channel.rtsDelayMs, 0, 100);
    // A delay of 0 passes without rs485, since it asks for nothing.
    if (channel.rtsDelayMs > 0 && !channel.rs485) {
        reader.Problem(table.get("rts_delay_ms")->source(), "rts_delay_ms needs rs485 = true");
    }
    reader.Whole(table, "demote_after", channel.demoteAfter, 1, 100);
    if (table.get("demote_ms")) {
        uint32_t pause = 0;
        reader.Whole(table, "demote_ms", pause, 100, 3'600'000);
        // Zero lies below the lowest allowed pause, so it can only mean that Whole refused the
        // value; demoteMs then stays as it was.
        if (pause) channel.demoteMs = pause;
    }
}

void ReadChannel(Reader& reader, const toml::table& table, ChannelConfig& channel,
                 const ConfigChecks& checks) {
    channel.line = static_cast<int>(table.source().begin.line);
    reader.OnlyKeys(
        table, "[[channel]]",
        {"name", "device", "settings", "timeout_ms", "tags", "writable", "deadband",
         "max_interval_ms", "gap_ms", "rs485", "rts_delay_ms", "demote_after", "demote_ms"});
    reader.String(table, "name", channel.name);
    reader.String(table, "device", channel.device);
    reader.String(table, "settings", channel.settings);
    uint32_t timeout = 0;
    if (table.get("timeout_ms")) {
        // Read into a local first for the same reason: 300 is below 400 and gets reported, timeout
        // stays 0 and channel.timeoutMs is not touched.
        reader.Whole(table, "timeout_ms", timeout, 400, 65535);
        if (timeout) channel.timeoutMs = timeout;
    }
    reader.String(table, "tags", channel.tagsFile);
    if (const toml::node* node = table.get("tags")) {
        channel.tagsLine = static_cast<int>(node->source().begin.line);
    }
    channel.tagsFile = reader.Path(channel.tagsFile);
    ReadWritable(reader, table, channel);
    reader.Number(table, "deadband", channel.deadband, 0, 1e300);
    reader.Whole(table, "max_interval_ms", channel.maxIntervalMs, 0, 86'400'000);
    ReadLineKeys(reader, table, channel);

    const toml::source_region& where = table.source();
    if (channel.name.empty()) {
        reader.Problem(where, "[[channel]] needs a name");
    } else if (auto problem = TopicLevelProblem(channel.name)) {
        reader.Problem(table.get("name")->source(),
                       "channel name \"" + channel.name + "\" " + *problem);
    }
    if (channel.tagsFile.empty()) reader.Problem(where, "[[channel]] needs tags = \"FILE\"");
    if (channel.device.empty()) {
        const toml::node* device = table.get("device");
        // Points at the key if it is there but empty or of the wrong type, and at the whole table
        // if it is absent.
        reader.Problem(device ? device->source() : where,
                       "[[channel]] \"" + channel.name +
                           "\" needs device = \"/dev/ttyUSB0\" (a serial port), "
                           "\"tcp:HOST:PORT\" or \"sim\" (the built-in simulator)");
    } else if (checks.device && channel.device != "sim") {
        // The checks come from the caller and may be left unset, in which case the text is taken
        // as written. "sim" names no port and skips the check.
        if (auto problem = checks.device(channel.device)) {
            reader.Problem(table.get("device")->source(), "device " + *problem);
        }
    }
    if (checks.settings && !channel.settings.empty()) {
        if (auto problem = checks.settings(channel.settings)) {
            reader.Problem(table.get("settings")->source(), "settings: " + *problem);
        }
    }
}

void ReadChannels(Reader& reader, const toml::table& root, GatewayConfig& config,
                  const ConfigChecks& checks, const toml::source_region& rootWhere) {
    const toml::node* node = root.get("channel");
    if (!node) {
        reader.Problem(rootWhere, "no [[channel]]: at least one line is needed");
        return;
    }
    const toml::array* list = node->as_array();
    // This must hold before the loop below, which uses each item as a table without asking again.
    if (!list || !list->is_array_of_tables()) {
        reader.Problem(node->source(), "channel must be written as [[channel]] tables");
        return;
    }
    std::set<std::string> names;
    for (const auto& item : *list) {
        ChannelConfig channel;
        ReadChannel(reader, *item.as_table(), channel, checks);
        // Unnamed channels are kept out of the set: they are reported for the missing name, and
        // two of them should not also count as duplicates.
        if (!channel.name.empty() && !names.insert(channel.name).second) {
            reader.Problem(item.source(), "a second channel named \"" + channel.name + "\"");
        }
        // Channels with problems are added too, so that the configuration returned as read shows
        // them.
        config.channels.push_back(std::move(channel));
    }
}

void ReadPublish(Reader& reader, const toml::table& root, PublishConfig& publish, bool& sparkplug) {
    const toml::table* table = Section(reader, root, "publish");
    // Without the section both the publish settings and the sparkplug flag keep their defaults.
    if (!table) return;
    reader.OnlyKeys(*table, "[publish]",
                    {"mode", "spool_dir", "queue_limit", "batch_max_ms", "status_interval_ms"});
    ModeChoice mode = ReadPublishMode(table->get("mode"));
    if (!mode.problem.empty()) reader.Problem(table->get("mode")->source(), mode.problem);
    constexpr PublishMode kPlain[] = {PublishMode::kNone, PublishMode::kTags, PublishMode::kBatch,
                                      PublishMode::kBoth};
    // The order of the table makes the index a pair of bits: 1 is tags, 2 is batch, and 3, with
    // both bits set, is both. The mask keeps the index within the four entries.
    publish.mode = kPlain[mode.plain & 3];
    sparkplug = mode.sparkplug;
    reader.String(*table, "spool_dir", publish.spoolDir);
    publish.spoolDir = reader.Path(publish.spoolDir);
    reader.Whole(*table, "queue_limit", publish.queueLimit, 1, 1'000'000'000);
    reader.Whole(*table, "batch_max_ms", publish.batchMaxMs, 10, 3'600'000);
    reader.Whole(*table, "status_interval_ms", publish.statusIntervalMs, 100, 3'600'000);
}

void ReadWrite(Reader& reader, const toml::table& root, WriteConfig& write) {
    const toml::table* table = Section(reader, root, "write");
    if (!table) return;
    reader.OnlyKeys(*table, "[write]", {"max_age_ms"});
    reader.Whole(*table, "max_age_ms", write.maxAgeMs, 100, 86'400'000);
}

}  // namespace

// Returns the rest of a sentence whose subject the caller supplies, such as "is empty", or nothing
// if the name can be used.
std::optional<std::string> TopicLevelProblem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (name.find_first_of("+#/") != std::string_view::npos) {
        return "holds +, # or /, which cannot stand in one topic level";
    }
    // The cast matters where char is signed: the bytes of a letter such as é would be negative
    // there and count as control characters.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return "holds a control character";
    }
    if (!platform::IsUtf8(name)) return "is not UTF-8 text";
    return std::nullopt;
}

std::string DefaultSpoolDir(const std::string& clientId, const StatePlaces& places) {
    std::string name = "spool-" + clientId;
    for (char& c : name) {
        // A slash would split the name into folders: the client id "plant/gw" gives
        // "spool-plant_gw".
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    // A file name holds 255 bytes; a longer id keeps its start and a hash of the whole.
    if (name.size() > 200) {
        uint64_t hash = 14695981039346656037ull;
        // Runs over the id as given, before any replacement, so that long ids with the same start
        // still get names of their own. The product wraps at 64 bits, as unsigned arithmetic does.
        for (char c : clientId) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        // A cut inside a UTF-8 character would leave a broken name, so it moves back while it
        // stands on a continuation byte: for a three-byte character at 179 to 181 it goes from 180
        // to 179. The result has at most 180 + 1 + 16 = 197 bytes.
        size_t cut = 180;
        while ((static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = name.substr(0, cut) + "-" + hex;
    }
    // systemd's StateDirectory= may list several folders, separated by ":".
    std::string first = places.stateDirectory.substr(0, places.stateDirectory.find(':'));
    // "/var/lib/a:/var/lib/b" gives /var/lib/a. This folder is used directly, without the
    // korvel-gateway level added below.
    if (!first.empty()) return first + "/" + name;
    std::string base = places.xdgStateHome;
    // A relative XDG_STATE_HOME is passed over like an empty one. With no home folder either, the
    // empty result tells the caller that there is no default place.
    if (base.empty() || base.front() != '/') {
        if (places.home.empty()) return "";
        base = places.home + "/.local/state";
    }
    return base + "/korvel-gateway/" + name;
}

bool IsLoopbackHost(std::string_view host) {
    // Compares text only and looks up no names. The IPv6 form is written without brackets, as
    // ParseUrl leaves it.
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

ConfigOutcome ParseConfig(std::string_view text, const std::string& file,
                          const ConfigChecks& checks) {
    ConfigOutcome outcome;
    auto ascii = AsciiForTomlParser(text);
    if (const auto* problem = std::get_if<TomlTextProblem>(&ascii)) {
        outcome.problems.push_back(file + ":" + std::to_string(problem->line) + ": " +
                                   problem->reason);
        // Here and after a parse error the outcome holds neither config nor read, as there is no
        // table to read from.
        return outcome;
    }
    toml::table root;
    try {
        root = toml::parse(std::get<std::string>(ascii), file);
    } catch (const toml::parse_error& e) {
        outcome.problems.push_back(file + ":" + std::to_string(e.source().begin.line) + ": " +
                                   std::string(e.description()));
        return outcome;
    }
    GatewayConfig config;
    config.file = file;
    // The reader writes straight into the outcome's list, so the test for an empty list below
    // covers the sections read through it.
    Reader reader(file, outcome.problems);
    reader.OnlyKeys(root, "the file",
                    {"broker", "channel", "publish", "write", "sparkplug", "http"});
    toml::source_region top;
    top.begin.line = 1;
    // The broker has to come before Sparkplug, which is given the client id, and ReadPublish sets
    // the sparkplug flag before ReadSparkplug fills in the rest.
    ReadBroker(reader, root, config.broker, top);
    ReadChannels(reader, root, config, checks, top);
    ReadPublish(reader, root, config.publish, config.sparkplug.enabled);
    ReadWrite(reader, root, config.write);
    ReadHttpSection(root, file, config.http, outcome.problems);
    ReadSparkplug(root, file, config.broker.clientId, config.sparkplug, outcome.problems);
    // config is filled only without problems, read in either case, so a caller can still look at a
    // faulty file's settings. The copy must be made before the move below empties the source.
    if (outcome.problems.empty()) outcome.config = config;
    outcome.read = std::move(config);
    return outcome;
}

}  // namespace korvelgw
