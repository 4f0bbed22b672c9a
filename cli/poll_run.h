// A poll run: every line on its own thread, every channel with its own driver object; the
// channels of one line (one device) take turns on its one port. It runs until the channels'
// steps are done, the time is up or SIGINT/SIGTERM comes; meanwhile the live screen is redrawn.
// Ports are closed and drivers uninstalled before the run returns, also after a signal.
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
#include "hostcore/line_port.h"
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

    // The channel's station and its silence rule (set by the verb), and its state as the line's
    // thread saw it last.
    int station = 1;
    SilenceRule silence;
    std::atomic<bool> silenced{false};  // a run with an end stopped at the station's silence
    StationBoard stationBoard;
};

// The channels of one device, by their index in the run, and the port they share.
struct PollLine {
    std::vector<size_t> channels;
    std::unique_ptr<LinePort> port;
};

struct PollRunPlan {
    PollPlan plan;
    double durationSeconds = 0;  // 0: no limit
    std::chrono::milliseconds refresh{500};
    // Called on the line's thread after each full scan, and when its station is set aside or
    // answers again.
    std::function<void(const PollChannel& channel, uint64_t scan)> onScan;
    std::function<void(const PollChannel& channel, StationChange change)> onStation;
    // Redraws the live screen while the run goes on; empty when there is none.
    std::function<void()> redraw;
    // Writes out the output held: on each line's thread before it waits with nothing to do, and
    // on the run's thread at each of its looks (every 100 ms at most), so that values held
    // while a line waits out a time-out still go out within that.
    std::function<void()> flush;
};

class PollRun {
  public:
    // The lines' ports must be those the channels' openers lease from.
    PollRun(std::vector<std::unique_ptr<PollChannel>> channels, std::vector<PollLine> lines,
            const DriverApi& api);
    ~PollRun();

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
    // Destroyed after the channels, whose ports are leases of theirs.
    std::vector<PollLine> m_lines;
    std::vector<std::unique_ptr<PollChannel>> m_channels;
    const DriverApi& m_api;
    SteadyClock::time_point m_began{};
    std::vector<RateWindow> m_rates;
};

}  // namespace korvelhost
