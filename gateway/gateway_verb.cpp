// korvel-host gateway --config FILE [--check]: the configuration read and checked (with the tag
// files it names), the password fetched, then the gateway run until SIGINT/SIGTERM.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gateway/gateway_verb.h"

#include "gateway/config.h"
#include "gateway/runtime.h"
#include "hostcore/channel_setup.h"
#include "hostcore/device.h"
#include "hostcore/settings_string.h"
#include "hostcore/tags.h"

namespace korvelhost {
namespace {

using korvelgw::GatewayChannel;
using korvelgw::GatewayConfig;

std::optional<GatewayConfig> LoadConfig(const std::string& file, Console& console) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        console.Error(file + ": cannot open: " + std::strerror(errno));
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    korvelgw::ConfigChecks checks{DeviceProblem, SettingsProblem};
    korvelgw::ConfigOutcome outcome = korvelgw::ParseConfig(text.str(), file, checks);
    for (const auto& problem : outcome.problems) console.Error(problem);
    return outcome.config;
}

// The channel as the host's own code sees one; the tag file read and every name checked.
std::unique_ptr<GatewayChannel> LoadChannel(const GatewayConfig& config,
                                            const korvelgw::ChannelConfig& channelConfig,
                                            Console& console) {
    auto channel = std::make_unique<GatewayChannel>();
    channel->config = channelConfig;
    ChannelSpec& options = channel->options;
    options.device.device = channelConfig.device == "sim" ? "" : channelConfig.device;
    options.settings = channelConfig.settings;
    options.timeoutMs = channelConfig.timeoutMs;
    options.tagsFile = channelConfig.tagsFile;
    auto tags = LoadChannelFiles(options, console);
    if (!tags) return nullptr;
    bool good = true;
    auto problem = [&](int line, const std::string& reason) {
        console.Error(config.file + ":" + std::to_string(line) + ": " + reason);
        good = false;
    };
    channel->tags = *tags;
    for (size_t i = 0; i < channel->tags.size(); ++i) {
        const TagEntry& tag = channel->tags[i];
        if (auto why = korvelgw::TopicLevelProblem(tag.name)) {
            console.Error(options.tagsFile + ":" + std::to_string(tag.line) + ": tag name \"" +
                          tag.name + "\" " + *why);
            good = false;
        }
        channel->tagIndex[tag.name] = i;
    }
    for (size_t i = 0; i < channelConfig.writable.size(); ++i) {
        const std::string& name = channelConfig.writable[i];
        int line = channelConfig.writableLines[i];
        auto it = channel->tagIndex.find(name);
        if (it == channel->tagIndex.end()) {
            problem(line, "writable: \"" + name + "\" is no tag of " + options.tagsFile);
            continue;
        }
        const TagEntry& tag = channel->tags[it->second];
        if (auto why = CheckAddress(tag.kind, tag.address, AddressUse::kWrite)) {
            problem(line, "writable: \"" + name + "\" (" + tag.address + ") " + *why);
            continue;
        }
        channel->writable.insert(name);
    }
    if (!good) return nullptr;
    return channel;
}

// The password from its file (the first line) or its environment variable; it is never shown.
std::optional<std::string> LoadPassword(const korvelgw::BrokerConfig& broker, Console& console) {
    if (!broker.passwordFile.empty()) {
        std::ifstream in(broker.passwordFile, std::ios::binary);
        std::string line;
        if (!in || !std::getline(in, line)) {
            console.Error(broker.passwordFile + ": cannot read the password file");
            return std::nullopt;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    if (!broker.passwordEnv.empty()) {
        const char* value = std::getenv(broker.passwordEnv.c_str());
        if (!value) {
            console.Error("password_env: the variable " + broker.passwordEnv + " is not set");
            return std::nullopt;
        }
        return std::string(value);
    }
    return std::string();
}

}  // namespace

ExitCode RunGateway(const GatewayRun& context) {
    Console& console = context.console;
    const std::string& file = context.configFile;
    std::optional<GatewayConfig> config = LoadConfig(file, console);
    if (!config) return kExitBadInput;
    std::vector<std::unique_ptr<GatewayChannel>> channels;
    size_t tagCount = 0;
    for (const auto& channelConfig : config->channels) {
        auto channel = LoadChannel(*config, channelConfig, console);
        if (!channel) return kExitBadInput;
        tagCount += channel->tags.size();
        channels.push_back(std::move(channel));
    }
    std::optional<std::string> password = LoadPassword(config->broker, console);
    if (!password) return kExitBadInput;
    if (context.check) {
        console.Out(file + ": good: " + std::to_string(channels.size()) + " channel(s), " +
                    std::to_string(tagCount) + " tag(s)");
        return kExitOk;
    }
    try {
        korvelgw::Gateway gateway(*config, std::move(channels), context.api, *password,
                                  context.trace, console);
        gateway.Run();
    } catch (const korvelgw::SpoolError& e) {
        console.Error(std::string("spool: ") + e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace korvelhost
