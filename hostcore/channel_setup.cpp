#include "hostcore/channel_setup.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "hostcore/settings_string.h"
#include "hostcore/tag_file.h"
#include "hostcore/trace.h"

namespace korvelhost {

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::optional<std::vector<TagEntry>> LoadChannelFiles(const ChannelSpec& channel,
                                                      Console& console) {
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
    for (const auto& note : TagFileNotes(channel.tagsFile, file)) console.Note(note);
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
    DeviceConfig device = channel.device;
    return [device, station, trace, prefix](const korvel::PortSettings& s) {
        LineSettings line{s.nBaudRate, s.nDataBits, s.nParity, s.nStopBits};
        std::string name = ResolveDevice(device, s.nPort, FileExists);
        std::unique_ptr<Port> port = OpenDevice(name, line, device, station);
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
