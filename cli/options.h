// The command line: verbs, their flags, and --channel groups.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hostcore/channel_setup.h"

namespace korvelhost {

enum class Verb { kPoll, kRead, kWrite, kScan, kSettings, kInfo, kCheck, kGateway };
// kCsvWide: one row per scan, one column per tag.
enum class OutputFormat { kAuto, kTable, kCsv, kCsvWide, kJson };
enum class TimeForm { kUtc, kLocal };

// A channel as the command line sets it up.
using ChannelOptions = ChannelSpec;

// What `scan` tries: empty lists take the usual ones.
struct ScanOptions {
    std::vector<uint32_t> bauds;
    std::vector<unsigned> parities;  // driver codes
    unsigned lastStation = 99;       // stations 1 to this; 99: every number a line can have
    bool allStations = false;        // go on after the first station that answers
};

struct Options {
    Verb verb = Verb::kPoll;
    std::string module;  // empty: beside the executable
    bool trace = false;
    std::string traceFile;                 // empty: trace lines to standard error
    std::vector<ChannelOptions> channels;  // at least one

    // poll
    uint64_t count = 0;       // poll steps per channel; 0: no limit
    uint64_t scans = 0;       // full scans of every tag per channel; 0: no limit
    uint32_t intervalMs = 0;  // pause between scans
    double duration = 0;      // seconds; 0: no limit
    OutputFormat format = OutputFormat::kAuto;
    bool onChange = false;  // rows only for values that changed
    double deadband = 0;    // with onChange: analog changes up to this are no change
    bool bom = false;       // CSV starts with a UTF-8 byte-order mark
    TimeForm time = TimeForm::kUtc;
    uint32_t refreshMs = 500;
    uint32_t staleMs = 5000;
    uint64_t suspendFrom = 0;
    uint64_t suspendSteps = 0;

    // read and write
    std::string target;      // ADDRESS, TAG, or TAG-or-ADDRESS=VALUE
    uint32_t readCount = 1;  // read: consecutive places from the address on
    bool verify = false;
    bool suspended = false;

    ScanOptions scan;

    // True when the run ends by scans rather than by poll steps alone.
    bool CountsScans() const noexcept {
        return scans != 0 || intervalMs != 0 || format == OutputFormat::kCsvWide;
    }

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

// Edit distance for "did you mean": insertions, deletions, substitutions and swaps of two
// neighbouring characters, each counting one.
size_t EditDistance(const std::string& a, const std::string& b);

// The closest of `candidates` to `typed` when it is close enough to be a typing slip.
std::optional<std::string> ClosestMatch(const std::string& typed,
                                        const std::vector<std::string>& candidates);

}  // namespace korvelhost
