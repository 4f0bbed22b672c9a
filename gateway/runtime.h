// A running gateway: every channel on its own thread with its own driver object (polls, and the
// writes handed to it between polls), and the broker thread that publishes what the channels
// produce and takes the write requests. Values reach the broker through the tag board (per-tag
// topics) and the spool (batch messages); write results through a queue.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway/board.h"
#include "gateway/config.h"
#include "gateway/http/server.h"
#include "gateway/http/view.h"
#include "gateway/messages.h"
#include "gateway/mqtt_link.h"
#include "gateway/reload_plan.h"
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
    size_t index = 0;  // unique for the run, also across reloads: the board's channel key
    korvelhost::ChannelSpec options;
    std::vector<korvelhost::TagEntry> tags;
    std::map<std::string, size_t> tagIndex;  // name -> index in tags
    std::vector<size_t> slots;               // board slot of each tag
    std::set<std::string> writable;
    std::unique_ptr<korvelhost::HostChannel> host;
    std::string tagsPrint;  // the tag list as loaded, to see at a reload whether it changed

    korvelhost::StopSignal stop;
    std::thread thread;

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

    // The scan being gathered for the batch topic (channel thread only).
    BatchMessage batch;
    std::chrono::steady_clock::time_point batchStarted{};
    bool batchOpen = false;
};

// "good", "bad", "port_failed" or "unknown" (no report yet) for a status report's code.
const char* CommunicationName(int code);

// A configuration read and checked whole: its channels with their tag files, and its secrets.
struct LoadedConfig {
    GatewayConfig config;
    std::vector<std::unique_ptr<GatewayChannel>> channels;
    std::string password;
    std::string httpToken;  // what requests to the HTTP endpoints must bring; empty for none
};
// Reads the configuration file again, every problem to `problems`; nothing when there is one.
using ConfigLoader = std::function<std::optional<LoadedConfig>(korvelhost::Console& problems)>;

class Gateway final : public http::ViewSource {
  public:
    Gateway(LoadedConfig loaded, ConfigLoader loader, const korvelhost::DriverApi& api, bool trace,
            korvelhost::Console& console);
    ~Gateway() override;

    // A snapshot for the HTTP endpoints (gateway_view.cpp); any thread.
    http::GatewayView View(bool withTags) const override;

    // Runs until SIGINT/SIGTERM, reloading the configuration at each SIGHUP; then closes the
    // drivers and ports, publishes the tags as bad and "offline", and closes the session.
    void Run();

  private:
    void ServeHttp();
    void MeasureRates();

    // Channels and the broker link as they start and stop (main thread; reload.cpp).
    void Prepare(GatewayChannel& channel);
    void StartChannel(std::unique_ptr<GatewayChannel> channel);
    // Stops its thread and takes it out; its tags not in `goOn` are published bad once.
    void StopChannel(const std::string& name, const std::set<std::string>& goOn, bool removed);
    void InFileOrder(const GatewayConfig& config);
    void StartLink();
    void StopLink();
    void Reload();
    void RefuseReload(const std::vector<std::string>& reasons);
    void ApplyReload(const ReloadPlan& plan, LoadedConfig loaded);
    void NoteReload(bool ok, const std::string& text);
    MqttLink& Link() const { return *m_link.load(); }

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

    GatewayConfig m_config;  // broker, channels and http replaced by a reload under m_configMutex
    mutable std::mutex m_configMutex;
    ConfigLoader m_loader;
    // The channel list changes at a reload; the broker and HTTP threads read it under the lock.
    mutable std::mutex m_channelsMutex;
    std::vector<std::unique_ptr<GatewayChannel>> m_channels;
    size_t m_nextChannel = 0;
    const korvelhost::DriverApi& m_api;
    const bool m_trace;
    korvelhost::Console& m_console;
    Topics m_topics;
    TagBoard m_board;
    std::unique_ptr<Spool> m_spool;
    // The link in use; links replaced at a reload stay until the end, since channel threads
    // may still wake one.
    std::atomic<MqttLink*> m_link{nullptr};
    std::vector<std::unique_ptr<MqttLink>> m_links;
    std::string m_password;
    std::thread m_linkThread;
    std::atomic<bool> m_stopLink{false};
    std::atomic<bool> m_statusDue{false};  // P/status goes out at the next turn

    mutable std::mutex m_reloadMutex;
    std::string m_reloadText;  // the last reload's outcome; empty before the first
    bool m_reloadOk = true;
    std::string m_reloadTs;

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
    std::atomic<bool> m_brokerConnected{false};
    const std::string m_started;  // ISO time

    std::string m_httpToken;
    std::unique_ptr<http::HttpServer> m_http;
};

}  // namespace korvelgw
