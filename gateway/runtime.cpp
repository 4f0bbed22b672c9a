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

constexpr size_t kWindow = 1000;  // messages in flight at most
constexpr size_t kMaxWaitingResults = 10000;
constexpr size_t kMaxWaitingWrites = 1000;  // per channel
constexpr auto kFinishLimit = 3s;           // for the last messages at the end

enum Kind { kTag = 1, kBatch, kResult, kStatus };

const char* CommunicationName(int code) {
    switch (code) {
        case korvel::STATUS_COMM_GOOD:
            return "good";
        case korvel::STATUS_COMM_BAD:
            return "bad";
        case korvel::STATUS_PORT_FAILED:
            return "port_failed";
        default:
            return "unknown";
    }
}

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
        channel.host->OnValue(
            [this, &channel](const korvelhost::TagValue& v) { OnValue(channel, v); });
        channel.host->OnStatus([this, &channel](int code) { OnStatus(channel, code); });
        channel.host->OnMessage(
            [this, &channel](const std::string& m) { NoteFailure(channel, m); });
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
    MqttLink::Handlers handlers;
    handlers.connected = [this] { OnConnected(); };
    handlers.disconnected = [this] { OnDisconnected(); };
    handlers.acknowledged = [this](int mid, bool accepted) { OnAcknowledged(mid, accepted); };
    handlers.message = [this](const Incoming& message) { OnMessage(message); };
    handlers.pump = [this] { Pump(); };
    handlers.finishing = [this] { return Finishing(); };
    handlers.note = [this](const std::string& line) { m_console.Error(line); };
    m_link = std::make_unique<MqttLink>(config.broker, std::move(password), std::move(handlers));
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
    for (auto& channel : m_channels) {
        threads.emplace_back([this, c = channel.get()] { ServeChannel(*c); });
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

// ---- channel threads ----

void Gateway::ServeChannel(GatewayChannel& channel) {
    DriverSession session(m_api, *channel.host, korvelhost::SettingsOf(channel.options),
                          channel.options.timeoutMs);
    korvelhost::PollPlan plan;
    plan.reopen = true;
    plan.countScans = m_spool != nullptr;  // a batch message per scan
    plan.beforeStep = [&](DriverSession& s) { CarryOutWrites(channel, s); };
    plan.afterCall = [&](const DriverSession::Call& call) { AfterCall(channel, call); };
    plan.onScan = [&](uint64_t) {
        if (channel.batchOpen) FlushBatch(channel);
    };
    plan.onOpenFailed = [&] {
        {
            std::lock_guard lock(channel.textMutex);
            if (channel.lastFailure.empty()) channel.lastFailure = "the port did not open";
        }
        OnStatus(channel, korvel::STATUS_PORT_FAILED);
    };
    korvelhost::RunChannelLoop(session, plan, m_stopChannels, channel.counters);
    if (channel.batchOpen) FlushBatch(channel);
    session.Close();
}

void Gateway::AfterCall(GatewayChannel& channel, const DriverSession::Call& call) {
    if (call.failed) {
        NoteFailure(channel, korvelhost::FailureText(call.why));
        OpenBatch(channel, WallClock::now());
        ++channel.batch.errors[std::string(mewtocol::FailureKindId(call.why.reason.kind))];
    }
    if (channel.batchOpen && std::chrono::steady_clock::now() - channel.batchStarted >=
                                 std::chrono::milliseconds(m_config.publish.batchMaxMs)) {
        FlushBatch(channel);
    }
}

void Gateway::OpenBatch(GatewayChannel& channel, WallClock::time_point ts) {
    if (channel.batchOpen) return;
    channel.batchOpen = true;
    channel.batchStarted = std::chrono::steady_clock::now();
    channel.batch.ts = ts;
}

void Gateway::OnValue(GatewayChannel& channel, const korvelhost::TagValue& value) {
    auto it = channel.tagIndex.find(value.name);
    if (it == channel.tagIndex.end()) return;
    if (m_config.publish.mode != PublishMode::kBatch) {
        m_board.Offer(channel.slots[it->second], value.value, value.wallTime, value.at);
    }
    if (m_spool) {
        // The batch ends with the scan (ServeChannel).
        OpenBatch(channel, value.wallTime);
        channel.batch.values[value.name] = ValueJson(value.kind, true, value.value);
    }
    m_link->Wake();
}

void Gateway::FlushBatch(GatewayChannel& channel) {
    if (m_spool) {
        const BatchMessage& batch = channel.batch;
        m_spool->Append(m_topics.Batch(channel.config.name), [&batch](uint64_t seq) {
            BatchMessage numbered = batch;
            numbered.seq = seq;
            return BatchPayload(numbered);
        });
    }
    channel.batch = BatchMessage{};
    channel.batchOpen = false;
    m_link->Wake();
}

void Gateway::OnStatus(GatewayChannel& channel, int code) {
    int before = channel.communication.exchange(code);
    bool bad = code == korvel::STATUS_COMM_BAD || code == korvel::STATUS_PORT_FAILED;
    if (bad && m_config.publish.mode != PublishMode::kBatch) m_board.MarkBad(channel.index);
    if (before != code) {
        channel.statusChanged = true;
        std::lock_guard lock(channel.textMutex);
        m_console.Error("[" + channel.config.name + "] communication " + CommunicationName(code) +
                        (bad && !channel.lastFailure.empty() ? ": " + channel.lastFailure : ""));
    }
    m_link->Wake();
}

void Gateway::NoteFailure(GatewayChannel& channel, const std::string& text) {
    std::lock_guard lock(channel.textMutex);
    channel.lastFailure = text;
}

void Gateway::CarryOutWrites(GatewayChannel& channel, DriverSession& session) {
    std::deque<PendingWrite> writes;
    {
        std::lock_guard lock(channel.writeMutex);
        writes.swap(channel.writes);
    }
    for (const PendingWrite& write : writes) {
        WriteStatus status = WriteStatus::kFailed;
        std::string reason = "the channel's port is not open; nothing was sent";
        if (session.IsOpen()) {
            korvelhost::WriteOutcome outcome =
                korvelhost::WriteOnce(session, write.tag, write.address, write.kind, write.value);
            status = outcome.verdict;
            reason = outcome.text;
        }
        ++(status == WriteStatus::kDone      ? channel.writesDone
           : status == WriteStatus::kRefused ? channel.writesRefused
                                             : channel.writesFailed);
        Answer(&channel, channel.config.name, write.tag, write.id, status, reason,
               write.responseTopic, write.correlationData);
    }
}

void Gateway::Answer(GatewayChannel* channel, const std::string& channelName,
                     const std::string& tag, const nlohmann::json& id, WriteStatus status,
                     const std::string& reason, const std::string& responseTopic,
                     const std::string& correlationData) {
    if (channel) channel->statusChanged = true;
    std::string payload = ResultPayload(id, status, reason);
    {
        std::lock_guard lock(m_resultMutex);
        if (m_results.size() >= kMaxWaitingResults) {
            ++m_resultsDropped;
            return;
        }
        m_results.push_back({m_topics.SetResult(channelName, tag), payload, 1, false, {}});
        if (!responseTopic.empty()) {
            m_results.push_back({responseTopic, payload, 1, false, correlationData});
        }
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

void Gateway::OnDisconnected() {
    // What was not acknowledged goes again on the next connection: the batches from the spool,
    // the results from their queue; the tags are all queued again at connect.
    std::deque<Outgoing> again;
    for (auto& [mid, flight] : m_inFlight) {
        if (flight.kind == kResult) again.push_back(std::move(flight.result));
    }
    m_inFlight.clear();
    m_spoolFlights.clear();
    if (m_spool) m_spool->Rewind();
    std::lock_guard lock(m_resultMutex);
    m_results.insert(m_results.begin(), again.begin(), again.end());
}

void Gateway::OnAcknowledged(int mid, bool accepted) {
    auto it = m_inFlight.find(mid);
    if (it == m_inFlight.end()) return;
    int kind = it->second.kind;
    m_inFlight.erase(it);
    if (!accepted) ++m_rejected;
    if (kind == kTag) ++m_tagsPublished;
    if (kind != kBatch) return;
    ++m_batchesPublished;
    for (auto& flight : m_spoolFlights) {
        if (flight.mid == mid) flight.acked = true;
    }
    while (!m_spoolFlights.empty() && m_spoolFlights.front().acked) {
        m_spool->Acknowledge(m_spoolFlights.front().end);
        m_spoolFlights.pop_front();
    }
}

bool Gateway::Send(const Outgoing& message, int kind, SpoolPosition end) {
    std::optional<int> mid = m_link->Publish(message);
    if (!mid) return false;
    InFlight flight{kind, kind == kResult ? message : Outgoing{}};
    m_inFlight[*mid] = std::move(flight);
    if (kind == kBatch) m_spoolFlights.push_back({*mid, end, false});
    // QoS 0: the library reports it as sent before it returns, or never.
    if (message.qos == 0) OnAcknowledged(*mid, true);
    return true;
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
            std::string type = korvelhost::AddressType(tag->address);
            target.rangeProblem = [type](double value) {
                return korvelhost::WriteRangeProblem(type, value);
            };
        }
    }
    SetMessage set{message.payload, message.retained, message.topic};
    Vetting vetting = VetSetRequest(set, tag ? &target : nullptr, WallClock::now(),
                                    std::chrono::milliseconds(m_config.write.maxAgeMs), m_ids);
    if (!vetting.accepted) {
        if (channel) ++channel->writesRefused;
        std::string reason = channel ? vetting.reason : "unknown channel";
        Answer(channel, channelName, tagName, vetting.id, WriteStatus::kRefused, reason,
               message.responseTopic, message.correlationData);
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
    Answer(channel, channelName, tagName, vetting.id, WriteStatus::kRefused,
           "too many requests wait for this channel already; nothing was sent",
           message.responseTopic, message.correlationData);
}

void Gateway::Pump() {
    PublishStatus(false);
    auto room = [&] { return m_inFlight.size() < kWindow ? kWindow - m_inFlight.size() : 0; };
    while (room() > 0) {
        Outgoing result;
        {
            std::lock_guard lock(m_resultMutex);
            if (m_results.empty()) break;
            result = std::move(m_results.front());
            m_results.pop_front();
        }
        if (!Send(result, kResult)) {
            std::lock_guard lock(m_resultMutex);
            m_results.push_front(std::move(result));
            return;
        }
    }
    // Tags and batches share the window, so that neither starves the other when values come
    // faster than the broker takes them.
    size_t tagRoom = m_spool ? room() / 2 : room();
    if (tagRoom > 0) {
        for (auto& ready : m_board.Take(tagRoom)) {
            Send({ready.topic, TagPayload(ready.message), m_config.broker.qos, true, {}}, kTag);
        }
    }
    if (m_spool && room() > 0) {
        for (auto& entry : m_spool->Take(room())) {
            Outgoing batch{entry.record.topic,
                           std::move(entry.record.payload),
                           m_config.broker.qos,
                           false,
                           {}};
            if (!Send(batch, kBatch, entry.end)) {
                m_spool->Rewind();
                break;
            }
        }
    }
}

bool Gateway::Finishing() {
    if (!m_offlineSent) {
        Pump();
        bool waiting = m_board.Waiting() > 0;
        {
            std::lock_guard lock(m_resultMutex);
            waiting = waiting || !m_results.empty();
        }
        if (waiting) return false;
        Send({m_topics.Status(), R"({"state":"offline"})", 1, true, {}}, kStatus);
        m_offlineSent = true;
    }
    for (const auto& [mid, flight] : m_inFlight) {
        if (flight.kind != kBatch) return false;
    }
    return true;
}

void Gateway::PublishStatus(bool all) {
    auto now = std::chrono::steady_clock::now();
    bool due = all || now >= m_nextStatus;
    if (due) m_nextStatus = now + std::chrono::milliseconds(m_config.publish.statusIntervalMs);
    for (auto& channel : m_channels) {
        if (!due && !channel->statusChanged) continue;
        channel->statusChanged = false;
        Send({m_topics.ChannelStatus(channel->config.name),
              ChannelStatusPayload(*channel),
              1,
              true,
              {}},
             kStatus);
    }
    if (due) Send({m_topics.Status(), StatusPayload(), 1, true, {}}, kStatus);
}

std::string Gateway::StatusPayload() const {
    nlohmann::json body = {{"state", "online"},
                           {"client_id", m_config.broker.clientId},
                           {"ts", IsoTime(WallClock::now())},
                           {"connections", m_connections.load()},
                           {"channels", m_channels.size()}};
    BoardCounters board = m_board.Counters();
    body["tags"] = {{"changes", board.queued},
                    {"coalesced", board.coalesced},
                    {"published", m_tagsPublished},
                    {"waiting", m_board.Waiting()}};
    if (m_spool) {
        SpoolCounters spool = m_spool->Counters();
        body["batch"] = {{"published", m_batchesPublished},
                         {"spooled", spool.pending},
                         {"limit", spool.limit},
                         {"overflow", spool.overflow},
                         {"write_failures", spool.writeFailures},
                         {"damaged", spool.damaged}};
    }
    body["rejected_by_broker"] = m_rejected;
    body["results_dropped"] = m_resultsDropped.load();
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Gateway::ChannelStatusPayload(const GatewayChannel& channel) const {
    korvelhost::ChannelCounters counters =
        channel.host ? channel.host->Counters() : korvelhost::ChannelCounters{};
    auto reports = [&](int code) {
        auto it = counters.reports.find(code);
        return it == counters.reports.end() ? uint64_t{0} : it->second;
    };
    nlohmann::json body = {{"communication", CommunicationName(channel.communication)},
                           {"reports",
                            {{"good", reports(korvel::STATUS_COMM_GOOD)},
                             {"bad", reports(korvel::STATUS_COMM_BAD)},
                             {"port_failed", reports(korvel::STATUS_PORT_FAILED)}}},
                           {"transactions", channel.counters.transactions.load()},
                           {"failures", channel.counters.failures.load()},
                           {"values", counters.valuesDelivered},
                           {"writes",
                            {{"done", channel.writesDone.load()},
                             {"failed", channel.writesFailed.load()},
                             {"refused", channel.writesRefused.load()}}},
                           {"ts", IsoTime(WallClock::now())}};
    {
        std::lock_guard lock(channel.textMutex);
        body["last_failure"] = channel.lastFailure.empty() ? nlohmann::json(nullptr)
                                                           : nlohmann::json(channel.lastFailure);
    }
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvelgw
