// One edge node's Sparkplug session: the messages its state calls for, in the order the rules
// ask. Pure: events in (a connection, values, a device dying or coming back, a command), the
// messages to publish and the history records to keep out; no clock, no I/O.
//
//   connection   Connect(bdSeq) gives the will; Birth() the NBIRTH (seq 0, that bdSeq) and every
//                DBIRTH; every later message but NDEATH takes the next seq (255 -> 0).
//   history      while no births went out on this connection (broker or primary host away) and
//                until the history is replayed after them, values become history records; each
//                comes back once as DDATA with is_historical, before any live data; a value the
//                device's birth carried (its read time) is not sent again.
//   devices      a device whose line is not good dies (DDEATH) and is born again (DBIRTH) once
//                every metric was read again, or after the birth wait with the others null.
//   data         by exception: the caller hands over only changes; one DDATA per device holds
//                each metric once (a metric that changes again starts the next one).
//   reload       a device added while running takes aliases never given before by this session
//                (none is reused for another metric) and is born as one back from the dead; a
//                device removed dies (DDEATH) and its index is never given again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sparkplug/commands.h"
#include "sparkplug/payload.h"
#include "sparkplug/topics.h"

namespace sparkplug {

struct MetricSpec {
    std::string name;
    DataType type = DataType::kUnknown;
    std::vector<Property> properties;
};

struct DeviceSpec {
    std::string name;
    std::vector<MetricSpec> metrics;
};

// QoS 1 for NDEATH (as for the will), 0 for all others; none is retained.
struct Message {
    std::string topic;
    std::string payload;
    int qos = 0;
};

// Values of one device that could not go out as data when read: metrics by name (aliases may
// differ after a restart with another configuration), with their read times.
struct HistoryRecord {
    std::string device;
    std::string payload;
};

struct Output {
    std::vector<Message> messages;
    std::vector<HistoryRecord> history;
};

inline constexpr std::string_view kBdSeqMetric = "bdSeq";

class NodeSession {
  public:
    // `nodeInfo`: the node's own metrics (counters...), aliases 1.. in order; device metrics
    // take the aliases after them, in the order given.
    NodeSession(NodeTopics topics, std::vector<MetricSpec> nodeInfo,
                std::vector<DeviceSpec> devices, uint64_t birthWaitMs);

    // A new connection: its will (NDEATH with `bdSeq` only). Nothing is live until Birth.
    Message Connect(uint8_t bdSeq, uint64_t now);
    // NBIRTH and every DBIRTH (the first births of the connection, or a rebirth: the same
    // bdSeq, pending data dropped). After the first, history is replayed until EndReplay.
    void Birth(uint64_t now, Output& out);
    // The NDEATH of this connection (a clean stop, the primary host gone); nothing is live after.
    Message Death(uint64_t now);
    // The connection is gone: data not yet sent becomes history.
    void Disconnected(Output& out);

    // A device added while running: its index. Born with the next births when the session is
    // not live; otherwise once every metric was read, or after the birth wait.
    size_t AddDevice(DeviceSpec spec, uint64_t now);
    // A device gone: what was read of it goes out, then its DDEATH (when it was born); its
    // history not yet replayed is dropped with the record (Replay finds no such device).
    void RemoveDevice(size_t device, uint64_t now, Output& out);

    // A value read (a change: the caller filters by exception).
    void Value(size_t device, size_t metric, double value, uint64_t readAt, Output& out);
    // The device's line is good again (true) or not (false).
    void DeviceState(size_t device, bool alive, uint64_t now, Output& out);
    void NodeInfo(size_t metric, const sparkplug::Value& value);

    // A history record from disk: its DDATA, marked historical. False when the record names no
    // device of this node (dropped; counted by the caller).
    bool Replay(const HistoryRecord& record, uint64_t now, Output& out);
    // The history on disk is out: what waited goes too, then the deaths the replay held back.
    void EndReplay(uint64_t now, Output& out);
    // Sends what waits: data, due births, node data (at most every `nodeDataMs`).
    void Tick(uint64_t now, uint64_t nodeDataMs, Output& out);

    bool Live() const { return m_live; }
    bool Replaying() const { return m_replaying; }
    std::optional<size_t> DeviceIndex(std::string_view name) const;
    std::vector<MetricRef> DeviceMetrics(size_t device) const;
    size_t Devices() const { return m_devices.size(); }
    std::optional<uint8_t> BdSeq() const { return m_bdSeq; }

  private:
    struct Current {
        bool known = false;
        bool fresh = false;  // read since the device last came back
        double value = 0;
        uint64_t readAt = 0;
        uint64_t bornAt = 0;  // the read time the last DBIRTH carried; 0: none
        double bornValue = 0;
    };
    struct Pending {
        std::vector<Metric> metrics;
        std::vector<bool> in;  // per metric: already in `metrics`
    };
    struct Device {
        DeviceSpec spec;
        uint64_t firstAlias = 0;
        std::vector<Current> current;
        bool alive = true;
        bool born = false;
        bool removed = false;                  // inert: not alive, not born, nothing pending
        std::optional<uint64_t> waitingSince;  // came back; DBIRTH when fresh or waited enough
        Pending data, history;
    };

    uint64_t NextSeq();
    Payload Numbered(uint64_t now);
    Message NodeBirth(uint64_t now);
    Message DeviceBirth(Device& device, uint64_t now);
    Metric CurrentMetric(const Device& device, size_t metric, bool forBirth) const;
    void Keep(Device& device, Metric metric, size_t index, Output& out);
    void Send(Device& device, Metric metric, size_t index, uint64_t now, Output& out);
    void FlushData(Device& device, uint64_t now, Output& out);
    void FlushHistory(Device& device, Output& out);
    void Deaths(uint64_t now, Output& out);
    void DueBirths(uint64_t now, Output& out);

    NodeTopics m_topics;
    std::vector<MetricSpec> m_nodeInfo;
    std::vector<sparkplug::Value> m_nodeValues, m_nodeSent;
    uint64_t m_nextNodeData = 0;
    std::vector<Device> m_devices;
    uint64_t m_nextAlias = 0;  // the first never given
    uint64_t m_birthWaitMs;
    std::optional<uint8_t> m_bdSeq;
    uint8_t m_seq = 0;
    bool m_live = false;
    bool m_replaying = false;
};

}  // namespace sparkplug
