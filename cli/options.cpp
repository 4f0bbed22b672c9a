/*
 * Turns the argument list into an Options value, or into a text that ends the run: help, the
 * version or an error with exit code 2. CommandLine cuts the arguments at --channel, builds one
 * CLI11 app with a subcommand per kVerbs entry and runs its phases in a fixed order. CLI11 writes
 * simple options straight into Parsed; those that must be combined, or need a message of their
 * own, land in Raw as text and are converted after the parse. The head must be finished before the
 * groups, because each group starts as a copy of the finished base channel.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <sstream>

#include "hostcore/settings_string.h"
#include "hostcore/text.h"
#include "mewtocol/settings_limits.h"

#ifndef KORVEL_HOST_VERSION
// The build may define this as a string literal; the fallback keeps --version working without it.
#define KORVEL_HOST_VERSION "unknown"
#endif

namespace korvelhost {
namespace {

constexpr const char* kProgram = "korvel-host";
constexpr const char* kVerbRequired =
    "a verb is required: poll, read, write, scan, check, gateway, settings, info";

// Help groups, in the order they are shown: what a user sets first comes first, the simulator's
// and the test switches last.
constexpr const char* kDeviceGroup = "Device";
constexpr const char* kLineGroup = "Line (override the fields of --settings)";
constexpr const char* kTagsGroup = "Tags";
constexpr const char* kRunGroup = "Run";
constexpr const char* kOutputGroup = "Output";
constexpr const char* kSimGroup = "Built-in simulator and tests";

// A number from `low` to `high`; unlike CLI::Range it refuses "nan", which compares false with
// either end.
CLI::Validator Between(double low, double high) {
    // CLI11 takes an empty string as "accepted" and other text as the error message. The empty
    // second argument keeps the validator from adding a description of its own to the help.
    return CLI::Validator(
        [low, high](std::string& text) {
            double value = 0;
            // "inf" does parse as a number; it is refused because it lies above the finite `high`.
            bool number = CLI::detail::lexical_cast(text, value);
            if (number && value >= low && value <= high) return std::string();
            return "\"" + text + "\" is not a number from " + CLI::detail::to_string(low) + " to " +
                   CLI::detail::to_string(high);
        },
        "");
}

// Decimal digits only, at most `high`: CLI11 itself would read "-1" as the highest unsigned value.
CLI::Validator WholeNumber(uint64_t high, uint64_t low = 0) {
    // The text is only checked here and left unchanged; CLI11 converts it into the option's
    // variable afterwards.
    return CLI::Validator(
        [low, high](std::string& text) {
            bool digits =
                !text.empty() && text.size() <= 20 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            // stoull throws above the 64-bit range, so that is ruled out first. Up to 19 digits
            // always fit. At 20 digits both texts are equally long and compare as the numbers do:
            // "18446744073709551616" sorts after the limit and is refused.
            if (digits && (text.size() < 20 || text <= "18446744073709551615")) {
                uint64_t value = std::stoull(text);
                if (value >= low && value <= high) return std::string();
            }
            return "\"" + text + "\" is not a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high);
        },
        "");
}

// The named line options as typed; empty: not given.
struct NamedLine {
    std::string port, baud, parity, dataBits, stopBits, station;
};

// Values that wait as text until the parse is over. The head has one Raw and each --channel group
// gets a fresh one; AddChannelOptions binds only `portMap` and `line` of it, so the rest of a
// group's Raw keeps its defaults.
struct Raw {
    std::vector<std::string> portMap;
    NamedLine line;
    std::string format = "auto";
    std::string time = "utc";
    std::string suspend;
    std::string bauds, parities;  // scan's lists
    bool wide = false;
    bool once = false;
};

// A char may be negative, which <cctype> does not take; and it follows the locale.
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Names of the parity and stop-bits codes, in code order.
const std::vector<std::string> kParityNames = {"none", "odd", "even", "mark", "space"};
// In this list and the one above, the position is the code written into the settings string, so
// entries must not be reordered: "even" becomes 2, "1.5" stop bits becomes 1.
const std::vector<std::string> kStopBitNames = {"1", "1.5", "2"};

void AddModuleOption(CLI::App& app, Options& options) {
    app.add_option("--module", options.module,
                   "Plug-in module to load (default: Korvel_Mewtocol.so beside korvel-host)")
        ->group(kSimGroup);
}

// That a file implies --trace is not settled here but in ApplyRaw, once the parse is over.
void AddTraceOptions(CLI::App& app, Options& options) {
    app.add_flag("--trace", options.trace,
                 "Print every frame sent (>) and received (<), with the time to the millisecond")
        ->group(kOutputGroup);
    app.add_option("--trace-file", options.traceFile,
                   "Write the trace to FILE instead of standard error (implies --trace)")
        ->group(kOutputGroup);
}

// The device texts are taken as typed; CheckChannel judges them later, when the port map has been
// split and a lone --port may have chosen a device.
void AddDeviceOptions(CLI::App& app, ChannelOptions& channel, Raw& raw) {
    app.add_option("--device", channel.device.device,
                   "sim (default), tcp:HOST:PORT, a serial device (/dev/ttyUSB0, COM3), or serial "
                   "(the driver's port number picks the device)")
        ->group(kDeviceGroup);
    app.add_option("--port-map", raw.portMap,
                   "N=DEVICE: the driver's port N goes to DEVICE (repeatable)")
        ->group(kDeviceGroup);
    app.add_option("--connect-timeout", channel.device.connectTimeoutMs,
                   "TCP: keep trying to connect for this many ms at start, as after a drop "
                   "(default 5000)")
        ->check(WholeNumber(3'600'000))
        ->group(kDeviceGroup);
}

// With `scan` the rate and parity are lists and go to Raw for ApplyScanLists, and there is no
// --station, since that is what the scan looks for. NamedLine's baud, parity and station then stay
// empty, and ApplyNamedLine passes over them.
void AddLineOptions(CLI::App& app, ChannelOptions& channel, Raw& raw, bool scan) {
    NamedLine& line = raw.line;
    app.add_option("--settings", channel.settings,
                   "The driver's settings string \"port baud parity databits stopbits station\" "
                   "(default \"1 9600 1 8 0 1\")")
        ->group(kLineGroup);
    app.add_option("--port", line.port,
                   "The driver's port number, 1-255 (without --device: the serial port, COMn)")
        ->group(kLineGroup);
    if (scan) {
        app.add_option("--baud", raw.bauds,
                       "Rates to try, comma-separated (default 9600,19200,38400,57600,115200,"
                       "4800,2400,1200)")
            ->group(kLineGroup);
        app.add_option("--parity", raw.parities,
                       "Parities to try, comma-separated (default odd,none,even)")
            ->group(kLineGroup);
    } else {
        app.add_option("--baud", line.baud, "Baud rate, 300-256000")->group(kLineGroup);
        // transform, unlike check, replaces the typed text by the list's spelling: "EVEN" arrives
        // as "even".
        app.add_option("--parity", line.parity, "none, odd, even, mark or space")
            ->transform(CLI::IsMember(kParityNames, CLI::ignore_case))
            ->group(kLineGroup);
    }
    app.add_option("--data-bits", line.dataBits, "Data bits, 5-8")->group(kLineGroup);
    app.add_option("--stop-bits", line.stopBits, "Stop bits: 1, 1.5 or 2")
        ->check(CLI::IsMember(kStopBitNames))
        ->group(kLineGroup);
    if (!scan) {
        app.add_option("--station", line.station, "Station number of the controller, 1-99")
            ->group(kLineGroup);
    }
    // Help text and range check use the same two constants, so they cannot drift apart.
    app.add_option("--timeout", channel.timeoutMs,
                   "Driver reply time-out in ms (SetTimeout), " +
                       std::to_string(mewtocol::TIMEOUT_FLOOR_MS) + " to " +
                       std::to_string(mewtocol::TIMEOUT_MAX_MS))
        ->check(
            CLI::Range(uint32_t{mewtocol::TIMEOUT_FLOOR_MS}, uint32_t{mewtocol::TIMEOUT_MAX_MS}))
        ->group(kLineGroup);
}

void AddTagOptions(CLI::App& app, ChannelOptions& channel) {
    app.add_option("--tags", channel.tagsFile,
                   "Tag file, CSV as Excel saves it: name,kind,address[,description,unit...]")
        ->group(kTagsGroup);
    app.add_flag("--keep-going", channel.keepGoing,
                 "Use the good lines of a tag file that has bad ones")
        ->group(kTagsGroup);
}

void AddSimOptions(CLI::App& app, SimConfig& sim) {
    // `value` is taken by reference because CLI11 keeps it and writes to it during the parse; the
    // option is returned so that a check can be chained on.
    auto add = [&app](const std::string& name, auto& value, const std::string& help) {
        return app.add_option(name, value, help)->group(kSimGroup);
    };
    add("--sim-station", sim.station,
        "Built-in simulator's station (default: the settings' station)")
        ->check(CLI::Range(1, 99));
    add("--sim-baud", sim.paceBaud,
        "Built-in simulator paces its replies at this rate (0: no pacing)")
        ->check(WholeNumber(10'000'000));
    add("--sim-delay-ms", sim.responseDelayMs, "Built-in simulator's reply delay")
        ->check(WholeNumber(3'600'000));
    add("--sim-late-ms", sim.lateDelayMs, "How late a late reply comes")
        ->check(WholeNumber(3'600'000));
    // The fault shares are fractions, not percentages: 0.25 stands for a quarter of the replies.
    add("--sim-drop", sim.drop, "Share of replies dropped")->check(Between(0, 1));
    add("--sim-late", sim.late, "Share of replies sent late")->check(Between(0, 1));
    add("--sim-garbage", sim.garbage, "Share of replies replaced by garbage")->check(Between(0, 1));
    add("--sim-truncate", sim.truncate, "Share of replies cut short")->check(Between(0, 1));
    add("--sim-bitflip", sim.bitflip, "Share of replies with a flipped bit")->check(Between(0, 1));
    add("--sim-error", sim.error, "Share of replies that are error replies")->check(Between(0, 1));
    add("--sim-seed", sim.seed, "Seed of the simulator's fault draws")
        ->check(WholeNumber(UINT64_MAX));
    add("--sim-memory", sim.memoryFile, "Initial simulator memory file");
    // "{false}" is CLI11's notation for the value a flag stores when it is given, so this one
    // switches `demo` off.
    app.add_flag("--sim-no-demo{false}", sim.demo, "No moving demo values in the simulator")
        ->group(kSimGroup);
    app.add_flag("--sim-trace", sim.trace, "The simulator prints its frames on stderr")
        ->group(kSimGroup);
}

// Options a channel group may carry as well; the simulator's come apart, at the end of a help.
void AddChannelOptions(CLI::App& app, ChannelOptions& channel, Raw& raw) {
    AddDeviceOptions(app, channel, raw);
    AddLineOptions(app, channel, raw, false);
    AddTagOptions(app, channel);
}

// "N=DEVICE" into the map; the message when it is not.
std::optional<std::string> ApplyPortMap(const std::vector<std::string>& entries,
                                        std::map<int, std::string>& map) {
    // Adds to what the map already holds: in a group that is the head's map, whose entry for the
    // same port is replaced. "3=COM5" gives map[3] = "COM5".
    for (const auto& entry : entries) {
        size_t eq = entry.find('=');
        // Without "=" this takes the whole entry; the test for npos below refuses it before
        // anything is stored.
        std::string number = entry.substr(0, eq);
        // At most three digits, so stoi cannot overflow. Anything else becomes 0, which the range
        // test below turns down together with a typed 0.
        bool digits = !number.empty() && number.size() <= 3 &&
                      std::all_of(number.begin(), number.end(), IsAsciiDigit);
        int n = digits ? std::stoi(number) : 0;
        if (eq == std::string::npos || eq + 1 == entry.size() || n < 1 || n > 255) {
            return "--port-map " + entry + ": expected N=DEVICE with N from 1 to 255";
        }
        // Only the first "=" separates, so a device text may contain more of them.
        map[n] = entry.substr(eq + 1);
    }
    return std::nullopt;
}

// Splits at white space of any length, so extra blanks in a typed settings string vanish when
// ApplyNamedLine joins the fields again.
std::vector<std::string> Tokens(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    return tokens;
}

// Writes the named line options over the fields of `settings` (the level's --settings, what the
// level inherited, or the default). Each is checked where it lands, so the message names it.
std::optional<std::string> ApplyNamedLine(const NamedLine& line, ChannelOptions& channel) {
    // Checked before any option is merged in, so that a bad string is blamed on --settings and not
    // on the first named option. The indexing of `tokens` below also relies on an accepted string
    // having its six fields.
    if (!channel.settings.empty()) {
        if (auto problem = SettingsProblem(channel.settings)) {
            return "--settings \"" + channel.settings + "\": " + *problem;
        }
    }
    // A name that is not in the list yields the list's length. That happens here for an option not
    // given, whose empty value the loop skips; given values have passed CLI11's membership check.
    auto code = [](const std::vector<std::string>& names, const std::string& name) {
        auto at = std::find(names.begin(), names.end(), AsciiLower(name));
        return std::to_string(at - names.begin());
    };
    // `value` is what the user typed and goes into messages, `token` is what the settings string
    // wants: for --parity even they are "even" and "2". `field` is the token's place in the
    // string.
    const struct {
        const char* flag;
        const std::string& value;
        size_t field;
        std::string token;
    } named[] = {
        {"--port", line.port, 0, line.port},
        {"--baud", line.baud, 1, line.baud},
        {"--parity", line.parity, 2, code(kParityNames, line.parity)},
        {"--data-bits", line.dataBits, 3, line.dataBits},
        {"--stop-bits", line.stopBits, 4, code(kStopBitNames, line.stopBits)},
        {"--station", line.station, 5, line.station},
    };
    // Example, from "1 9600 1 8 0 1" with --baud 19200 and --station 2: field 1 is replaced,
    // giving "1 19200 1 8 0 1", then field 5, giving "1 19200 1 8 0 2".
    std::vector<std::string> tokens =
        Tokens(channel.settings.empty() ? kDefaultSettings : channel.settings);
    bool changed = false;
    for (const auto& n : named) {
        if (n.value.empty()) continue;
        tokens[n.field] = n.token;
        std::string merged;
        for (const auto& t : tokens) merged += (merged.empty() ? "" : " ") + t;
        // The whole string is checked after every single replacement. It was accepted before this
        // one, so a problem found now belongs to the option just written.
        if (auto problem = SettingsProblem(merged)) {
            return std::string(n.flag) + " " + n.value + ": " + *problem;
        }
        // Stored only when an option was given; otherwise an empty `settings` stays empty and
        // keeps meaning the default.
        channel.settings = merged;
        changed = true;
    }
    // A port number alone means the serial port of that number.
    if (changed && !line.port.empty() && channel.device.device.empty() &&
        channel.device.portMap.empty()) {
        // Not reached when a device or port map is known, be it from this level or inherited from
        // the head. That is why ApplyPortMap must have run before this function.
        channel.device.device = "serial";
    }
    return std::nullopt;
}

// "10:5" gives suspendFrom 10 and suspendSteps 5, which covers the steps 10 to 14. A step count of
// 0 is accepted, a start of 0 is not.
std::optional<std::string> ApplySuspend(const std::string& text, Options& options) {
    if (text.empty()) return std::nullopt;
    size_t colon = text.find(':');
    auto number = [](const std::string& s, uint64_t& out) {
        // 18 digits fit into 64 bits whatever they are, so stoull cannot throw.
        if (s.empty() || !std::all_of(s.begin(), s.end(), IsAsciiDigit) || s.size() > 18) {
            return false;
        }
        out = std::stoull(s);
        return true;
    };
    // The test for a missing colon must come first: npos + 1 wraps to 0, and the second substr
    // would read the whole text as the step count.
    if (colon == std::string::npos || !number(text.substr(0, colon), options.suspendFrom) ||
        !number(text.substr(colon + 1), options.suspendSteps) || options.suspendFrom == 0) {
        return "--suspend " + text + ": expected FROM:STEPS, FROM counted from 1";
    }
    return std::nullopt;
}

// What CLI11 cannot check of a channel's options: the line settings and the devices.
std::optional<std::string> CheckChannel(const NamedLine& line, ChannelOptions& channel) {
    // First, because it may set the device to "serial", which the next check then covers as well.
    if (auto problem = ApplyNamedLine(line, channel)) return problem;
    if (!channel.device.device.empty()) {
        if (auto problem = DeviceProblem(channel.device.device)) return "--device " + *problem;
    }
    // For a group this runs over the inherited entries too, since its map began as a copy of the
    // head's.
    for (const auto& [number, device] : channel.device.portMap) {
        if (auto problem = DeviceProblem(device)) return "--port-map " + *problem;
    }
    return std::nullopt;
}

// scan's --baud and --parity lists.
std::optional<std::string> ApplyScanLists(const Raw& raw, ScanOptions& scan) {
    // An empty text gives no items, so a list that was not typed stays empty in ScanOptions. A
    // trailing comma adds nothing: "odd," is one item, while "odd,,even" has an empty one in the
    // middle, which the parity check refuses.
    auto items = [](const std::string& text) {
        std::vector<std::string> out;
        std::string item;
        std::istringstream in(text);
        while (std::getline(in, item, ',')) out.push_back(item);
        return out;
    };
    for (const auto& baud : items(raw.bauds)) {
        // The rate is set into an otherwise fixed settings string, so that scan accepts the same
        // rates as --settings and no second rule has to be kept.
        if (SettingsProblem("1 " + baud + " 1 8 0 1")) {
            return "--baud " + raw.bauds + ": \"" + baud + "\" is not a rate from 300 to 256000";
        }
        scan.bauds.push_back(static_cast<uint32_t>(std::stoul(baud)));
    }
    // No CLI11 transform has run on this list, so upper case is folded here. The position is
    // stored as the code: "odd,even" gives 1 and 2.
    for (const auto& parity : items(raw.parities)) {
        auto at = std::find(kParityNames.begin(), kParityNames.end(), AsciiLower(parity));
        if (at == kParityNames.end()) {
            return "--parity " + raw.parities + ": \"" + parity +
                   "\" is not none, odd, even, mark or space";
        }
        scan.parities.push_back(static_cast<unsigned>(at - kParityNames.begin()));
    }
    return std::nullopt;
}

// CLI11 takes its arguments last first.
void Parse(CLI::App& app, std::vector<std::string> args) {
    // `args` is a copy, so the caller's list keeps its order.
    std::reverse(args.begin(), args.end());
    app.parse(args);
}

// CLI11 hands out long names without their dashes; they are put back so that the names compare
// with what was typed. Short names are left out, as they make poor suggestions.
std::vector<std::string> LongNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const auto& name : option->get_lnames()) names.push_back("--" + name);
    }
    return names;
}

// What is left over after CLI11 took what it knows: an option nobody has, or a word too many.
std::optional<std::string> LeftOver(const CLI::App& app, const std::string& where) {
    // Covers only what this app itself kept, not its subcommands; ParseHead therefore asks the
    // main app and the parsed verb separately.
    std::vector<std::string> rest = app.remaining();
    if (rest.empty()) return std::nullopt;
    const std::string& first = rest.front();
    if (first.rfind("-", 0) != 0) return where + ": unexpected argument \"" + first + "\"";
    // Cuts off an attached value, so that "--buad=9600" is compared and reported as "--buad".
    // Without "=" the whole word stays.
    std::string typed = first.substr(0, first.find('='));
    std::string message = where + ": unknown option " + typed;
    if (auto near = ClosestMatch(typed, LongNames(app))) {
        message += " (did you mean " + *near + "?)";
    }
    return message;
}

// An empty verb points to the general help, a given one to the help of that verb.
std::string Hint(const std::string& verb) {
    return " (see " + std::string(kProgram) + " help" + (verb.empty() ? "" : " " + verb) + ")";
}

// Help text: the options in their groups, then the footer with the examples.
class HelpFormatter : public CLI::Formatter {
  public:
    HelpFormatter() {
        column_width(34);
        // Replaces CLI11's word for a subcommand wherever the help prints it.
        label("SUBCOMMAND", "VERB");
    }
};

// What a verb's options write into while the command line is parsed.
struct Parsed {
    // One set of variables serves the options of all verbs. That works because at most one
    // subcommand is accepted, so no second verb can overwrite them.
    Options options;
    ChannelOptions base;  // the options before the first --channel
    Raw raw;
    std::string helpTopic;
};

void AddPollOptions(CLI::App& poll, Parsed& p) {
    Options& options = p.options;
    AddChannelOptions(poll, p.base, p.raw);
    poll.add_option("--count", options.count,
                    "Poll steps per channel, then stop (a step reads one block, not all tags)")
        ->check(WholeNumber(UINT64_MAX))
        ->group(kRunGroup);
    // Kept in a variable so that --once can exclude it. --once is a separate flag in Raw and
    // becomes `scans` = 1 in ApplyRaw; were both allowed, it would silently override the number
    // given.
    CLI::Option* scans = poll.add_option("--scans", options.scans,
                                         "Full scans per channel (every tag read), then stop")
                             ->check(WholeNumber(UINT64_MAX, 1))
                             ->group(kRunGroup);
    poll.add_flag("--once", p.raw.once, "One full scan, then stop (--scans 1)")
        ->excludes(scans)
        ->group(kRunGroup);
    poll.add_option("--interval", options.intervalMs, "Pause in ms between full scans")
        ->check(WholeNumber(86'400'000))
        ->group(kRunGroup);
    poll.add_option("--duration", options.duration, "Seconds to poll, then stop")
        ->check(Between(0, 1e9))
        ->group(kRunGroup);
    // IsMember admits only these spellings, and ApplyRaw relies on it: what it does not recognise
    // there counts as "auto". A format added here needs a branch there.
    poll.add_option("--format", p.raw.format,
                    "table (live, on a terminal), csv, csv-wide (one row per scan) or json; "
                    "auto: table on a terminal, csv otherwise")
        ->check(CLI::IsMember({"auto", "table", "csv", "csv-wide", "json"}))
        ->group(kOutputGroup);
    poll.add_flag("--wide", p.raw.wide, "Same as --format csv-wide")->group(kOutputGroup);
    poll.add_flag("--on-change", options.onChange,
                  "CSV and JSON: a row only when a tag's value changed")
        ->group(kOutputGroup);
    // A value above 0 also turns --on-change on, in ApplyRaw.
    poll.add_option("--deadband", options.deadband,
                    "With --on-change: an analog value must move more than this (per tag)")
        ->check(Between(0, 1e300))
        ->group(kOutputGroup);
    poll.add_flag("--bom", options.bom, "CSV: begin with a UTF-8 byte-order mark (for Excel)")
        ->group(kOutputGroup);
    poll.add_option("--time", p.raw.time,
                    "CSV time column: utc (ISO 8601, default) or local (for Excel)")
        ->check(CLI::IsMember({"utc", "local"}))
        ->group(kOutputGroup);
    poll.add_option("--refresh-ms", options.refreshMs, "Live table refresh period")
        ->check(CLI::Range(50u, 60000u))
        ->group(kOutputGroup);
    poll.add_option("--stale-ms", options.staleMs, "A value older than this shows as stale")
        ->check(WholeNumber(UINT32_MAX))
        ->group(kOutputGroup);
    AddTraceOptions(poll, options);
    AddSimOptions(poll, p.base.device.sim);
    poll.add_option("--suspend", p.raw.suspend,
                    "FROM:STEPS: poll steps FROM to FROM+STEPS-1 carry the suspend marker")
        ->group(kSimGroup);
    AddModuleOption(poll, options);
}

void AddReadOptions(CLI::App& read, Parsed& p) {
    read.add_option("address", p.options.target, "Address such as D:100:U16, or a tag of --tags")
        ->required();
    // Fills `readCount`, not the `count` that poll's option of the same name sets.
    read.add_option("--count", p.options.readCount,
                    "Read N consecutive words or contacts from ADDRESS on, one per line")
        ->check(WholeNumber(1000, 1))
        ->group(kRunGroup);
    AddChannelOptions(read, p.base, p.raw);
    AddTraceOptions(read, p.options);
    AddSimOptions(read, p.base.device.sim);
    AddModuleOption(read, p.options);
}

void AddWriteOptions(CLI::App& write, Parsed& p) {
    // Taken as one word; ApplyRaw makes sure that it holds a "=".
    write.add_option("assignment", p.options.target, "TAG-or-ADDRESS=VALUE")->required();
    write.add_flag("--verify", p.options.verify, "Read the value back and compare")
        ->group(kRunGroup);
    AddChannelOptions(write, p.base, p.raw);
    AddTraceOptions(write, p.options);
    AddSimOptions(write, p.base.device.sim);
    write
        .add_flag("--suspended", p.options.suspended,
                  "Suspend the driver first (it must then refuse the write)")
        ->group(kSimGroup);
    AddModuleOption(write, p.options);
}

// Uses the device and line parts directly rather than AddChannelOptions: a scan has no tag file,
// and it needs the list form of the line options.
void AddScanOptions(CLI::App& scan, Parsed& p) {
    AddDeviceOptions(scan, p.base, p.raw);
    AddLineOptions(scan, p.base, p.raw, true);
    // The station range is the settings string's.
    scan.add_option("--stations", p.options.scan.lastStation, "Try stations 1 to N (default 99)")
        ->check(CLI::Validator(
            [](std::string& text) {
                // The number is tried as the station field of a complete settings string, so the
                // upper limit is the driver's own and the message is the one --settings would
                // give.
                auto problem = SettingsProblem("1 9600 1 8 0 " + text);
                return problem ? *problem : std::string();
            },
            ""))
        ->group(kRunGroup);
    scan.add_flag("--all-stations", p.options.scan.allStations,
                  "Go on after the first station that answers (a multi-drop line)")
        ->group(kRunGroup);
    AddTraceOptions(scan, p.options);
    AddSimOptions(scan, p.base.device.sim);
    AddModuleOption(scan, p.options);
}

// No device options: of a channel, this verb offers only its line settings.
void AddSettingsOptions(CLI::App& settings, Parsed& p) {
    AddLineOptions(settings, p.base, p.raw, false);
    AddModuleOption(settings, p.options);
}

void AddInfoOptions(CLI::App& info, Parsed& p) {
    AddModuleOption(info, p.options);
}

void AddHelpOptions(CLI::App& help, Parsed& p) {
    // Not required: a bare "help" leaves the topic empty, and AnswerHelp then explains the program
    // as a whole.
    help.add_option("verb", p.helpTopic, "The verb to explain");
}

void AddCheckOptions(CLI::App& check, Parsed& p) {
    // Goes into the base channel, which ParseGroups makes the only channel; the verb finds the
    // file there like that of a poll.
    check.add_option("--tags", p.base.tagsFile, "Tag file to check")->required();
}

// Takes no channel options, as the channels are described in the TOML file. It has its own --trace
// because AddTraceOptions would bring --trace-file along.
void AddGatewayOptions(CLI::App& gateway, Parsed& p) {
    AddModuleOption(gateway, p.options);
    gateway.add_option("--config", p.options.configFile, "The gateway's TOML file")->required();
    gateway.add_flag("--check", p.options.check, "Check the file and its tag files, then stop");
    gateway.add_flag("--trace", p.options.trace, "Print every frame sent (>) and received (<)");
}

// The verbs, in the order help shows them: name, what the verb is (none for help), one line
// of help, its options and the help footer with examples.
struct VerbEntry {
    const char* name;
    // Empty only for help, which AnswerHelp deals with before a verb is needed.
    std::optional<Verb> verb;
    const char* summary;
    void (*addOptions)(CLI::App& app, Parsed& parsed);
    const char* footer;
};

// A new entry here gets its subcommand, its help and its place among the spelling suggestions from
// the table alone. The list in kVerbRequired is written by hand and has to be extended as well.
const VerbEntry kVerbs[] = {
    {"poll", Verb::kPoll, "Poll every tag and show the values", AddPollOptions,
     "Several channels: --channel [channel options] --channel [channel options] ...\n"
     "Options before the first --channel apply to every channel.\n\n"
     "Examples:\n"
     "  korvel-host poll --tags examples/tags.csv                  built-in simulator\n"
     "  korvel-host poll --tags plant.csv --device COM3 --baud 19200 --station 2\n"
     "  korvel-host poll --tags plant.csv --device /dev/ttyUSB0 --once --format json\n"
     "  korvel-host poll --tags plant.csv --port 3 --wide --interval 1000 --bom --time local "
     "> log.csv\n"
     "  korvel-host poll --tags plant.csv --device tcp:192.168.0.20:9094 --on-change "
     "--deadband 0.5"},
    {"read", Verb::kRead, "Read one address (or tag) once", AddReadOptions,
     "Examples:\n"
     "  korvel-host read D:100:U16 --device COM3\n"
     "  korvel-host read D:100:U16 --count 10 --device /dev/ttyUSB0 --baud 19200\n"
     "  korvel-host read R:10.F:BIT --count 4\n"
     "  korvel-host read Level --tags plant.csv --device tcp:192.168.0.20:9094"},
    {"write", Verb::kWrite, "Write one value", AddWriteOptions,
     "Examples:\n"
     "  korvel-host write D:100:I16=-250 --device COM3\n"
     "  korvel-host write R:10.3:BIT=on --verify --device /dev/ttyUSB0\n"
     "  korvel-host write Setpoint=12.5 --tags plant.csv --device COM3"},
    {"scan", Verb::kScan, "Find the station, baud rate and parity a controller answers on",
     AddScanOptions,
     "Each try is one short read: the rates and parities with station \"EE\" (any station\n"
     "answers it), then the stations by number at the line that answered.\n\n"
     "Examples:\n"
     "  korvel-host scan --device COM3\n"
     "  korvel-host scan --device /dev/ttyUSB0 --baud 9600,19200 --parity odd\n"
     "  korvel-host scan --device tcp:192.168.0.20:9094 --stations 32 --all-stations"},
    {"settings", Verb::kSettings, "Show the driver's settings summary", AddSettingsOptions,
     "Examples:\n"
     "  korvel-host settings --settings \"2 19200 1 8 0 1\"\n"
     "  korvel-host settings --baud 115200 --parity even --station 3"},
    {"info", Verb::kInfo, "Show the driver's version record", AddInfoOptions,
     "Examples:\n"
     "  korvel-host info\n"
     "  korvel-host info --module /opt/korvel/Korvel_Mewtocol.so"},
    {"help", std::nullopt, "Help for korvel-host or one verb", AddHelpOptions,
     "Examples:\n"
     "  korvel-host help\n"
     "  korvel-host help scan"},
    {"check", Verb::kCheck, "Check a tag file without polling", AddCheckOptions,
     "Every row is reported in the driver's form, every refusal with an example of the\n"
     "right form; exit 0 when every row is good, else 2.\n\n"
     "Examples:\n"
     "  korvel-host check --tags plant.csv\n"
     "  korvel-host check --tags tags-excel.csv"},
    {"gateway", Verb::kGateway, "Publish the tags to an MQTT broker", AddGatewayOptions,
     "Runs until Ctrl-C or SIGTERM; the broker, the channels and the writable tags are in the\n"
     "TOML file (see examples/gateway.toml). A password comes from a file or the environment,\n"
     "never from the command line.\n\n"
     "Examples:\n"
     "  korvel-host gateway --config plant.toml --check\n"
     "  korvel-host gateway --config plant.toml"},
};

// One command line parsed in phases: cut into the head and the --channel groups, the verb's
// name checked, the head parsed, help answered, the raw values applied, the groups parsed.
class CommandLine {
  public:
    explicit CommandLine(const std::vector<std::string>& args);
    ParseOutcome Parse();

  private:
    void BuildApp();
    CLI::App* VerbNamed(const std::string& name) const;
    std::vector<std::string> VerbNames() const;
    ParseOutcome Fail(std::string message, const std::string& verb = "") const;
    // Each of the four phases returns an outcome when the run is to end there, be it with help or
    // an error, and nothing when the next phase may go on.
    std::optional<ParseOutcome> ParseHead();
    std::optional<ParseOutcome> AnswerHelp();
    std::optional<ParseOutcome> ApplyRaw();
    std::optional<ParseOutcome> ParseGroups();

    std::vector<std::string> m_head;
    // The words after each --channel, without that word itself; a group may be empty and then
    // equals the base channel.
    std::vector<std::vector<std::string>> m_groups;
    std::string m_verb;  // the first word
    // From BuildApp on, CLI11 holds references to the members in here, so a CommandLine must stay
    // where it was built: in a copy the options would still write into the original.
    Parsed m_parsed;
    CLI::App m_app;
    // The apps belong to m_app and the entries to kVerbs, so neither is freed here.
    std::vector<std::pair<CLI::App*, const VerbEntry*>> m_verbs;
};

CommandLine::CommandLine(const std::vector<std::string>& args)
    : m_app(
          "Korvel host runtime: loads the MEWTOCOL-COM plug-in and runs it on a serial "
          "line, a TCP link or the built-in simulator.",
          kProgram) {
    // Everything after the first --channel is cut into groups, one per channel.
    auto first = std::find(args.begin(), args.end(), "--channel");
    // "poll --tags a.csv --channel --port 3 --channel --port 4" becomes the head "poll --tags
    // a.csv" and the groups "--port 3" and "--port 4". Without --channel the head is the whole
    // line.
    m_head.assign(args.begin(), first);
    for (auto it = first; it != args.end(); ++it) {
        if (*it == "--channel") {
            m_groups.emplace_back();
        } else {
            // back() has a group to return, because the loop starts at a --channel and that opens
            // the first one.
            m_groups.back().push_back(*it);
        }
    }
    m_verb = m_head.empty() ? "" : m_head.front();
    BuildApp();
}

void CommandLine::BuildApp() {
    m_app.formatter(std::make_shared<HelpFormatter>());
    // None is allowed too, so that a missing verb gets the message of Parse, which lists the
    // verbs, instead of CLI11's.
    m_app.require_subcommand(0, 1);
    // Unknown words are collected instead of thrown as an error; LeftOver then reports them with a
    // suggestion.
    m_app.allow_extras();
    m_app.set_help_all_flag("--help-all", "Help for every verb");
    m_app.set_version_flag("--version", std::string(kProgram) + " " + KORVEL_HOST_VERSION);
    m_app.footer(
        "Examples:\n"
        "  korvel-host poll --tags plant.csv --device COM3 --baud 19200\n"
        "  korvel-host read D:100:U16 --device /dev/ttyUSB0\n"
        "  korvel-host scan --device COM3\n"
        "  korvel-host help poll");
    // The options of every verb are registered before anything is parsed, since help and
    // suggestions need them as well.
    for (const VerbEntry& entry : kVerbs) {
        CLI::App* sub = m_app.add_subcommand(entry.name, entry.summary);
        entry.addOptions(*sub, m_parsed);
        sub->footer(entry.footer);
        // Set for the verb too, as words after it are collected there. The group name is the
        // heading above the verbs in the help.
        sub->allow_extras()->group("Verbs");
        m_verbs.emplace_back(sub, &entry);
    }
}

CLI::App* CommandLine::VerbNamed(const std::string& name) const {
    // Exact and case-sensitive, as the result decides whether a word is a verb at all; near misses
    // are left to ClosestMatch.
    for (const auto& [sub, entry] : m_verbs) {
        if (name == entry->name) return sub;
    }
    return nullptr;
}

std::vector<std::string> CommandLine::VerbNames() const {
    std::vector<std::string> names;
    for (const VerbEntry& entry : kVerbs) names.emplace_back(entry.name);
    return names;
}

// The outcome carries no parsed options, even if some were already read.
ParseOutcome CommandLine::Fail(std::string message, const std::string& verb) const {
    ParseOutcome outcome;
    outcome.exitCode = 2;
    outcome.text = std::move(message) + Hint(verb);
    return outcome;
}

ParseOutcome CommandLine::Parse() {
    if (m_head.empty()) return Fail(kVerbRequired);
    // Looked at before CLI11 runs, since with extras allowed a misspelt verb would pass as a mere
    // leftover word. "pol" is one letter from "poll" and gets it suggested. A first word with a
    // dash, such as --version, is left to CLI11.
    if (m_verb.rfind("-", 0) != 0 && !VerbNamed(m_verb)) {
        std::string message = "unknown verb \"" + m_verb + "\"";
        if (auto near = ClosestMatch(m_verb, VerbNames()))
            message += " (did you mean " + *near + "?)";
        return Fail(message);
    }
    // The order matters: help must answer before the check for a verb and before ApplyRaw, so that
    // it is not refused for want of other options.
    if (auto stop = ParseHead()) return *stop;
    if (auto stop = AnswerHelp()) return *stop;
    if (m_app.get_subcommands().empty()) return Fail(kVerbRequired);
    for (const auto& [sub, entry] : m_verbs) {
        // Must be set before ApplyRaw, which tests the verb for --channel groups and for write's
        // "=".
        if (sub->parsed() && entry->verb) m_parsed.options.verb = *entry->verb;
    }
    if (auto stop = ApplyRaw()) return *stop;
    if (auto stop = ParseGroups()) return *stop;
    ParseOutcome outcome;
    // Moved out last, when no further parsing will write through the references CLI11 holds.
    outcome.options = std::move(m_parsed.options);
    return outcome;
}

std::optional<ParseOutcome> CommandLine::ParseHead() {
    ParseOutcome outcome;
    // CLI11 reports requests for help and version as exceptions derived from ParseError, so their
    // handlers have to stand before the general one, which would turn them into errors.
    try {
        // The namespace is spelled out because inside the class plain Parse means the member
        // function.
        korvelhost::Parse(m_app, m_head);
    } catch (const CLI::CallForHelp&) {
        // help() passes on to a subcommand already parsed, so "poll --help" explains poll and not
        // the whole program.
        outcome.text = m_app.help() + "\n";
        return outcome;
    } catch (const CLI::CallForAllHelp&) {
        outcome.text = m_app.help("", CLI::AppFormatMode::All);
        return outcome;
    } catch (const CLI::CallForVersion& e) {
        outcome.text = std::string(e.what()) + "\n";
        return outcome;
    } catch (const CLI::ParseError& e) {
        // The verb is put in front of CLI11's message unless the first word was itself an option.
        return Fail(m_verb.rfind("-", 0) == 0 ? e.what() : m_verb + ": " + e.what(), m_verb);
    }
    if (auto problem = LeftOver(m_app, kProgram)) return Fail(*problem);
    for (CLI::App* sub : m_app.get_subcommands()) {
        // Leftovers of a verb are compared with that verb's own options, and the hint names its
        // help page.
        if (auto problem = LeftOver(*sub, sub->get_name())) return Fail(*problem, m_verb);
    }
    return std::nullopt;
}

std::optional<ParseOutcome> CommandLine::AnswerHelp() {
    // Never null, since kVerbs has an entry of that name; parsed() tells whether it was the verb
    // used.
    CLI::App* help = VerbNamed("help");
    if (!help->parsed()) return std::nullopt;
    ParseOutcome outcome;
    const std::string& topicName = m_parsed.helpTopic;
    if (topicName.empty()) {
        // App::help would explain the help verb, the one parsed.
        outcome.text =
            m_app.get_formatter()->make_help(&m_app, kProgram, CLI::AppFormatMode::Normal) + "\n";
        return outcome;
    }
    CLI::App* topic = VerbNamed(topicName);
    if (!topic || topic == help) {
        std::string message = "help: no verb \"" + topicName + "\"";
        if (auto near = ClosestMatch(topicName, VerbNames())) {
            message += " (did you mean " + *near + "?)";
        }
        return Fail(message);
    }
    // The argument is the name shown before the verb in the usage line, so that it reads as the
    // full command.
    outcome.text = topic->help(kProgram) + "\n";
    return outcome;
}

std::optional<ParseOutcome> CommandLine::ApplyRaw() {
    Options& options = m_parsed.options;
    const Raw& raw = m_parsed.raw;
    ChannelOptions& base = m_parsed.base;
    // Refused here because the groups were cut off before CLI11 saw them; for another verb they
    // would otherwise be parsed as channels.
    if (!m_groups.empty() && options.verb != Verb::kPoll) {
        return Fail("--channel groups are for poll only", m_verb);
    }
    // Before CheckChannel, which checks the mapped devices and treats a lone --port differently
    // when there is a map.
    if (auto problem = ApplyPortMap(raw.portMap, base.device.portMap))
        return Fail(*problem, m_verb);
    if (auto problem = CheckChannel(raw.line, base)) return Fail(*problem, m_verb);
    if (auto problem = ApplySuspend(raw.suspend, options)) return Fail(*problem, m_verb);
    // The lists are empty for verbs other than scan, and then nothing is added.
    if (auto problem = ApplyScanLists(raw, options.scan)) return Fail(*problem, m_verb);
    options.format = raw.format == "table"      ? OutputFormat::kTable
                     : raw.format == "csv"      ? OutputFormat::kCsv
                     : raw.format == "csv-wide" ? OutputFormat::kCsvWide
                     : raw.format == "json"     ? OutputFormat::kJson
                                                : OutputFormat::kAuto;
    if (raw.wide) {
        // Plain csv is widened, table and json are refused. A typed "--format auto" cannot be told
        // from the default and goes along with --wide.
        if (options.format != OutputFormat::kAuto && options.format != OutputFormat::kCsv &&
            options.format != OutputFormat::kCsvWide) {
            return Fail("--wide is a CSV form; it does not go with --format " + raw.format, m_verb);
        }
        options.format = OutputFormat::kCsvWide;
    }
    // Cannot collide with a typed --scans, since CLI11 has refused the two together.
    if (raw.once) options.scans = 1;
    // A deadband has no effect without --on-change, so giving one switches it on; 0 changes
    // nothing.
    if (options.deadband > 0) options.onChange = true;
    options.time = raw.time == "local" ? TimeForm::kLocal : TimeForm::kUtc;
    if (!options.traceFile.empty()) options.trace = true;
    // Tests only that a "=" is there; the name and the value on its two sides are not judged here.
    if (options.verb == Verb::kWrite && options.target.find('=') == std::string::npos) {
        return Fail("write: expected TAG-or-ADDRESS=VALUE, got \"" + options.target + "\"", m_verb);
    }
    return std::nullopt;
}

std::optional<ParseOutcome> CommandLine::ParseGroups() {
    Options& options = m_parsed.options;
    // Without groups the base is the one channel, so a successful parse always yields at least
    // one, which OneShotChannel relies on when it takes the front. With groups the base serves
    // only as their model.
    if (m_groups.empty()) options.channels.push_back(m_parsed.base);
    for (size_t i = 0; i < m_groups.size(); ++i) {
        // The copy already contains the head's named line options merged into `settings`. With
        // --baud 19200 in the head and --station 2 here, the default becomes "1 19200 1 8 0 2"; a
        // --settings in the group replaces the inherited string as a whole.
        ChannelOptions channel = m_parsed.base;
        // Fresh for each group: with the head's Raw, its named options would be applied a second
        // time and override this group's own --settings.
        Raw groupRaw;
        // Built anew in each round, because its options refer to `channel` and `groupRaw`, which
        // live for one round only.
        CLI::App group("Options of one channel", "--channel");
        group.allow_extras();
        AddChannelOptions(group, channel, groupRaw);
        AddSimOptions(group, channel.device.sim);
        const std::string where = "--channel group " + std::to_string(i + 1);
        try {
            korvelhost::Parse(group, m_groups[i]);
        } catch (const CLI::CallForHelp&) {
            ParseOutcome outcome;
            outcome.text = group.help();
            return outcome;
        } catch (const CLI::ParseError& e) {
            return Fail(where + ": " + e.what(), m_verb);
        }
        // Options of the whole run, such as --count or --format, are not registered for a group
        // and are refused here as unknown.
        if (auto problem = LeftOver(group, where)) return Fail(*problem, m_verb);
        if (auto problem = ApplyPortMap(groupRaw.portMap, channel.device.portMap)) {
            return Fail(*problem, m_verb);
        }
        if (auto problem = CheckChannel(groupRaw.line, channel)) {
            return Fail(where + ": " + *problem, m_verb);
        }
        // Copied only after the checks, so `channels` receives finished entries in the order of
        // the groups.
        options.channels.push_back(channel);
    }
    return std::nullopt;
}

}  // namespace

size_t EditDistance(const std::string& a, const std::string& b) {
    // Insertions, deletions, substitutions and swaps of two neighbours, each one slip.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Against an empty text the distance is the length: each letter is deleted, or in the next
    // line inserted.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // d[i][j] is the distance between the first i letters of `a` and the first j of `b`;
            // the three terms delete a letter, insert one, or keep or replace the last.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The last two letters are the same pair in reverse. "sacn" is thus 1 from "scan",
            // where two replacements would cost 2. A swapped pair is not edited further.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::optional<std::string> ClosestMatch(const std::string& typed,
                                        const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    size_t bestDistance = SIZE_MAX;
    for (const auto& candidate : candidates) {
        // Only the typed text is folded, so the candidates have to be lower case, as the verbs and
        // option names are.
        size_t distance = EditDistance(AsciiLower(typed), candidate);
        // A prefix is what a user types when a name is long.
        if (typed.size() >= 4 && candidate.rfind(AsciiLower(typed), 0) == 0) distance = 1;
        // Strictly less, so of equally near candidates the first in the list is suggested.
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // One slip in a short word, two or a third of a longer one.
    size_t allowed = std::max<size_t>(typed.size() <= 4 ? 1 : 2, typed.size() / 3);
    // With no candidates the distance is still SIZE_MAX, so an empty list ends here too.
    if (bestDistance > allowed) return std::nullopt;
    return best;
}

// Each call builds its own CommandLine, so nothing carries over from one parse to the next.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line(args);
    return line.Parse();
}

}  // namespace korvelhost
