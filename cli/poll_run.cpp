#include "cli/poll_run.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hostcore/channel_setup.h"
#include "hostcore/interrupts.h"

namespace korvelhost {
namespace {

// Where every line's thread waits until all have come. Not std::latch: MinGW's has no futex
// beneath it but a condition variable notified without its lock, so a thread can sleep through
// the last arrival for good (`korvel-host.exe poll` with several lines then never ends).
class AllArrive {
  public:
    explicit AllArrive(size_t count) : m_left(count) {}
    void ArriveAndWait() {
        std::unique_lock lock(m_mutex);
        if (m_left > 0 && --m_left == 0) m_allCame.notify_all();
        m_allCame.wait(lock, [this] { return m_left == 0; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_allCame;
    size_t m_left;
};

// Installs and opens every driver object of the line: the line's port opens with the first.
std::vector<std::unique_ptr<DriverSession>> OpenLine(const std::vector<PollChannel*>& channels,
                                                     const DriverApi& api) {
    std::vector<std::unique_ptr<DriverSession>> sessions;
    for (PollChannel* run : channels) {
        sessions.emplace_back();
        try {
            sessions.back() = std::make_unique<DriverSession>(
                api, *run->channel, SettingsOf(run->options), run->options.timeoutMs);
            run->opened = sessions.back()->Open();
        } catch (const std::exception& e) {
            run->failure = e.what();
        }
    }
    return sessions;
}

// The plan of one channel of the line: the run's, with the channel's hooks and silence rule.
PollPlan ChannelPlan(PollChannel& run, const PollRunPlan& plan) {
    PollPlan poll = plan.plan;
    poll.silence = run.silence;
    poll.beforeWait = plan.flush;
    if (plan.onScan) poll.onScan = [&run, &plan](uint64_t scan) { plan.onScan(run, scan); };
    poll.onStation = [&run, &plan](StationChange change, const StationState& state) {
        run.stationBoard.Set(state);
        // The loop stops a run that is to end at a station set aside.
        if (change == StationChange::kSetAside && plan.plan.EndsAtSilence()) run.silenced = true;
        if (change != StationChange::kNone && plan.onStation) plan.onStation(run, change);
    };
    return poll;
}

// One line's thread: open, wait until every line has opened (so that the open count is read
// while all are open), poll in turns, close the whole line, wait until all have closed, read the
// count again.
void Serve(const std::vector<PollChannel*>& channels, const DriverApi& api, const PollRunPlan& plan,
           StopSignal& stop, AllArrive& allOpened, AllArrive& allClosed) {
    std::vector<std::unique_ptr<DriverSession>> sessions = OpenLine(channels, api);
    allOpened.ArriveAndWait();
    std::vector<LineSeat> seats;
    for (size_t i = 0; i < channels.size(); ++i) {
        PollChannel& run = *channels[i];
        if (!sessions[i]) continue;
        run.openCountWhileRunning = sessions[i]->Driver().GetOpenCount();
        // A channel that opened and then lost its port is opened again; one that never opened
        // ends.
        if (!run.opened) continue;
        seats.push_back(LineSeat{*sessions[i], ChannelPlan(run, plan), run.counters});
    }
    RunLineLoop(seats, stop);
    for (size_t i = 0; i < channels.size(); ++i) {
        channels[i]->ended = SteadyClock::now();
        channels[i]->hasEnded = true;
        channels[i]->stationBoard.EndRun();
        if (sessions[i]) sessions[i]->Close();
    }
    allClosed.ArriveAndWait();
    for (size_t i = 0; i < channels.size(); ++i) {
        if (sessions[i]) channels[i]->openCountAfterClose = sessions[i]->Driver().GetOpenCount();
        sessions[i].reset();
        channels[i]->finished = true;
    }
}

}  // namespace

PollRun::PollRun(std::vector<std::unique_ptr<PollChannel>> channels, std::vector<PollLine> lines,
                 const DriverApi& api)
    : m_lines(std::move(lines)),
      m_channels(std::move(channels)),
      m_api(api),
      m_rates(m_channels.size()) {}

PollRun::~PollRun() = default;

bool PollRun::Run(const PollRunPlan& plan) {
    // Interrupts are taken by this thread alone, before the channel threads start.
    InterruptWatch interrupts;

    StopSignal stop;
    AllArrive allOpened(m_lines.size());
    AllArrive allClosed(m_lines.size());
    m_began = SteadyClock::now();
    std::vector<std::thread> threads;
    for (const PollLine& line : m_lines) {
        std::vector<PollChannel*> channels;
        for (size_t index : line.channels) channels.push_back(m_channels[index].get());
        threads.emplace_back(
            [&, channels] { Serve(channels, m_api, plan, stop, allOpened, allClosed); });
    }

    auto deadline = plan.durationSeconds > 0
                        ? m_began + std::chrono::duration_cast<SteadyClock::duration>(
                                        std::chrono::duration<double>(plan.durationSeconds))
                        : SteadyClock::time_point::max();
    auto allFinished = [&] {
        return std::all_of(m_channels.begin(), m_channels.end(),
                           [](const auto& run) { return run->finished.load(); });
    };
    bool interrupted = false;
    while (!allFinished()) {
        auto now = SteadyClock::now();
        if (now >= deadline) {
            stop.Raise();
            deadline = SteadyClock::time_point::max();
        }
        // Once stopping, look often: the channels end within one reply time-out.
        auto wait = std::chrono::milliseconds(stop.Raised() ? 10
                                              : plan.redraw ? plan.refresh.count()
                                                            : 100);
        if (deadline != SteadyClock::time_point::max()) {
            wait = std::min(wait,
                            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                std::chrono::milliseconds(1));
        }
        if (interrupts.WaitFor(wait)) {
            interrupted = true;
            stop.Raise();
        }
        if (plan.redraw && !allFinished()) plan.redraw();
        if (plan.flush) plan.flush();
    }
    for (auto& t : threads) t.join();
    return interrupted;
}

std::vector<ChannelView> PollRun::Views() {
    std::vector<ChannelView> out;
    auto now = SteadyClock::now();
    for (size_t i = 0; i < m_channels.size(); ++i) {
        const PollChannel& run = *m_channels[i];
        ChannelView view;
        view.index = static_cast<int>(i + 1);
        view.device = run.channel->DeviceDescription();
        view.values = run.channel->Snapshot();
        view.counters = run.channel->Counters();
        view.transactions = run.counters.transactions;
        view.failures = run.counters.failures;
        view.seconds =
            std::chrono::duration<double>((run.hasEnded ? run.ended : now) - m_began).count();
        if (!run.hasEnded) m_rates[i].Add(now, view.transactions);
        // Before two samples (a table printed once at the end), the run's average.
        view.rate = m_rates[i].PerSecond().value_or(
            view.seconds > 0 ? static_cast<double>(view.transactions) / view.seconds : 0);
        if (auto last = run.counters.lastFailure.Get()) {
            view.lastFailure = FailureText(last->first);
            view.lastFailureAt = last->second;
        }
        if (run.opened) view.portFailure = run.channel->PortFailure();
        view.station = run.station;
        view.stationState = run.stationBoard.Get();
        out.push_back(std::move(view));
    }
    return out;
}

PollSummary PollRun::Summary(bool interrupted) const {
    PollSummary summary;
    summary.interrupted = interrupted;
    for (size_t i = 0; i < m_channels.size(); ++i) {
        const PollChannel& run = *m_channels[i];
        ChannelCounters c = run.channel->Counters();
        ChannelSummary ch;
        ch.index = static_cast<int>(i + 1);
        ch.device = run.channel->DeviceDescription();
        ch.opened = run.opened;
        ch.steps = run.counters.steps;
        ch.transactions = run.counters.transactions;
        ch.failures = run.counters.failures;
        ch.suspended = run.counters.suspended;
        ch.failureReasons = run.counters.reasons.Counts();
        for (TagValue& value : run.channel->Snapshot()) {
            const bool listed = !value.address.empty();
            if (listed && (!value.known || value.problem)) ch.withoutValue.push_back(value);
        }
        ch.reports = c.reports;
        ch.valuesDelivered = c.valuesDelivered;
        ch.bytesSent = run.channel->BytesSent();
        ch.bytesReceived = run.channel->BytesReceived();
        ch.anomalies = c.anomalies;
        if (run.opened) ch.portFailure = run.channel->PortFailure();
        ch.station = run.station;
        ch.stationState = run.stationBoard.Get();
        summary.channels.push_back(std::move(ch));
        if (run.opened) ++summary.openExpected;
        summary.openWhileRunning = std::max(summary.openWhileRunning, run.openCountWhileRunning);
        summary.openAfterClose = std::max(summary.openAfterClose, run.openCountAfterClose);
    }
    return summary;
}

}  // namespace korvelhost
