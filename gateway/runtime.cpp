#include "gateway/runtime.h"

#include <thread>

#include "hostcore/channel_setup.h"
#include "hostcore/failure.h"
#include "hostcore/interrupts.h"
#include "hostcore/tags.h"

namespace korvelgw {
namespace {

using namespace std::chrono_literals;
using korvelhost::DriverSession;

constexpr size_t kWindow = 1000;            // messages in flight at most
constexpr size_t kMaxWaitingWrites = 1000;  // per channel
constexpr auto kFinishLimit = 3s;           // for the last messages at the end

}  // namespace

Gateway::Gateway(const GatewayConfig& config, std::vector<std::unique_ptr<GatewayChannel>> channels,
                 const korvelhost::DriverApi& api, std::string password, bool trace,
                 korvelhost::Console& console)
    : m_config(config),
      m_channels(std::move(channels)),
      m_api(api),
      m_trace(trace),
      m_console(console),
      m_topics(config.broker.topicPrefix) {
    for (size_t c = 0; c < m_channels.size(); ++c) {
        GatewayChannel& channel = *m_channels[c];
        channel.index = c;
        channel.host = std::make_unique<korvelhost::HostChannel>(
            static_cast<int>(c) + 1, channel.tags,
            korvelhost::MakeOpener(channel.options, korvelhost::TraceSinkFor(trace, "", console),
                                   "[" + channel.config.name + "] "));
        for (const auto& tag : channel.tags) {
            ChangeRule rule{tag.kind == korvel::KIND_DIGITAL, channel.config.deadband,
                            std::chrono::milliseconds(channel.config.maxIntervalMs)};
            channel.slots.push_back(m_board.Add(c, m_topics.Tag(channel.config.name, tag.name),
                                                tag.address, tag.kind, rule));
        }
    }
    if (config.publish.mode != PublishMode::kTags) {
        m_spool = std::make_unique<Spool>(config.publish.spoolDir, config.publish.queueLimit);
    }
    m_workerContext = std::make_unique<WorkerContext>(
        WorkerContext{config, m_topics, m_board, m_spool.get(), console, [this] { m_link->Wake(); },
                      [this](GatewayChannel* channel, const ReplyTo& to, WriteStatus status,
                             const std::string& reason) { Answer(channel, to, status, reason); }});
    for (auto& channel : m_channels) {
        m_workers.push_back(std::make_unique<ChannelWorker>(*channel, api, *m_workerContext));
    }
    MqttLink::Handlers handlers;
    handlers.connected = [this] { OnConnected(); };
    handlers.disconnected = [this] { m_publisher->OnDisconnected(); };
    handlers.acknowledged = [this](int mid, bool accepted) {
        m_publisher->OnAcknowledged(mid, accepted);
    };
    handlers.message = [this](const Incoming& message) { OnMessage(message); };
    handlers.pump = [this] { Pump(); };
    handlers.finishing = [this] { return Finishing(); };
    handlers.note = [this](const std::string& line) { m_console.Error(line); };
    MqttLink::Session session{{m_topics.Status(), OfflinePayload(), 1, true, {}},
                              {m_topics.SetFilter()},
                              static_cast<int>(kWindow)};
    m_link = std::make_unique<MqttLink>(config.broker, std::move(password), std::move(session),
                                        std::move(handlers));
    m_publisher = std::make_unique<Publisher>(
        [link = m_link.get()](const Outgoing& message) { return link->Publish(message); }, m_board,
        m_spool.get(), config.broker.qos, kWindow);
}

Gateway::~Gateway() = default;

void Gateway::Run() {
    // Interrupts go to this thread alone, taken before the others start.
    korvelhost::InterruptWatch interrupts;
    if (m_config.broker.insecure) {
        m_console.Error(
            "warning: insecure = true: the broker's certificate and name are NOT "
            "checked; anyone on the path can pose as the broker");
    }
    std::vector<std::thread> threads;
    for (auto& worker : m_workers) {
        threads.emplace_back([this, w = worker.get()] { w->Serve(m_stopChannels); });
    }
    std::thread broker([this] { m_link->Run(m_stopLink, kFinishLimit); });
    m_console.Error("gateway: " + std::to_string(m_channels.size()) + " channel(s) to " +
                    m_config.broker.url + " under " + m_config.broker.topicPrefix);
    while (!interrupts.WaitFor(500ms)) {
        if (m_spool) {
            try {
                m_spool->Checkpoint();
            } catch (const SpoolError& e) {
                m_console.Error(std::string("spool: ") + e.what());
            }
        }
    }
    m_stopChannels.Raise();
    for (auto& thread : threads) thread.join();
    // The drivers are closed: no value of theirs is current any longer.
    if (m_config.publish.mode != PublishMode::kBatch) {
        for (size_t c = 0; c < m_channels.size(); ++c) m_board.MarkBad(c);
    }
    m_stopLink = true;
    m_link->Wake();
    broker.join();
    if (m_spool) m_spool->Checkpoint();
    m_console.Error("gateway: stopped");
}

void Gateway::Answer(GatewayChannel* channel, const ReplyTo& to, WriteStatus status,
                     const std::string& reason) {
    if (channel) channel->statusChanged = true;
    std::string payload = ResultPayload(to.id, status, reason);
    if (!m_publisher->QueueResult(
            {m_topics.SetResult(to.channel, to.tag), payload, 1, false, {}})) {
        return;
    }
    if (!to.responseTopic.empty()) {
        m_publisher->QueueResult({to.responseTopic, payload, 1, false, to.correlationData});
    }
    m_link->Wake();
}

// ---- the broker thread ----

void Gateway::OnConnected() {
    ++m_connections;
    m_console.Error("broker " + m_config.broker.host + ":" + std::to_string(m_config.broker.port) +
                    ": connected as " + m_config.broker.clientId);
    m_board.Requeue();
    m_nextStatus = {};
    PublishStatus(true);
}

void Gateway::OnMessage(const Incoming& message) {
    auto names = m_topics.ParseSet(message.topic);
    if (!names) return;
    const auto& [channelName, tagName] = *names;
    GatewayChannel* channel = nullptr;
    for (auto& c : m_channels) {
        if (c->config.name == channelName) channel = c.get();
    }
    const korvelhost::TagEntry* tag = nullptr;
    WriteTarget target;
    if (channel) {
        auto it = channel->tagIndex.find(tagName);
        if (it != channel->tagIndex.end()) {
            tag = &channel->tags[it->second];
            target.writable = channel->writable.count(tagName) > 0;
            target.digital = tag->kind == korvel::KIND_DIGITAL;
            const uint16_t type = tag->place.nType;
            target.rangeProblem = [type](double value) {
                return korvelhost::WriteRangeProblem(type, value);
            };
        }
    }
    SetMessage set{message.payload, message.retained, message.topic};
    Vetting vetting = VetSetRequest(set, tag ? &target : nullptr, WallClock::now(),
                                    std::chrono::milliseconds(m_config.write.maxAgeMs), m_ids);
    const ReplyTo to{channelName, tagName, vetting.id, message.responseTopic,
                     message.correlationData};
    if (!vetting.accepted) {
        if (channel) ++channel->writesRefused;
        Answer(channel, to, WriteStatus::kRefused, channel ? vetting.reason : "unknown channel");
        return;
    }
    PendingWrite write{tagName,
                       tag->address,
                       tag->kind,
                       vetting.accepted->value,
                       vetting.id,
                       message.responseTopic,
                       message.correlationData};
    {
        std::lock_guard lock(channel->writeMutex);
        if (channel->writes.size() < kMaxWaitingWrites) {
            channel->writes.push_back(std::move(write));
            return;
        }
    }
    ++channel->writesRefused;
    if (vetting.id.is_string()) m_ids.Forget(IdKey(set, vetting.id.get<std::string>()));
    Answer(channel, to, WriteStatus::kRefused,
           "too many requests wait for this channel already; nothing was sent");
}

void Gateway::Pump() {
    PublishStatus(false);
    m_publisher->Pump();
}

bool Gateway::Finishing() {
    if (!m_offlineSent) {
        m_publisher->Pump();
        if (!m_publisher->Drained()) return false;
        m_publisher->Send({m_topics.Status(), OfflinePayload(), 1, true, {}},
                          Publisher::Kind::kStatus);
        m_offlineSent = true;
    }
    return m_publisher->OnlyBatchesInFlight();
}

void Gateway::PublishStatus(bool all) {
    auto now = std::chrono::steady_clock::now();
    bool due = all || now >= m_nextStatus;
    if (due) m_nextStatus = now + std::chrono::milliseconds(m_config.publish.statusIntervalMs);
    for (auto& channel : m_channels) {
        if (!due && !channel->statusChanged) continue;
        channel->statusChanged = false;
        m_publisher->Send({m_topics.ChannelStatus(channel->config.name),
                           ChannelStatusPayload(ChannelStatus(*channel)),
                           1,
                           true,
                           {}},
                          Publisher::Kind::kStatus);
    }
    if (due) {
        m_publisher->Send({m_topics.Status(), StatusPayload(Status()), 1, true, {}},
                          Publisher::Kind::kStatus);
    }
}

StatusFigures Gateway::Status() const {
    StatusFigures figures;
    figures.clientId = m_config.broker.clientId;
    figures.ts = WallClock::now();
    figures.connections = m_connections.load();
    figures.channels = m_channels.size();
    BoardCounters board = m_board.Counters();
    figures.tagChanges = board.queued;
    figures.tagsCoalesced = board.coalesced;
    figures.tagsPublished = m_publisher->TagsPublished();
    figures.tagsWaiting = m_board.Waiting();
    if (m_spool) {
        SpoolCounters spool = m_spool->Counters();
        figures.batch = BatchFigures{m_publisher->BatchesPublished(),
                                     spool.pending,
                                     spool.limit,
                                     spool.overflow,
                                     spool.writeFailures,
                                     spool.damaged};
    }
    figures.rejected = m_publisher->Rejected();
    figures.resultsDropped = m_publisher->ResultsDropped();
    return figures;
}

ChannelFigures Gateway::ChannelStatus(const GatewayChannel& channel) const {
    korvelhost::ChannelCounters counters =
        channel.host ? channel.host->Counters() : korvelhost::ChannelCounters{};
    auto reports = [&](int code) {
        auto it = counters.reports.find(code);
        return it == counters.reports.end() ? uint64_t{0} : it->second;
    };
    ChannelFigures figures;
    figures.communication = channel.communication;
    figures.good = reports(korvel::STATUS_COMM_GOOD);
    figures.bad = reports(korvel::STATUS_COMM_BAD);
    figures.portFailed = reports(korvel::STATUS_PORT_FAILED);
    figures.transactions = channel.counters.transactions.load();
    figures.failures = channel.counters.failures.load();
    figures.values = counters.valuesDelivered;
    figures.writesDone = channel.writesDone.load();
    figures.writesFailed = channel.writesFailed.load();
    figures.writesRefused = channel.writesRefused.load();
    {
        std::lock_guard lock(channel.textMutex);
        figures.lastFailure = channel.lastFailure;
    }
    figures.ts = WallClock::now();
    return figures;
}

}  // namespace korvelgw
