// A poll run: every channel on its own thread with its own driver object, until its steps are
// done, the time is up or SIGINT/SIGTERM comes; meanwhile the live screen is redrawn. Ports are
// closed and drivers uninstalled before the run returns, also after a signal.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/format.h"
#include "cli/options.h"
#include "hostcore/channel.h"
#include "hostcore/channel_loop.h"
#include "hostcore/module.h"
#include "hostcore/session.h"

namespace korvelhost {

// One channel of the run. The verb fills in the first three and sets the channel's listeners;
// the run fills in the rest.
struct PollChannel {
    ChannelOptions options;
    std::vector<TagEntry> tags;
    std::unique_ptr<HostChannel> channel;

    PollCounters counters;
    std::atomic<bool> opened{false};
    std::atomic<bool> finished{false};
    uint16_t openCountWhileRunning = 0;
    uint16_t openCountAfterClose = 0;
    std::string failure;              // why the thread gave up before polling
    SteadyClock::time_point ended{};  // valid once hasEnded
    std::atomic<bool> hasEnded{false};
};

struct PollRunPlan {
    PollPlan plan;
    double durationSeconds = 0;  // 0: no limit
    std::chrono::milliseconds refresh{500};
    // Called on the channel's thread once its driver is open, and after each full scan.
    std::function<void(const PollChannel& channel)> onOpened;
    std::function<void(const PollChannel& channel, uint64_t scan)> onScan;
    // Redraws the live screen while the run goes on; empty when there is none.
    std::function<void()> redraw;
};

class PollRun {
  public:
    PollRun(std::vector<std::unique_ptr<PollChannel>> channels, const DriverApi& api);

    // Runs every channel to its end; true when a signal ended the run.
    bool Run(const PollRunPlan& plan);

    // The channels as the table shows them (each call also samples the transaction rate), and
    // as the summary counts them. Views is for one thread.
    std::vector<ChannelView> Views();
    PollSummary Summary(bool interrupted) const;
    const std::vector<std::unique_ptr<PollChannel>>& Channels() const noexcept {
        return m_channels;
    }

  private:
    std::vector<std::unique_ptr<PollChannel>> m_channels;
    const DriverApi& m_api;
    SteadyClock::time_point m_began{};
    std::vector<RateWindow> m_rates;
};

}  // namespace korvelhost
