// What every verb does to get a channel ready: the tag file read and checked, the simulator's
// memory file checked, and the opener that gives the driver its port (with the trace on it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hostcore/channel.h"
#include "hostcore/console.h"
#include "hostcore/device.h"
#include "hostcore/line_plan.h"
#include "hostcore/line_port.h"
#include "hostcore/station_watch.h"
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
    // A station that gives no reply this many times in a row is set aside for a pause
    // (demoteMs, doubling while it stays silent up to kLongestDemoteMs) and tried once at its end.
    // Without demoteMs a lone station's pause is its reply time-out: nobody else waits for it.
    unsigned demoteAfter = 3;
    std::optional<uint32_t> demoteMs;
};

inline constexpr uint32_t kSharedDemoteMs = 10'000;
inline constexpr uint32_t kLongestDemoteMs = 60'000;

// The channel's tags (none without a tag file); nothing when the tag file or the simulator's
// memory file is unusable, which has been reported then ("FILE:LINE: reason"). Notes on a good
// file ("FILE: read as code page 936 (GBK)") go to `notes`, for after the device line.
std::optional<std::vector<TagEntry>> LoadChannelFiles(const ChannelSpec& channel, Console& console,
                                                      std::vector<std::string>& notes);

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

// What a channel talks to, as a user names it: "built-in simulator", "COM3", "/dev/ttyUSB0
// (port 3)" when the port number picked it, "tcp:10.0.0.5:9094".
std::string DeviceName(const ChannelSpec& channel);
// The first line every verb writes on standard error, before it opens anything: "channel 1:
// built-in simulator, station 1", "channel 1: COM3 9600 8O1 station 1", "channel 1:
// tcp:10.0.0.5:9094 station 1" (the converter sets the line).
std::string DeviceLine(int index, const ChannelSpec& channel);
// What identifies the device a channel talks to, so that channels naming one device by another
// name (a port number, a link to it) share its line; empty for the built-in simulator, which
// every channel has for itself.
std::string LineKey(const ChannelSpec& channel);

// The channel as the line plan sees it: `name` for messages ("channel 2").
LineMember LineMemberOf(const ChannelSpec& channel, std::string name);

// The silence rule of a channel's station: on a shared line a silent station costs the others
// a time-out per exchange, so it waits kSharedDemoteMs; alone, a pause of its reply time-out.
SilenceRule SilenceRuleOf(const ChannelSpec& channel, bool shared);

// The opener of a channel on a line: a lease of the line's one port, with the trace on it.
HostChannel::PortOpener MakeLineOpener(LinePort& line, TraceSink trace, std::string prefix);

// "port 1, 9600 baud 8O1".
std::string LineText(const korvel::PortSettings& settings);
// "9600 8O1".
std::string LineText(const LineSettings& line);

}  // namespace korvelhost
