// The command line: verbs, their flags, and --channel groups.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/src/device.h"

namespace korvelhost {

enum class Verb { kPoll, kRead, kWrite, kSettings, kInfo, kGateway };
enum class OutputFormat { kAuto, kTable, kCsv, kJson };

// What one channel talks to and with which settings. Options given before the first --channel
// apply to every channel; each group can override them.
struct ChannelOptions {
    DeviceConfig device;
    std::string settings;  // empty: kDefaultSettings
    std::optional<uint32_t> timeoutMs;
    std::string tagsFile;
    bool keepGoing = false;
};

struct Options {
    Verb verb = Verb::kPoll;
    std::string module;  // empty: beside the executable
    bool trace = false;
    std::vector<ChannelOptions> channels;  // at least one

    // poll
    uint64_t count = 0;   // poll steps per channel; 0: no limit
    double duration = 0;  // seconds; 0: no limit
    OutputFormat format = OutputFormat::kAuto;
    uint32_t refreshMs = 500;
    uint32_t staleMs = 5000;
    uint64_t suspendFrom = 0;
    uint64_t suspendSteps = 0;

    // read and write
    std::string target;  // ADDRESS, TAG, or TAG-or-ADDRESS=VALUE
    bool verify = false;
    bool suspended = false;

    // gateway
    std::string configFile;
    bool check = false;
};

struct ParseOutcome {
    std::optional<Options> options;  // empty: stop with exitCode and show `text`
    int exitCode = 0;
    std::string text;  // help (to stdout) or an error message without the program name
};

// `args` without the program name.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args);

}  // namespace korvelhost
