/*
 * Turns tag changes and line states from the channel threads into Sparkplug messages, and incoming
 * commands into queued channel writes. Channel threads only filter values and push events into a
 * queue. The broker thread drains that queue into the node session under the session lock, stores
 * what the session puts out as history in the spool, and publishes the messages once the lock is
 * released. While no session is live, Housekeep drains the queue instead, into the history alone.
 * The session lock may be held while the device, event or problem lock is taken, so nothing here
 * takes it while holding one of those.
 */
#include "gateway/sparkplug_publisher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "gateway/channel_worker.h"
#include "gateway/set_request.h"
#include "hostcore/session.h"
#include "hostcore/tags.h"
#include "mewtocol/codes.h"

namespace korvelgw {
namespace {

using namespace std::chrono_literals;
using sparkplug::DataType;

constexpr auto kFinishLimit = 3s;
constexpr size_t kMaxEvents = 2'000'000;    // changes waiting for the broker thread at most
constexpr size_t kReplayPerTurn = 200;      // history records replayed per loop turn
constexpr size_t kMaxWaitingWrites = 1000;  // per channel, as for the set topics
constexpr size_t kWindow = 1000;            // the NDEATH is the only message acknowledged

// Wall clock rather than steady clock, because these milliseconds since the epoch leave the
// process as message timestamps.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now().time_since_epoch())
            .count());
}

uint64_t Ms(WallClock::time_point t) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// The metric of a tag, with its address and the tag file's other columns as properties.
sparkplug::MetricSpec MetricOf(const korvelhost::TagEntry& tag) {
    // The address goes in first, so a column also named "address" is skipped below rather than
    // sent twice. Empty cells give no property: with columns {"unit", "area"} and cells {"bar",
    // ""} the metric gets address and unit only. The loop stops at the shorter of the two lists.
    sparkplug::MetricSpec spec{tag.name, MetricType(tag), {}};
    spec.properties.push_back({"address", DataType::kString, tag.address});
    for (size_t i = 0; i < tag.extra.size() && i < tag.extraColumns.size(); ++i) {
        if (tag.extra[i].empty() || tag.extraColumns[i] == "address") continue;
        spec.properties.push_back({tag.extraColumns[i], DataType::kString, tag.extra[i]});
    }
    return spec;
}

// These values are positions in the list that NodeInfoSpecs returns, and NodeInfo is called with
// them. kWritesRefused is 2 and so means the third entry; a new metric must go in at the same
// place in both.
enum NodeInfo {
    kWritesDone,
    kWritesFailed,
    kWritesRefused,
    kSpoolDepth,
    kHistoryLost,
    kLastWriteProblem
};

std::vector<sparkplug::MetricSpec> NodeInfoSpecs() {
    return {{"Node Info/Writes Done", DataType::kUInt64, {}},
            {"Node Info/Writes Failed", DataType::kUInt64, {}},
            {"Node Info/Writes Refused", DataType::kUInt64, {}},
            {"Node Info/Spool Depth", DataType::kUInt64, {}},
            {"Node Info/History Lost", DataType::kUInt64, {}},
            {"Node Info/Last Write Problem", DataType::kString, {}}};
}

// A channel's line is dead in any reported state but good (communication bad, port failed, a
// station set aside); before the first report it is not known dead.
bool Alive(int code) {
    return code == 0 || code == korvel::STATUS_COMM_GOOD;
}

}  // namespace

// The parsed data type decides first. Only a type outside the listed ones falls back on the tag's
// kind, where a digital tag becomes Boolean and the rest Double, so every tag gets a metric type.
DataType MetricType(const korvelhost::TagEntry& tag) {
    switch (tag.place.nType) {
        case mewtocol::TYPE_U16:
            return DataType::kUInt16;
        case mewtocol::TYPE_I16:
            return DataType::kInt16;
        case mewtocol::TYPE_U32:
            return DataType::kUInt32;
        case mewtocol::TYPE_I32:
            return DataType::kInt32;
        case mewtocol::TYPE_FLOAT:
            return DataType::kFloat;
        case mewtocol::TYPE_BIT:
            return DataType::kBoolean;
        default:
            return tag.kind == korvel::KIND_DIGITAL ? DataType::kBoolean : DataType::kDouble;
    }
}

// Starting from -1 makes a missing, unreadable or out-of-range file yield 0. A stored 41 gives 42,
// and a stored 255 gives 256, which the cast to eight bits turns into 0.
uint8_t BdSeqFile::Next(std::string& problem) {
    int last = -1;
    {
        std::ifstream in(m_path);
        int value = -1;
        if (in >> value && value >= 0 && value <= 255) last = value;
    }
    auto next = static_cast<uint8_t>(last + 1);  // none yet: 0; 255 -> 0
    // Written aside, synced and renamed: a crash leaves the old number or the new one.
    std::string aside = m_path + ".new";
    int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string text = std::to_string(next) + "\n";
    // A short write counts as a failure too, so the rename below never puts a half-written number
    // in place of the old one. The fsync comes before the rename, so the new name cannot point at
    // data that is not on disk yet.
    bool written = fd >= 0 &&
                   ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!written || ::rename(aside.c_str(), m_path.c_str()) != 0) {
        problem = m_path + ": cannot keep the bdSeq: " + std::strerror(errno) +
                  "; a restart may use this number again";
    }
    return next;
}

SparkplugPublisher::SparkplugPublisher(const GatewayConfig& config, std::string password,
                                       GatewayLog& log)
    : m_config(config),
      m_log(log),
      m_topics(config.sparkplug.groupId, config.sparkplug.edgeNodeId),
      m_bdSeq(config.publish.spoolDir + "/sparkplug/bdseq") {
    // The session starts with the node's own metrics and no devices; Attach adds one for each
    // channel.
    m_session = std::make_unique<sparkplug::NodeSession>(m_topics, NodeInfoSpecs(),
                                                         std::vector<sparkplug::DeviceSpec>{},
                                                         config.sparkplug.birthWaitMs);
    // Creating the spool also creates its folder, which the bdSeq file shares. That must have
    // happened before the first Will writes the number there.
    m_history =
        std::make_unique<Spool>(config.publish.spoolDir + "/sparkplug", config.publish.queueLimit);
    // A copy, so that the plain connection keeps its own client id. A broker drops the older of
    // two connections that use the same id.
    BrokerConfig broker = config.broker;
    broker.clientId = config.sparkplug.clientId;
    MqttLink::Handlers handlers;
    handlers.will = [this] { return Will(); };
    handlers.connected = [this] { OnConnected(); };
    // Only the history part of the output is used here: the connection is gone, so there is
    // nothing to send messages on.
    handlers.disconnected = [this] {
        sparkplug::Output out;
        std::lock_guard lock(m_sessionMutex);
        m_session->Disconnected(out);
        KeepHistory(out);
    };
    // Remembers only the acknowledgement of the NDEATH that Finishing published; that flag is what
    // lets Finishing report the end.
    handlers.acknowledged = [this](int mid, bool) {
        if (m_deathMid && mid == *m_deathMid) m_deathAcked = true;
    };
    handlers.message = [this](const Incoming& message) { OnMessage(message); };
    handlers.pump = [this] { Pump(); };
    handlers.finishing = [this] { return Finishing(); };
    handlers.note = [this](const std::string& line) { m_log.Warning("sparkplug: " + line); };
    // The will changes with every connection (its bdSeq): the handler gives it.
    MqttLink::Session session{{}, Filters(), static_cast<int>(kWindow)};
    // Made last, since the handlers use the session, the history and the topics through this
    // object.
    m_link = std::make_unique<MqttLink>(broker, std::move(password), std::move(session),
                                        std::move(handlers));
}

SparkplugPublisher::~SparkplugPublisher() {
    Stop();
}

// Metrics, rules and last samples are filled in the order of channel.tags. One index therefore
// means the same tag in OnValue, in the session and in a decoded command, and that order must not
// change while the device exists.
SparkplugDevice& SparkplugPublisher::Attach(GatewayChannel& channel) {
    auto device = std::make_unique<SparkplugDevice>();
    device->channel = &channel;
    sparkplug::DeviceSpec spec{channel.config.name, {}};
    for (const auto& tag : channel.tags) {
        spec.metrics.push_back(MetricOf(tag));
        device->rules.push_back({tag.kind == korvel::KIND_DIGITAL, channel.config.deadband,
                                 std::chrono::milliseconds(channel.config.maxIntervalMs)});
    }
    device->last.resize(channel.tags.size());
    {
        std::lock_guard lock(m_sessionMutex);
        device->device = m_session->AddDevice(std::move(spec), NowMs());
    }
    // Taken only after the session lock is released. UpdateNodeInfo takes the device lock while
    // the session lock is held, and the opposite nesting could deadlock.
    std::lock_guard lock(m_devicesMutex);
    const size_t index = device->device;
    // The session's index is the position in this list. The list holds pointers, so the reference
    // returned here stays valid when a later Attach makes it grow.
    if (m_devices.size() <= index) m_devices.resize(index + 1);
    m_devices[index] = std::move(device);
    return *m_devices[index];
}

// The flag stops commands at once, while the removal travels through the event queue. It therefore
// reaches the session after the values the channel pushed before it, and those are not lost behind
// the device's death.
void SparkplugPublisher::Detach(SparkplugDevice& device) {
    {
        std::lock_guard lock(m_devicesMutex);
        device.detached = true;
    }
    Push({static_cast<uint32_t>(device.device), kRemoved, false, 0, NowMs()});
    Flush();
}

// Adding the counts and dropping the device happen under one lock, so UpdateNodeInfo sees the
// writes either in the device or in the totals, never in both or neither. The caller's reference
// is dead afterwards.
void SparkplugPublisher::Forget(SparkplugDevice& device) {
    std::lock_guard lock(m_devicesMutex);
    m_goneDone += device.channel->writesDone;
    m_goneFailed += device.channel->writesFailed;
    m_goneRefused += device.channel->writesRefused;
    m_devices[device.device].reset();
}

void SparkplugPublisher::Start() {
    m_thread = std::thread([this] { m_link->Run(m_stop, kFinishLimit); });
}

// Needs the thread to have been joined by Stop. The flags are reset before Start: a stop flag
// still set would end the new run, and an old m_deathSent would keep Finishing from sending this
// run's NDEATH.
void SparkplugPublisher::Restart(std::string password) {
    BrokerConfig broker = m_config.broker;
    broker.clientId = m_config.sparkplug.clientId;
    m_link->Reconfigure(broker, std::move(password));
    m_stop = false;
    m_deathSent = m_deathAcked = false;
    m_deathMid.reset();
    Start();
}

// Does nothing when no thread runs, so the destructor may call it after an explicit Stop.
void SparkplugPublisher::Stop() {
    if (!m_thread.joinable()) return;
    // Set before the wake, so that the woken loop finds it. The join comes before the checkpoint,
    // so the records of the last turns are in the spool when it is synced.
    m_stop = true;
    m_link->Wake();
    m_thread.join();
    std::lock_guard lock(m_sessionMutex);
    try {
        m_history->Checkpoint();
    } catch (const SpoolError& e) {
        m_log.Error(std::string("sparkplug: spool: ") + e.what());
    }
}

// ---- channel threads ----

void SparkplugPublisher::Push(const Event& event) {
    std::lock_guard lock(m_eventMutex);
    if (m_events.size() >= kMaxEvents) {
        ++m_eventsDropped;
        return;
    }
    m_events.push_back(event);
}

void SparkplugPublisher::Flush() {
    m_link->Wake();
}

void SparkplugPublisher::OnValue(SparkplugDevice& device, size_t tag,
                                 const korvelhost::TagValue& value) {
    if (tag >= device.last.size()) return;
    korvelhost::Sample sample{true, value.value, true, value.at};
    // Compared with the last sample handed on, not the last one read, so a slow drift adds up. If
    // 100 went out and 103 was held back by the deadband, 106 is measured against 100.
    if (!korvelhost::IsChange(device.last[tag], sample, device.rules[tag])) return;
    device.last[tag] = sample;
    Push({static_cast<uint32_t>(device.device), static_cast<int32_t>(tag), true, value.value,
          Ms(value.wallTime)});
}

void SparkplugPublisher::OnStatus(SparkplugDevice& device, int code) {
    bool alive = Alive(code);
    // Going from one bad code to another is no event, since only dead or alive counts. The first
    // report always passes, because `alive` is still empty then.
    if (device.alive == alive) return;
    device.alive = alive;
    // Back from the dead, every tag's first read goes out again (into the device's birth).
    if (!alive) std::fill(device.last.begin(), device.last.end(), std::nullopt);
    Push({static_cast<uint32_t>(device.device), kState, alive, 0, NowMs()});
    Flush();
}

void SparkplugPublisher::OnWriteOutcome(SparkplugDevice& device, size_t tag, bool done,
                                        const std::string& reason) {
    const GatewayChannel& c = *device.channel;
    if (done) {
        // Forgetting the last sample makes the next read pass the filter, so the host sees the
        // value after its write even if it equals the one sent before.
        if (tag < device.last.size()) device.last[tag].reset();
        return;
    }
    std::string line = "[" + c.config.name + "] DCMD " + c.tags[tag].name + ": failed: " + reason;
    m_log.Warning("sparkplug: " + line);
    std::lock_guard lock(m_problemMutex);
    m_lastWriteProblem = line;
}

// ---- the broker thread ----

Outgoing SparkplugPublisher::Will() {
    std::string problem;
    uint8_t bdSeq = m_bdSeq.Next(problem);
    if (!problem.empty()) m_log.Warning("sparkplug: " + problem);
    std::lock_guard lock(m_sessionMutex);
    sparkplug::Message will = m_session->Connect(bdSeq, NowMs());
    // Births and deaths that were asked for on the previous connection do not carry over to this
    // one.
    m_birthDue = m_deathDue = false;
    return {will.topic, will.payload, will.qos, false, {}};
}

std::vector<std::string> SparkplugPublisher::Filters() const {
    std::vector<std::string> filters = {m_topics.Node("NCMD"), m_topics.DeviceCommandFilter()};
    if (!m_config.sparkplug.primaryHostId.empty()) {
        filters.push_back(sparkplug::NodeTopics::HostState(m_config.sparkplug.primaryHostId));
    }
    return filters;
}

void SparkplugPublisher::OnConnected() {
    m_log.Info("sparkplug: connected as " + m_config.sparkplug.clientId + ", node " +
               m_config.sparkplug.groupId + "/" + m_config.sparkplug.edgeNodeId +
               (m_config.sparkplug.primaryHostId.empty()
                    ? ""
                    : "; waiting for primary host " + m_config.sparkplug.primaryHostId));
    std::lock_guard lock(m_sessionMutex);
    // Births only when no primary host is awaited, or it is online already (its retained
    // state comes again on this connection's subscription).
    m_birthDue = m_config.sparkplug.primaryHostId.empty();
}

// The host state is matched first, because it is no command topic; everything else must parse as a
// node or device command or is dropped silently.
void SparkplugPublisher::OnMessage(const Incoming& message) {
    if (!m_config.sparkplug.primaryHostId.empty() &&
        message.topic == sparkplug::NodeTopics::HostState(m_config.sparkplug.primaryHostId)) {
        auto state = sparkplug::ParseHostState(message.payload);
        if (!state) {
            m_log.Warning("sparkplug: " + message.topic +
                          ": not {\"online\":true|false,\"timestamp\":ms}; ignored");
            return;
        }
        std::lock_guard lock(m_sessionMutex);
        auto verdict = m_host.See(*state);
        // A host reported online while the node is live changes nothing. Offline leads to a death
        // when the node is live, and otherwise just cancels a birth that is still waiting for the
        // next Pump.
        if (verdict == sparkplug::HostWatch::Verdict::kOnline && !m_session->Live()) {
            m_birthDue = true;
        } else if (verdict == sparkplug::HostWatch::Verdict::kOffline && m_session->Live()) {
            m_deathDue = true;
        } else if (verdict == sparkplug::HostWatch::Verdict::kOffline) {
            m_birthDue = false;
        }
        return;
    }
    auto command = m_topics.ParseCommand(message.topic);
    if (!command) return;
    if (!command->node) {
        OnDeviceCommand(command->device, message);
        return;
    }
    sparkplug::NodeCommand node = sparkplug::DecodeNodeCommand(message.payload);
    if (!node.problem.empty()) {
        m_log.Warning("sparkplug: NCMD: " + node.problem);
    } else if (message.retained) {
        m_log.Warning("sparkplug: NCMD: retained message: a stored command is never carried out");
    } else if (node.rebirth) {
        std::lock_guard lock(m_sessionMutex);
        // A rebirth is only for a node already born. Without this check an NCMD could bring on the
        // births while the node still waits for its primary host.
        if (m_session->Live()) m_birthDue = true;
    }
    for (const std::string& name : node.ignored) {
        m_log.Warning("sparkplug: NCMD: no command \"" + name + "\"; ignored");
    }
}

// Looks the device up under the session lock and copies its metrics, then lets go of that lock
// before taking the device lock. Each write in the command is then judged alone: one may be
// refused while the others are queued for the channel's worker.
void SparkplugPublisher::OnDeviceCommand(const std::string& device, const Incoming& message) {
    std::optional<size_t> index;
    std::vector<sparkplug::MetricRef> metrics;
    {
        std::lock_guard lock(m_sessionMutex);
        index = m_session->DeviceIndex(device);
        if (index) metrics = m_session->DeviceMetrics(*index);
    }
    // Held while the writes are queued: a channel detached by a reload takes none after.
    std::lock_guard devices(m_devicesMutex);
    // Null when the session does not know the name, when Attach has not stored the device yet, or
    // when Forget has released it.
    const SparkplugDevice* known =
        index && *index < m_devices.size() ? m_devices[*index].get() : nullptr;
    if (!known || known->detached) {
        m_log.Warning("sparkplug: DCMD for \"" + device + "\": no such device (channel)");
        return;
    }
    GatewayChannel& channel = *known->channel;
    // Counts the refusal, logs it and makes it the text of "Node Info/Last Write Problem". A later
    // refusal or failed write replaces that text.
    auto refuse = [&](const std::string& metric, const std::string& reason) {
        ++channel.writesRefused;
        std::string line = "[" + device + "] DCMD " + metric + ": refused: " + reason;
        m_log.Warning("sparkplug: " + line);
        std::lock_guard lock(m_problemMutex);
        m_lastWriteProblem = line;
    };
    sparkplug::DeviceCommand decoded = sparkplug::DecodeDeviceCommand(message.payload, metrics);
    // A payload that cannot be decoded counts as one refusal and queues nothing, whereas the
    // refusals in the next line leave the command's other writes standing.
    if (!decoded.problem.empty()) return refuse("(the whole command)", decoded.problem);
    for (const auto& refusal : decoded.refused) refuse(refusal.metric, refusal.reason);
    for (const auto& write : decoded.writes) {
        const korvelhost::TagEntry& tag = channel.tags[write.metric];
        // Checked for each write and not once for the message, so every metric of a stored command
        // is counted and logged by name.
        if (message.retained) {
            refuse(tag.name, "retained message: a stored command is never carried out");
            continue;
        }
        WriteTarget target;
        target.writable = channel.writable.count(tag.name) > 0;
        target.digital = tag.kind == korvel::KIND_DIGITAL;
        const uint16_t type = tag.place.nType;
        target.rangeProblem = [type](double v) { return korvelhost::WriteRangeProblem(type, v); };
        if (auto problem = WriteRuleProblem(target, write.value)) {
            refuse(tag.name, *problem);
            continue;
        }
        PendingWrite pending{tag.name, tag.address, tag.kind, write.value, nullptr,
                             {},       {},          false,    {}};
        pending.sparkplug = true;
        {
            std::lock_guard lock(channel.writeMutex);
            // With 999 writes waiting this one is still taken; with 1000 it is refused. The
            // refusal comes after the block, when the channel's write lock is free again.
            if (channel.writes.size() < kMaxWaitingWrites) {
                channel.writes.push_back(std::move(pending));
                continue;
            }
        }
        refuse(tag.name, "too many requests wait for this channel already; nothing was sent");
    }
}

// The caller holds the session lock. Swapping the queue out keeps the event lock for a moment
// only, so channel threads can go on pushing while the session works through the batch. Events
// keep their order, so a state change stays between the values read before and after it.
void SparkplugPublisher::Drain(sparkplug::Output& out) {
    std::deque<Event> events;
    {
        std::lock_guard lock(m_eventMutex);
        events.swap(m_events);
    }
    for (const Event& e : events) {
        if (e.tag == kRemoved) {
            m_session->RemoveDevice(e.device, e.readAt, out);
        } else if (e.tag == kState) {
            m_session->DeviceState(e.device, e.alive, e.readAt, out);
        } else {
            m_session->Value(e.device, static_cast<size_t>(e.tag), e.value, e.readAt, out);
        }
    }
}

// Feeds stored records back in portions, so that new data gets its turn between them. With 450
// records stored, three turns take 200, 200 and 50, and the fourth finds nothing and ends the
// replay.
void SparkplugPublisher::Replay(sparkplug::Output& out) {
    if (!m_session->Live() || !m_session->Replaying()) return;
    std::vector<SpoolEntry> entries = m_history->Take(kReplayPerTurn);
    uint64_t now = NowMs();
    for (const SpoolEntry& entry : entries) {
        // KeepHistory stores the device name as the spool's topic, so that is what comes back
        // here. A record the session turns down is counted and still acknowledged; otherwise it
        // would come up again after every restart.
        if (!m_session->Replay({entry.record.topic, entry.record.payload}, now, out)) {
            ++m_historyDropped;
        }
        m_history->Acknowledge(entry.end);
    }
    if (entries.empty()) m_session->EndReplay(now, out);
}

void SparkplugPublisher::KeepHistory(sparkplug::Output& out) {
    for (sparkplug::HistoryRecord& record : out.history) {
        std::string payload = std::move(record.payload);
        // The spool's sequence number is not used, as the payload is already complete. The result
        // can be ignored because the spool counts its own overflows and write failures, and
        // UpdateNodeInfo reports them.
        m_history->Append(record.device, [&payload](uint64_t) { return payload; });
    }
    out.history.clear();
}

// The broker thread only, without the session's lock: the library takes its own locks inside
// and in the callbacks that take the session's.
void SparkplugPublisher::Send(std::vector<sparkplug::Message>& messages) {
    for (sparkplug::Message& m : messages) {
        m_link->Publish({m.topic, std::move(m.payload), m.qos, false, {}});
    }
    messages.clear();
}

// The caller holds the session lock. The totals are the counts of forgotten devices plus those of
// the present ones: 5 writes from a removed channel and 3 and 2 from two others give 10, and a
// reload does not set them back.
void SparkplugPublisher::UpdateNodeInfo() {
    uint64_t done = 0, failed = 0, refused = 0;
    {
        std::lock_guard lock(m_devicesMutex);
        done = m_goneDone;
        failed = m_goneFailed;
        refused = m_goneRefused;
        for (const auto& device : m_devices) {
            if (!device) continue;
            done += device->channel->writesDone;
            failed += device->channel->writesFailed;
            refused += device->channel->writesRefused;
        }
    }
    m_session->NodeInfo(kWritesDone, sparkplug::LongField{done});
    m_session->NodeInfo(kWritesFailed, sparkplug::LongField{failed});
    m_session->NodeInfo(kWritesRefused, sparkplug::LongField{refused});
    SpoolCounters spool = m_history->Counters();
    m_session->NodeInfo(kSpoolDepth, sparkplug::LongField{spool.pending});
    // Changes that never reached the history or could not go out of it: the spool full or
    // refused by the disk, the queue to the broker thread full, a record of another
    // configuration's device.
    m_session->NodeInfo(kHistoryLost,
                        sparkplug::LongField{spool.overflow + spool.writeFailures +
                                             m_eventsDropped.load() + m_historyDropped});
    std::lock_guard lock(m_problemMutex);
    if (!m_lastWriteProblem.empty()) m_session->NodeInfo(kLastWriteProblem, m_lastWriteProblem);
}

// Everything that touches the session happens under its lock and gathers in `out`; sending waits
// until the lock is free, as Send requires. When the host has gone, the queue is left alone, and
// its events are drained later by Housekeep or the next Pump.
void SparkplugPublisher::Pump() {
    sparkplug::Output out;
    bool hostGone = false;
    {
        std::lock_guard lock(m_sessionMutex);
        if (m_deathDue) {
            // The primary host is gone: NDEATH, a clean disconnect, and the next connection
            // waits for it.
            m_deathDue = m_birthDue = false;
            out.messages.push_back(m_session->Death(NowMs()));
            hostGone = true;
        } else {
            // Before the birth, so that the session has the current counts when it is born.
            UpdateNodeInfo();
            if (m_birthDue) {
                m_birthDue = false;
                Drain(out);  // changes read before the births are in them (or the history)
                m_session->Birth(NowMs(), out);
            }
            // The regular drain when no birth was due; after a birth it picks up what arrived in
            // the meantime.
            Drain(out);
            Replay(out);
            m_session->Tick(NowMs(), m_config.publish.statusIntervalMs, out);
        }
        KeepHistory(out);
    }
    Send(out.messages);
    // Only after Send, so that the NDEATH is handed over before the connection is ended.
    if (hostGone) {
        m_link->Reconnect();
        m_log.Warning("sparkplug: the primary host is offline: NDEATH, connecting again");
    }
}

// The first call sends the last data and then the NDEATH; later calls only ask whether it was
// acknowledged. Without a message id there is no acknowledgement to wait for, so it reports the
// end at once.
bool SparkplugPublisher::Finishing() {
    if (!m_deathSent) {
        Pump();
        sparkplug::Message death;
        {
            std::lock_guard lock(m_sessionMutex);
            death = m_session->Death(NowMs());
        }
        m_deathMid = m_link->Publish({death.topic, death.payload, death.qos, false, {}});
        m_deathSent = true;
        if (!m_deathMid) return true;
    }
    return m_deathAcked;
}

// While the node is live only the checkpoint is done, since Pump drains the queue then. The
// session lock keeps the two from draining at the same time and delivering events out of order.
void SparkplugPublisher::Housekeep() {
    std::lock_guard lock(m_sessionMutex);
    if (!m_session->Live()) {
        // No broker thread turns while it is disconnected: the changes go to the history here.
        sparkplug::Output out;
        Drain(out);
        m_session->Tick(NowMs(), m_config.publish.statusIntervalMs, out);
        KeepHistory(out);
    }
    try {
        m_history->Checkpoint();
    } catch (const SpoolError& e) {
        m_log.Error(std::string("sparkplug: spool: ") + e.what());
    }
}

}  // namespace korvelgw
