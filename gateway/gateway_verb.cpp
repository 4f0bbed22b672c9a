// korvel-host gateway --config FILE [--check]: the configuration read and checked (with the tag
// files it names), the password fetched, then the gateway run until SIGINT/SIGTERM.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gateway/gateway_verb.h"

#include "gateway/config.h"
#include "gateway/http/token.h"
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
    options.device.device = channelConfig.device;
    options.settings = channelConfig.settings;
    options.timeoutMs = channelConfig.timeoutMs;
    options.tagsFile = channelConfig.tagsFile;
    options.device.extras = {channelConfig.gapMs, channelConfig.rs485, channelConfig.rtsDelayMs};
    options.demoteAfter = channelConfig.demoteAfter;
    options.demoteMs = channelConfig.demoteMs;
    std::vector<std::string> notes;
    auto tags = LoadChannelFiles(options, console, notes);
    if (!tags) return nullptr;
    for (const auto& note : notes) console.Note(note);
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

// The channels grouped into lines by their devices; nothing when channels of one line disagree,
// each disagreement reported at the later channel's table.
std::optional<std::vector<std::vector<size_t>>> PlanGatewayLines(
    const GatewayConfig& config, const std::vector<std::unique_ptr<GatewayChannel>>& channels,
    Console& console) {
    std::vector<LineMember> members;
    for (const auto& channel : channels) {
        LineMember member =
            LineMemberOf(channel->options, "channel \"" + channel->config.name + "\"");
        member.device = channel->config.device;
        member.names = {"settings (baud rate)",
                        "settings (parity)",
                        "settings (data bits)",
                        "settings (stop bits)",
                        "gap_ms",
                        "rs485",
                        "rts_delay_ms"};
        members.push_back(std::move(member));
    }
    LinePlan plan = PlanLines(members);
    for (const auto& problem : plan.problems) {
        console.Error(config.file + ":" + std::to_string(channels[problem.member]->config.line) +
                      ": " + problem.text);
    }
    if (!plan.problems.empty()) return std::nullopt;
    for (const auto& line : plan.lines) {
        for (size_t index : line) {
            GatewayChannel& channel = *channels[index];
            channel.station = members[index].station;
            channel.silence = SilenceRuleOf(channel.options, line.size() > 1);
        }
    }
    return plan.lines;
}

// The tag list as loaded, one line per tag: a reload restarts a channel whose list changed.
std::string TagsPrint(const std::vector<TagEntry>& tags) {
    std::string print;
    for (const TagEntry& tag : tags) {
        print += tag.name + '\t' + std::to_string(tag.kind) + '\t' + tag.address + '\n';
    }
    return print;
}

// The file read and checked whole, with every tag file and the secrets it names; each problem
// to `console`.
std::optional<korvelgw::LoadedConfig> LoadWhole(const std::string& file, Console& console) {
    std::optional<GatewayConfig> config = LoadConfig(file, console);
    if (!config) return std::nullopt;
    korvelgw::LoadedConfig loaded;
    bool good = true;
    for (const auto& channelConfig : config->channels) {
        auto channel = LoadChannel(*config, channelConfig, console);
        if (!channel) {
            good = false;
            continue;
        }
        channel->tagsPrint = TagsPrint(channel->tags);
        loaded.channels.push_back(std::move(channel));
    }
    if (!good) return std::nullopt;
    auto lines = PlanGatewayLines(*config, loaded.channels, console);
    std::optional<std::string> password = LoadPassword(config->broker, console);
    if (!lines || !password) return std::nullopt;
    loaded.lines = std::move(*lines);
    loaded.password = std::move(*password);
    if (config->http.enabled && !config->http.tokenFile.empty()) {
        korvelgw::http::TokenOutcome token = korvelgw::http::ReadTokenFile(config->http.tokenFile);
        if (!token.token) {
            console.Error(token.problem);
            return std::nullopt;
        }
        loaded.httpToken = *token.token;
    }
    loaded.config = std::move(*config);
    return loaded;
}

}  // namespace

ExitCode RunGateway(const GatewayRun& context) {
    Console& console = context.console;
    const std::string& file = context.configFile;
    std::optional<korvelgw::LoadedConfig> loaded = LoadWhole(file, console);
    if (!loaded) return kExitBadInput;
    if (context.check) {
        size_t tagCount = 0;
        for (const auto& channel : loaded->channels) tagCount += channel->tags.size();
        console.Out(file + ": good: " + std::to_string(loaded->channels.size()) + " channel(s), " +
                    std::to_string(tagCount) + " tag(s)");
        return kExitOk;
    }
    try {
        korvelgw::Gateway gateway(
            std::move(*loaded), [file](Console& problems) { return LoadWhole(file, problems); },
            context.api, context.trace, console);
        gateway.Run();
    } catch (const korvelgw::SpoolError& e) {
        console.Error(std::string("spool: ") + e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace korvelhost
