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

class SparkplugPublisher {
  public:
    SparkplugPublisher(const GatewayConfig& config,
                       std::vector<std::unique_ptr<GatewayChannel>>& channels, std::string password,
                       GatewayLog& log);
    ~SparkplugPublisher();

    // Channel threads. Values wait until Flush, so that one poll's values go out together.
    void OnValue(size_t channel, size_t tag, const korvelhost::TagValue& value);
    void Flush();
    void OnStatus(size_t channel, int code);
    // A write of a command carried out: done (its next read goes out even when unchanged), or
    // failed for `reason`.
    void OnWriteOutcome(size_t channel, size_t tag, bool done, const std::string& reason);

    // The main thread.
    void Start();
    void Stop();       // after the channels stopped: the last data, NDEATH, disconnect
    void Housekeep();  // every half second: history while disconnected, the spool's checkpoint

  private:
    struct Event {
        uint32_t channel = 0;
        int32_t tag = -1;  // -1: the line's state
        bool alive = true;
        double value = 0;
        uint64_t readAt = 0;
    };
    struct Feed {
        std::vector<std::optional<korvelhost::Sample>> last;  // what went to the session, per tag
        std::vector<korvelhost::ChangeRule> rules;
        std::optional<bool> alive;
    };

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
    std::vector<std::unique_ptr<GatewayChannel>>& m_channels;
    GatewayLog& m_log;
    sparkplug::NodeTopics m_topics;
    std::vector<Feed> m_feeds;  // per channel, its thread only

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
    bool m_deathSent = false;
    std::optional<int> m_deathMid;
    bool m_deathAcked = false;
};

}  // namespace korvelgw
