// A running gateway: every channel on its own thread with its own driver object, running the
// core's channel loop (polls, and the writes handed to it between polls), and the broker thread
// that publishes what the channels produce and takes the write requests. Values reach the broker
// through the tag board (per-tag topics) and the spool (batch messages), write results through
// the publisher's queue; the publisher keeps the broker's bookkeeping. A SIGHUP reloads the
// configuration (reload.cpp); the HTTP endpoints read a snapshot (gateway_view.cpp).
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
#include "gateway/channel_worker.h"
#include "gateway/config.h"
#include "gateway/http/server.h"
#include "gateway/http/view.h"
#include "gateway/messages.h"
#include "gateway/mqtt_link.h"
#include "gateway/publisher.h"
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

    // Runs until SIGINT/SIGTERM, reloading the configuration at each SIGHUP; then closes the
    // drivers and ports, publishes the tags as bad and "offline", and closes the session.
    void Run();

    // A snapshot for the HTTP endpoints (gateway_view.cpp); any thread.
    http::GatewayView View(bool withTags) const override;

  private:
    void ServeHttp();
    void MeasureRates();

    // Channels and the broker link as they start and stop (main thread; reload.cpp).
    void Prepare(GatewayChannel& channel);
    void StartThread(GatewayChannel& channel);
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

    void Answer(GatewayChannel* channel, const ReplyTo& to, WriteStatus status,
                const std::string& reason);

    // The broker thread.
    void OnConnected();
    void OnMessage(const Incoming& message);
    void Pump();
    bool Finishing();
    void PublishStatus(bool all);
    StatusFigures Status() const;
    ChannelFigures ChannelStatus(const GatewayChannel& channel) const;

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
    std::unique_ptr<WorkerContext> m_workerContext;
    std::map<size_t, std::unique_ptr<ChannelWorker>> m_workers;  // by channel index; main thread
    // The link in use; links replaced at a reload stay until the end, since channel threads
    // may still wake one.
    std::atomic<MqttLink*> m_link{nullptr};
    std::vector<std::unique_ptr<MqttLink>> m_links;
    std::string m_password;
    std::thread m_linkThread;
    std::atomic<bool> m_stopLink{false};
    std::atomic<bool> m_statusDue{false};  // P/status goes out at the next turn

    std::unique_ptr<Publisher> m_publisher;

    mutable std::mutex m_reloadMutex;
    std::optional<ReloadFigures> m_reload;  // the last reload's outcome; none before the first

    const std::string m_started;  // ISO time
    std::string m_httpToken;
    std::unique_ptr<http::HttpServer> m_http;

    // Broker thread only.
    IdMemory m_ids;
    std::chrono::steady_clock::time_point m_nextStatus{};
    bool m_offlineSent = false;
    std::atomic<uint64_t> m_connections{0};
    std::atomic<bool> m_brokerConnected{false};
};

}  // namespace korvelgw
