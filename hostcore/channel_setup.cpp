#include "hostcore/channel_setup.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "hostcore/settings_string.h"
#include "hostcore/tag_file.h"
#include "hostcore/text.h"
#include "hostcore/trace.h"
#include "mewtocol/settings_limits.h"

namespace korvelhost {

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::optional<std::vector<TagEntry>> LoadChannelFiles(const ChannelSpec& channel, Console& console,
                                                      std::vector<std::string>& notes) {
    if (auto problem = SimMemoryProblem(channel.device.sim)) {
        console.Error(*problem);
        return std::nullopt;
    }
    if (channel.tagsFile.empty()) return std::vector<TagEntry>{};
    TagFile file = ReadTagFile(channel.tagsFile);
    if (!file.fileProblem.empty()) {
        console.Error(channel.tagsFile + ": " + file.fileProblem);
        return std::nullopt;
    }
    for (auto& note : TagFileNotes(channel.tagsFile, file)) notes.push_back(std::move(note));
    for (const auto& e : file.errors) {
        console.Error(channel.tagsFile + ":" + std::to_string(e.line) + ": " + e.reason);
    }
    if (!file.errors.empty() && !channel.keepGoing) {
        console.Error(channel.tagsFile + ": " + std::to_string(file.errors.size()) +
                      " bad line(s); nothing opened (--keep-going uses the good lines)");
        return std::nullopt;
    }
    return file.tags;
}

std::string SettingsOf(const ChannelSpec& channel) {
    return channel.settings.empty() ? kDefaultSettings : channel.settings;
}

TraceSink TraceSinkFor(bool trace, const std::string& traceFile, Console& console) {
    if (!trace) return {};
    if (!traceFile.empty()) return TraceFileSink(traceFile);
    return [&console](const std::string& text) { console.Note(text); };
}

HostChannel::PortOpener MakeOpener(const ChannelSpec& channel, TraceSink trace,
                                   std::string prefix) {
    int station = StationOf(SettingsOf(channel));
    // Only the first connection waits for a converter that is still starting; a port opened
    // again after a failure is tried once each time, so that the pauses between the tries, and
    // Ctrl-C, stay short.
    auto device = std::make_shared<DeviceConfig>(channel.device);
    return [device, station, trace, prefix](const korvel::PortSettings& s) {
        LineSettings line{s.nBaudRate, s.nDataBits, s.nParity, s.nStopBits};
        std::string name = ResolveDevice(*device, s.nPort, FileExists);
        const DeviceConfig config = *device;
        device->connectTimeoutMs = 0;
        std::unique_ptr<Port> port = OpenDevice(name, line, config, station);
        if (trace) port = std::make_unique<TracingPort>(std::move(port), trace, prefix);
        return port;
    };
}

std::string DeviceName(const ChannelSpec& channel) {
    const int port = PortOf(SettingsOf(channel));
    std::string device;
    try {
        device = ResolveDevice(channel.device, port, FileExists);
    } catch (const PortError& e) {
        return e.what();
    }
    if (device == "sim") return "built-in simulator";
    const bool picked = channel.device.device.empty() || channel.device.device == "serial";
    // On Windows COMn says its number itself.
    if (picked && device != "COM" + std::to_string(port)) {
        device += " (port " + std::to_string(port) + ")";
    }
    return device;
}

std::string DeviceLine(int index, const ChannelSpec& channel) {
    const std::string settings = SettingsOf(channel);
    const std::string head = "channel " + std::to_string(index) + ": " + DeviceName(channel);
    const std::string station = "station " + std::to_string(StationOf(settings));
    const std::string device = channel.device.device;
    if (device == "sim") return head + ", " + station;
    if (device.rfind("tcp:", 0) == 0) return head + " " + station;
    std::istringstream in(settings);
    unsigned port = 0;
    LineSettings line;
    in >> port >> line.baudRate >> line.parity >> line.dataBits >> line.stopBits;
    return head + " " + LineText(line) + " " + station;
}

std::string LineKey(const ChannelSpec& channel) {
    std::istringstream fields(SettingsOf(channel));
    int port = 1;
    fields >> port;
    const std::string device = ResolveDevice(channel.device, port, FileExists);
    if (device == "sim") return "";
    if (device.rfind("tcp:", 0) == 0) return AsciiLower(device);
#ifdef _WIN32
    // "COM3", "com3" and "\\.\COM3" are one port.
    std::string name = AsciiUpper(device);
    return name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
#else
    std::error_code error;
    std::filesystem::path real = std::filesystem::weakly_canonical(device, error);
    return error ? device : real.string();
#endif
}

LineMember LineMemberOf(const ChannelSpec& channel, std::string name) {
    std::istringstream fields(SettingsOf(channel));
    unsigned port = 1;
    LineMember member;
    fields >> port >> member.settings.baudRate >> member.settings.parity >>
        member.settings.dataBits >> member.settings.stopBits >> member.station;
    member.name = std::move(name);
    member.key = LineKey(channel);
    member.device = channel.device.device.empty() || channel.device.device == "serial"
                        ? "port " + std::to_string(port)
                        : channel.device.device;
    member.extras = channel.device.extras;
    return member;
}

SilenceRule SilenceRuleOf(const ChannelSpec& channel, bool shared) {
    const auto timeout =
        std::chrono::milliseconds(channel.timeoutMs.value_or(mewtocol::TIMEOUT_FLOOR_MS));
    SilenceRule rule;
    rule.after = channel.demoteAfter;
    if (channel.demoteMs) {
        rule.pause = std::chrono::milliseconds(*channel.demoteMs);
        rule.longest = std::max(rule.pause, std::chrono::milliseconds(kLongestDemoteMs));
    } else if (shared) {
        rule.pause = std::chrono::milliseconds(kSharedDemoteMs);
        rule.longest = std::chrono::milliseconds(kLongestDemoteMs);
    } else {
        rule.pause = rule.longest = timeout;
    }
    return rule;
}

HostChannel::PortOpener MakeLineOpener(LinePort& line, TraceSink trace, std::string prefix) {
    return [&line, trace, prefix](const korvel::PortSettings& s) {
        std::unique_ptr<Port> port = line.Lease(s);
        if (trace) port = std::make_unique<TracingPort>(std::move(port), trace, prefix);
        return port;
    };
}

std::string LineText(const LineSettings& line) {
    static const char kParity[] = "NOEMS";
    static const char* const kStop[] = {"1", "1.5", "2"};
    return std::to_string(line.baudRate) + " " + std::to_string(line.dataBits) +
           (line.parity < 5 ? kParity[line.parity] : '?') +
           (line.stopBits < 3 ? kStop[line.stopBits] : "?");
}

std::string LineText(const korvel::PortSettings& s) {
    std::string line = LineText(LineSettings{s.nBaudRate, s.nDataBits, s.nParity, s.nStopBits});
    return "port " + std::to_string(s.nPort) + ", " + line.insert(line.find(' '), " baud");
}

}  // namespace korvelhost
