// A channel worker: one channel's driver session in its line's turn of the core's channel loop
// (one thread per line: the channels of one device share it), and what the gateway adds at its
// hooks: the writes waiting carried out before the next read (refused at once for a station set
// aside), failures and values into the batch of the scan, the batch closed at the scan's end,
// the tag board offered every value, and the channel's and its station's status for its topic.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway/board.h"
#include "gateway/config.h"
#include "gateway/log.h"
#include "gateway/messages.h"
#include "gateway/sparkplug_publisher.h"
#include "gateway/spool.h"
#include "hostcore/channel.h"
#include "hostcore/channel_loop.h"
#include "hostcore/channel_setup.h"
#include "hostcore/console.h"
#include "hostcore/module.h"
#include "hostcore/session.h"

namespace korvelgw {

struct PendingWrite {
    std::string tag;
    std::string address;
    uint16_t kind = 0;
    double value = 0;
    nlohmann::json id;
    std::string responseTopic, correlationData;
    bool sparkplug = false;  // from a DCMD: no result topic; the outcome goes to the node
    std::string idKey;       // the id as remembered (IdKey), when it has one
};

// One line: its configuration, its tags and their slots on the board, the host channel the
// driver talks to, and what the broker thread reads of it.
struct GatewayChannel {
    ChannelConfig config;
    uint64_t id = 0;  // unique for the run, also across reloads: the board's channel key
    korvelhost::ChannelSpec options;
    std::vector<korvelhost::TagEntry> tags;
    std::map<std::string, size_t> tagIndex;    // name -> index in tags
    std::map<std::string, size_t> levelIndex;  // topic level (tag_topic.h) -> index in tags
    std::vector<size_t> slots;                 // board slot of each tag
    std::set<std::string> writable;
    std::unique_ptr<korvelhost::HostChannel> host;
    SparkplugDevice* sparkplug = nullptr;  // with mode "sparkplug" only

    std::mutex writeMutex;
    std::deque<PendingWrite> writes;

    std::atomic<int> communication{0};  // the last status report; 0 before the first
    korvelhost::PollCounters counters;  // the channel loop's
    std::atomic<uint64_t> writesDone{0}, writesFailed{0}, writesRefused{0};
    std::atomic<bool> statusChanged{true};
    mutable std::mutex textMutex;
    std::string lastFailure;
    std::map<std::string, uint64_t> failuresByReason;  // FailureKindId -> times

    // Values per second, worked out by the gateway's main thread from the driver's count.
    std::atomic<double> valuesPerSecond{0};
    uint64_t rateValues = 0;
    std::chrono::steady_clock::time_point rateSince{};
    std::string tagsPrint;  // the tag list as loaded, to see at a reload whether it changed

    // The channel's station and its silence rule, and its state as the line's thread saw it.
    int station = 1;
    korvelhost::SilenceRule silence;
    korvelhost::StationBoard stationBoard;

    // The scan being gathered for the batch topic (channel thread only).
    BatchMessage batch;
    std::chrono::steady_clock::time_point batchStarted{};
    bool batchOpen = false;
};

// Where a write request's result goes: its result topic, and with MQTT 5 its response topic.
struct ReplyTo {
    std::string channel, tag;
    nlohmann::json id;
    std::string responseTopic, correlationData;
};

// What the channel workers share with the rest of the gateway.
struct WorkerContext {
    const GatewayConfig& config;
    const Topics& topics;
    TagBoard& board;
    Spool* spool;                   // with batch messages only
    SparkplugPublisher* sparkplug;  // with mode "sparkplug" only
    korvelhost::Console& console;
    GatewayLog& log;
    std::function<void()> wake;  // the broker thread has something to publish
    std::function<void(GatewayChannel* channel, const ReplyTo& to, WriteStatus status,
                       const std::string& reason)>
        answer;
};

// A waiting write's outcome: counted on its channel and told where its request came from (the
// Sparkplug node for a DCMD, the result topics otherwise).
void AnswerWrite(const WorkerContext& context, GatewayChannel& channel, const PendingWrite& write,
                 WriteStatus status, const std::string& reason);

class ChannelWorker {
  public:
    // Sets the channel's host listeners to this worker; before the thread starts.
    ChannelWorker(GatewayChannel& channel, const korvelhost::DriverApi& api,
                  const WorkerContext& context);

    // The channel's plan in its line's loop: its hooks and its station's silence rule.
    korvelhost::PollPlan Plan();
    // After the loop: the last batch.
    void Finish();
    GatewayChannel& Channel() noexcept { return m_channel; }

  private:
    void NoteStation(korvelhost::StationChange change, const korvelhost::StationState& state);
    void AfterCall(const korvelhost::DriverSession::Call& call);
    void OpenBatch(WallClock::time_point ts);
    void OnValue(const korvelhost::TagValue& value);
    void OnStatus(int code);
    void CarryOutWrites(korvelhost::DriverSession& session, korvelhost::StationWatch& station);
    void NoteFailure(const std::string& text);
    void FlushBatch();

    GatewayChannel& m_channel;
    const korvelhost::DriverApi& m_api;
    const WorkerContext& m_context;
};

// One line's thread: the sessions of its channels' workers take turns in the core's line loop
// until `stop` is raised; then the last batches and the whole line closed.
void ServeLine(const std::vector<ChannelWorker*>& workers, const korvelhost::DriverApi& api,
               korvelhost::StopSignal& stop);

}  // namespace korvelgw
