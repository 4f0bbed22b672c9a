/*
 * Turns the argument words into a ParseOutcome. The words before the first --channel go through a
 * CLI11 app with one subcommand per verb, which writes straight into the bound Options,
 * ChannelOptions and Raw fields. The checks that CLI11 cannot make follow, and then each --channel
 * group is parsed by a small app of its own onto a copy of the head's channel options. Helpers
 * report a problem as an optional message, empty when all is well; a message ends the parse with
 * exit code 2, and the outcome carries options only when every step passed.
 */
#include "host/src/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <sstream>

#include "host/src/settings_string.h"

namespace korvelhost {
namespace {

constexpr const char* kProgram = "korvel-host";

// A number from `low` to `high`; unlike CLI::Range it refuses "nan", which compares false with
// either end.
CLI::Validator Between(double low, double high) {
    // CLI11 takes an empty string from a validator as a pass and any other text as the error
    // message.
    return CLI::Validator(
        [low, high](std::string& text) {
            double value = 0;
            bool number = CLI::detail::lexical_cast(text, value);
            if (number && value >= low && value <= high) return std::string();
            return "\"" + text + "\" is not a number from " + CLI::detail::to_string(low) + " to " +
                   CLI::detail::to_string(high);
        },
        "");
}

// Decimal digits only, at most `high`: CLI11 itself would read "-1" as the highest unsigned value.
CLI::Validator WholeNumber(uint64_t high) {
    return CLI::Validator(
        [high](std::string& text) {
            bool digits =
                !text.empty() && text.size() <= 20 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            // Twenty digits is the length of the highest uint64_t, and texts of equal length sort
            // like their numbers. So "18446744073709551616" stops at the comparison, and
            // std::stoull gets only values it can hold and does not throw.
            if (digits && (text.size() < 20 || text <= "18446744073709551615") &&
                std::stoull(text) <= high) {
                return std::string();
            }
            return "\"" + text + "\" is not a whole number from 0 to " + std::to_string(high);
        },
        "");
}

// Option texts that need more work after the parse: ApplyPortMap splits portMap, ApplySuspend
// splits suspend, and format becomes an OutputFormat.
struct Raw {
    std::vector<std::string> portMap;
    std::string format = "auto";
    std::string suspend;
};

// Several verbs bind this one field; they cannot clash, because a command line holds exactly one
// verb.
void AddModuleOption(CLI::App& app, Options& options) {
    app.add_option("--module", options.module,
                   "Plug-in module to load (default: Korvel_Mewtocol.so beside korvel-host)");
}

// Options a channel group may carry as well.
void AddChannelOptions(CLI::App& app, ChannelOptions& channel, std::vector<std::string>& portMap) {
    // An option that is not given leaves its field as it was. ParseCommandLine relies on this: a
    // group starts from a copy of the base, so only the options it names change.
    app.add_option("--device", channel.device.device,
                   "sim (default), tcp:HOST:PORT, a serial device path, or serial (map the "
                   "driver's port number)");
    app.add_option("--port-map", portMap,
                   "N=DEVICE: the driver's port N goes to DEVICE (repeatable)");
    app.add_option("--settings", channel.settings,
                   "The driver's settings string \"port baud parity databits stopbits station\" "
                   "(default \"1 9600 1 8 0 1\")");
    app.add_option("--timeout", channel.timeoutMs,
                   "Driver reply time-out in ms (SetTimeout), 400 to 65535")
        ->check(CLI::Range(400, 65535));
    app.add_option("--tags", channel.tagsFile, "Tag file: lines name,kind,address");
    app.add_flag("--keep-going", channel.keepGoing,
                 "Use the good lines of a tag file that has bad ones");
    SimConfig& sim = channel.device.sim;
    app.add_option("--sim-station", sim.station,
                   "Built-in simulator's station (default: the settings' station)")
        ->check(CLI::Range(1, 99));
    app.add_option("--sim-baud", sim.paceBaud,
                   "Built-in simulator paces its replies at this rate (0: no pacing)")
        ->check(WholeNumber(10'000'000));
    app.add_option("--sim-delay-ms", sim.responseDelayMs, "Built-in simulator's reply delay")
        ->check(WholeNumber(3'600'000));
    app.add_option("--sim-late-ms", sim.lateDelayMs, "How late a late reply comes")
        ->check(WholeNumber(3'600'000));
    app.add_option("--sim-drop", sim.drop, "Share of replies dropped")->check(Between(0, 1));
    app.add_option("--sim-late", sim.late, "Share of replies sent late")->check(Between(0, 1));
    app.add_option("--sim-garbage", sim.garbage, "Share of replies replaced by garbage")
        ->check(Between(0, 1));
    app.add_option("--sim-truncate", sim.truncate, "Share of replies cut short")
        ->check(Between(0, 1));
    app.add_option("--sim-bitflip", sim.bitflip, "Share of replies with a flipped bit")
        ->check(Between(0, 1));
    app.add_option("--sim-error", sim.error, "Share of replies that are error replies")
        ->check(Between(0, 1));
    app.add_option("--sim-seed", sim.seed, "Seed of the simulator's fault draws")
        ->check(WholeNumber(UINT64_MAX));
    // {false} is the value CLI11 stores when the flag is given, so --sim-no-demo turns sim.demo
    // off.
    app.add_flag("--sim-no-demo{false}", sim.demo, "No moving demo values in the simulator");
    app.add_option("--sim-memory", sim.memoryFile, "Initial simulator memory file");
    app.add_flag("--sim-trace", sim.trace, "The simulator prints its frames on stderr");
}

// "N=DEVICE" into the map; the message when it is not.
std::optional<std::string> ApplyPortMap(const std::vector<std::string>& entries,
                                        std::map<int, std::string>& map) {
    // Entries apply in order and a later one replaces an earlier one for the same port: after
    // 2=sim and 2=tcp:HOST:PORT, port 2 goes to the TCP link.
    for (const auto& entry : entries) {
        size_t eq = entry.find('=');
        std::string number = entry.substr(0, eq);
        // Three digits at most keep std::stoi within range. A text that is no such number becomes
        // 0, which the range test below refuses together with a real 0; "007" counts as 7.
        bool digits = !number.empty() && number.size() <= 3 &&
                      std::all_of(number.begin(), number.end(), ::isdigit);
        int n = digits ? std::stoi(number) : 0;
        // Without '=' the whole entry was taken as the number, so "5" gets n = 5 and only the npos
        // test refuses it; "5=" fails because no device follows.
        if (eq == std::string::npos || eq + 1 == entry.size() || n < 1 || n > 255) {
            return "--port-map " + entry + ": expected N=DEVICE with N from 1 to 255";
        }
        map[n] = entry.substr(eq + 1);
    }
    return std::nullopt;
}

// Sets both suspend fields from FROM:STEPS: "5:3" gives suspendFrom 5 and suspendSteps 3, which is
// steps 5, 6 and 7. An empty text means the option was not given and leaves both alone, and 0 is
// refused as FROM.
std::optional<std::string> ApplySuspend(const std::string& text, Options& options) {
    if (text.empty()) return std::nullopt;
    size_t colon = text.find(':');
    auto number = [](const std::string& s, uint64_t& out) {
        // Any 18 digits fit in a uint64_t, so std::stoull cannot overflow.
        if (s.empty() || !std::all_of(s.begin(), s.end(), ::isdigit) || s.size() > 18) {
            return false;
        }
        out = std::stoull(s);
        return true;
    };
    // The split is at the first colon, so "5:3:1" leaves "3:1" as STEPS and is refused. FROM may
    // already be stored when STEPS fails; the caller then drops the options.
    if (colon == std::string::npos || !number(text.substr(0, colon), options.suspendFrom) ||
        !number(text.substr(colon + 1), options.suspendSteps) || options.suspendFrom == 0) {
        return "--suspend " + text + ": expected FROM:STEPS, FROM counted from 1";
    }
    return std::nullopt;
}

// What CLI11 cannot check of a channel's options: the settings string and the devices.
std::optional<std::string> CheckChannel(const ChannelOptions& channel) {
    if (!channel.settings.empty()) {
        if (auto problem = SettingsProblem(channel.settings)) {
            return "--settings \"" + channel.settings + "\": " + *problem;
        }
    }
    if (!channel.device.device.empty()) {
        if (auto problem = DeviceProblem(channel.device.device)) return "--device " + *problem;
    }
    for (const auto& [number, device] : channel.device.portMap) {
        if (auto problem = DeviceProblem(device)) return "--port-map " + *problem;
    }
    return std::nullopt;
}

// CLI11 takes its arguments last first.
void Parse(CLI::App& app, std::vector<std::string> args) {
    std::reverse(args.begin(), args.end());
    app.parse(args);
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
    // Everything after the first --channel is cut into groups, one per channel.
    auto first = std::find(args.begin(), args.end(), "--channel");
    // For poll --tags a.csv --channel --device sim --channel, head is {poll, --tags, a.csv} and
    // groups is {{--device, sim}, {}}. An empty group is allowed and gives a channel with the base
    // options unchanged.
    std::vector<std::string> head(args.begin(), first);
    std::vector<std::vector<std::string>> groups;
    for (auto it = first; it != args.end(); ++it) {
        if (*it == "--channel") {
            groups.emplace_back();
        } else {
            groups.back().push_back(*it);
        }
    }

    // The app keeps references to these three objects and the parse writes through them, so they
    // are declared before it and must outlive it.
    Options options;
    ChannelOptions base;
    Raw raw;
    CLI::App app(
        "Korvel host runtime: loads the MEWTOCOL-COM plug-in and runs it on a serial "
        "line, a TCP link or the built-in simulator.",
        kProgram);
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Help for every verb");

    CLI::App* poll = app.add_subcommand("poll", "Poll every tag and show the values");
    AddModuleOption(*poll, options);
    AddChannelOptions(*poll, base, raw.portMap);
    poll->add_flag("--trace", options.trace, "Print every frame sent (>) and received (<)");
    poll->add_option("--count", options.count, "Poll steps per channel, then stop")
        ->check(WholeNumber(UINT64_MAX));
    poll->add_option("--duration", options.duration, "Seconds to poll, then stop")
        ->check(Between(0, 1e9));
    poll->add_option("--format", raw.format,
                     "table (live, on a terminal), csv or json lines; auto: table on a terminal, "
                     "csv otherwise")
        ->check(CLI::IsMember({"auto", "table", "csv", "json"}));
    poll->add_option("--refresh-ms", options.refreshMs, "Live table refresh period")
        ->check(CLI::Range(50u, 60000u));
    poll->add_option("--stale-ms", options.staleMs, "A value older than this shows as stale")
        ->check(WholeNumber(UINT32_MAX));
    poll->add_option("--suspend", raw.suspend,
                     "FROM:STEPS: poll steps FROM to FROM+STEPS-1 carry the suspend marker");
    poll->footer(
        "Several channels: --channel [channel options] --channel [channel options] ...\n"
        "Options before the first --channel apply to every channel.");

    CLI::App* read = app.add_subcommand("read", "Read one address (or tag) once");
    AddModuleOption(*read, options);
    AddChannelOptions(*read, base, raw.portMap);
    read->add_flag("--trace", options.trace, "Print every frame sent (>) and received (<)");
    read->add_option("address", options.target, "Address such as D:100:U16, or a tag of --tags")
        ->required();

    CLI::App* write = app.add_subcommand("write", "Write one value");
    AddModuleOption(*write, options);
    AddChannelOptions(*write, base, raw.portMap);
    write->add_flag("--trace", options.trace, "Print every frame sent (>) and received (<)");
    write->add_flag("--verify", options.verify, "Read the value back and compare");
    write->add_flag("--suspended", options.suspended,
                    "Suspend the driver first (it must then refuse the write)");
    write->add_option("assignment", options.target, "TAG-or-ADDRESS=VALUE")->required();

    CLI::App* settings = app.add_subcommand("settings", "Show the driver's settings summary");
    AddModuleOption(*settings, options);
    settings->add_option("--settings", base.settings, "The driver's settings string");

    CLI::App* info = app.add_subcommand("info", "Show the driver's version record");
    AddModuleOption(*info, options);

    CLI::App* gateway = app.add_subcommand("gateway", "Publish the tags to an MQTT broker");
    AddModuleOption(*gateway, options);
    gateway->add_option("--config", options.configFile, "The gateway's TOML file")->required();
    gateway->add_flag("--check", options.check, "Check the file and its tag files, then stop");
    gateway->add_flag("--trace", options.trace, "Print every frame sent (>) and received (<)");

    ParseOutcome outcome;
    try {
        // CLI11's help exceptions derive from ParseError, so their handlers must come first;
        // otherwise a request for help would end as an error with code 2.
        Parse(app, head);
    } catch (const CLI::CallForHelp&) {
        outcome.text = app.help();
        return outcome;
    } catch (const CLI::CallForAllHelp&) {
        outcome.text = app.help("", CLI::AppFormatMode::All);
        return outcome;
    } catch (const CLI::ParseError& e) {
        outcome.exitCode = 2;
        outcome.text = e.what();
        return outcome;
    }

    if (poll->parsed()) options.verb = Verb::kPoll;
    if (read->parsed()) options.verb = Verb::kRead;
    if (write->parsed()) options.verb = Verb::kWrite;
    if (settings->parsed()) options.verb = Verb::kSettings;
    if (info->parsed()) options.verb = Verb::kInfo;
    if (gateway->parsed()) options.verb = Verb::kGateway;

    // `outcome.options` is still empty whenever this runs, which tells the caller to stop and show
    // the text.
    auto fail = [&](std::string message) {
        outcome.exitCode = 2;
        outcome.text = std::move(message);
        return outcome;
    };
    if (!groups.empty() && options.verb != Verb::kPoll) {
        return fail("--channel groups are for poll only");
    }
    // The map must be filled first: CheckChannel tests its devices, and the groups copy it.
    if (auto problem = ApplyPortMap(raw.portMap, base.device.portMap)) return fail(*problem);
    if (auto problem = CheckChannel(base)) return fail(*problem);
    if (auto problem = ApplySuspend(raw.suspend, options)) return fail(*problem);
    // IsMember let only four words through, so what is left here is "auto", also the default for
    // verbs without --format.
    options.format = raw.format == "table"  ? OutputFormat::kTable
                     : raw.format == "csv"  ? OutputFormat::kCsv
                     : raw.format == "json" ? OutputFormat::kJson
                                            : OutputFormat::kAuto;
    if (options.verb == Verb::kWrite && options.target.find('=') == std::string::npos) {
        return fail("write: expected TAG-or-ADDRESS=VALUE, got \"" + options.target + "\"");
    }

    // Verbs without channel options get an entry too, so the list is never empty.
    if (groups.empty()) {
        options.channels.push_back(base);
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        // The copy includes the base's port map, to which the group's own entries are added:
        // --port-map 1=sim before the first --channel and 2=sim in the group give that channel
        // both ports, and a repeated number takes the group's device.
        ChannelOptions channel = base;
        std::vector<std::string> portMap;
        // A fresh app for each group, bound to this round's `channel` and `portMap`. It knows the
        // channel options alone, so --count or --trace inside a group is an error.
        CLI::App group("Options of one channel", "--channel");
        AddChannelOptions(group, channel, portMap);
        try {
            Parse(group, groups[i]);
        } catch (const CLI::CallForHelp&) {
            outcome.text = group.help();
            return outcome;
        } catch (const CLI::ParseError& e) {
            return fail("--channel group " + std::to_string(i + 1) + ": " + e.what());
        }
        if (auto problem = ApplyPortMap(portMap, channel.device.portMap)) return fail(*problem);
        if (auto problem = CheckChannel(channel)) {
            return fail("--channel group " + std::to_string(i + 1) + ": " + *problem);
        }
        options.channels.push_back(channel);
    }
    outcome.options = std::move(options);
    return outcome;
}

}  // namespace korvelhost
