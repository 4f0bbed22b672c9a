// A running gateway: every channel on its own thread with its own driver object, running the
// core's channel loop (polls, and the writes handed to it between polls), and the broker thread
// that publishes what the channels produce and takes the write requests. Values reach the broker
// through the tag board (per-tag topics) and the spool (batch messages), write results through
// the publisher's queue; the publisher keeps the broker's bookkeeping.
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
#include "gateway/channel_worker.h"
#include "gateway/config.h"
#include "gateway/messages.h"
#include "gateway/mqtt_link.h"
#include "gateway/publisher.h"
#include "gateway/set_request.h"
#include "gateway/spool.h"
#include "hostcore/channel.h"
#include "hostcore/channel_loop.h"
#include "hostcore/channel_setup.h"
#include "hostcore/console.h"
#include "hostcore/module.h"
#include "hostcore/session.h"

namespace korvelgw {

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

    const GatewayConfig& m_config;
    std::vector<std::unique_ptr<GatewayChannel>> m_channels;
    const korvelhost::DriverApi& m_api;
    const bool m_trace;
    korvelhost::Console& m_console;
    Topics m_topics;
    TagBoard m_board;
    std::unique_ptr<Spool> m_spool;
    std::unique_ptr<WorkerContext> m_workerContext;
    std::vector<std::unique_ptr<ChannelWorker>> m_workers;  // one per channel
    std::unique_ptr<MqttLink> m_link;
    korvelhost::StopSignal m_stopChannels;
    std::atomic<bool> m_stopLink{false};

    std::unique_ptr<Publisher> m_publisher;

    // Broker thread only.
    IdMemory m_ids;
    std::chrono::steady_clock::time_point m_nextStatus{};
    bool m_offlineSent = false;
    std::atomic<uint64_t> m_connections{0};
};

}  // namespace korvelgw
