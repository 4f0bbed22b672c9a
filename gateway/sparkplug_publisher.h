// The gateway as a Sparkplug B edge node: every channel a device, every tag a metric. A
// connection of its own (its will is the node's NDEATH, and a primary host going offline ends
// it without touching the plain topics), on a thread of its own. Channel threads hand over
// changes (the exception filter runs on them) and line states; the broker thread turns them
// into messages through the node session, takes commands, and replays the history on disk.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/config.h"
#include "gateway/log.h"
#include "gateway/messages.h"
#include "gateway/mqtt_link.h"
#include "gateway/spool.h"
#include "hostcore/change.h"
#include "hostcore/channel.h"
#include "hostcore/console.h"
#include "hostcore/tags.h"
#include "sparkplug/host_state.h"
#include "sparkplug/session.h"

namespace korvelgw {

struct GatewayChannel;

// The metric datatype of a tag: from the data type the engine parsed from its address (U16
// UInt16, I16 Int16, U32 UInt32, I32 Int32, FLOAT Float, BIT Boolean).
sparkplug::DataType MetricType(const korvelhost::TagEntry& tag);

// Where the next connection's bdSeq comes from: a small file beside the history, so that a
// restart goes on from the last one (255 -> 0).
class BdSeqFile {
  public:
    explicit BdSeqFile(std::string path) : m_path(std::move(path)) {}
    // The number for a new connection, kept on disk before it is used; `problem` says why the
    // file could not be written (the number is used all the same).
    uint8_t Next(std::string& problem);

  private:
    std::string m_path;
};

// A channel as a device of the node: its worker hands it back with every change.
struct SparkplugDevice {
    size_t device = 0;  // in the node session
    GatewayChannel* channel = nullptr;
    // The channel's line thread only: what went to the session, per tag, and the line's state.
    std::vector<std::optional<korvelhost::Sample>> last;
    std::vector<korvelhost::ChangeRule> rules;
    std::optional<bool> alive;
    bool detached = false;  // under the publisher's device lock: commands no longer reach it
};

class SparkplugPublisher {
  public:
    SparkplugPublisher(const GatewayConfig& config, std::string password, GatewayLog& log);
    ~SparkplugPublisher();

    // The main thread, before the channel's line starts (at the start or a reload): the
    // channel becomes a device (born with the others, or on its own while the node is live).
    SparkplugDevice& Attach(GatewayChannel& channel);
    // After the channel's line stopped: no command reaches the channel once this returns, and
    // its DDEATH goes out. Its writes still waiting are answered through OnWriteOutcome, then
    // Forget.
    void Detach(SparkplugDevice& device);
    // The device's write counts stay in the node's totals; `device` is gone.
    void Forget(SparkplugDevice& device);

    // Channel threads. Values wait until Flush, so that one poll's values go out together.
    void OnValue(SparkplugDevice& device, size_t tag, const korvelhost::TagValue& value);
    void Flush();
    void OnStatus(SparkplugDevice& device, int code);
    // A write of a command carried out: done (its next read goes out even when unchanged), or
    // failed for `reason`.
    void OnWriteOutcome(SparkplugDevice& device, size_t tag, bool done, const std::string& reason);

    // The main thread.
    void Start();
    void Stop();       // after the channels stopped: the last data, NDEATH, disconnect
    void Housekeep();  // every half second: history while disconnected, the spool's checkpoint
    // After Stop, for a change of [broker]: a new session on the configuration's [broker] as it
    // is now, with the node's own client id.
    void Restart(std::string password);

  private:
    struct Event {
        uint32_t device = 0;
        int32_t tag = -1;  // kState: the line's state; kRemoved: the device is gone
        bool alive = true;
        double value = 0;
        uint64_t readAt = 0;
    };
    static constexpr int32_t kState = -1, kRemoved = -2;

    // The broker thread (and Housekeep, when no session is live).
    Outgoing Will();
    std::vector<std::string> Filters() const;
    void OnConnected();
    void OnMessage(const Incoming& message);
    void OnDeviceCommand(const std::string& device, const Incoming& message);
    void Pump();
    bool Finishing();
    void Drain(sparkplug::Output& out);
    void Replay(sparkplug::Output& out);
    void KeepHistory(sparkplug::Output& out);
    void Send(std::vector<sparkplug::Message>& messages);
    void UpdateNodeInfo();
    void Push(const Event& event);

    const GatewayConfig& m_config;
    GatewayLog& m_log;
    sparkplug::NodeTopics m_topics;

    // The devices by session index (null once forgotten), and the write counts of those gone.
    std::mutex m_devicesMutex;
    std::vector<std::unique_ptr<SparkplugDevice>> m_devices;
    uint64_t m_goneDone = 0, m_goneFailed = 0, m_goneRefused = 0;

    std::mutex m_eventMutex;
    std::deque<Event> m_events;
    std::atomic<uint64_t> m_eventsDropped{0};

    std::mutex m_sessionMutex;  // the session, the spool's appends and the flags below
    std::unique_ptr<sparkplug::NodeSession> m_session;
    std::unique_ptr<Spool> m_history;
    BdSeqFile m_bdSeq;
    sparkplug::HostWatch m_host;
    bool m_birthDue = false, m_deathDue = false;
    uint64_t m_historyDropped = 0;

    std::mutex m_problemMutex;
    std::string m_lastWriteProblem;

    std::unique_ptr<MqttLink> m_link;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // The broker thread's while it runs; reset between two runs.
    bool m_deathSent = false;
    std::optional<int> m_deathMid;
    bool m_deathAcked = false;
};

}  // namespace korvelgw
