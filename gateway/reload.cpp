// A reload at SIGHUP: the configuration read and checked whole first; refused, the gateway runs
// on as it was and says why (log, P/status, HTTP). What a running gateway can take over without
// a gap is applied; a change that only a restart applies soundly refuses the reload whole, so
// that a reload never leaves half of a new configuration running.
#include <cstdio>
#include <sstream>

#include "gateway/reload_plan.h"
#include "gateway/runtime.h"

namespace korvelgw {
namespace {

std::map<std::string, std::string> TagPrints(
    const std::vector<std::unique_ptr<GatewayChannel>>& channels) {
    std::map<std::string, std::string> prints;
    for (const auto& channel : channels) prints[channel->config.name] = channel->tagsPrint;
    return prints;
}

std::string Join(const std::vector<std::string>& parts, const std::string& between) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : between) + part;
    return out;
}

// What the loader said, line by line, without the program's name in front.
std::vector<std::string> Lines(const std::string& text, const std::string& program) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(program + ": ", 0) == 0) line.erase(0, program.size() + 2);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The plan's changes that the channels' shared lines and the Sparkplug node would have to be
// started again for: each in plain words.
std::vector<std::string> NeedARestart(const ReloadPlan& plan, bool passwordChanged) {
    std::vector<std::string> reasons = plan.refused;
    auto channels = [&](const char* what, const std::vector<std::string>& names) {
        if (!names.empty()) reasons.push_back(std::string(what) + " " + Join(names, ", "));
    };
    channels("channel(s) changed:", plan.restart);
    channels("channel(s) added:", plan.start);
    channels("channel(s) removed:", plan.stop);
    if (plan.broker || passwordChanged) reasons.push_back("[broker] or its password changed");
    return reasons;
}

}  // namespace

void Gateway::Reload() {
    m_log.Info("reload: reading " + m_config.file);
    char* captured = nullptr;
    size_t size = 0;
    std::optional<LoadedConfig> loaded;
    if (std::FILE* sink = open_memstream(&captured, &size)) {
        {
            korvelhost::Console problems(m_console.Program(), sink, sink);
            loaded = m_loader(problems);
        }
        std::fclose(sink);
    }
    std::string said = captured ? std::string(captured, size) : std::string();
    std::free(captured);
    if (!loaded) {
        std::vector<std::string> problems = Lines(said, m_console.Program());
        if (problems.empty()) problems.push_back("the configuration could not be read");
        return RefuseReload(problems);
    }
    ReloadPlan plan =
        PlanReload(m_config, loaded->config, TagPrints(m_channels), TagPrints(loaded->channels));
    std::vector<std::string> restart = NeedARestart(plan, loaded->password != m_password);
    if (!restart.empty()) {
        for (auto& reason : restart) reason += ": only a restart of the gateway applies that";
        return RefuseReload(restart);
    }
    bool http = plan.http || loaded->httpToken != m_httpToken;
    if (http) {
        if (m_http) m_http->Stop();
        m_http.reset();
        {
            std::lock_guard lock(m_configMutex);
            m_config.http = loaded->config.http;
            m_httpToken = loaded->httpToken;
        }
        ServeHttp();
    }
    std::string text = http ? "HTTP listening again" : "nothing changed";
    m_log.Info("reload: " + text + "; " + std::to_string(plan.keep.size()) +
               " channel(s) unchanged");
    NoteReload(true, text);
}

void Gateway::RefuseReload(const std::vector<std::string>& reasons) {
    for (const auto& reason : reasons) m_log.Error("reload: " + reason);
    m_log.Error("reload: refused; the gateway runs on with the configuration it has");
    NoteReload(false, "refused, running on as before: " + Join(reasons, "; "));
}

void Gateway::NoteReload(bool ok, const std::string& text) {
    {
        std::lock_guard lock(m_reloadMutex);
        m_reload = ReloadFigures{ok, WallClock::now(), text};
    }
    m_statusDue = true;
    m_link->Wake();
}

}  // namespace korvelgw
