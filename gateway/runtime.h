// A running gateway: every line (the channels of one device) on its own thread, every channel
// with its own driver object, taking turns in the core's channel loop (polls, and the writes
// handed to it before the next read), and the broker thread
// that publishes what the channels produce and takes the write requests. Values reach the broker
// through the tag board (per-tag topics) and the spool (batch messages), write results through
// the publisher's queue; the publisher keeps the broker's bookkeeping. A reload (reload.cpp)
// stops and sets up single lines, each with its own stop signal, thread and port, and points
// the broker link at a new broker while the broker threads are stopped.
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
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/board.h"
#include "gateway/channel_worker.h"
#include "gateway/config.h"
#include "gateway/http/server.h"
#include "gateway/http/view.h"
#include "gateway/id_journal.h"
#include "gateway/log.h"
#include "gateway/messages.h"
#include "gateway/mqtt_link.h"
#include "gateway/publisher.h"
#include "gateway/reload_plan.h"
#include "gateway/set_request.h"
#include "gateway/sparkplug_publisher.h"
#include "gateway/spool.h"
#include "hostcore/channel.h"
#include "hostcore/channel_loop.h"
#include "hostcore/channel_setup.h"
#include "hostcore/console.h"
#include "hostcore/line_port.h"
#include "hostcore/module.h"
#include "hostcore/session.h"

namespace korvelgw {

// A configuration read and checked whole: its channels with their tag files, their lines, and
// its secrets.
struct LoadedConfig {
    GatewayConfig config;
    std::vector<std::unique_ptr<GatewayChannel>> channels;
    // The channels of each line (one device) by index, as the line plan grouped them.
    std::vector<std::vector<size_t>> lines;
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

    // Runs until SIGINT/SIGTERM, reading the configuration again at each SIGHUP (reload.cpp);
    // then closes the drivers and ports, publishes the tags as bad and "offline", and closes
    // the session.
    void Run();

    // A snapshot for the HTTP endpoints (gateway_view.cpp); any thread.
    http::GatewayView View(bool withTags) const override;

  private:
    // The channels of one device: the port they share, their workers and their thread.
    // Destroyed in reverse: the workers, then the channels, then the port they lease.
    struct Line {
        std::unique_ptr<korvelhost::LinePort> port;
        std::vector<std::unique_ptr<GatewayChannel>> channels;
        std::vector<std::unique_ptr<ChannelWorker>> workers;
        korvelhost::StopSignal stop;
        std::thread thread;
    };
    // What a reload did to the channels, by name.
    struct ChannelChanges {
        std::vector<std::string> restarted, started, stopped;
        size_t untouched = 0;  // polling on without a gap
    };

    // A line for `members` of `loaded` (taken from it): ids, host channels, board slots and
    // Sparkplug devices; not started.
    std::unique_ptr<Line> MakeLine(std::vector<std::unique_ptr<GatewayChannel>>& loaded,
                                   const std::vector<size_t>& members);
    void Launch(Line& line);
    // After its thread ended: its tags published bad once (a channel of the new file taking
    // over their topics), its Sparkplug devices dead.
    void RetireTags(Line& line);
    // Once out of the channel list: the writes still waiting answered, nothing sent.
    void AnswerWaiting(Line& line);
    void StartLink();
    void StopBroker();

    void ServeHttp();
    void MeasureRates();
    void Reload();
    ChannelChanges ApplyChannels(const ReloadPlan& plan, LoadedConfig& loaded);
    static ChannelChanges Describe(const ReloadPlan& plan,
                                   const std::vector<std::unique_ptr<Line>>& staying,
                                   const std::vector<std::unique_ptr<Line>>& leaving);
    void Reconnect(const LoadedConfig& loaded);
    void RefuseReload(const std::vector<std::string>& reasons);
    void NoteReload(bool ok, const std::string& text);

    void Answer(GatewayChannel* channel, const ReplyTo& to, WriteStatus status,
                const std::string& reason);

    // The broker thread.
    void OnConnected();
    void OnMessage(const Incoming& message);
    void Pump();
    bool Finishing();
    void PublishStatus(bool all);
    StatusFigures Status(size_t channels) const;
    ChannelFigures ChannelStatus(const GatewayChannel& channel) const;

    // [http], [broker] and the channels' list replaced by a reload under m_configMutex; the
    // broker part only while the broker threads are stopped (they read it unlocked).
    GatewayConfig m_config;
    mutable std::mutex m_configMutex;
    ConfigLoader m_loader;
    std::string m_password;
    std::vector<std::unique_ptr<Line>> m_lines;  // the main thread's
    uint64_t m_nextChannelId = 0;
    // Every running channel in the file's order: replaced by the main thread under the unique
    // lock; the broker thread and the HTTP endpoints read it under the shared one.
    mutable std::shared_mutex m_channelsMutex;
    std::vector<GatewayChannel*> m_channels;
    std::mutex m_goneMutex;
    std::vector<std::string> m_goneStatus;  // removed channels whose retained status is cleared
    std::mutex m_forgetMutex;
    std::vector<std::string> m_forget;  // ids of writes not carried out, for the broker thread
    const korvelhost::DriverApi& m_api;
    const bool m_trace;
    korvelhost::Console& m_console;
    GatewayLog m_log;
    Topics m_topics;
    TagBoard m_board;
    std::unique_ptr<Spool> m_spool;
    std::unique_ptr<WorkerContext> m_workerContext;
    std::unique_ptr<MqttLink> m_link;
    std::unique_ptr<SparkplugPublisher> m_sparkplug;
    std::atomic<bool> m_stopLink{false};
    std::thread m_broker;

    std::unique_ptr<Publisher> m_publisher;

    // Broker thread only.
    IdMemory m_ids;
    std::unique_ptr<IdJournal> m_idJournal;
    std::chrono::steady_clock::time_point m_nextStatus{};
    bool m_offlineSent = false;
    std::atomic<uint64_t> m_connections{0};
    std::atomic<bool> m_brokerConnected{false};
    std::atomic<bool> m_statusDue{false};  // P/status goes out at the next turn

    mutable std::mutex m_reloadMutex;
    std::optional<ReloadFigures> m_reload;  // the last reload's outcome; none before the first

    const std::string m_started;  // ISO time
    std::string m_httpToken;
    std::unique_ptr<http::HttpServer> m_http;
};

}  // namespace korvelgw
