/*
 * Ties the gateway together and runs it: line threads poll the devices, a broker thread publishes
 * and receives, and the thread in Run watches for signals and does the regular upkeep. Write
 * requests come in through OnMessage, wait in their channel's queue and are answered through
 * Answer and the publisher's result queue. Other threads do not publish themselves; they queue or
 * set a flag and wake the link, whose thread then calls Pump. At the end the lines stop before the
 * broker link, so that the last values and the offline status can still go out.
 */
#include "gateway/runtime.h"

#include "gateway/hangup.h"

#include <thread>

#include "hostcore/channel_setup.h"
#include "hostcore/failure.h"
#include "hostcore/interrupts.h"
#include "hostcore/tags.h"

namespace korvelgw {
namespace {

using namespace std::chrono_literals;
using korvelhost::DriverSession;

// Given to the link's session and to the publisher alike, so that both count against the same
// limit.
constexpr size_t kWindow = 1000;            // messages in flight at most
constexpr size_t kMaxWaitingWrites = 1000;  // per channel
constexpr auto kFinishLimit = 3s;           // for the last messages at the end

}  // namespace

Gateway::Gateway(LoadedConfig loaded, ConfigLoader loader, const korvelhost::DriverApi& api,
                 bool trace, korvelhost::Console& console)
    : m_config(std::move(loaded.config)),
      m_loader(std::move(loader)),
      m_password(std::move(loaded.password)),
      m_api(api),
      m_trace(trace),
      m_console(console),
      m_log(console, GatewayLog::UnderJournal()),
      m_topics(m_config.broker.topicPrefix),
      m_started(IsoTime(WallClock::now())),
      m_httpToken(std::move(loaded.httpToken)) {
    // `loaded.config` has been moved from by now, so the constructor's body reads the member.
    const GatewayConfig& config = m_config;
    // In the other modes m_spool stays null, which is why its users test it first.
    if (config.publish.mode == PublishMode::kBatch || config.publish.mode == PublishMode::kBoth) {
        m_spool = std::make_unique<Spool>(config.publish.spoolDir, config.publish.queueLimit);
    }
    // A ts may lie up to max_age_ms ahead, so a request stays acceptable for twice the age.
    m_idJournal = std::make_unique<IdJournal>(config.publish.spoolDir,
                                              2 * std::chrono::milliseconds(config.write.maxAgeMs),
                                              WallClock::now());
    // For a max_age_ms of 30000 the journal above is given 60000 ms: a ts 30 s ahead is reached
    // after 30 s and becomes too old 30 s after that.
    m_idJournal->Keep(m_ids, [this](const std::string& line) { m_log.Error(line); });
    if (config.sparkplug.enabled) {
        m_sparkplug = std::make_unique<SparkplugPublisher>(config, m_password, m_log);
    }
    // The callbacks use m_link and m_publisher, which are made further down. That holds because no
    // worker runs before Launch, which Run calls after construction.
    m_workerContext = std::make_unique<WorkerContext>(
        WorkerContext{config, m_topics, m_board, m_spool.get(), m_sparkplug.get(), console, m_log,
                      [this] { m_link->Wake(); },
                      [this](GatewayChannel* channel, const ReplyTo& to, WriteStatus status,
                             const std::string& reason) { Answer(channel, to, status, reason); }});
    for (const auto& channel : loaded.channels) {
        // A plain pointer: the channel belongs to `loaded` here and to its line after MakeLine.
        // Only the owning pointer moves, so the address stays good.
        m_channels.push_back(channel.get());
        // The node's devices (and their births) in the file's order.
        if (m_sparkplug) channel->sparkplug = &m_sparkplug->Attach(*channel);
    }
    // After the loop above, for two reasons: MakeLine empties the entries of `loaded.channels`,
    // and it would attach channels to the node in the order of the lines.
    for (const auto& members : loaded.lines) m_lines.push_back(MakeLine(loaded.channels, members));
    // These run on the broker thread. They may name m_publisher although it is made after the
    // link, because the link calls them only once its loop runs.
    MqttLink::Handlers handlers;
    handlers.connected = [this] { OnConnected(); };
    handlers.disconnected = [this] {
        m_brokerConnected = false;
        m_publisher->OnDisconnected();
    };
    handlers.acknowledged = [this](int mid, bool accepted) {
        m_publisher->OnAcknowledged(mid, accepted);
    };
    handlers.message = [this](const Incoming& message) { OnMessage(message); };
    handlers.pump = [this] { Pump(); };
    handlers.finishing = [this] { return Finishing(); };
    handlers.note = [this](const std::string& line) { m_log.Warning(line); };
    MqttLink::Session session{{m_topics.Status(), OfflinePayload(), 1, true, {}},
                              {m_topics.SetFilter()},
                              static_cast<int>(kWindow)};
    m_link = std::make_unique<MqttLink>(config.broker, m_password, std::move(session),
                                        std::move(handlers));
    // The link stays for the run (a new broker reconfigures it): the publisher keeps its
    // counters and the results still to go out.
    m_publisher = std::make_unique<Publisher>(
        [link = m_link.get()](const Outgoing& message) { return link->Publish(message); }, m_board,
        m_spool.get(), config.broker.qos, kWindow);
}

Gateway::~Gateway() = default;

// Takes the channels at the indexes in `members` out of `loaded`, leaving null pointers there, so
// an index may be used for one line only. `members` must not be empty: the first channel's options
// open the port that the whole line shares.
std::unique_ptr<Gateway::Line> Gateway::MakeLine(
    std::vector<std::unique_ptr<GatewayChannel>>& loaded, const std::vector<size_t>& members) {
    auto line = std::make_unique<Line>();
    const korvelhost::ChannelSpec& first = loaded[members.front()]->options;
    line->port = std::make_unique<korvelhost::LinePort>(
        korvelhost::MakeOpener(first, {}, ""),
        std::chrono::milliseconds(first.device.extras.gapMs));
    for (size_t c : members) {
        GatewayChannel& channel = *loaded[c];
        // Ids are counted up and not used again, so a channel set up anew by a reload gets board
        // slots apart from those retired under its old id.
        channel.id = m_nextChannelId++;
        // Numbered by its place in the file, as the user counts them.
        channel.host = std::make_unique<korvelhost::HostChannel>(
            static_cast<int>(c) + 1, channel.tags,
            korvelhost::MakeLineOpener(*line->port,
                                       korvelhost::TraceSinkFor(m_trace, "", m_console),
                                       "[" + channel.config.name + "] "));
        for (const auto& tag : channel.tags) {
            ChangeRule rule{tag.kind == korvel::KIND_DIGITAL, channel.config.deadband,
                            std::chrono::milliseconds(channel.config.maxIntervalMs)};
            // One slot for each tag, added in the order of the tags, so that both lists share
            // their indexes.
            channel.slots.push_back(m_board.Add(channel.id,
                                                m_topics.Tag(channel.config.name, tag.name),
                                                tag.address, tag.kind, rule, tag.name));
        }
        // At startup the constructor has attached the channels already; this serves those that a
        // reload brings in.
        if (m_sparkplug && !channel.sparkplug) channel.sparkplug = &m_sparkplug->Attach(channel);
        line->workers.push_back(std::make_unique<ChannelWorker>(channel, m_api, *m_workerContext));
        // Moved last, since the loop works on the channel through `loaded[c]`. The object itself
        // stays where it is, so the reference given to the worker remains good.
        line->channels.push_back(std::move(loaded[c]));
    }
    return line;
}

void Gateway::Launch(Line& line) {
    std::vector<ChannelWorker*> workers;
    for (auto& worker : line.workers) workers.push_back(worker.get());
    // The thread refers to the line and its workers, so the Line object must stay in place until
    // the join. Moving the unique_ptr that owns it, as a reload does, leaves it there.
    line.thread = std::thread([this, workers, &line] { ServeLine(workers, m_api, line.stop); });
}

// Called after the line's thread was joined, so its workers no longer touch the slots being
// retired.
void Gateway::RetireTags(Line& line) {
    for (auto& channel : line.channels) {
        m_board.Retire(channel->id, PublishesTags(m_config.publish));
        if (channel->sparkplug) m_sparkplug->Detach(*channel->sparkplug);
    }
}

// Call this once the channels are out of m_channels. OnMessage queues while holding that list's
// lock, so after the exchange of the list no write can be added behind the swap below.
void Gateway::AnswerWaiting(Line& line) {
    for (auto& channel : line.channels) {
        std::deque<PendingWrite> writes;
        {
            std::lock_guard lock(channel->writeMutex);
            writes.swap(channel->writes);
        }
        const std::string reason =
            "the channel was stopped by a reload of the configuration before this write "
            "reached it; nothing was sent";
        {
            // Not carried out: the same request may come again (before its answer goes out).
            std::lock_guard lock(m_forgetMutex);
            // m_ids is used by the broker thread without a lock. This runs on the reloading
            // thread, so it hands the keys over and Pump forgets them there.
            for (const PendingWrite& write : writes) {
                if (!write.idKey.empty()) m_forget.push_back(write.idKey);
            }
        }
        for (const PendingWrite& write : writes) {
            AnswerWrite(*m_workerContext, *channel, write, WriteStatus::kRefused, reason);
        }
        if (channel->sparkplug) m_sparkplug->Forget(*channel->sparkplug);
        channel->sparkplug = nullptr;
    }
}

void Gateway::StartLink() {
    // Plain topics on one connection, Sparkplug on its own (each has its own will).
    if (m_config.publish.mode != PublishMode::kNone) {
        m_broker = std::thread([this] { m_link->Run(m_stopLink, kFinishLimit); });
    }
}

void Gateway::StopBroker() {
    if (m_sparkplug) m_sparkplug->Stop();
    // Set before the wake-up, so that the woken loop finds it. With publish mode none there is no
    // thread, hence the test before the join.
    m_stopLink = true;
    m_link->Wake();
    if (m_broker.joinable()) m_broker.join();
}

void Gateway::Run() {
    // Interrupts and SIGHUP go to this thread alone, taken before the others start.
    korvelhost::InterruptWatch interrupts;
    HangupWatch hangups;
    if (m_config.broker.insecure) {
        m_log.Warning(
            "insecure = true: the broker's certificate and name are NOT "
            "checked; anyone on the path can pose as the broker");
    }
    for (auto& line : m_lines) Launch(*line);
    bool plain = m_config.publish.mode != PublishMode::kNone;
    StartLink();
    if (m_sparkplug) m_sparkplug->Start();
    m_log.Info("gateway: " + std::to_string(m_channels.size()) + " channel(s) to " +
               m_config.broker.url +
               (plain ? " under " + m_config.broker.topicPrefix : std::string()) +
               (m_sparkplug ? " as Sparkplug node " + m_config.sparkplug.groupId + "/" +
                                  m_config.sparkplug.edgeNodeId
                            : std::string()));
    ServeHttp();
    // Each turn waits up to 500 ms, so a SIGHUP is noticed within about half a second. Reload runs
    // on this thread too: rates and checkpoints wait until it is through.
    while (!interrupts.WaitFor(500ms)) {
        if (hangups.Taken()) Reload();
        MeasureRates();
        if (m_sparkplug) m_sparkplug->Housekeep();
        if (m_spool) {
            try {
                m_spool->Checkpoint();
            } catch (const SpoolError& e) {
                // A failed checkpoint does not end the gateway: it is logged, and the next turn
                // tries again.
                m_log.Error(std::string("spool: ") + e.what());
            }
        }
    }
    if (m_http) m_http->Stop();
    // Raised on every line before the first join, so the lines wind down side by side and not one
    // after the other.
    for (auto& line : m_lines) line->stop.Raise();
    for (auto& line : m_lines) line->thread.join();
    // The drivers are closed: no value of theirs is current any longer.
    if (PublishesTags(m_config.publish)) {
        // After the joins, or a worker could still report a good value over the bad one; before
        // StopBroker, because the link's last turns publish these changes.
        for (const GatewayChannel* channel : m_channels) m_board.MarkBad(channel->id);
    }
    StopBroker();
    // Once more after the broker thread has ended, so that batches acknowledged during its last
    // turns are counted in.
    if (m_spool) m_spool->Checkpoint();
    m_log.Info("gateway: stopped");
}

// Used by the line workers, by a reload and by the broker thread, so it only queues and wakes.
// `channel` is null when the request named an unknown one; `to` then still says where the answer
// goes.
void Gateway::Answer(GatewayChannel* channel, const ReplyTo& to, WriteStatus status,
                     const std::string& reason) {
    if (channel) channel->statusChanged = true;
    std::string payload = ResultPayload(to.id, status, reason);
    // The result goes to the tag's result topic first. If the queue is full, the copy for the
    // requester's response topic is not tried either.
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
    m_brokerConnected = true;
    m_log.Info("broker " + m_config.broker.host + ":" + std::to_string(m_config.broker.port) +
               ": connected as " + m_config.broker.clientId);
    // Queues the tags again, since those in flight when the last connection broke were dropped
    // from the publisher's notes and are not kept there for sending again.
    m_board.Requeue();
    m_nextStatus = {};
    // Retained on the same topic as the will, so it replaces an offline status that the broker may
    // have kept from before.
    PublishStatus(true);
}

void Gateway::OnMessage(const Incoming& message) {
    auto names = m_topics.ParseSet(message.topic);
    if (!names) return;
    const auto& [channelName, level] = *names;
    std::string tagName = level;  // the name as written once the tag is known
    // Held until the write is queued: a channel that a reload stops takes none after.
    std::shared_lock channels(m_channelsMutex);
    GatewayChannel* channel = nullptr;
    for (GatewayChannel* c : m_channels) {
        if (c->config.name == channelName) channel = c;
    }
    const korvelhost::TagEntry* tag = nullptr;
    WriteTarget target;
    if (channel) {
        auto it = channel->levelIndex.find(level);
        // The topic level can differ from the tag's own name, so the index finds the tag and
        // answers then use the name as configured. For an unknown tag `tag` stays null and the
        // level is used.
        if (it != channel->levelIndex.end()) {
            tag = &channel->tags[it->second];
            tagName = tag->name;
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
    // Built before the verdict is looked at, so that a refusal carries the request's id and
    // response topic too.
    const ReplyTo to{channelName, tagName, vetting.id, message.responseTopic,
                     message.correlationData};
    // Past this block `tag` and `channel` are read without a test: a request may be accepted only
    // when a target was given.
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
                       message.correlationData,
                       false,
                       {}};
    if (vetting.id.is_string()) write.idKey = IdKey(set, vetting.id.get<std::string>());
    {
        // Taken while the channel list is locked. Keep that order, list first and then the
        // channel's writes, wherever both are needed.
        std::lock_guard lock(channel->writeMutex);
        // `write` is moved only when there is room, so its idKey is still there for the refusal
        // below.
        if (channel->writes.size() < kMaxWaitingWrites) {
            channel->writes.push_back(std::move(write));
            return;
        }
    }
    ++channel->writesRefused;
    // Nothing was sent to the device, so the same id may be used again. On this thread m_ids can
    // be changed directly, without the detour through m_forget.
    if (!write.idKey.empty()) m_ids.Forget(write.idKey);
    Answer(channel, to, WriteStatus::kRefused,
           "too many requests wait for this channel already; nothing was sent");
}

void Gateway::Pump() {
    std::vector<std::string> forget;
    {
        std::lock_guard lock(m_forgetMutex);
        forget.swap(m_forget);
    }
    // Before the publisher's turn, so that keys handed over by now are gone when this turn's
    // refusals go out and the same request can be repeated.
    for (const std::string& key : forget) m_ids.Forget(key);
    PublishStatus(false);
    m_publisher->Pump();
}

bool Gateway::Finishing() {
    // Called again and again while stopping. The offline status waits until tags and results have
    // been handed over, and goes out once. It is needed because a broker discards the will at a
    // clean disconnect.
    if (!m_offlineSent) {
        m_publisher->Pump();
        if (!m_publisher->Drained()) return false;
        m_publisher->Send({m_topics.Status(), OfflinePayload(), 1, true, {}},
                          Publisher::Kind::kStatus);
        m_offlineSent = true;
    }
    // Handed over is not yet acknowledged: the link is kept until tags, results and the offline
    // status are confirmed.
    return m_publisher->OnlyBatchesInFlight();
}

void Gateway::PublishStatus(bool all) {
    auto now = std::chrono::steady_clock::now();
    // The exchange reads and clears the flag in one step, so a request set by another thread
    // meanwhile is not lost. With `all` true it is skipped, and a flag already set brings one more
    // status at the next turn.
    bool due = all || m_statusDue.exchange(false) || now >= m_nextStatus;
    if (due) m_nextStatus = now + std::chrono::milliseconds(m_config.publish.statusIntervalMs);
    std::vector<std::string> gone;
    {
        std::lock_guard lock(m_goneMutex);
        gone.swap(m_goneStatus);
    }
    // Nothing retained of a channel that is no longer there.
    for (const std::string& name : gone) {
        // An empty retained message makes the broker delete the one it keeps for the topic.
        if (!m_publisher->Send({m_topics.ChannelStatus(name), "", 1, true, {}},
                               Publisher::Kind::kStatus)) {
            std::lock_guard lock(m_goneMutex);
            m_goneStatus.push_back(name);  // at the next turn, or on the next connection
        }
    }
    std::vector<Outgoing> statuses;
    size_t count = 0;
    {
        std::shared_lock channels(m_channelsMutex);
        count = m_channels.size();
        for (GatewayChannel* channel : m_channels) {
            // Between the regular times, only channels whose status changed are sent.
            if (!due && !channel->statusChanged) continue;
            // Cleared before the figures are read: a change that comes in between sets it again
            // and is sent at the next turn. Clearing it afterwards could lose that change.
            channel->statusChanged = false;
            statuses.push_back({m_topics.ChannelStatus(channel->config.name),
                                ChannelStatusPayload(ChannelStatus(*channel)),
                                1,
                                true,
                                {}});
        }
    }
    // Sent with the list unlocked: the library holds its own locks in the callbacks that read it.
    for (const Outgoing& status : statuses) m_publisher->Send(status, Publisher::Kind::kStatus);
    if (due) {
        m_publisher->Send({m_topics.Status(), StatusPayload(Status(count)), 1, true, {}},
                          Publisher::Kind::kStatus);
    }
}

// The number of channels is passed in, counted by the caller under the list's lock, so that this
// needs no lock on the list.
StatusFigures Gateway::Status(size_t channels) const {
    StatusFigures figures;
    figures.clientId = m_config.broker.clientId;
    figures.ts = WallClock::now();
    figures.connections = m_connections.load();
    figures.channels = channels;
    BoardCounters board = m_board.Counters();
    figures.tagChanges = board.queued;
    figures.tagsCoalesced = board.coalesced;
    figures.tagsPublished = m_publisher->TagsPublished();
    figures.tagsWaiting = m_board.Waiting();
    // Without a spool the batch figures stay unset, which differs from a spool whose counters are
    // zero.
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
    // NoteReload writes these figures on the thread that runs the reload, hence the lock for the
    // copy.
    std::lock_guard lock(m_reloadMutex);
    figures.reload = m_reload;
    return figures;
}

ChannelFigures Gateway::ChannelStatus(const GatewayChannel& channel) const {
    // A channel without a host reports zeros.
    korvelhost::ChannelCounters counters =
        channel.host ? channel.host->Counters() : korvelhost::ChannelCounters{};
    auto reports = [&](int code) {
        // Looked up with find, so a status code that was not reported counts as 0 and adds no
        // entry to the map.
        auto it = counters.reports.find(code);
        return it == counters.reports.end() ? uint64_t{0} : it->second;
    };
    ChannelFigures figures;
    figures.communication = channel.communication;
    figures.good = reports(korvel::STATUS_COMM_GOOD);
    figures.bad = reports(korvel::STATUS_COMM_BAD);
    figures.portFailed = reports(korvel::STATUS_PORT_FAILED);
    // The counters are read one by one while the worker may be running, so they can be a moment
    // apart and need not add up exactly.
    figures.transactions = channel.counters.transactions.load();
    figures.failures = channel.counters.failures.load();
    figures.values = counters.valuesDelivered;
    figures.writesDone = channel.writesDone.load();
    figures.writesFailed = channel.writesFailed.load();
    figures.writesRefused = channel.writesRefused.load();
    {
        // The failure text is a string that the worker may be replacing, so unlike the counters it
        // is copied under a lock.
        std::lock_guard lock(channel.textMutex);
        figures.lastFailure = channel.lastFailure;
    }
    figures.station = korvelhost::StationJson(channel.station, channel.stationBoard.Get());
    figures.ts = WallClock::now();
    return figures;
}

}  // namespace korvelgw
