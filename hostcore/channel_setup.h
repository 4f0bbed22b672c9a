// What every verb does to get a channel ready: the tag file read and checked, the simulator's
// memory file checked, and the opener that gives the driver its port (with the trace on it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hostcore/channel.h"
#include "hostcore/console.h"
#include "hostcore/device.h"
#include "hostcore/trace.h"

namespace korvelhost {

// What one channel talks to and with which settings, whoever asked for it: the command line's
// options (before the first --channel for every channel, each group overriding them) or a
// gateway's channel table.
struct ChannelSpec {
    DeviceConfig device;
    // The merged settings string: --settings (or the default) with the named line options
    // (--port, --baud...) written over its fields; empty: kDefaultSettings.
    std::string settings;
    std::optional<uint32_t> timeoutMs;
    std::string tagsFile;
    bool keepGoing = false;
};

// The channel's tags (none without a tag file); nothing when the tag file or the simulator's
// memory file is unusable, which has been reported then ("FILE:LINE: reason").
std::optional<std::vector<TagEntry>> LoadChannelFiles(const ChannelSpec& channel, Console& console);

// Whether a device or file of that name exists (for ResolveDevice).
bool FileExists(const std::string& path);

// The settings string the driver gets.
std::string SettingsOf(const ChannelSpec& channel);

// Where --trace lines go: nowhere without --trace, the --trace-file, or standard error. Throws
// std::runtime_error when the trace file cannot be written.
TraceSink TraceSinkFor(bool trace, const std::string& traceFile, Console& console);

// Opens the channel's device for the driver's port settings; with a `trace` sink, every frame
// goes to it after `prefix`.
HostChannel::PortOpener MakeOpener(const ChannelSpec& channel, TraceSink trace, std::string prefix);

// "port 1, 9600 baud 8O1".
std::string LineText(const korvel::PortSettings& settings);
// "9600 8O1".
std::string LineText(const LineSettings& line);

}  // namespace korvelhost
