// What every verb does to get a channel ready: the tag file read and checked, the simulator's
// memory file checked, and the opener that gives the driver its port (with the trace on it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/src/channel.h"
#include "host/src/console.h"
#include "host/src/line_plan.h"
#include "host/src/line_port.h"
#include "host/src/options.h"
#include "host/src/station_watch.h"
#include "host/src/trace.h"

namespace korvelhost {

// The channel's tags (none without a tag file); nothing when the tag file or the simulator's
// memory file is unusable, which has been reported then ("FILE:LINE: reason").
std::optional<std::vector<TagEntry>> LoadChannelFiles(const ChannelOptions& channel,
                                                      Console& console);

// Whether a device or file of that name exists (for ResolveDevice).
bool FileExists(const std::string& path);

// The settings string the driver gets.
std::string SettingsOf(const ChannelOptions& channel);

// Where --trace lines go: nowhere without --trace, the --trace-file, or standard error. Throws
// std::runtime_error when the trace file cannot be written.
TraceSink TraceSinkFor(const Options& options, Console& console);

// Opens the channel's device for the driver's port settings; with a `trace` sink, every frame
// goes to it after `prefix`.
HostChannel::PortOpener MakeOpener(const ChannelOptions& channel, TraceSink trace,
                                   std::string prefix);

// What identifies the device a channel talks to, so that channels naming one device by another
// name (a port number, a link to it) share its line; empty for the built-in simulator, which
// every channel has for itself.
std::string LineKey(const ChannelOptions& channel);

// The channel as the line plan sees it: `name` for messages ("channel 2").
LineMember LineMemberOf(const ChannelOptions& channel, std::string name);

// The silence rule of a channel's station: on a shared line a silent station costs the others
// a time-out per exchange, so it waits kSharedDemoteMs; alone, a pause of its reply time-out.
SilenceRule SilenceRuleOf(const ChannelOptions& channel, bool shared);

// The opener of a channel on a line: a lease of the line's one port, with the trace on it.
HostChannel::PortOpener MakeLineOpener(LinePort& line, TraceSink trace, std::string prefix);

// "port 1, 9600 baud 8O1".
std::string LineText(const korvel::PortSettings& settings);
// "9600 8O1".
std::string LineText(const LineSettings& line);

}  // namespace korvelhost
