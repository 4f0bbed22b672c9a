// The gateway's configuration file: any bytes give a configuration or problems, never both and
// never a crash. Every problem names the file and a line ("gw.toml:N: reason"). A configuration
// has a broker host, a client id, a prefix without wildcards, at least one channel, channel names
// that can stand in a topic and are used once, and a device for every channel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "gateway/config.h"
#include "gateway/toml_ascii.h"

namespace {

void Require(bool condition, const char* what, const std::string& detail) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_gateway_config: %s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // What reaches the TOML parser is ASCII with the lines of the file.
    auto ascii = korvelgw::AsciiForTomlParser(text);
    if (const auto* rewritten = std::get_if<std::string>(&ascii)) {
        for (char c : *rewritten) Require(static_cast<unsigned char>(c) < 0x80, "not ASCII", text);
        Require(std::count(rewritten->begin(), rewritten->end(), '\n') ==
                    std::count(text.begin(), text.end(), '\n'),
                "lines lost", text);
    }
    korvelgw::ConfigOutcome outcome = korvelgw::ParseConfig(text, "gw.toml");
    Require(outcome.config.has_value() == outcome.problems.empty(), "a configuration with problems",
            text);
    for (const std::string& problem : outcome.problems) {
        size_t digits = problem.find_first_not_of("0123456789", 8);
        Require(problem.rfind("gw.toml:", 0) == 0 && digits > 8 && digits != std::string::npos &&
                    problem.compare(digits, 2, ": ") == 0 && problem.size() > digits + 2,
                "a problem without FILE:LINE: reason", problem);
    }
    if (!outcome.config) return 0;
    const korvelgw::GatewayConfig& config = *outcome.config;
    Require(!config.broker.host.empty() && !config.broker.clientId.empty(), "no host or client id",
            text);
    Require(!config.broker.topicPrefix.empty() &&
                config.broker.topicPrefix.find_first_of("+#") == std::string::npos,
            "a prefix with a wildcard", text);
    Require(config.broker.port >= 1 && config.broker.port <= 65535, "a port out of range", text);
    Require(!config.channels.empty(), "no channel", text);
    std::set<std::string> names;
    for (const auto& channel : config.channels) {
        Require(!korvelgw::TopicLevelProblem(channel.name), "a channel name unfit for a topic",
                text);
        Require(names.insert(channel.name).second, "a channel name used twice", text);
        Require(channel.writable.size() == channel.writableLines.size(), "writable lines lost",
                text);
        Require(!channel.device.empty(), "a channel without a device", text);
    }

    return 0;
}
