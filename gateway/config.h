// The gateway's configuration file (TOML): the broker, one channel per line, how values are
// published and what writes may do. Parsing and checking are pure: the text in, the settings or
// every problem as "FILE:LINE: reason" out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/http_config.h"
#include "gateway/sparkplug_config.h"

namespace korvelgw {

// kNone: no plain topics (Sparkplug only).
enum class PublishMode { kTags, kBatch, kBoth, kNone };
enum class Protocol { kV5, kV311 };

struct BrokerConfig {
    std::string url;  // as written
    bool tls = false;
    std::string host;
    int port = 1883;
    std::string clientId;
    std::string username;
    std::string passwordFile;
    int passwordLine = 0;  // the line of password_file or password_env
    std::string passwordEnv;
    std::string caFile, certFile, keyFile;
    bool insecure = false;            // TLS without checking the broker's certificate and name
    bool allowPlainPassword = false;  // a password over plain TCP to a host other than loopback
    int qos = 1;
    std::string topicPrefix;
    Protocol protocol = Protocol::kV5;
    int keepaliveSeconds = 30;
    uint32_t reconnectMinMs = 500;
    uint32_t reconnectMaxMs = 30000;
};

struct ChannelConfig {
    std::string name;
    std::string device;    // needed: "sim" asks for the built-in simulator
    std::string settings;  // empty: the driver's default
    std::optional<uint32_t> timeoutMs;
    std::string tagsFile;  // relative paths are taken from the configuration file's folder
    std::vector<std::string> writable;
    double deadband = 0;             // analog values moving less than this are not published
    uint32_t maxIntervalMs = 0;      // republish an unchanged value after this long; 0: never
    int line = 0;                    // where the [[channel]] table starts
    int tagsLine = 0;                // the line of tags
    std::vector<int> writableLines;  // the line of each writable entry
    // Channels of one device share its line: these must agree among them.
    uint32_t gapMs = 0;
    bool rs485 = false;
    uint32_t rtsDelayMs = 0;
    // A station that gives no reply this often in a row is set aside for demote_ms (doubling).
    unsigned demoteAfter = 3;
    std::optional<uint32_t> demoteMs;
};

struct PublishConfig {
    PublishMode mode = PublishMode::kTags;
    std::string spoolDir;          // empty: the default for the client id (DefaultSpoolDir)
    uint64_t queueLimit = 100000;  // batch messages kept in the spool at most
    uint32_t batchMaxMs = 1000;    // a scan's batch goes out after this long at the latest
    uint32_t statusIntervalMs = 5000;
};

// Per-tag topics are published in modes tags and both.
inline bool PublishesTags(const PublishConfig& publish) {
    return publish.mode == PublishMode::kTags || publish.mode == PublishMode::kBoth;
}

struct WriteConfig {
    uint32_t maxAgeMs = 10000;  // a request whose ts is older than this is refused
};

struct GatewayConfig {
    std::string file;
    BrokerConfig broker;
    std::vector<ChannelConfig> channels;
    PublishConfig publish;
    WriteConfig write;
    HttpConfig http;
    SparkplugConfig sparkplug;
};

struct ConfigOutcome {
    std::optional<GatewayConfig> config;  // only when there are no problems
    std::vector<std::string> problems;    // "FILE:LINE: reason"
    GatewayConfig read;  // what could be read also with problems, to check what it names
};

// What the host knows of devices and settings strings: why one is unusable, or nothing.
struct ConfigChecks {
    std::function<std::optional<std::string>(const std::string&)> device;
    std::function<std::optional<std::string>(const std::string&)> settings;
};

// Parses `text`, the contents of `file`. Relative paths are resolved against the file's folder.
ConfigOutcome ParseConfig(std::string_view text, const std::string& file,
                          const ConfigChecks& checks = {});

// Why `name` cannot stand as one level of a topic (empty, "+", "#", "/", a control character or
// not UTF-8), or nothing.
std::optional<std::string> TopicLevelProblem(std::string_view name);

// Where the state of one gateway lives when spool_dir is not given (its spool, the ids of the
// writes it took, its lock): $STATE_DIRECTORY/spool-<client_id> under systemd, else
// ${XDG_STATE_HOME:-$HOME/.local/state}/korvel-gateway/spool-<client_id>. Characters of the
// client id that cannot stand in a file name become "_". Empty when neither place is known.
struct StatePlaces {
    std::string stateDirectory, xdgStateHome, home;  // the variables, empty when unset
};
std::string DefaultSpoolDir(const std::string& clientId, const StatePlaces& places);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(std::string_view host);

}  // namespace korvelgw
