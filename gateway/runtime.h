// A running gateway: every channel on its own thread with its own driver object (polls, and the
// writes handed to it between polls), and the broker thread that publishes what the channels
// produce and takes the write requests. Values reach the broker through the tag board (per-tag
// topics) and the spool (batch messages); write results through a queue.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gateway/board.h"
#include "gateway/config.h"
#include "gateway/messages.h"
#include "gateway/mqtt_link.h"
#include "gateway/set_request.h"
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

class Gateway {
  public:
    Gateway(const GatewayConfig& config, std::vector<std::unique_ptr<GatewayChannel>> channels,
            const korvelhost::DriverApi& api, std::string password, bool trace,
            korvelhost::Console& console);
    ~Gateway();

    // Runs until SIGINT/SIGTERM; then closes the drivers and ports, publishes the tags as bad
    // and "offline", and closes the session.
    void Run();

  private:
    // Channel threads.
    void ServeChannel(GatewayChannel& channel);
    void AfterCall(GatewayChannel& channel, const korvelhost::DriverSession::Call& call);
    void OpenBatch(GatewayChannel& channel, WallClock::time_point ts);
    void OnValue(GatewayChannel& channel, const korvelhost::TagValue& value);
    void OnStatus(GatewayChannel& channel, int code);
    void CarryOutWrites(GatewayChannel& channel, korvelhost::DriverSession& session);
    void NoteFailure(GatewayChannel& channel, const std::string& text);
    void FlushBatch(GatewayChannel& channel);
    void Answer(GatewayChannel* channel, const std::string& channelName, const std::string& tag,
                const nlohmann::json& id, WriteStatus status, const std::string& reason,
                const std::string& responseTopic, const std::string& correlationData);

    // The broker thread.
    void OnConnected();
    void OnDisconnected();
    void OnAcknowledged(int mid, bool accepted);
    void OnMessage(const Incoming& message);
    void Pump();
    bool Finishing();
    void PublishStatus(bool all);
    bool Send(const Outgoing& message, int kind, SpoolPosition end = {});
    std::string StatusPayload() const;
    std::string ChannelStatusPayload(const GatewayChannel& channel) const;

    const GatewayConfig& m_config;
    std::vector<std::unique_ptr<GatewayChannel>> m_channels;
    const korvelhost::DriverApi& m_api;
    const bool m_trace;
    korvelhost::Console& m_console;
    Topics m_topics;
    TagBoard m_board;
    std::unique_ptr<Spool> m_spool;
    std::unique_ptr<MqttLink> m_link;
    korvelhost::StopSignal m_stopChannels;
    std::atomic<bool> m_stopLink{false};

    std::mutex m_resultMutex;
    std::deque<Outgoing> m_results;
    std::atomic<uint64_t> m_resultsDropped{0};

    // Broker thread only.
    struct InFlight {
        int kind = 0;
        Outgoing result;  // for a write result, sent again after a lost connection
    };
    std::map<int, InFlight> m_inFlight;
    struct SpoolFlight {
        int mid;
        SpoolPosition end;
        bool acked;
    };
    std::deque<SpoolFlight> m_spoolFlights;
    IdMemory m_ids;
    std::chrono::steady_clock::time_point m_nextStatus{};
    bool m_offlineSent = false;
    uint64_t m_tagsPublished = 0, m_batchesPublished = 0, m_rejected = 0;
    std::atomic<uint64_t> m_connections{0};
};

}  // namespace korvelgw
