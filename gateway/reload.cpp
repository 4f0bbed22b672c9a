// A reload at SIGHUP: the configuration read and checked whole first; refused, the gateway runs
// on as it was and says why (log, P/status, HTTP). Good, only what changed changes: the lines
// (one device, one port, one thread) where a channel changed, came or went are stopped and set
// up again, the others poll on untouched; a new broker is connected to with the broker threads
// stopped. A change that only a restart applies soundly refuses the reload whole, so that a
// reload never leaves half of a new configuration running.
#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "gateway/reload_plan.h"
#include "gateway/runtime.h"

namespace korvelgw {
namespace {

template <typename Channels>
std::map<std::string, std::string> TagPrints(const Channels& channels) {
    std::map<std::string, std::string> prints;
    for (const auto& channel : channels) prints[channel->config.name] = channel->tagsPrint;
    return prints;
}

template <typename Channels>
std::set<std::string> Names(const Channels& channels) {
    std::set<std::string> names;
    for (const auto& channel : channels) names.insert(channel->config.name);
    return names;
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
    if (!plan.refused.empty()) {
        for (auto& reason : plan.refused) reason += ": only a restart of the gateway applies that";
        return RefuseReload(plan.refused);
    }
    std::vector<std::string> done;
    ChannelChanges changes = ApplyChannels(plan, *loaded);
    auto say = [&](const char* what, const std::vector<std::string>& names) {
        if (!names.empty()) done.push_back(std::string(what) + " " + Join(names, ", "));
    };
    say("channel(s) restarted:", changes.restarted);
    say("channel(s) started:", changes.started);
    say("channel(s) stopped:", changes.stopped);
    if (plan.broker || loaded->password != m_password) {
        Reconnect(*loaded);
        done.push_back("broker reconnected");
    }
    if (plan.http || loaded->httpToken != m_httpToken) {
        if (m_http) m_http->Stop();
        m_http.reset();
        {
            std::lock_guard lock(m_configMutex);
            m_config.http = loaded->config.http;
            m_httpToken = loaded->httpToken;
        }
        ServeHttp();
        done.push_back("HTTP listening again");
    }
    std::string text = done.empty() ? "nothing changed" : Join(done, "; ");
    m_log.Info("reload: " + text + "; " + std::to_string(changes.untouched) +
               " channel(s) unchanged");
    NoteReload(true, text);
}

Gateway::ChannelChanges Gateway::ApplyChannels(const ReloadPlan& plan, LoadedConfig& loaded) {
    // A line stays when the new file has the same channels on it, none of them changed.
    const std::set<std::string> keep(plan.keep.begin(), plan.keep.end());
    std::vector<bool> newKept(loaded.lines.size(), false);
    std::vector<std::unique_ptr<Line>> staying, leaving;
    for (auto& line : m_lines) {
        const std::set<std::string> names = Names(line->channels);
        std::optional<size_t> match;
        for (size_t n = 0; !match && n < loaded.lines.size(); ++n) {
            std::set<std::string> fresh;
            for (size_t c : loaded.lines[n]) fresh.insert(loaded.channels[c]->config.name);
            if (!newKept[n] && fresh == names &&
                std::includes(keep.begin(), keep.end(), names.begin(), names.end())) {
                match = n;
            }
        }
        if (match) newKept[*match] = true;
        (match ? staying : leaving).push_back(std::move(line));
    }
    ChannelChanges changes = Describe(plan, staying, leaving);
    // All at once: each waits out its current exchange only.
    for (auto& line : leaving) line->stop.Raise();
    for (auto& line : leaving) line->thread.join();
    for (auto& line : leaving) RetireTags(*line);
    std::vector<Line*> fresh;
    for (size_t n = 0; n < loaded.lines.size(); ++n) {
        if (newKept[n]) continue;
        staying.push_back(MakeLine(loaded.channels, loaded.lines[n]));
        fresh.push_back(staying.back().get());
    }
    std::vector<GatewayChannel*> order;
    for (const ChannelConfig& config : loaded.config.channels) {
        for (auto& line : staying) {
            for (auto& channel : line->channels) {
                if (channel->config.name == config.name) order.push_back(channel.get());
            }
        }
    }
    {
        std::unique_lock lock(m_channelsMutex);
        m_channels = std::move(order);
    }
    {
        std::lock_guard lock(m_configMutex);
        m_config.channels = loaded.config.channels;
    }
    // Out of the list: no write reaches them any longer.
    for (auto& line : leaving) AnswerWaiting(*line);
    {
        std::lock_guard lock(m_goneMutex);
        for (const auto& name : changes.stopped) m_goneStatus.push_back(name);
    }
    for (Line* line : fresh) Launch(*line);
    m_lines = std::move(staying);
    m_link->Wake();
    return changes;
}

Gateway::ChannelChanges Gateway::Describe(const ReloadPlan& plan,
                                          const std::vector<std::unique_ptr<Line>>& staying,
                                          const std::vector<std::unique_ptr<Line>>& leaving) {
    ChannelChanges changes;
    for (const auto& line : staying) changes.untouched += line->channels.size();
    // The plan says which channels changed, came and went; the lines say which unchanged ones
    // restart with a line of theirs.
    const std::set<std::string> keep(plan.keep.begin(), plan.keep.end());
    const std::set<std::string> stop(plan.stop.begin(), plan.stop.end());
    for (const auto& line : leaving) {
        for (const auto& channel : line->channels) {
            const std::string& name = channel->config.name;
            if (stop.count(name)) continue;
            changes.restarted.push_back(keep.count(name) ? name + " (its line restarted)" : name);
        }
    }
    changes.started = plan.start;
    changes.stopped = plan.stop;
    return changes;
}

void Gateway::Reconnect(const LoadedConfig& loaded) {
    StopBroker();
    {
        std::lock_guard lock(m_configMutex);
        m_config.broker = loaded.config.broker;
        m_config.sparkplug.clientId = loaded.config.sparkplug.clientId;
    }
    m_password = loaded.password;
    // What was not acknowledged waits in the spool and the publisher for the new connection.
    m_link->Reconfigure(m_config.broker, m_password);
    m_stopLink = false;
    m_offlineSent = false;
    m_log.Info("reload: connecting to " + m_config.broker.url);
    StartLink();
    if (m_sparkplug) m_sparkplug->Restart(m_password);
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
