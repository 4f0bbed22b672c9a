// korvel-host gateway --config FILE [--check]: the configuration read and checked (with the tag
// files it names), the password fetched, then the gateway run until SIGINT/SIGTERM.
#include <cstdlib>
#include <stdexcept>

#include "gateway/gateway_verb.h"

#include "gateway/config.h"
#include "gateway/config_files.h"
#include "gateway/http/token.h"
#include "gateway/log.h"
#include "gateway/runtime.h"
#include "gateway/state_lock.h"
#include "gateway/tag_topic.h"
#include "hostcore/channel_setup.h"
#include "hostcore/device.h"
#include "hostcore/settings_string.h"
#include "hostcore/tags.h"

namespace korvelhost {
namespace {

using korvelgw::GatewayChannel;
using korvelgw::GatewayConfig;

// The channel as the host's own code sees one; the tag file read and every name checked.
std::unique_ptr<GatewayChannel> LoadChannel(const GatewayConfig& config,
                                            const korvelgw::ChannelConfig& channelConfig,
                                            Console& console) {
    // Returns null when anything is wrong, but once the tag file is loaded the name and writable
    // checks run to their end, so one run reports all of their problems.
    auto channel = std::make_unique<GatewayChannel>();
    channel->config = channelConfig;
    ChannelSpec& options = channel->options;
    options.device.device = channelConfig.device;
    options.settings = channelConfig.settings;
    options.timeoutMs = channelConfig.timeoutMs;
    options.tagsFile = channelConfig.tagsFile;
    // The values are matched by position: gap, RS-485 switch, then RTS delay. Two neighbours
    // swapped would still be hard to notice, since a bool and a number convert into each other.
    options.device.extras = {channelConfig.gapMs, channelConfig.rs485, channelConfig.rtsDelayMs};
    options.demoteAfter = channelConfig.demoteAfter;
    options.demoteMs = channelConfig.demoteMs;
    std::vector<std::string> notes;
    auto tags = LoadChannelFiles(options, console, notes);
    if (!tags) return nullptr;
    for (const auto& note : notes) console.Note(note);
    bool good = true;
    // Both reporters only lower the flag and let the loops go on. This one points into the
    // configuration file, the one below into the tag file.
    auto problem = [&](int line, const std::string& reason) {
        console.Error(config.file + ":" + std::to_string(line) + ": " + reason);
        good = false;
    };
    channel->tags = *tags;
    auto tagProblem = [&](const TagEntry& tag, const std::string& reason) {
        console.Error(options.tagsFile + ":" + std::to_string(tag.line) + ": tag name \"" +
                      tag.name + "\" " + reason);
        good = false;
    };
    for (size_t i = 0; i < channel->tags.size(); ++i) {
        const TagEntry& tag = channel->tags[i];
        const std::string level = korvelgw::TagTopicLevel(tag.name);
        if (auto why = korvelgw::TopicLevelProblem(level)) tagProblem(tag, *why);
        // emplace keeps the first owner of a level, so with three clashing tags the second and the
        // third are both reported against the first. For example "a/b" and "a+b" both become
        // "a_b".
        auto [it, fresh] = channel->levelIndex.emplace(level, i);
        if (!fresh) {
            const TagEntry& first = channel->tags[it->second];
            tagProblem(tag, "would share the topic level \"" + level + "\" with \"" + first.name +
                                "\" (line " + std::to_string(first.line) +
                                "): /, + and # become _ in topics; rename one of them");
        }
        // A repeated name would overwrite the earlier index here, but equal names also give equal
        // levels, so that channel has already been marked bad and is not returned.
        channel->tagIndex[tag.name] = i;
    }
    for (size_t i = 0; i < channelConfig.writable.size(); ++i) {
        const std::string& name = channelConfig.writable[i];
        // writableLines runs parallel to writable and must hold an entry for each name, or this
        // index runs past its end.
        int line = channelConfig.writableLines[i];
        auto it = channel->tagIndex.find(name);
        if (it == channel->tagIndex.end()) {
            problem(line, "writable: \"" + name + "\" is no tag of " + options.tagsFile);
            continue;
        }
        const TagEntry& tag = channel->tags[it->second];
        // Checked while loading, so a tag whose address cannot be written is reported at its line
        // in the configuration and never enters the writable set.
        if (auto why = CheckAddress(tag.kind, tag.address, AddressUse::kWrite)) {
            problem(line, "writable: \"" + name + "\" (" + tag.address + ") " + *why);
            continue;
        }
        channel->writable.insert(name);
    }
    if (!good) return nullptr;
    return channel;
}

// The channels grouped into lines by their devices; nothing when channels of one line disagree,
// each disagreement reported at the later channel's table.
std::optional<std::vector<std::vector<size_t>>> PlanGatewayLines(
    const GatewayConfig& config, const std::vector<std::unique_ptr<GatewayChannel>>& channels,
    Console& console) {
    // Members are added in channel order, so one index means the same channel in members, in
    // channels and in the plan. Skipping a channel here would attach stations and problems to the
    // wrong one.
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
    // Left before the loop below, so a failed plan changes no channel.
    if (!plan.problems.empty()) return std::nullopt;
    for (const auto& line : plan.lines) {
        for (size_t index : line) {
            GatewayChannel& channel = *channels[index];
            channel.station = members[index].station;
            // The silence rule depends on whether the line has other channels. With lines {0, 2}
            // and {1}, channels 0 and 2 are told they share, channel 1 that it is alone.
            channel.silence = SilenceRuleOf(channel.options, line.size() > 1);
        }
    }
    return plan.lines;
}

// The state folder: spool_dir, or the default for the client id.
std::string StateFolder(const korvelgw::GatewayConfig& config) {
    if (!config.publish.spoolDir.empty()) return config.publish.spoolDir;
    auto variable = [](const char* name) {
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        // The empty string stands for unset in StatePlaces.
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    return korvelgw::DefaultSpoolDir(
        config.broker.clientId,
        {variable("STATE_DIRECTORY"), variable("XDG_STATE_HOME"), variable("HOME")});
}

// Every problem of the file and of what it names, in one run: the file's own, the password's and
// each channel's tag file (also of a file with problems, as far as it could be read).
std::optional<GatewayConfig> CheckAll(const std::string& file, std::string& password,
                                      std::vector<std::unique_ptr<GatewayChannel>>& channels,
                                      std::vector<std::vector<size_t>>& lines, Console& console) {
    // Only an unreadable file ends the check at once, as there is nothing to go on with. Later
    // problems clear the flag, and the outputs count only when a configuration is returned.
    korvelgw::ConfigText text = korvelgw::ReadConfigText(file);
    if (!text.text) {
        console.Error(text.problem);
        return std::nullopt;
    }
    korvelgw::ConfigChecks checks{DeviceProblem, SettingsProblem};
    korvelgw::ConfigOutcome outcome = korvelgw::ParseConfig(*text.text, file, checks);
    bool good = outcome.problems.empty();
    for (const auto& problem : outcome.problems) console.Error(problem);
    // Works on what could be read rather than on outcome.config, which is empty as soon as there
    // is one problem; otherwise a typing error would hide a missing password or tag file. It is a
    // reference, so changes made through it are part of the result.
    GatewayConfig& config = outcome.read;
    korvelgw::Password secret = korvelgw::ReadPassword(config.broker, file);
    if (!secret.value) {
        console.Error(secret.problem);
        good = false;
    }
    for (const auto& channelConfig : config.channels) {
        // Asked before loading, so that a missing tag file is reported at the tags key of the
        // configuration.
        if (auto problem = korvelgw::TagsFileProblem(channelConfig, file)) {
            console.Error(*problem);
            good = false;
            continue;
        }
        if (channelConfig.tagsFile.empty()) continue;
        auto channel = LoadChannel(config, channelConfig, console);
        // Loading goes on after a failure, since each channel can have problems of its own to
        // report. Only complete channels are kept.
        good = good && channel;
        if (channel) channels.push_back(std::move(channel));
    }
    // Channels that share a line must agree on it; only checked with all of them read.
    if (good && channels.size() == config.channels.size()) {
        auto plan = PlanGatewayLines(config, channels, console);
        good = plan.has_value();
        if (plan) lines = std::move(*plan);
    }
    // The resolved folder is written back, so later code reads the final path from the settings
    // and need not know about the default.
    config.publish.spoolDir = StateFolder(config);
    if (config.publish.spoolDir.empty()) {
        console.Error(file +
                      ": no spool_dir and neither STATE_DIRECTORY nor HOME is set: give "
                      "[publish] spool_dir = \"FOLDER\"");
        good = false;
    }
    if (!good) return std::nullopt;
    // The value is present here, because a missing one has cleared the flag above. The password is
    // handed out only on success.
    password = *secret.value;
    // config refers to the object moved from here, so nothing may use it after this point.
    return std::move(outcome.read);
}

// The tag list as loaded, one line per tag: a reload sees whether a channel's list changed.
std::string TagsPrint(const std::vector<TagEntry>& tags) {
    // Holds name, kind and address in list order: a tag T1 of kind 2 at address X gives "T1", tab,
    // "2", tab, "X" and a line feed. Reordering tags therefore counts as a change, while a tag
    // that merely moves to another line of the file does not, as its line number is left out.
    std::string print;
    for (const TagEntry& tag : tags) {
        print += tag.name + '\t' + std::to_string(tag.kind) + '\t' + tag.address + '\n';
    }
    return print;
}

// The file read and checked whole, with every tag file and the secrets it names; each problem
// to `console`.
std::optional<korvelgw::LoadedConfig> LoadWhole(const std::string& file, Console& console) {
    // Filled piece by piece and returned only when every step succeeds; on a failure the channels
    // loaded so far are dropped with it.
    korvelgw::LoadedConfig loaded;
    std::optional<GatewayConfig> config =
        CheckAll(file, loaded.password, loaded.channels, loaded.lines, console);
    if (!config) return std::nullopt;
    for (auto& channel : loaded.channels) channel->tagsPrint = TagsPrint(channel->tags);
    // With HTTP switched off the token file is not read, so a missing one does not stop the
    // gateway.
    if (config->http.enabled && !config->http.tokenFile.empty()) {
        korvelgw::http::TokenOutcome token = korvelgw::http::ReadTokenFile(config->http.tokenFile);
        if (!token.token) {
            console.Error(token.problem);
            return std::nullopt;
        }
        loaded.httpToken = *token.token;
    }
    // Moved last, because the token step above still reads the settings from config.
    loaded.config = std::move(*config);
    return loaded;
}

}  // namespace

// Loads everything first, then either reports the totals or locks the state folder and runs.
// Problems in the files and a folder already in use return kExitBadInput, other runtime errors
// during the run kExitFailed.
ExitCode RunGateway(const GatewayRun& context) {
    Console& console = context.console;
    const std::string& file = context.configFile;
    std::optional<korvelgw::LoadedConfig> loaded = LoadWhole(file, console);
    if (!loaded) return kExitBadInput;
    size_t tagCount = 0;
    for (const auto& channel : loaded->channels) tagCount += channel->tags.size();
    // A copy, since the loaded settings are moved into the gateway further down.
    const std::string folder = loaded->config.publish.spoolDir;
    // Returns before the lock is taken, so a check can be made while a gateway is running on the
    // same state folder.
    if (context.check) {
        console.Out(file + ": good: " + std::to_string(loaded->channels.size()) + " channel(s), " +
                    std::to_string(tagCount) + " tag(s), state in " + folder);
        return kExitOk;
    }
    korvelgw::GatewayLog log(console, korvelgw::GatewayLog::UnderJournal());
    try {
        // Declared before the gateway and so destroyed after it: the folder stays locked until the
        // gateway is gone, also when an exception ends the run.
        korvelgw::FolderLock lock(folder);
        // The loader passed in repeats the whole load with the console it is given, so a reload
        // meets the same checks as the start, and a bad file yields nothing instead of half a
        // configuration. It holds its own copy of the file name.
        korvelgw::Gateway gateway(
            std::move(*loaded), [file](Console& problems) { return LoadWhole(file, problems); },
            context.api, context.trace, console);
        gateway.Run();
    } catch (const korvelgw::FolderInUse& e) {
        // Handlers are tried in order, so the one for a folder in use stands before the general
        // one to keep its own text and exit code.
        log.Error(std::string("gateway: ") + e.what());
        return kExitBadInput;
    } catch (const std::runtime_error& e) {
        log.Error(std::string("spool: ") + e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace korvelhost
