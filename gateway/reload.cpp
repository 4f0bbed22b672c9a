// A reload at SIGHUP: the configuration read and checked whole first; refused, the gateway runs
// on as it was and says why (log, P/status, HTTP); accepted, only what changed changes.
#include <algorithm>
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

}  // namespace

void Gateway::Reload() {
    m_console.Error("reload: reading " + m_config.file);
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
        for (auto& reason : plan.refused) reason += ": only a restart of the gateway changes that";
        return RefuseReload(plan.refused);
    }
    ApplyReload(plan, std::move(*loaded));
}

void Gateway::RefuseReload(const std::vector<std::string>& reasons) {
    for (const auto& reason : reasons) m_console.Error("reload: " + reason);
    m_console.Error("reload: refused; the gateway runs on with the configuration it has");
    NoteReload(false, "refused, running on as before: " + Join(reasons, "; "));
}

void Gateway::ApplyReload(const ReloadPlan& plan, LoadedConfig loaded) {
    bool broker = plan.broker || loaded.password != m_password;
    bool http = plan.http || loaded.httpToken != m_httpToken;
    std::map<std::string, std::unique_ptr<GatewayChannel>> fresh;
    for (auto& channel : loaded.channels) {
        std::string name = channel->config.name;
        fresh[name] = std::move(channel);
    }
    // All told to stop at once: each may be inside a connect that takes its time-out.
    for (auto& channel : m_channels) {
        const std::string& name = channel->config.name;
        if (std::count(plan.stop.begin(), plan.stop.end(), name) ||
            std::count(plan.restart.begin(), plan.restart.end(), name)) {
            channel->stop.Raise();
        }
    }
    for (const auto& name : plan.stop) StopChannel(name, {}, true);
    for (const auto& name : plan.restart) {
        // The tags that go on under the same topic are not published bad in between.
        std::set<std::string> goOn;
        for (const auto& tag : fresh[name]->tags) goOn.insert(m_topics.Tag(name, tag.name));
        StopChannel(name, goOn, false);
        StartChannel(std::move(fresh[name]));
    }
    for (const auto& name : plan.start) StartChannel(std::move(fresh[name]));
    InFileOrder(loaded.config);
    if (broker) StopLink();
    {
        // The broker thread reads [broker] unlocked: it is changed only while that thread is
        // stopped.
        std::lock_guard lock(m_configMutex);
        if (broker) m_config.broker = loaded.config.broker;
        m_config.channels = loaded.config.channels;
        m_config.http = loaded.config.http;
        m_password = std::move(loaded.password);
        m_httpToken = std::move(loaded.httpToken);
    }
    if (broker) StartLink();
    if (http) {
        if (m_http) m_http->Stop();
        m_http.reset();
        ServeHttp();
    }
    std::vector<std::string> changes;
    if (!plan.restart.empty()) changes.push_back("restarted " + Join(plan.restart, ", "));
    if (!plan.start.empty()) changes.push_back("started " + Join(plan.start, ", "));
    if (!plan.stop.empty()) changes.push_back("stopped " + Join(plan.stop, ", "));
    if (broker) changes.push_back("connected to the broker again");
    if (http) changes.push_back("HTTP listening again");
    std::string text = changes.empty() ? "nothing changed" : Join(changes, "; ");
    m_console.Error("reload: " + text + "; " + std::to_string(plan.keep.size()) +
                    " channel(s) unchanged");
    NoteReload(true, text);
}

void Gateway::StartChannel(std::unique_ptr<GatewayChannel> channel) {
    Prepare(*channel);
    GatewayChannel* started = channel.get();
    {
        std::lock_guard lock(m_channelsMutex);
        m_channels.push_back(std::move(channel));
    }
    StartThread(*started);
}

void Gateway::InFileOrder(const GatewayConfig& config) {
    std::map<std::string, size_t> place;
    for (size_t i = 0; i < config.channels.size(); ++i) place[config.channels[i].name] = i;
    std::lock_guard lock(m_channelsMutex);
    std::stable_sort(m_channels.begin(), m_channels.end(), [&](const auto& a, const auto& b) {
        return place[a->config.name] < place[b->config.name];
    });
}

void Gateway::StopChannel(const std::string& name, const std::set<std::string>& goOn,
                          bool removed) {
    GatewayChannel* channel = nullptr;
    for (auto& c : m_channels) {
        if (c->config.name == name) channel = c.get();
    }
    if (!channel) return;
    channel->stop.Raise();
    channel->thread.join();
    if (m_config.publish.mode != PublishMode::kBatch) m_board.Retire(channel->index, goOn);
    std::unique_ptr<GatewayChannel> gone;
    {
        std::lock_guard lock(m_channelsMutex);
        for (auto it = m_channels.begin(); it != m_channels.end(); ++it) {
            if (it->get() != channel) continue;
            gone = std::move(*it);
            m_channels.erase(it);
            break;
        }
    }
    m_workers.erase(gone->index);
    // Its retained status would say how it was for ever: cleared.
    if (removed) m_publisher->QueueResult({m_topics.ChannelStatus(name), "", 1, true, {}});
    // Requests that came for it after its last turn: nothing was sent.
    for (const PendingWrite& write : gone->writes) {
        ++gone->writesFailed;
        Answer(nullptr, {name, write.tag, write.id, write.responseTopic, write.correlationData},
               WriteStatus::kFailed,
               "the channel stopped at a reload of the configuration; nothing was sent");
    }
    Link().Wake();
}

void Gateway::NoteReload(bool ok, const std::string& text) {
    {
        std::lock_guard lock(m_reloadMutex);
        m_reload = ReloadFigures{ok, WallClock::now(), text};
    }
    m_statusDue = true;
    Link().Wake();
}

}  // namespace korvelgw
