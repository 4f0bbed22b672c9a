// A channel worker: one line's driver session on its own thread, running the core's channel
// loop, and what the gateway adds at its hooks: the writes waiting carried out before a step,
// failures and values into the batch of the scan, the batch closed at the scan's end, the tag
// board offered every value, and the channel's status for its topic.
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
#include <vector>

#include "gateway/board.h"
#include "gateway/config.h"
#include "gateway/messages.h"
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
};

// One line: its configuration, its tags and their slots on the board, the host channel the
// driver talks to, and what the broker thread reads of it.
struct GatewayChannel {
    ChannelConfig config;
    size_t index = 0;
    korvelhost::ChannelSpec options;
    std::vector<korvelhost::TagEntry> tags;
    std::map<std::string, size_t> tagIndex;  // name -> index in tags
    std::vector<size_t> slots;               // board slot of each tag
    std::set<std::string> writable;
    std::unique_ptr<korvelhost::HostChannel> host;

    std::mutex writeMutex;
    std::deque<PendingWrite> writes;

    std::atomic<int> communication{0};  // the last status report; 0 before the first
    korvelhost::PollCounters counters;  // the channel loop's
    std::atomic<uint64_t> writesDone{0}, writesFailed{0}, writesRefused{0};
    std::atomic<bool> statusChanged{true};
    mutable std::mutex textMutex;
    std::string lastFailure;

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
    Spool* spool;  // with batch messages only
    korvelhost::Console& console;
    std::function<void()> wake;  // the broker thread has something to publish
    std::function<void(GatewayChannel* channel, const ReplyTo& to, WriteStatus status,
                       const std::string& reason)>
        answer;
};

class ChannelWorker {
  public:
    // Sets the channel's host listeners to this worker; before the thread starts.
    ChannelWorker(GatewayChannel& channel, const korvelhost::DriverApi& api,
                  const WorkerContext& context);

    // The thread's body: until `stop` is raised; then the last batch and the port closed.
    void Serve(korvelhost::StopSignal& stop);

  private:
    void AfterCall(const korvelhost::DriverSession::Call& call);
    void OpenBatch(WallClock::time_point ts);
    void OnValue(const korvelhost::TagValue& value);
    void OnStatus(int code);
    void CarryOutWrites(korvelhost::DriverSession& session);
    void NoteFailure(const std::string& text);
    void FlushBatch();

    GatewayChannel& m_channel;
    const korvelhost::DriverApi& m_api;
    const WorkerContext& m_context;
};

}  // namespace korvelgw
