/*
 * Drives one node's births, data, deaths and history from two flags, live and replaying. Connect
 * must come before Birth, which does nothing without a bdSeq. The first Birth starts replaying:
 * Replay turns stored records into DDATA, and EndReplay switches to live sending. Value routes a
 * reading by these flags: to history when not live or replaying, to pending data when the device
 * is born, and otherwise only into the current values for its coming birth. Sequence numbers are
 * taken as messages are built, so the output must be published in the order it was pushed.
 */
#include "sparkplug/session.h"

#include <algorithm>

namespace sparkplug {
namespace {

// Shared by the will, NDEATH and NBIRTH so that all three carry bdSeq in the same form, by which a
// host matches a death to its birth.
Metric BdSeqMetric(uint8_t bdSeq, uint64_t now) {
    Metric m;
    m.name = std::string(kBdSeqMetric);
    m.timestamp = now;
    m.datatype = DataType::kInt64;
    m.value = LongField{bdSeq};
    return m;
}

}  // namespace

// Sizes are read from m_nodeInfo, not from the moved-from parameter, which relies on that member
// being declared before those sized by it. With 3 node metrics, aliases 1 to 3 are theirs and the
// first device starts at 4.
NodeSession::NodeSession(NodeTopics topics, std::vector<MetricSpec> nodeInfo,
                         std::vector<DeviceSpec> devices, uint64_t birthWaitMs)
    : m_topics(std::move(topics)),
      m_nodeInfo(std::move(nodeInfo)),
      m_nodeValues(m_nodeInfo.size()),
      m_nodeSent(m_nodeInfo.size()),
      m_nextAlias(m_nodeInfo.size() + 1),
      m_birthWaitMs(birthWaitMs) {
    for (DeviceSpec& spec : devices) AddDevice(std::move(spec), 0);
}

size_t NodeSession::AddDevice(DeviceSpec spec, uint64_t now) {
    Device device;
    // A device owns one unbroken alias block: with firstAlias 4 and 3 metrics it has 4 to 6, and
    // the next device starts at 7. Alias minus firstAlias is therefore the metric index.
    device.firstAlias = m_nextAlias;
    m_nextAlias += spec.metrics.size();
    device.current.resize(spec.metrics.size());
    device.data.in.resize(spec.metrics.size());
    device.history.in.resize(spec.metrics.size());
    device.spec = std::move(spec);
    // When not live, Birth takes the device along; during replay, EndReplay starts its wait. Only
    // a session already sending live data has to start the wait here.
    if (m_live && !m_replaying) device.waitingSince = now;
    m_devices.push_back(std::move(device));
    return m_devices.size() - 1;
}

void NodeSession::RemoveDevice(size_t index, uint64_t now, Output& out) {
    if (index >= m_devices.size() || m_devices[index].removed) return;
    Device& device = m_devices[index];
    if (m_live && device.born) {
        // Pending data must go out before the DDEATH, since it belongs to the life that ends here
        // and takes the earlier sequence number.
        FlushData(device, now, out);
        out.messages.push_back(
            {m_topics.Device("DDEATH", device.spec.name), Encode(Numbered(now)), 0});
    }
    // Read while no session was live: history, sent if a device of that name comes back
    // before it is replayed.
    FlushHistory(device, out);
    std::string name = std::move(device.spec.name);
    // The slot stays as an inert entry, so the indexes of later devices do not shift. Its metric
    // list is now empty, which makes Value turn down late readings for it.
    device = Device{};
    device.spec.name = std::move(name);
    device.alive = false;
    device.removed = true;
}

uint64_t NodeSession::NextSeq() {
    uint8_t seq = m_seq;
    m_seq = static_cast<uint8_t>(m_seq + 1);  // 255 -> 0
    return seq;
}

// Uses up a sequence number on each call, so call it only for a message that will certainly be
// pushed, and in push order. A number taken and not sent would look like a lost message to the
// host.
Payload NodeSession::Numbered(uint64_t now) {
    Payload payload;
    payload.timestamp = now;
    payload.seq = NextSeq();
    return payload;
}

// The will carries no seq: the broker publishes it at a moment the session cannot foresee.
Message NodeSession::Connect(uint8_t bdSeq, uint64_t now) {
    m_bdSeq = bdSeq;
    m_live = false;
    Payload will;
    will.timestamp = now;
    will.metrics.push_back(BdSeqMetric(bdSeq, now));
    return {m_topics.Node("NDEATH"), Encode(will), 1};
}

Message NodeSession::Death(uint64_t now) {
    m_live = false;
    Payload death;
    death.timestamp = now;
    death.metrics.push_back(BdSeqMetric(m_bdSeq.value_or(0), now));
    return {m_topics.Node("NDEATH"), Encode(death), 1};
}

Message NodeSession::NodeBirth(uint64_t now) {
    // Restarts the count before Numbered, so NBIRTH gets 0 and the device births that follow get
    // 1, 2 and so on.
    m_seq = 0;
    Payload birth = Numbered(now);
    birth.metrics.push_back(BdSeqMetric(m_bdSeq.value_or(0), now));
    Metric rebirth;
    rebirth.name = std::string(kRebirthMetric);
    rebirth.timestamp = now;
    rebirth.datatype = DataType::kBoolean;
    rebirth.value = false;
    birth.metrics.push_back(rebirth);
    for (size_t i = 0; i < m_nodeInfo.size(); ++i) {
        Metric m;
        m.name = m_nodeInfo[i].name;
        m.alias = i + 1;
        m.timestamp = now;
        m.datatype = m_nodeInfo[i].type;
        m.value = m_nodeValues[i];
        m.isNull = std::holds_alternative<std::monostate>(m.value);
        m.properties = m_nodeInfo[i].properties;
        birth.metrics.push_back(std::move(m));
        // The birth has just shown this value; recording it as sent keeps Tick from repeating it
        // as NDATA.
        m_nodeSent[i] = m_nodeValues[i];
    }
    return {m_topics.Node("NBIRTH"), Encode(birth), 0};
}

// Name, datatype and properties go only into births; data messages identify the metric by its
// alias alone.
Metric NodeSession::CurrentMetric(const Device& device, size_t metric, bool forBirth) const {
    const MetricSpec& spec = device.spec.metrics[metric];
    const Current& current = device.current[metric];
    Metric m;
    m.alias = device.firstAlias + metric;
    m.timestamp = current.readAt;
    if (forBirth) {
        m.name = spec.name;
        m.datatype = spec.type;
        m.properties = spec.properties;
    }
    // A value not read since the line came back is not shown as current.
    if (current.known && current.fresh) m.value = ValueOf(spec.type, current.value);
    // Also null when ValueOf refused the number, not only when the value is unread or stale.
    m.isNull = std::holds_alternative<std::monostate>(m.value);
    return m;
}

Message NodeSession::DeviceBirth(Device& device, uint64_t now) {
    Payload birth = Numbered(now);
    for (size_t i = 0; i < device.current.size(); ++i) {
        Current& current = device.current[i];
        // Remembers what this birth shows so that Replay can leave out the same reading. 0 marks a
        // metric born as null, for which no stored reading is skipped.
        current.bornAt = current.known && current.fresh ? current.readAt : 0;
        current.bornValue = current.value;
        Metric m = CurrentMetric(device, i, true);
        if (!m.timestamp || *m.timestamp == 0 || m.isNull) m.timestamp = now;
        birth.metrics.push_back(std::move(m));
    }
    device.born = true;
    device.waitingSince.reset();
    // The birth carries the newest value of each metric, so pending data is superseded. Stored
    // history is left alone.
    device.data.metrics.clear();
    std::fill(device.data.in.begin(), device.data.in.end(), false);
    return {m_topics.Device("DBIRTH", device.spec.name), Encode(birth), 0};
}

void NodeSession::Birth(uint64_t now, Output& out) {
    if (!m_bdSeq) return;
    // Only the first birth of a connection starts a replay. A rebirth keeps the current mode, so
    // live sending goes on without another EndReplay.
    if (!m_live) m_replaying = true;
    m_live = true;
    out.messages.push_back(NodeBirth(now));
    for (Device& device : m_devices) {
        // Devices that are not alive are born too, with null values, because Replay sends history
        // only for born devices. Their DDEATH follows below, or from EndReplay when a replay is
        // under way.
        if (!device.removed) out.messages.push_back(DeviceBirth(device, now));
    }
    if (!m_replaying) Deaths(now, out);
}

void NodeSession::Deaths(uint64_t now, Output& out) {
    for (Device& device : m_devices) {
        // Clearing `born` below makes this repeatable: a device gets one DDEATH per birth, however
        // often this runs.
        if (device.alive || !device.born) continue;
        FlushData(device, now, out);
        device.born = false;
        out.messages.push_back(
            {m_topics.Device("DDEATH", device.spec.name), Encode(Numbered(now)), 0});
    }
}

void NodeSession::Disconnected(Output& out) {
    m_live = false;
    m_replaying = false;
    for (Device& device : m_devices) {
        // Read but not sent: history, so that nothing read is lost.
        std::vector<Metric> unsent = std::move(device.data.metrics);
        device.data.metrics.clear();
        std::fill(device.data.in.begin(), device.data.in.end(), false);
        for (Metric& m : unsent) {
            // Must be worked out before Keep, which drops the alias. With firstAlias 4, alias 6 is
            // metric 2.
            auto index = static_cast<size_t>(*m.alias - device.firstAlias);
            Keep(device, std::move(m), index, out);
        }
        device.born = false;
        FlushHistory(device, out);
    }
}

void NodeSession::Keep(Device& device, Metric metric, size_t index, Output& out) {
    // A record holds each metric once. A second reading of the same metric closes the current
    // record and starts another, so both readings are kept in order.
    if (device.history.in[index]) FlushHistory(device, out);
    // On disk by name and type: the alias is looked up again when it goes out.
    metric.isHistorical = true;
    metric.name = device.spec.metrics[index].name;
    metric.datatype = device.spec.metrics[index].type;
    metric.alias.reset();
    device.history.metrics.push_back(std::move(metric));
    device.history.in[index] = true;
}

void NodeSession::Send(Device& device, Metric metric, size_t index, uint64_t now, Output& out) {
    // A metric already waiting is not overwritten: the pending DDATA goes out first, so a change
    // from 1 to 2 to 1 reaches the host in full.
    if (device.data.in[index]) FlushData(device, now, out);
    device.data.metrics.push_back(std::move(metric));
    device.data.in[index] = true;
}

void NodeSession::FlushData(Device& device, uint64_t now, Output& out) {
    // Returning before Numbered matters: an idle device must not use up a sequence number.
    if (device.data.metrics.empty()) return;
    Payload data = Numbered(now);
    data.metrics = std::move(device.data.metrics);
    device.data.metrics.clear();
    std::fill(device.data.in.begin(), device.data.in.end(), false);
    out.messages.push_back({m_topics.Device("DDATA", device.spec.name), Encode(data), 0});
}

void NodeSession::FlushHistory(Device& device, Output& out) {
    if (device.history.metrics.empty()) return;
    // Neither seq nor timestamp is set, as the record may be sent on a later connection; Replay
    // numbers it then. The read times stay in the metrics.
    Payload record;
    record.metrics = std::move(device.history.metrics);
    device.history.metrics.clear();
    std::fill(device.history.in.begin(), device.history.in.end(), false);
    out.history.push_back({device.spec.name, Encode(record)});
}

void NodeSession::Value(size_t index, size_t metric, double value, uint64_t readAt, Output& out) {
    // A removed device has no current values, so this bounds check covers it as well.
    if (index >= m_devices.size() || metric >= m_devices[index].current.size()) return;  // removed
    Device& device = m_devices[index];
    Current& current = device.current[metric];
    current.known = current.fresh = true;
    current.value = value;
    current.readAt = readAt;
    if (!m_live || m_replaying) {
        Keep(device, CurrentMetric(device, metric, false), metric, out);
    } else if (device.born) {
        Send(device, CurrentMetric(device, metric, false), metric, readAt, out);
    }
    // Otherwise the device's coming DBIRTH carries it.
}

void NodeSession::DeviceState(size_t index, bool alive, uint64_t now, Output& out) {
    if (index >= m_devices.size() || m_devices[index].removed) return;
    Device& device = m_devices[index];
    // Repeated reports of the same state change nothing; in particular they do not restart the
    // birth wait.
    if (device.alive == alive) return;
    device.alive = alive;
    if (!alive) {
        // The last values stay known but no longer count as current, so a birth shows them as null
        // until they are read again.
        for (Current& current : device.current) current.fresh = false;
        device.waitingSince.reset();
        FlushHistory(device, out);
        if (m_live && !m_replaying) Deaths(now, out);
        return;
    }
    if (m_live && !m_replaying && !device.born) device.waitingSince = now;
}

void NodeSession::NodeInfo(size_t metric, const sparkplug::Value& value) {
    if (metric < m_nodeValues.size()) m_nodeValues[metric] = value;
}

// False also when the record cannot be decoded or the device is not born. True means the record is
// dealt with, even if none of its metrics needed sending.
bool NodeSession::Replay(const HistoryRecord& record, uint64_t now, Output& out) {
    std::optional<size_t> index = DeviceIndex(record.device);
    Decoded decoded = Decode(record.payload);
    // A device added after the births waits for its own before any data of it.
    if (!index || !decoded.payload || !m_devices[*index].born) return false;
    const Device& device = m_devices[*index];
    Payload data;
    for (Metric& m : decoded.payload->metrics) {
        auto spec = std::find_if(device.spec.metrics.begin(), device.spec.metrics.end(),
                                 [&](const MetricSpec& s) { return m.name && s.name == *m.name; });
        // Matching by name and datatype keeps a stored value from going out under an alias that
        // now stands for something else, such as a metric changed from Int16 to Float.
        if (spec == device.spec.metrics.end() || !m.datatype || *m.datatype != spec->type) {
            continue;  // a metric this configuration no longer has
        }
        auto metric = static_cast<size_t>(spec - device.spec.metrics.begin());
        const Current& current = device.current[metric];
        // Read time and value must both match. If the birth carried 5 read at 1000, a stored 5 at
        // 1000 is skipped, but a stored 4 at 1000 is a reading of its own and is sent.
        if (current.bornAt != 0 && m.timestamp == current.bornAt &&
            NumberOf(spec->type, m.value) == current.bornValue) {
            continue;  // the device's birth carried it
        }
        m.alias = device.firstAlias + metric;
        m.name.reset();
        m.datatype.reset();
        m.isHistorical = true;
        data.metrics.push_back(std::move(m));
    }
    if (data.metrics.empty()) return true;
    Payload numbered = Numbered(now);
    numbered.metrics = std::move(data.metrics);
    out.messages.push_back({m_topics.Device("DDATA", device.spec.name), Encode(numbered), 0});
    return true;
}

void NodeSession::EndReplay(uint64_t now, Output& out) {
    if (!m_live || !m_replaying) return;
    // What waited in memory is older than anything read from now on: it goes first, as the
    // history it is.
    Output held;
    // Collected into a local output so that these records are sent at once through Replay instead
    // of being handed to the caller for storage.
    for (Device& device : m_devices) FlushHistory(device, held);
    for (const HistoryRecord& record : held.history) Replay(record, now, out);
    m_replaying = false;
    // Only after the replay above, which needs the devices still born.
    Deaths(now, out);
    for (Device& device : m_devices) {
        // Covers devices added during the replay: they missed the births, so their wait starts
        // now.
        if (device.alive && !device.born) device.waitingSince = now;
    }
}

void NodeSession::DueBirths(uint64_t now, Output& out) {
    for (Device& device : m_devices) {
        if (!device.waitingSince || device.born || !device.alive) continue;
        // True for a device without metrics, which is therefore born at the next tick.
        bool fresh = std::all_of(device.current.begin(), device.current.end(),
                                 [](const Current& c) { return c.fresh; });
        // Waiting since 10000 with a wait of 5000, the birth is due from 15000 on, with unread
        // metrics null.
        if (fresh || now >= *device.waitingSince + m_birthWaitMs) {
            out.messages.push_back(DeviceBirth(device, now));
        }
    }
}

void NodeSession::Tick(uint64_t now, uint64_t nodeDataMs, Output& out) {
    if (!m_live || m_replaying) {
        // Without live sending, each tick closes the open records, so readings do not stay in
        // memory alone until the connection returns.
        for (Device& device : m_devices) FlushHistory(device, out);
        return;
    }
    for (Device& device : m_devices) FlushData(device, now, out);
    DueBirths(now, out);
    // Node data goes out only if something differs from what was last sent and the interval has
    // passed; changes in between merge into the newest value.
    if (now < m_nextNodeData || m_nodeValues == m_nodeSent) return;
    Payload data = Numbered(now);
    for (size_t i = 0; i < m_nodeValues.size(); ++i) {
        if (m_nodeValues[i] == m_nodeSent[i]) continue;
        Metric m;
        // Must match the numbering in NodeBirth, since NDATA carries no names.
        m.alias = i + 1;
        m.timestamp = now;
        m.value = m_nodeValues[i];
        m.isNull = std::holds_alternative<std::monostate>(m.value);
        data.metrics.push_back(std::move(m));
        m_nodeSent[i] = m_nodeValues[i];
    }
    m_nextNodeData = now + nodeDataMs;
    out.messages.push_back({m_topics.Node("NDATA"), Encode(data), 0});
}

std::optional<size_t> NodeSession::DeviceIndex(std::string_view name) const {
    for (size_t i = 0; i < m_devices.size(); ++i) {
        // Removed entries keep their name, so they must be skipped for a device added again under
        // that name to be found at its new index.
        if (!m_devices[i].removed && m_devices[i].spec.name == name) return i;
    }
    return std::nullopt;
}

std::vector<MetricRef> NodeSession::DeviceMetrics(size_t index) const {
    std::vector<MetricRef> refs;
    if (index >= m_devices.size()) return refs;
    const Device& device = m_devices[index];
    for (size_t i = 0; i < device.spec.metrics.size(); ++i) {
        refs.push_back(
            {device.spec.metrics[i].name, device.firstAlias + i, device.spec.metrics[i].type});
    }
    return refs;
}

}  // namespace sparkplug
